// Running a session of the headless host.
#pragma once

#include <iosfwd>
#include <string>

namespace zvsession {

struct Options {
    std::string plugin_dir;  // every *.zvx here is loaded; empty loads none
    std::string out_file;    // JSON lines; empty for standard output
    std::string wav_file;    // signal outlets as a WAV file; empty for none
    double sample_rate = 44100.0;
    long vector_size = 64;
    bool realtime = false;
};

// Starts the host, loads the plug-ins, runs the session, stops the host.
// Returns 0 when every line ran, 2 when some failed, 1 when the session
// could not run at all or an output could not be written (said on stderr;
// the session stops at the next line). An --out or --wav that is the
// session file or the other output is refused before anything is written.
int run_session_file(const std::string& path, const Options& opt);
// The same for a session text; `base_dir` is searched for files first; `out`
// is checked after every line written and when flushed at the end.
int run_session(std::istream& in, const std::string& base_dir, const Options& opt, std::ostream& out);

}  // namespace zvsession
