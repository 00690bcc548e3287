// zavo-host: the headless host. Loads plug-ins, runs a session file and
// writes what happened as JSON lines.
//
//   zavo-host [--plugins DIR] [--out FILE] [--wav FILE] [--sr N] [--vs N]
//             [--realtime] SESSION
//
// Exit status: 0 the session ran without errors, 2 it ran but some lines
// failed (each failure is reported with its line number), 1 it could not run.
#include <cstdint>
#include <cstddef>

#include "session/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#ifndef ZAVO_DEFAULT_PLUGIN_DIR
#define ZAVO_DEFAULT_PLUGIN_DIR "plugins"
#endif

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zavo-host [--plugins DIR] [--out FILE] [--wav FILE] [--sr N] [--vs N] [--realtime] "
                 "SESSION\n");
}

bool number_arg(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && *end == 0 && out == out;
}

}  // namespace

int main(int argc, char** argv) {
    zvsession::Options opt;
    opt.plugin_dir = ZAVO_DEFAULT_PLUGIN_DIR;
    std::string session;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zavo-host: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--plugins") {
            const char* v = value("--plugins");
            if (!v) return 1;
            opt.plugin_dir = v;
        } else if (a == "--out") {
            const char* v = value("--out");
            if (!v) return 1;
            opt.out_file = v;
        } else if (a == "--wav") {
            const char* v = value("--wav");
            if (!v) return 1;
            opt.wav_file = v;
        } else if (a == "--sr" || a == "--vs") {
            const char* v = value(a.c_str());
            double d = 0;
            if (!v || !number_arg(v, d) || d < 1 || d > (a == "--sr" ? 768000.0 : 8192.0)) {
                std::fprintf(stderr, "zavo-host: %s needs a positive number in range\n", a.c_str());
                return 1;
            }
            if (a == "--sr") opt.sample_rate = d;
            else opt.vector_size = (long)d;
        } else if (a == "--realtime") {
            opt.realtime = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "zavo-host: unknown option %s\n", a.c_str());
            usage();
            return 1;
        } else if (session.empty()) {
            session = a;
        } else {
            std::fprintf(stderr, "zavo-host: more than one session file given\n");
            return 1;
        }
    }
    if (session.empty()) {
        usage();
        return 1;
    }
    return zvsession::run_session_file(session, opt);
}
