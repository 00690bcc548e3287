// Session files given to the headless host's session runner. The input is
// run as a whole session: without plug-ins (the parser and the host's own
// classes), or with FUZZ_PLUGIN_DIR the plug-ins of that folder loaded anew
// for every input, as zavo-host loads them. Inputs that would only make the
// run long are skipped rather than cut, so every input that runs is run
// exactly as written: runs past kMaxRunMs, audio with more than
// kMaxBlocksPerSecond blocks, and anything that names a file path (the host
// would read it from disk).
#include "session/session.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

constexpr double kMaxRunMs = 3000;
constexpr double kMaxBlocksPerSecond = 4000;

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

// Words of a line split as loosely as the runner could split them: quotes
// and escapes dropped, so a quoted keyword still counts as the keyword.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : line) {
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else if (c != '"' && c != '\\') {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

bool number(const std::string& s, double& d)
{
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    return end && end != s.c_str();
}

bool runsQuickly(const std::string& text)
{
    if (text.find('/') != std::string::npos) return false;
    // The host's report of an exception it caught is told by its text, which
    // a session could otherwise put into a console line of its own.
    if (text.find("uncaught") != std::string::npos) return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        double d = 0;
        if (w[0] == "run") {
            for (size_t i = 1; i < w.size(); ++i)
                if (number(w[i], d) && !(d <= kMaxRunMs)) return false;
        } else if (w[0] == "dsp" && w.size() >= 2 && w[1] == "on") {
            double sr = 44100, vs = 64;
            if (w.size() >= 3 && number(w[2], d)) sr = d;
            if (w.size() >= 4 && number(w[3], d)) vs = d;
            if (!(vs >= 1) || !(sr / vs <= kMaxBlocksPerSecond)) return false;
        } else if (w[0] == "buffer" && w.size() > 2) {
            return false;
        }
    }
    return true;
}

}  // namespace

#ifdef FUZZ_PLUGIN_DIR
// LeakSanitizer can crash while it walks the dynamic thread-local storage of
// the host's threads once a plug-in is loaded with dlopen; without
// thread-local storage as a root it can only report more, never less.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!std::getenv("FUZZ_VERBOSE")) {
        static NullBuffer quiet;
        std::cerr.rdbuf(&quiet);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!runsQuickly(text)) return -1;  // not added to the corpus
    std::istringstream in(text);
    std::ostringstream out;
    zvsession::Options opt;
#ifdef FUZZ_PLUGIN_DIR
    opt.plugin_dir = FUZZ_PLUGIN_DIR;
#endif
    const int status = zvsession::run_session(in, "", opt, out);
    if (status != 0 && status != 2) std::abort();  // the host itself must always start
    // The host reports an exception that an object or its own code let out
    // into one of its loops; a real host would end there.
    if (out.str().find("\"uncaught exception") != std::string::npos) {
        std::fprintf(stderr, "the host caught an exception:\n%s\n", out.str().c_str());
        std::abort();
    }
    return 0;
}
