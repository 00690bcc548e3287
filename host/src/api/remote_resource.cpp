// Class "remote_resource" (namespace "nobox"): downloads a URL into a host
// folder and tells attached objects "complete" or "error".
//
// Messages: "download" (A_ANY or native: the URL symbol); answers "geturl",
// "filename" (symbols) and "vol" (the folder's path id) through
// object_method_imp. In the virtual clock mode the transfer happens inside
// "download" so that runs stay deterministic; the notification comes later
// on the main thread in either mode. Only http and https are fetched,
// redirects included, and no more bytes than the download limit
// (zvhost_set_download_limit); a download refused for either reason is
// reported on the console first, since the client cannot tell why it failed.
// Each object downloads into a folder of its own, under the URL's last path
// part, so that two objects whose URLs end alike never write, replace or
// remove each other's file.
#include "host_internal.h"

#include <curl/curl.h>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

struct Remote {
    object ob;
    symbol* url;
    symbol* filename;
    long vol;
    std::thread* worker;
    std::atomic<int>* generation;
    long serial;  // names the object's download folder; never reused in the process
};

std::atomic<long> g_serial{0};

// The process's downloads, one subfolder per object.
std::filesystem::path downloads_root() {
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec) / ("zavo-downloads-" + std::to_string((long)::getpid()));
}

std::string object_folder(const Remote* r) {
    std::error_code ec;
    auto dir = downloads_root() / std::to_string(r->serial);
    std::filesystem::create_directories(dir, ec);
    return dir.string();
}

std::atomic<long long> g_download_limit{1LL << 30};

// The file being written and what it may still take.
struct Sink {
    FILE* f;
    long long written;
    long long limit;
    bool too_large;
};

size_t write_cb(char* p, size_t size, size_t n, void* ctx) {
    auto* sink = static_cast<Sink*>(ctx);
    const long long bytes = (long long)(size * n);
    if (sink->written + bytes > sink->limit) {
        sink->too_large = true;
        return 0;  // ends the transfer
    }
    sink->written += bytes;
    return std::fwrite(p, size, n, sink->f) * size;
}

// Returns the file name written into `folder`, or "" with a reason; a
// download the host refuses (protocol, size) also gets `refusal`.
std::string fetch(const std::string& url, const std::string& folder, std::string& why, std::string& refusal) {
    std::string name = url;
    size_t q = name.find_first_of("?#");
    if (q != std::string::npos) name.resize(q);
    size_t slash = name.find_last_of('/');
    name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") name = "download";
    for (char& c : name)
        if (c == '\\' || c == ':') c = '_';
    std::string full = folder + "/" + name;
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) {
        why = "cannot write " + full;
        return "";
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(f);
        why = "no transfer handle";
        return "";
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink{f, 0, g_download_limit.load(), false};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)sink.limit);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(f);
    if (rc != CURLE_OK) {
        why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // Other failures (no server, an answer like 404) are the client's to report.
        if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            refusal = "larger than the download limit of " + std::to_string(sink.limit) + " bytes";
        else if (rc == CURLE_UNSUPPORTED_PROTOCOL)
            refusal = "only http and https are downloaded";
        std::error_code ec;
        std::filesystem::remove(full, ec);
        return "";
    }
    return name;
}

void finish(Remote* r, int gen, const std::string& folder, const std::string& name, const std::string& refusal) {
    zvh::post_main(&r->ob, [r, gen, folder, name, refusal] {
        if (gen != r->generation->load()) return;  // a newer download replaced this one
        if (name.empty()) {
            r->filename = nullptr;
            r->vol = -1;
            if (!refusal.empty())
                object_error(&r->ob, "remote_resource: cannot download %s: %s", r->url ? r->url->name : "",
                             refusal.c_str());
            object_notify(r, zvh::sym("error"), nullptr);
        } else {
            r->filename = zvh::sym(name.c_str());
            r->vol = zvh::path_id_for_folder(folder);
            object_notify(r, zvh::sym("complete"), nullptr);
        }
    });
}

void join(Remote* r) {
    if (r->worker) {
        r->worker->join();
        delete r->worker;
        r->worker = nullptr;
    }
}

void start(Remote* r, symbol* url) {
    join(r);
    r->url = url;
    r->filename = nullptr;
    r->vol = -1;
    int gen = ++*r->generation;
    std::string u = url ? url->name : "";
    std::string folder = object_folder(r);
    if (!zvh::realtime_mode()) {
        std::string why, refusal;
        std::string name = fetch(u, folder, why, refusal);
        finish(r, gen, folder, name, refusal);
        return;
    }
    r->worker = new std::thread([r, gen, u, folder] {
        std::string why, refusal;
        std::string name = fetch(u, folder, why, refusal);
        finish(r, gen, folder, name, refusal);
    });
}

void* remote_new() {
    static bool curl_ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)curl_ready;
    hclass* c = class_findbyname(zvh::sym("nobox"), zvh::sym("remote_resource"));
    auto* r = static_cast<Remote*>(object_alloc(c));
    if (!r) return nullptr;
    r->vol = -1;
    r->generation = new std::atomic<int>(0);
    r->serial = ++g_serial;
    return r;
}

void remote_free(Remote* r) {
    join(r);
    delete r->generation;
}

void* remote_download(Remote* r, symbol* s, long ac, atom* av) {
    (void)s;
    if (ac > 0 && av && av[0].a_type == A_SYM) start(r, av[0].a_w.w_sym);
    return nullptr;
}

void* remote_geturl(Remote* r) { return r->url; }
void* remote_filename(Remote* r) { return r->filename; }
void* remote_vol(Remote* r) { return reinterpret_cast<void*>((intptr_t)r->vol); }

}  // namespace

extern "C" void zvhost_set_download_limit(long long bytes) { g_download_limit.store(bytes > 0 ? bytes : 0); }

namespace zvh {

void downloads_cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(downloads_root(), ec);
}

}  // namespace zvh

namespace {

void setup() {
    hclass* c = zvh::builtin_class("remote_resource", zvh::as_method(remote_new),
                                   zvh::as_method(remote_free), sizeof(Remote), A_NONE);
    class_addmethod(c, zvh::as_method(remote_download), "download", A_ANY, 0);
    zvh::add_native(c, "geturl", zvh::as_method(remote_geturl));
    zvh::add_native(c, "filename", zvh::as_method(remote_filename));
    zvh::add_native(c, "vol", zvh::as_method(remote_vol));
    class_register(zvh::sym("nobox"), c);
}

struct Registrar {
    Registrar() { zvh::register_builtin_setup(setup); }
} registrar;

}  // namespace
