// zavo-host: the headless host. Loads plug-ins, runs a session file and
// writes what happened as JSON lines.
//
//   zavo-host [--plugins DIR] [--out FILE] [--wav FILE] [--sr N] [--vs N]
//             [--realtime] SESSION
//
// Exit status: 0 the session ran without errors, 2 it ran but some lines
// failed (each failure is reported with its line number), 1 it could not run
// or an output could not be written completely.
// --help explains every option.
#include <cstdint>
#include <cstddef>

#include "session/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#ifndef ZAVO_DEFAULT_PLUGIN_DIR
// Used when the build defines no folder of its own. A replacement must also be a C string, because
// help() prints it through %s.
#define ZAVO_DEFAULT_PLUGIN_DIR "plugins"
#endif

namespace {

// Standard error is the default, which keeps a usage error out of the JSON lines on standard
// output; help() passes stdout because there the text is the requested result.
void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: zavo-host [--plugins DIR] [--out FILE] [--wav FILE] [--sr N] [--vs N] [--realtime] "
                 "SESSION\n");
}

void help() {
    usage(stdout);
    std::printf(
        "Runs the session file SESSION in a headless host and writes one JSON line per\n"
        "outlet call, console line, attribute read and failed line.\n"
        "\n"
        "  --plugins DIR  load every plug-in (*.zvx) of DIR; default: %s\n"
        "  --out FILE     write the JSON lines to FILE; default: standard output\n"
        "  --wav FILE     record every signal outlet, one channel each, as 32-bit float\n"
        "                 WAV from the moment audio starts; default: no recording\n"
        "  --sr N         sample rate in Hz, 1 to 768000; default: 44100\n"
        "  --vs N         vector size (frames per audio block), an integer from 1 to\n"
        "                 16384; default: 64\n"
        "  --realtime     run on the wall clock; default: the virtual clock, which gives\n"
        "                 the same output for the same session every time\n"
        "  --help, -h     print this text\n"
        "\n"
        "Exit status: 0 the session ran; 2 it ran but some lines failed (each failure\n"
        "is reported with its line number); 1 it could not run (bad options, a session\n"
        "that cannot be read, an output that is the session file or another output,\n"
        "a missing plug-in folder) or an output could not be written completely (any\n"
        "failed write of the JSON lines or the WAV file, also mid-session: a full disk,\n"
        "a file-size limit).\n",
        ZAVO_DEFAULT_PLUGIN_DIR);
}

// Standard output is written completely or the run fails: its last buffered
// bytes and its close can fail too.
int finish(int status) {
    // Read before the close, so that a stream that had already gone bad gets no second message; a
    // failed close still returns 1.
    const bool reported = !std::cout.good();  // the session said so already
    // A close can fail without setting errno, so a stale value is cleared first and a remaining 0
    // selects the "close error" text.
    errno = 0;
    if (std::fclose(stdout) != 0) {
        if (!reported)
            std::fprintf(stderr, "zavo-host: cannot write standard output: %s\n",
                         errno ? std::strerror(errno) : "close error");
        return 1;
    }
    return status;
}

// Succeeds when strtod reads to the end of the text: "48000" passes, "48000x" stops at the x and
// fails. Comparing out with itself rejects NaN, for which both range comparisons in main would be
// false. Infinity passes here, as does empty text as 0; main's range check refuses both.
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
        // Advances i past the option's value, so the loop does not read it as an argument of its
        // own. The value is taken as it stands: "--out --wav" names an output file "--wav". Null
        // means the message is already printed.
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
            if (!v) return 1;
            const bool sr = a == "--sr";
            double d = 0;
            // The range is tested first, so the cast to long only sees values from 1 to 16384.
            // With --vs, 64.5 casts to 64, differs and is refused, while 1e3 is accepted as 1000.
            // A sample rate may have a fraction.
            if (!number_arg(v, d) || d < 1 || d > (sr ? 768000.0 : 16384.0) || (!sr && d != (long)d)) {
                std::fprintf(stderr, "zavo-host: %s %s: %s\n", a.c_str(), v,
                             sr ? "the sample rate must be from 1 to 768000"
                                : "the vector size must be an integer from 1 to 16384");
                return 1;
            }
            if (a == "--sr") opt.sample_rate = d;
            else opt.vector_size = (long)d;
        } else if (a == "--realtime") {
            opt.realtime = true;
        } else if (a == "--help" || a == "-h") {
            // Arguments after this one are not looked at, but a bad one before it has already
            // returned 1. finish turns the 0 into 1 if closing standard output fails.
            help();
            return finish(0);
        } else if (!a.empty() && a[0] == '-') {
            // A session file whose name starts with a dash ends up here too; it needs a path in
            // front, such as ./-x.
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
    std::cout.flush();
    return finish(zvsession::run_session_file(session, opt));
}
