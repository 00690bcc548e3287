// The headless host: a session driving the test plug-in against its golden
// output, the same output on every virtual run, bad input reported by line
// with the rest of the session going on, exit status, WAV recording, the
// outlet times of quib~ against its WAV, and a plug-in that exports nothing
// but its entry point.
#include "host_test_support.h"
#include "session/session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields the same empty string as an empty file, so a caller that
// compares two files must first check that one of them has content. Binary mode keeps the
// comparison byte for byte.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the command through the shell and collects its stdout. Stderr is not in the pipe, so
// callers that want diagnostics append 2>&1 to the command. A status of -1 means that the pipe
// could not be opened or that the child did not exit normally, for example because a signal ended
// it; no test expects that value.
std::string capture(const std::string& cmd, int& status) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The pipe is read to its end before this wait, so a child with much output cannot block on a
    // full pipe. The result is a wait status and not the exit code itself, hence the decoding
    // macros on the next line.
    int rc = ::pclose(f);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Makes an empty folder named after the test and the process, such as host-session-golden-4242 for
// process 4242, so that test processes running side by side do not share files. Whatever an
// earlier process with the same id left there is removed first. Within one process each test needs
// its own word, and the caller deletes the folder when done.
fs::path scratch(const char* what) {
    fs::path p = fs::temp_directory_path() / (std::string("host-session-") + what + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

const fs::path kData = ZVTEST_DATA_DIR;
const std::string kHost = ZAVO_HOST_EXE;
const std::string kPlugins = ZVTEST_PLUGIN_DIR;

TEST(Session, TestPluginSessionMatchesTheGoldenOutputEveryTime) {
    fs::path dir = scratch("golden");
    std::string golden = slurp(kData / "plugin_session.golden.jsonl");
    // Without this check a missing golden file would compare equal to a missing or empty output
    // file.
    ASSERT_FALSE(golden.empty());
    // Each pass starts a new host process, so no state carries over, and matching the same golden
    // text twice also shows that the two runs agree with each other.
    for (int run = 0; run < 2; ++run) {
        // A separate file for each run keeps the second comparison from passing on what the first
        // run wrote.
        fs::path out = dir / ("out" + std::to_string(run) + ".jsonl");
        int status = 0;
        capture(kHost + " --plugins " + kPlugins + " --out " + out.string() + " " +
                    (kData / "plugin_session.txt").string() + " 2>&1",
                status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(slurp(out), golden) << "run " << run;
    }
    fs::remove_all(dir);
}

// Runs a session text in this process with the test plug-in loaded.
struct Ran {
    int status;
    std::vector<std::string> lines;
    // Matches any substring of a single output line, so a test can name just the stable part of a
    // JSON line and leave out fields such as the time. A part that spans two lines is not found.
    bool has(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Unlike capture, this calls the session code directly, so the status is the return value of
// run_session and not a process exit code. The options are taken by value, which lets the default
// plug-in folder be filled in without touching the caller's copy. The output is split into lines
// after the session has returned.
Ran run_text(const std::string& text, zvsession::Options opt = {}) {
    if (opt.plugin_dir.empty()) opt.plugin_dir = kPlugins;
    std::istringstream in(text);
    std::ostringstream out;
    Ran r;
    r.status = zvsession::run_session(in, kData.string(), opt, out);
    std::istringstream lines(out.str());
    std::string l;
    while (std::getline(lines, l)) r.lines.push_back(l);
    return r;
}

TEST(Session, BadLinesAreReportedByLineAndTheRestGoesOn) {
    struct Case {
        std::string line;   // put on line 2, after the object is made
        const char* error;  // part of the error report
    };
    const Case cases[] = {
        {"frobnicate 1 2", R"j("error":"unknown command \"frobnicate\"","line":2)j"},
        {"new", R"j("error":"malformed line: expected new NAME CLASS [ARGS...]","line":2)j"},
        {"new c no.such.class", R"j("error":"cannot create c of class no.such.class","line":2)j"},
        {"new x zvtest~", R"j("error":"an object named x exists already","line":2)j"},
        {"at 5 nobody 0 bang", R"j("error":"no object named nobody","line":2)j"},
        {"at 5 x 7 bang", R"j("error":"x has no inlet 7 (it has 2)","line":2)j"},
        {"at 5 x -1 bang", R"j("error":"bad inlet \"-1\" (0 or more)","line":2)j"},
        {"at soon x 0 bang", R"j("error":"bad time \"soon\" (milliseconds, 0 or more)","line":2)j"},
        {"at 5 x 0", R"j("error":"malformed line: expected at T)j"},
        {"at 5 x 0 dict dict:nothere", R"j("error":"no dictionary named nothere","line":2)j"},
        {"attr x nosuch 1", R"j("error":"x has no attribute nosuch","line":2)j"},
        {"get x nosuch", R"j("error":"x has no attribute nosuch","line":2)j"},
        {"get x", R"j("error":"malformed line: expected get NAME ATTR","line":2)j"},
        {"dsp on fast", R"j("error":"bad sample rate fast (1 to 768000)","line":2)j"},
        {"dsp on 44100 0", R"j("error":"bad vector size 0 (an integer from 1 to 16384)","line":2)j"},
        {"dsp on 44100 16385", R"j("error":"bad vector size 16385 (an integer from 1 to 16384)","line":2)j"},
        {"at 5 x 0 float abc", R"j("error":"float needs a number, not \"abc\"","line":2)j"},
        {"at 5 x 0 int \"7\"", R"j("error":"int needs a whole number, not \"7\"","line":2)j"},
        {"at 5 x 0 int 3.5", R"j("error":"int needs a whole number, not \"3.5\"","line":2)j"},
        {"at 5 x 0 int 3.0", R"j("error":"int needs a whole number, not \"3.0\"","line":2)j"},
        {std::string("at 5 x 0 int 4\0garbage", 22), R"j("error":"control byte 0x00 in a word (column 15)","line":2)j"},
        {std::string("at 5 x 0 foo \"a\0\"", 17), R"j("error":"control byte 0x00 in a word (column 16)","line":2)j"},
        {"at 5 x 0 foo \"a\\\x01\"", R"j("error":"control byte 0x01 in a word (column 17)","line":2)j"},
        {"at 5 x 0 foo \x1b[0m", R"j("error":"control byte 0x1b in a word (column 14)","line":2)j"},
        {"new y zvtest~ a\x7f", R"j("error":"control byte 0x7f in a word (column 16)","line":2)j"},
        {"expect clean x nobody", R"j("error":"expect clean: no object was named nobody in the session","line":2)j"},
        {"dsp maybe", R"j("error":"malformed line: expected dsp on [SR VS] | dsp off","line":2)j"},
        {"transport tempo -3", R"j("error":"malformed line: expected transport tempo BPM)j"},
        {"transport timesig 3", R"j("error":"malformed line: expected transport tempo BPM)j"},
        {"context elsewhere", R"j("error":"malformed line: expected context device [qod] | context none","line":2)j"},
        {"buffer", R"j("error":"malformed line: expected buffer NAME [FILE]","line":2)j"},
        {"buffer bb nothere.wav", R"j("error":"buffer bb: cannot load nothere.wav","line":2)j"},
        {"dict d [1, 2]", R"j("error":"dict d: not a JSON object","line":2)j"},
        {"dict d {bad", R"j("error":"dict d: not a JSON object","line":2)j"},
        {"free nobody", R"j("error":"no object named nobody","line":2)j"},
        {"run -5", R"j("error":"bad time \"-5\" (milliseconds, 0 or more)","line":2)j"},
        {"run 1", R"j("error":"run 1: host time is already past it","line":2)j"},
        {"at 5 x 0 \"unterminated", R"j("error":"unterminated quoted text","line":2)j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = "new x zvtest~ 3\n" + c.line + "\nrun 2\nat 2 x 0 bang\nrun 3\n";
        if (c.line.rfind("run 1", 0) == 0) text = "new x zvtest~ 3\nrun 2\n" + c.line + "\nat 2 x 0 bang\nrun 3\n";
        Ran r = run_text(text);
        EXPECT_EQ(r.status, 2);
        std::string want = c.error;
        if (c.line.rfind("run 1", 0) == 0) {
            size_t p = want.find("\"line\":2");
            want.replace(p, 8, "\"line\":3");
        }
        EXPECT_TRUE(r.has(want)) << "missing " << want;
        EXPECT_TRUE(r.has(R"j({"time":2.0,"object":"x","outlet":0,"selector":"list","args":[3]})j"))
            << "the session went on after the bad line";
    }
}

TEST(Session, MessagesTheObjectDoesNotTakeAreConsoleErrors) {
    Ran r = run_text("new x zvtest~\nat 1 x 1 bang\nat 1 x 0 foo\nrun 2\n");
    EXPECT_EQ(r.status, 0) << "the lines themselves were fine";
    // zvtest~ takes anything on inlet 0; inlet 1 also takes bang.
    EXPECT_TRUE(r.has(R"j("selector":"unknown","args":["foo"])j"));
    // A message the object does not take fails its line: the host's console
    // error carries the line's number, on whichever thread it was delivered.
    for (const char* thread : {"", "main ", "scheduler ", "audio "}) {
        SCOPED_TRACE(thread);
        Ran plain = run_text("buffer bb\n\nat 1 " + std::string(thread) + "bb 0 frobnicate\nrun 2\n");
        EXPECT_EQ(plain.status, 2);
        EXPECT_TRUE(plain.has(
            R"j("console":"error","object":"bb","text":"buffer~: doesn't understand \"frobnicate\"","line":3})j"));
    }
    // An error the object itself prints names the line that caused it but
    // fails nothing: the message was delivered.
    Ran own = run_text("new x zvtest~\nat 1 x 0 dict missing\nrun 2\n");
    EXPECT_EQ(own.status, 0);
    EXPECT_TRUE(own.has(R"j("text":"no dictionary missing","line":2})j"));
}

TEST(Session, TimedLinesThatNeverRunAreWarnedAbout) {
    struct Case {
        const char* text;
        std::vector<std::string> warned;  // parts of the warning lines, in order
    };
    // The first case has two lines after the last run, but just the one at 10 is warned about: 2.0
    // is not later than the time at which the host ended. In the second there is no run, so time
    // stays at 0 and the line at 0 passes while 3.0 and 7.5 do not; its # line counts towards the
    // line numbers. The third shows that a message due exactly at the end of a run is delivered.
    const Case cases[] = {
        {"new x zvtest~\nat 1 x 0 bang\nrun 2\nat 10 x 0 bang\nat 2 x 0 bang\n",
         {R"j("warning":"at 10.0 is after the last run (host time ended at 2.0): not run","line":4})j"}},
        {"new x zvtest~\nat 3 x 0 bang\n# no run\nat 0 x 0 bang\nat 7.5 x 0 bang\n",
         {R"j("warning":"at 3.0 is after the last run (host time ended at 0.0): not run","line":2})j",
          R"j("warning":"at 7.5 is after the last run (host time ended at 0.0): not run","line":5})j"}},
        {"new x zvtest~\nat 3 x 0 bang\nrun 3\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ran r = run_text(c.text);
        EXPECT_EQ(r.status, 0) << "a warning fails nothing";
        std::vector<std::string> warnings;
        for (const auto& l : r.lines)
            if (l.find("\"warning\"") != std::string::npos) warnings.push_back(l);
        // This must stop the test on a mismatch, because the loop below uses one index for both
        // vectors and would read past the end of the shorter one.
        ASSERT_EQ(warnings.size(), c.warned.size());
        for (size_t i = 0; i < warnings.size(); ++i)
            EXPECT_NE(warnings[i].find(c.warned[i]), std::string::npos) << warnings[i];
    }
}

TEST(Session, TimedLinesInThePastWarnAndRunAtTheHostTime) {
    struct Case {
        bool realtime;
        const char* text;
        const char* warning;  // part of the warning line
    };
    const Case cases[] = {
        {false, "new x zvtest~ 4\nrun 5\nat 2 x 0 bang\nat 5 x 0 bang\nrun 6\n",
         R"j({"time":5.0,"warning":"at 2.0 is before the host time 5.0: run at 5.0","line":3})j"},
        {false, "new x zvtest~ 4\nrun 5\nat 2 scheduler x 0 bang\nat 5 x 0 bang\nrun 6\n",
         R"j("warning":"at 2.0 is before the host time 5.0: run at 5.0","line":3})j"},
        // On the wall clock, a time the session has run past.
        {true, "new x zvtest~ 4\nrun 50\nat 10 x 0 bang\nat 50 x 0 bang\nrun 100\n",
         R"j("warning":"at 10.0 is before the host time 50.0: run at 50.0","line":3})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zvsession::Options opt;
        opt.realtime = c.realtime;
        Ran r = run_text(c.text, opt);
        EXPECT_EQ(r.status, 0) << "a warning fails nothing";
        long warnings = 0;
        std::vector<double> times;  // of the two bangs' outputs
        for (const auto& l : r.lines) {
            if (l.find("\"warning\"") != std::string::npos) ++warnings;
            if (l.find(R"("selector":"list")") != std::string::npos)
                times.push_back(nlohmann::json::parse(l)["time"].get<double>());
        }
        EXPECT_EQ(warnings, 1) << "the line at the host time itself is no warning";
        EXPECT_TRUE(r.has(c.warning));
        ASSERT_EQ(times.size(), 2u);
        EXPECT_GE(times[0], c.realtime ? 50.0 : 5.0) << "run at the host time, not before it";
        if (!c.realtime) {
            EXPECT_EQ(times[0], 5.0);
        }
    }
}

TEST(Session, TimedDictArgumentsAreTheDictionaryTheNameHasWhenTheLineRuns) {
    // The dictionary the `at` line was read with is replaced, and freed,
    // before the line runs.
    for (const char* thread : {"", "main ", "scheduler ", "audio "}) {
        SCOPED_TRACE(thread);
        Ran r = run_text("new x zvtest~\ndict d {\"count\": 1}\nat 5 " + std::string(thread) +
                         "x 0 state dict:d\ndict d {\"count\": 7}\nat 6 x 0 bang\nrun 10\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has(R"j({"time":6.0,"object":"x","outlet":0,"selector":"list","args":[7]})j"));
    }
}

TEST(Session, DictLinesNestedTooDeepAreRefusedAndChangeNothing) {
    // An object holding `reps` times open ... close around `inner`: every
    // object and array is one level, an empty innermost one as much as any.
    auto nested = [](int reps, const char* open, const char* close, const char* inner) {
        std::string s = "{\"k\":";
        for (int i = 0; i < reps; ++i) s += open;
        s += inner;
        for (int i = 0; i < reps; ++i) s += close;
        return s + "}";
    };
    const char* const object = "{\"k\":";
    const char* const array = "[";
    const char* const both = "[{\"k\":";
    struct Case {
        std::string json;
        bool accepted;
    };
    const Case cases[] = {{nested(511, object, "}", "1"), true},  // 512 levels
                          {nested(512, object, "}", "1"), false},
                          {nested(510, object, "}", "{}"), true},  // 512 levels, the innermost empty
                          {nested(511, object, "}", "{}"), false},
                          {nested(511, array, "]", "1"), true},
                          {nested(512, array, "]", "1"), false},
                          {nested(510, array, "]", "[]"), true},
                          {nested(511, array, "]", "[]"), false},
                          {nested(255, both, "}]", "1"), true},  // 511 levels
                          {nested(255, both, "}]", "{}"), true},  // 512 levels
                          {nested(255, both, "}]", "[{}]"), false},
                          {nested(35000, object, "}", "1"), false},
                          {nested(35000, array, "]", "[]"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 40) + "..." + c.json.substr(c.json.size() - 8));
        Ran r = run_text("new x zvtest~\ndict d {\"a\": 1, \"b\": 2}\ndict d " + c.json +
                         "\nat 1 x 0 dict d\nrun 2\n");
        EXPECT_EQ(r.status, c.accepted ? 0 : 2);
        EXPECT_EQ(r.has(R"j("error":"dict d: nested deeper than 512 levels","line":3})j"), !c.accepted);
        EXPECT_TRUE(r.has(c.accepted ? "dictionary d has 1 entries" : "dictionary d has 2 entries"));
    }
}

TEST(Session, AudioStartAndStopAreLines) {
    // The second "dsp on" arrives while audio is running, so it shows as an off and an on at the
    // same time. Neither it nor the one after "dsp off" gives a rate or size, and both keep 48000
    // and 32. No line switches audio off at 5 ms; the end of the session does.
    Ran r = run_text("new x zvtest~\nrun 1\ndsp on 48000 32\nrun 2\ndsp on\nrun 3\ndsp off\nrun 4\ndsp on\nrun 5\n");
    std::vector<std::string> audio;
    for (const auto& l : r.lines)
        if (l.find("\"audio\"") != std::string::npos) audio.push_back(l);
    const std::vector<std::string> expected = {
        R"j({"time":1.0,"audio":"on","sample_rate":48000.0,"vector_size":32})j",
        R"j({"time":2.0,"audio":"off"})j",
        R"j({"time":2.0,"audio":"on","sample_rate":48000.0,"vector_size":32})j",
        R"j({"time":3.0,"audio":"off"})j",
        R"j({"time":4.0,"audio":"on","sample_rate":48000.0,"vector_size":32})j",
        R"j({"time":5.0,"audio":"off"})j"};
    // Comparing the whole vector also catches an extra, missing or reordered line.
    EXPECT_EQ(audio, expected);
}

TEST(Session, DeviceContextAnswersThroughThePatcher) {
    // The patcher that makes an object is bound to "#P" meanwhile; the test
    // plug-in does not ask it, so check the host's answers directly.
    zvhost_config cfg{};
    // This test starts the host itself instead of going through run_session, so it has to call
    // zvhost_stop as well; the last check relies on that call having cleared the binding of
    // "zavo".
    ASSERT_EQ(zvhost_start(&cfg), ERR_NONE);
    object* p = zvhost_patcher();
    struct Case {
        long in_device, qod;
        intptr_t live;
        const char* device_class;  // null: no device
    };
    // The live answer is 1 for both kinds of device, so the class name is what tells them apart.
    const Case cases[] = {{0, 0, 0, nullptr}, {1, 0, 1, "plug_device"}, {1, 1, 1, "qod_device"}};
    for (const Case& c : cases) {
        zvhost_set_device_context(c.in_device, c.qod);
        EXPECT_EQ((intptr_t)object_method_imp(p, gensym("isinlive"), 0, 0, 0, 0, 0, 0, 0, 0), c.live);
        // A non-null start value makes the null case meaningful: the host has to write null
        // through the pointer, and leaving the variable untouched would fail the check.
        object* dev = reinterpret_cast<object*>(1);
        object_method_imp(p, gensym("getplugdevice"), &dev, 0, 0, 0, 0, 0, 0, 0);
        if (c.device_class) {
            ASSERT_NE(dev, nullptr);
            EXPECT_EQ(object_classname(dev), gensym(c.device_class));
        } else {
            EXPECT_EQ(dev, nullptr);
        }
    }
    EXPECT_EQ(gensym("#P")->thing, nullptr) << "bound only while an object is made";
    EXPECT_NE(gensym("zavo")->thing, nullptr);
    EXPECT_EQ(object_attr_getlong(gensym("zavo")->thing, gensym("islib")), 0);
    EXPECT_NE(gensym("_preset")->thing, nullptr);
    zvhost_stop();
    EXPECT_EQ(gensym("zavo")->thing, nullptr);
}

TEST(Session, ExitStatusSaysWhetherTheSessionRan) {
    fs::path dir = scratch("exit");
    // Each stream is a temporary destroyed at the end of its statement, so the file is flushed and
    // closed before a host process reads it.
    std::ofstream(dir / "ok.txt") << "new x zvtest~\nrun 1\n";
    std::ofstream(dir / "bad.txt") << "new x zvtest~\nbogus\nrun 1\n";
    fs::create_directories(dir / "broken");
    std::ofstream(dir / "broken" / "broken.zvx") << "not a library";
    struct Case {
        std::string args;
        int status;
        std::string output;  // part of stdout+stderr
    };
    // Status 2 goes with a session that has a bad line or a plug-in that does not open, and 1 with
    // a host that could not start on its work: bad options, an unreadable session or an unwritable
    // output. The unwritable WAV file combined with bad.txt shows that 1 wins over 2. An empty
    // expected output matches anything, so those rows check the status alone.
    const Case cases[] = {
        {"--plugins " + kPlugins + " " + (dir / "ok.txt").string(), 0, ""},
        {"--plugins " + kPlugins + " " + (dir / "bad.txt").string(), 2, "session:2: unknown command"},
        {"--plugins " + kPlugins + " " + (dir / "missing.txt").string(), 1, "cannot read session"},
        {"--plugins " + (dir / "nofolder").string() + " " + (dir / "ok.txt").string(), 1, "no plug-in folder"},
        {"--plugins " + (dir / "broken").string() + " " + (dir / "ok.txt").string(), 2, "cannot open plug-in"},
        {"--sr 0 " + (dir / "ok.txt").string(), 1, "--sr 0: the sample rate must be from 1 to 768000"},
        {"--vs 16385 " + (dir / "ok.txt").string(), 1, "--vs 16385: the vector size must be an integer from 1 to 16384"},
        {"--vs 16384 --plugins " + kPlugins + " " + (dir / "ok.txt").string(), 0, ""},
        {dir.string(), 1, "cannot read session " + dir.string()},
        {"--wav " + (dir / "nofolder" / "o.wav").string() + " " + (dir / "ok.txt").string(), 1, "cannot write"},
        {"--wav " + (dir / "nofolder" / "o.wav").string() + " " + (dir / "bad.txt").string(), 1, "cannot write"},
        {"--help", 0, "Exit status: 0"},
        {"--bogus " + (dir / "ok.txt").string(), 1, "unknown option --bogus"},
        {"", 1, "usage: zavo-host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = 0;
        std::string out = capture(kHost + " " + c.args + " 2>&1", status);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
    }
    // An option without its value says so once.
    for (const char* option : {"--sr", "--vs", "--out", "--wav", "--plugins"}) {
        int status = 0;
        std::string out = capture(kHost + " " + option + " 2>&1", status);
        EXPECT_EQ(status, 1);
        // Full equality, unlike the substring search above, so a repeated message or added usage
        // text fails.
        EXPECT_EQ(out, "zavo-host: " + std::string(option) + " needs a value\n");
    }
    fs::remove_all(dir);
}

TEST(Session, WavRecordsEverySignalOutletBlockByBlock) {
    fs::path dir = scratch("wav");
    // Different gains make the two recorded channels distinguishable, so the samples also show
    // that channels follow the order in which the objects were made.
    std::ofstream(dir / "s.txt") << "new a zvtest~ @gain 1\nnew b zvtest~ @gain 0.5\ndsp on 48000 32\nrun 10\n";
    int status = 0;
    capture(kHost + " --plugins " + kPlugins + " --wav " + (dir / "o.wav").string() + " --out " +
                (dir / "o.jsonl").string() + " " + (dir / "s.txt").string(),
            status);
    ASSERT_EQ(status, 0);
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "o.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, 480);  // 15 blocks of 32 frames end by 10 ms
    // Samples are interleaved, so frame k has object a at k * 2 and object b at k * 2 + 1. The
    // buffer holds frames times channels, here 960 floats, while the read call counts in frames.
    std::vector<float> data((size_t)(info.frames * info.channels));
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    // Each object's ramp rises by 1/64 per sample, scaled by its gain.
    for (size_t k : {0u, 5u, 63u, 64u, 100u}) {
        // The ramp starts over every 64 samples, which is two blocks of 32, so the chosen
        // positions cover both sides of the wrap. Sample 64 is back at 0, and sample 100 gives 36
        // / 64 = 0.5625 for a and 0.28125 for b.
        double ramp = (double)(k % 64) / 64.0;
        EXPECT_NEAR(data[k * 2], ramp, 1e-6) << k;
        EXPECT_NEAR(data[k * 2 + 1], ramp * 0.5, 1e-6) << k;
    }
    fs::remove_all(dir);
}

struct Wav {
    SF_INFO info{};
    std::vector<float> data;  // interleaved
    float at(long frame, int channel) const { return data[(size_t)(frame * info.channels + channel)]; }
};

Wav read_wav(const fs::path& p) {
    Wav w;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &w.info);
    if (!f) return w;
    w.data.resize((size_t)(w.info.frames * w.info.channels));
    sf_readf_float(f, w.data.data(), w.info.frames);
    sf_close(f);
    return w;
}

// Runs `session` with --wav; returns the exit status.
int record(const fs::path& dir, const std::string& name, const std::string& session, const std::string& options = "") {
    std::ofstream(dir / (name + ".txt")) << session;
    int status = 0;
    capture(kHost + " --plugins " + kPlugins + " " + options + " --wav " + (dir / (name + ".wav")).string() +
                " --out " + (dir / (name + ".jsonl")).string() + " " + (dir / (name + ".txt")).string() + " 2>&1",
            status);
    return status;
}

// Objects made before and while audio runs, freed while it runs, made while
// it is off: each keeps its own channel, bit for bit what it gives alone.
TEST(Session, WavChannelsStayWithTheirObjectsFromCreationToFree) {
    fs::path dir = scratch("wavchannels");
    struct Line {
        const char* object;  // "" for lines every rendering has
        const char* text;
    };
    const Line lines[] = {
        {"a", "new a zvtest~ @gain 1"}, {"", "buffer buf"}, {"", "dsp on 48000 32"}, {"", "run 2"},
        {"b", "new b zvtest~ @gain 0.5"}, {"", "run 4.1"}, {"a", "free a"}, {"c", "new c zvtest~ @gain 0.25"},
        {"", "run 6"}, {"", "dsp off"}, {"d", "new d zvtest~ @gain 0.75"}, {"", "run 7"}, {"", "dsp on 48000 32"},
        {"", "run 9"}, {"b", "free b"}, {"", "run 10"},
    };
    auto session = [&](const std::string& only) {
        std::string text;
        for (const Line& l : lines)
            if (!*l.object || only.empty() || only == l.object) text += std::string(l.text) + "\n";
        return text;
    };
    ASSERT_EQ(record(dir, "all", session("")), 0);
    Wav all = read_wav(dir / "all.wav");
    // a, b, c, d: a buffer has no signal outlet.
    ASSERT_EQ(all.info.channels, 4);
    EXPECT_EQ(all.info.samplerate, 48000);
    // The blocks of 2/3 ms that end by 6 ms, then those from 7 ms that end by 10 ms.
    EXPECT_EQ(all.info.frames, (9 + 4) * 32);
    const std::pair<const char*, int> channels[] = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}};
    for (const auto& [name, channel] : channels) {
        SCOPED_TRACE(name);
        ASSERT_EQ(record(dir, name, session(name)), 0);
        Wav alone = read_wav(dir / (std::string(name) + ".wav"));
        ASSERT_EQ(alone.info.channels, 1);
        ASSERT_EQ(alone.info.frames, all.info.frames);
        long sounding = 0;
        for (long f = 0; f < all.info.frames; ++f) {
            const float mine = all.at(f, channel), solo = alone.at(f, 0);
            ASSERT_EQ(std::memcmp(&mine, &solo, sizeof mine), 0) << "frame " << f;
            if (mine != 0.0f) ++sounding;
        }
        EXPECT_GT(sounding, 0);
    }
    fs::remove_all(dir);
}

// The same on the wall clock, where blocks come as they may: every sample of
// a channel is its own object's ramp or silence.
TEST(Session, WavChannelsStayWithTheirObjectsOnTheWallClock) {
    fs::path dir = scratch("wavrealtime");
    ASSERT_EQ(record(dir, "rt",
                     "new a zvtest~ @gain 1\ndsp on 48000 32\nrun 30\nnew b zvtest~ @gain 0.5\nrun 60\nfree a\n"
                     "new c zvtest~ @gain 0.25\nrun 90\n",
                     "--realtime"),
              0);
    Wav w = read_wav(dir / "rt.wav");
    ASSERT_EQ(w.info.channels, 3);
    ASSERT_GT(w.info.frames, 0);
    const double gains[] = {1, 0.5, 0.25};
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE(ch);
        long start = -1, sounding = 0;
        for (long f = 0; f < w.info.frames; ++f) {
            if (w.at(f, ch) == 0.0f) continue;
            if (start < 0) start = f - 1;  // the ramp starts at 0
            const float ramp = (float)(gains[ch] * (double)((f - start) % 64) / 64.0);
            ASSERT_EQ(w.at(f, ch), ramp) << "frame " << f;
            ++sounding;
        }
        EXPECT_GT(sounding, 0);
    }
    fs::remove_all(dir);
}

// Samples at another rate would play at the wrong speed under the file's
// header: that start is not recorded, the next one at the file's rate is.
// quib~ sends a message caused at WAV sample k (a bang: the first rising
// sample of its ramp; the end bang: the sample where the ramp falls to 0 for
// good) when the engine next runs its timed events. In a plain patch that is
// at the start of the next block, so every message of one block carries that
// block's end time, and so does the count. In a device one wake-up of the
// scheduler per block brings all of the block's messages, at the block's
// start or at its first clock: never before the block, never after the
// sample that caused them. The object is made before audio starts, so its
// phasor is the WAV's first channel.
TEST(Session, QuibOutletTimesFollowTheWavSamplesThatCausedThem) {
    struct Case {
        const char* context;
        double sr;
        long vs;
        int rate;
        bool device;
    };
    const Case cases[] = {
        {"context none", 44100, 64, 10, false},      {"context none", 48000, 1, 10, false},
        {"context none", 22050, 16384, 25, false},   {"context device", 44100, 64, 10, true},
        {"context device qod", 48000, 100, 10, true}, {"context device", 22050, 16384, 25, true},
    };
    fs::path dir = scratch("quibtimes");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.context) + " at " + std::to_string(c.vs));
        const std::string text = std::string(c.context) + "\nnew q quib~\ndsp on " + std::to_string((long)c.sr) +
                                 " " + std::to_string(c.vs) + "\nat 20 q 1 int 5\nat 20 q 2 int " +
                                 std::to_string(c.rate) + "\nat 30 q 0 bang\nrun 3000\n";
        zvsession::Options opt;
        opt.plugin_dir = ZAVO_BUILD_PLUGIN_DIR;
        opt.wav_file = (dir / "q.wav").string();
        Ran r = run_text(text, opt);
        ASSERT_EQ(r.status, 0);
        double on = -1;
        std::vector<double> bangs, ends, counts;
        for (const auto& l : r.lines) {
            const nlohmann::json j = nlohmann::json::parse(l);
            if (j.value("audio", "") == "on") on = j["time"].get<double>();
            if (!j.contains("outlet")) continue;
            const int outlet = j["outlet"].get<int>();
            (outlet == 1 ? bangs : outlet == 2 ? ends : counts).push_back(j["time"].get<double>());
        }
        ASSERT_GE(on, 0);
        Wav w = read_wav(dir / "q.wav");
        ASSERT_GE(w.info.channels, 1);
        const double ms = 1000.0 / c.sr;
        auto block_end = [&](long k) { return on + (double)((k / c.vs + 1) * c.vs) * ms; };
        // The ramp's rises and its last fall.
        std::vector<long> rises;
        long fall = -1;
        float before = 0, last = 0;
        for (long k = 0; k < w.info.frames; ++k) {
            const float v = w.at(k, 0);
            if (v > last && !(last > before)) rises.push_back(k);
            if (v < last) fall = k;
            before = last;
            last = v;
        }
        auto expect_sent = [&](double t, long k) {
            if (!c.device) {
                EXPECT_NEAR(t, block_end(k), 1e-6) << "sample " << k;
                return;
            }
            EXPECT_GE(t, on + (double)(k / c.vs * c.vs) * ms - 1e-6) << "sample " << k;
            EXPECT_LE(t, on + (double)k * ms + 1e-6) << "sample " << k;
        };
        ASSERT_EQ(rises.size(), 5u);
        ASSERT_EQ(bangs.size(), rises.size());
        for (size_t i = 0; i < bangs.size(); ++i) {
            SCOPED_TRACE("bang " + std::to_string(i));
            expect_sent(bangs[i], rises[i]);
        }
        ASSERT_EQ(ends.size(), 1u);
        ASSERT_GE(fall, 0);
        EXPECT_EQ(w.at(w.info.frames - 1, 0), 0.0f);
        expect_sent(ends[0], fall);
        // A count reports a block's first sample: in a plain patch at that
        // block's end.
        ASSERT_FALSE(counts.empty());
        if (!c.device) {
            for (double t : counts) {
                const long k = std::lround((t - on) / ms) - 1;
                EXPECT_NEAR(t, block_end(k), 1e-6) << t;
            }
        }
        // Blocks longer than a bang's period give several bangs one time.
        if (c.vs * ms > 1000.0 / c.rate) {
            EXPECT_NE(std::adjacent_find(bangs.begin(), bangs.end()), bangs.end());
        }
    }
    fs::remove_all(dir);
}

TEST(Session, WavRefusesAudioAtAnotherSampleRate) {
    fs::path dir = scratch("wavrate");
    const std::string before = "new a zvtest~\ndsp on 48000 32\nrun 2\n", after = "run 4\ndsp on 48000 32\nrun 6\n";
    EXPECT_EQ(record(dir, "other", before + "dsp on 44100 32\n" + after), 2);
    EXPECT_EQ(record(dir, "off", before + "dsp off\n" + after), 0);
    std::string out = slurp(dir / "other.jsonl");
    EXPECT_NE(out.find("records at 48000.0 Hz: audio at 44100.0 Hz is not recorded\",\"line\":4"), std::string::npos)
        << out;
    Wav other = read_wav(dir / "other.wav"), off = read_wav(dir / "off.wav");
    EXPECT_EQ(other.info.samplerate, 48000);
    EXPECT_GT(off.info.frames, 0);
    EXPECT_EQ(other.info.frames, off.info.frames);
    fs::remove_all(dir);
}

// A full disk or a file-size limit, at the first write, mid-session or only
// at the last flush: the run says so and fails.
TEST(Session, OutputThatCannotBeWrittenFailsTheRun) {
    fs::path dir = scratch("writefail");
    std::ofstream(dir / "short.txt") << "new a zvtest~\nget a gain\nrun 1\n";
    {
        std::ofstream big(dir / "long.txt");
        big << "new a zvtest~\ndsp on 48000 64\n";
        for (int i = 0; i < 400; ++i) big << "get a gain\n";
        big << "run 200\n";
    }
    const std::string run = kHost + " --plugins " + kPlugins + " ";
    const std::string limit = "trap '' XFSZ; ulimit -f 8; exec ";  // 4 or 8 KiB, as the shell counts
    const std::string s = (dir / "short.txt").string(), l = (dir / "long.txt").string();
    const std::string big = (dir / "big").string();
    struct Case {
        std::string command;
        std::string message;
    };
    const Case cases[] = {
        {run + "--out /dev/full " + s, "cannot write /dev/full: No space left on device"},
        {run + s + " >/dev/full", "cannot write standard output: No space left on device"},
        {run + "--wav /dev/full " + s + " >/dev/null", "cannot write /dev/full: No space left on device"},
        {limit + run + "--out " + big + ".jsonl " + l, "cannot write " + big + ".jsonl: File too large"},
        {limit + run + l + " >" + big + ".out", "cannot write standard output: File too large"},
        {limit + run + "--wav " + big + ".wav " + l + " >/dev/null", "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int status = 0;
        std::string out = capture("sh -c \"" + c.command + "\" 2>&1", status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    fs::remove_all(dir);
}

// An output that is the session file (by any path) or the other output is
// refused before anything is opened for writing.
TEST(Session, OutputsThatAreTheSessionOrEachOtherAreRefused) {
    fs::path dir = scratch("sameoutput");
    const std::string text = "new x zvtest~\nrun 1\n";
    std::ofstream(dir / "s.txt") << text;
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "s.txt", dir / "link.txt");
    fs::create_hard_link(dir / "s.txt", dir / "hard.txt");
    fs::create_symlink("later.wav", dir / "dangling");
    const std::string d = dir.string() + "/";
    struct Case {
        std::string options;
        const char* message;
    };
    const Case cases[] = {
        {"--out " + d + "s.txt", "is the session file"},
        {"--out " + d + "sub/../s.txt", "is the session file"},
        {"--out " + d + "link.txt", "is the session file"},
        {"--out " + d + "hard.txt", "is the session file"},
        {"--wav " + d + "s.txt", "is the session file"},
        {"--wav " + d + "link.txt", "is the session file"},
        {"--out " + d + "o.txt --wav " + d + "sub/../o.txt", "are the same file"},
        {"--out " + d + "dangling --wav " + d + "later.wav", "are the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int status = 0;
        std::string out = capture(kHost + " --plugins " + kPlugins + " " + c.options + " " + d + "s.txt 2>&1", status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(slurp(dir / "s.txt"), text);
        EXPECT_FALSE(fs::exists(dir / "o.txt"));
        EXPECT_FALSE(fs::exists(dir / "later.wav"));
    }
    fs::remove_all(dir);
}

TEST(Session, RealTimeRunsTheSameSessionOnTheWallClock) {
    zvsession::Options opt;
    opt.realtime = true;
    // Long enough for a loaded machine to serve the work, which comes late
    // on the wall clock but never early.
    Ran r = run_text("new x zvtest~\nat 5 x 0 bang\nat 5 scheduler x 0 delay 10\nrun 1500\n", opt);
    EXPECT_EQ(r.status, 0);
    // No time is matched here, since on the wall clock it varies from run to run. The argument is
    // 0 because x was made without one.
    EXPECT_TRUE(r.has(R"j("selector":"list","args":[0])j"));
    EXPECT_TRUE(r.has(R"j("selector":"tick")j"));
}

TEST(Session, NamesChangeOnMainWhileOtherThreadsPrintThem) {
    // The scheduler and audio threads write what "a" and "c" send, by name, while
    // the main thread makes and frees other named objects.
    zvsession::Options opt;
    opt.realtime = true;
    std::string text = "new a zvtest~\nnew c zvtest~\ndsp on 44100 64\n";
    // The messages fall due every 0.1 ms from 5 to 104.9 ms. Odd steps go to a on the scheduler
    // thread and even ones to c on the audio thread, 500 each.
    for (int i = 0; i < 1000; ++i) {
        std::string t = std::to_string(5 + i * 0.1);
        text += "at " + t + (i % 2 ? " scheduler a" : " audio c") + " 0 bang\n";
    }
    // Stopping at 5 ms lets the long series of new and free lines begin just as the timed messages
    // fall due, so the two overlap. The later run to 300 leaves ample time for the last message at
    // 104.9 ms.
    text += "run 5\n";
    for (int i = 0; i < 1000; ++i) text += "new b" + std::to_string(i) + " zvtest~\nfree b" + std::to_string(i) + "\n";
    text += "run 300\n";
    Ran r = run_text(text, opt);
    EXPECT_EQ(r.status, 0);
    long from_a = 0, from_c = 0;
    for (const auto& l : r.lines) {
        if (l.find(R"("object":"a","outlet":0)") != std::string::npos) ++from_a;
        if (l.find(R"("object":"c","outlet":0)") != std::string::npos) ++from_c;
    }
    // Exact counts show that no line was lost or had its object name garbled while names were
    // being added and removed.
    EXPECT_EQ(from_a, 500);
    EXPECT_EQ(from_c, 500);
}

TEST(Session, BlockCountsAreReportedOnTheWallClockAndCanBeRequiredClean) {
    // The signal of "y" pauses for exactly one block, its gain 0 (virtual
    // time: a block is 1.45 ms; 10 to 11.5 holds the block ending at 10.16
    // alone): no dropped block. "x" leaves one block unrendered and says so.
    const std::string silent =
        "new x zvtest~ @gain 1\nnew y zvtest~ @gain 1\ndsp on 44100 64\nrun 10\nattr y gain 0\nrun 11.5\nattr y gain 1\n"
        "at 15 x 0 skip\nrun 20\n";
    struct Case {
        const char* expect;
        int status;
        bool error;
    } cases[] = {
        {"", 0, false},
        {"expect clean y\n", 0, false},
        {"expect clean\n", 2, true},
        {"expect clean y x\n", 2, true},
        // Names of objects freed before the end, or that never made audio.
        {"new z zvtest~\nfree z\nbuffer bb\nexpect clean z bb\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        Ran r = run_text(std::string(c.expect) + silent);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.has(R"("error":"x: 0 late and 1 silent blocks of 13","line":1)"), c.error);
        EXPECT_FALSE(r.has(R"("blocks":{)")) << "virtual time writes no block report";
    }
    EXPECT_EQ(run_text("expect dirty\n").status, 2);

    zvsession::Options opt;
    opt.realtime = true;
    Ran r = run_text("new x zvtest~ @gain 1\ndsp on 44100 64\nrun 30\nfree x\nnew x zvtest~ @gain 1\nrun 60\n", opt);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.lines.empty());
    nlohmann::json last = nlohmann::json::parse(r.lines.back(), nullptr, false);
    ASSERT_TRUE(last.contains("blocks")) << r.lines.back();
    const auto& x = last["blocks"]["x"];
    // Both objects named x count: about 60 ms of blocks.
    EXPECT_GE(x["blocks"].get<long>(), 20);
    EXPECT_EQ(x["silent"].get<long>(), 0);
    EXPECT_TRUE(x.contains("late") && x.contains("worst_late_ms"));
}

// Lists the dynamic symbols a library defines, one name for each line of nm output. A line
// normally holds address, type and name; when there is no address the name is the second word,
// hence the choice at the end of the loop. The quotes around the file keep a path with spaces in
// one piece.
std::vector<std::string> exported(const std::string& file) {
    int status = 0;
    std::string out = capture("nm -D --defined-only '" + file + "'", status);
    EXPECT_EQ(status, 0) << file;
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string a, b, c;
        w >> a >> b >> c;
        names.push_back(c.empty() ? b : c);
    }
    return names;
}

TEST(Session, PluginsExportOnlyTheirEntryPoint) {
    // The test plug-in, and every plug-in this build has made so far.
    std::vector<std::string> files = {kPlugins + "/zvtest.zvx"};
    // With an error code in place of exceptions, a build folder that does not exist or cannot be
    // read just ends the loop, and the test plug-in is still checked.
    std::error_code ec;
    for (fs::directory_iterator it(ZAVO_BUILD_PLUGIN_DIR, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".zvx") files.push_back(it->path().string());
    // The list must equal this single name, so a plug-in fails both for an additional exported
    // symbol and for a missing entry point.
    for (const std::string& f : files) EXPECT_EQ(exported(f), std::vector<std::string>{"ext_main"}) << f;
}

}  // namespace
