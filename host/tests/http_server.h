// A local HTTP server for download tests: python3's http.server on
// 127.0.0.1 serving one folder, on a port the system picks. It also answers
// /redirect?to=URL with a redirect to URL.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <fstream>
#include <regex>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace hosttest {

// Runs the server as a child process owned by this object. The constructor spawns it with its
// output sent to a log file, then polls that log until the chosen port appears, so port() and
// url() are usable as soon as construction ends. If no port turns up, port() stays 0, which tests
// must check before building URLs.
class HttpServer {
public:
    explicit HttpServer(const std::string& folder) {
        log_ = folder + "/.server.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Stderr becomes a duplicate of stdout, so this action has to come after the one that
        // opens the log on descriptor 1.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        static const char* const script =
            "import functools, http.server, sys, urllib.parse\n"
            "class Handler(http.server.SimpleHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        if self.path.startswith('/redirect?to='):\n"
            "            self.send_response(302)\n"
            "            self.send_header('Location', urllib.parse.unquote(self.path[len('/redirect?to='):]))\n"
            "            self.end_headers()\n"
            "            return\n"
            "        super().do_GET()\n"
            "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0),\n"
            "                                         functools.partial(Handler, directory=sys.argv[1]))\n"
            "print('serving on port', server.server_address[1])\n"
            "server.serve_forever()\n";
        // -u keeps Python from buffering its output; otherwise the port line could sit in the
        // child while serve_forever() runs. With -c, the folder arrives as sys.argv[1].
        const char* argv[] = {"python3", "-u", "-c", script, folder.c_str(), nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // At most 500 waits of 10 ms, about 5 seconds. The whole log is read again each round,
        // since the line may not be there yet.
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(log_);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::smatch m;
            if (std::regex_search(text, m, std::regex("port ([0-9]+)"))) port_ = std::stoi(m[1]);
        }
    }
    ~HttpServer() {
        // The test also protects against kill(-1), which would signal every process the user may
        // signal. waitpid() then reaps the child so that no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    int port() const { return port_; }
    std::string url(const std::string& file) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + file; }
    // A URL that redirects to `target`.
    std::string redirect(const std::string& target) const { return url("redirect?to=" + target); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string log_;
};

}  // namespace hosttest
