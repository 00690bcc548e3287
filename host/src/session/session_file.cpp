// Running a session file: its outputs are neither the session itself nor
// each other, and the JSON lines reach their file complete or the run fails.
#include "session/session.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace zvsession {
namespace {

// The file a path opens: links followed, also a link to a file that does not
// exist yet, which opening for writing would create.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    for (int hops = 0; hops < 40 && !fs::exists(p, ec) && fs::is_symlink(p, ec); ++hops) {
        fs::path target = fs::read_symlink(p, ec);
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

// Existing files are the same when they are one file (device and inode, so
// hard links too); an output yet to be made is the file its path resolves to.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return resolved(a) == resolved(b);
}

// Why the outputs cannot be written as given (empty when they can). Checked
// before anything is opened for writing: opening would empty the session.
std::string clashing_outputs(const std::string& session, const Options& opt) {
    const struct {
        const char* option;
        const std::string& file;
    } outputs[] = {{"--out", opt.out_file}, {"--wav", opt.wav_file}};
    for (const auto& o : outputs)
        if (!o.file.empty() && same_file(o.file, session))
            return std::string(o.option) + " " + o.file + " is the session file " + session;
    if (!opt.out_file.empty() && !opt.wav_file.empty() && same_file(opt.out_file, opt.wav_file))
        return "--out " + opt.out_file + " and --wav " + opt.wav_file + " are the same file";
    return {};
}

}  // namespace

int run_session_file(const std::string& path, const Options& opt) {
    std::error_code dir_ec;
    std::ifstream in(path);
    if (!in || fs::is_directory(path, dir_ec)) {
        std::cerr << "zavo-host: cannot read session " << path << "\n";
        return 1;
    }
    std::string clash = clashing_outputs(path, opt);
    if (!clash.empty()) {
        std::cerr << "zavo-host: " << clash << "\n";
        return 1;
    }
    std::error_code ec;
    std::string dir = fs::absolute(path, ec).parent_path().string();
    if (opt.out_file.empty()) return run_session(in, dir, opt, std::cout);
    errno = 0;
    std::ofstream out(opt.out_file, std::ios::binary);
    if (!out) {
        std::cerr << "zavo-host: cannot write " << opt.out_file << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    int status = run_session(in, dir, opt, out);
    const bool written = out.good();  // a failed write was reported already
    errno = 0;
    out.close();
    if (written && !out) {
        std::cerr << "zavo-host: cannot write " << opt.out_file << ": "
                  << (errno ? std::strerror(errno) : "close error") << "\n";
        return 1;
    }
    return status;
}

}  // namespace zvsession
