// A small HTTP server on 127.0.0.1 for download tests: serves one body
// under one path, 404 for anything else. Stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

// The constructor binds a loopback socket to a port the kernel picks and starts one thread, which
// takes connections one at a time: read a request head, compare its start with the path, write the
// whole reply, close. The destructor sets a flag that the thread reads between connections, joins
// it, and closes the listening socket last, since the thread uses that descriptor until it ends.
class LocalHttpServer {
public:
    LocalHttpServer(std::string path, std::string body) : path_(std::move(path)), body_(std::move(body))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Zero asks the kernel for a free port; getsockname below reads back which one it chose.
        addr.sin_port = 0;
        // On failure no thread starts and port() stays 0.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttpServer()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit bounds how long an idle thread takes to see stop_.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[1024];
            // A request head may come in pieces, so read on to its blank line; 100 ms of silence
            // or 50 reads end the wait.
            for (int k = 0; k < 50 && request.find("\r\n\r\n") == std::string::npos; ++k) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 100) <= 0) break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // The space after the path demands a whole match: for "/a", "GET /a HTTP/1.1" is found
            // and "GET /ab HTTP/1.1" is not.
            const bool found = request.rfind("GET " + path_ + " ", 0) == 0;
            const std::string body = found ? body_ : std::string("not found");
            std::string reply = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
            size_t sent = 0;
            while (sent < reply.size()) {
                // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a
                // client's early close into an error return instead of a SIGPIPE that would end
                // the test program.
                const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }

    std::string path_;
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
