// The session language of the headless host and its JSON-lines output.
//
//   # comment
//   new NAME CLASS [ARGS...]
//   dsp on [SR VS] | dsp off
//   at T [main|scheduler|audio] NAME INLET SELECTOR [ARGS...]
//   attr NAME ATTR [VALUES...]     get NAME ATTR
//   transport tempo BPM | start | stop | seek TICKS | timesig N D
//   context device [qod] | context none
//   buffer NAME [FILE]
//   dict NAME JSON                 (a registered dictionary)
//   free NAME
//   run T
//   expect clean [NAME...]         (no late or silent blocks, checked at the end;
//                                   silent: not run or output dropped)
//
// Times are host milliseconds. Arguments: integers become longs, other
// numbers floats, "quoted text" one symbol, dict:NAME the registered
// dictionary NAME (for an `at` line, the one it names when the line runs),
// anything else a symbol.
#include "session/session.h"

#include "session/dict_json.h"
#include "session/tokens.h"
#include "session/wav_writer.h"
#include "zavo_api.h"
#include "zavo_audio.h"
#include "zavo_host.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace zvsession {
namespace {

#ifdef _WIN32
const char* const kPluginExtension = ".zvx64";
#else
const char* const kPluginExtension = ".zvx";
#endif

// The session line whose work runs on this thread right now (0: none), so
// that the console errors it causes carry its number.
thread_local long tl_line = 0;

// Sets tl_line for the current block and puts the old value back on leaving, also when an
// exception passes. Scopes can nest: a delivery that runs inside `run` on the same thread sets its
// own line and then restores the 0 that `run` works under.
struct LineScope {
    long saved;
    explicit LineScope(long line) : saved(tl_line) { tl_line = line; }
    ~LineScope() { tl_line = saved; }
};

class Runner;

// One `at` line waiting for its time; kept until the session ends.
struct Delivery {
    Runner* runner;
    long line;
    double time;
    object* x;
    long inlet;
    symbol* sel;
    std::vector<atom> args;
    // Arguments written dict:NAME, by position: they take the dictionary
    // NAME stands for when the line runs, since a `dict` line may replace it
    // (and free the one there was) before then.
    std::vector<std::pair<size_t, symbol*>> dicts;
    std::atomic<bool> done{false};
};

class Runner {
public:
    Runner(const Options& opt, std::ostream& out)
        : opt_(opt), out_(out), wav_(opt.wav_file, opt.sample_rate, opt.realtime) {}

    int run(std::istream& in, const std::string& base_dir);

private:
    // ---- output
    void write(const json& j) {
        std::lock_guard<std::mutex> lock(out_mutex_);
        if (out_failed_) return;
        errno = 0;
        // Texts from a session line, a symbol or a console print may hold
        // bytes that are no UTF-8; they become U+FFFD so the line is still
        // written instead of the dump throwing.
        out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
        if (!out_) output_failed();
    }

    // [any, under out_mutex_] A failed flush says why.
    void flush_out() {
        if (out_failed_) return;
        errno = 0;
        if (!out_.flush()) output_failed();
    }

    // [any] A message on stderr comes after the JSON lines written before it.
    void tell(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(out_mutex_);
            flush_out();
        }
        std::cerr << text;
    }

    // [any, under out_mutex_] The JSON lines cannot be written: said once on
    // stderr, and the session stops at its next line.
    void output_failed() {
        std::cerr << "zavo-host: cannot write " << (opt_.out_file.empty() ? "standard output" : opt_.out_file)
                  << ": " << (errno ? std::strerror(errno) : "write error") << "\n";
        out_failed_ = true;
    }

    void fail(long line, const std::string& text) {
        ++errors_;
        json j;
        j["time"] = zvhost_now();
        j["error"] = text;
        j["line"] = line;
        write(j);
        tell("session:" + std::to_string(line) + ": " + text + "\n");
    }

    // Listeners on every host thread read the names while `new` and `free`
    // change them on main.
    std::string name_of(object* x) const {
        // Returns a copy made under the lock, as the map entry may be erased as soon as the lock
        // is gone. An object without an entry gives an empty string.
        std::lock_guard<std::mutex> lock(names_mutex_);
        auto it = names_.find(x);
        return it == names_.end() ? std::string() : it->second;
    }

    void name_object(object* x, const std::string& name) {
        objects_[name] = x;
        order_.push_back(x);
        ever_named_.insert(name);
        wav_.add_object(x);
        std::lock_guard<std::mutex> lock(names_mutex_);
        names_[x] = name;
    }

    json name_json(object* x) const {
        std::string n = name_of(x);
        return n.empty() ? json(nullptr) : json(n);
    }

    json atoms_json(long ac, const atom* av) const {
        json arr = json::array();
        for (long i = 0; i < ac; ++i) arr.push_back(atom_json(av[i]));
        return arr;
    }

    static void on_outlet(void* ctx, double time, object* x, long outlet, symbol* sel, long ac, const atom* av) {
        auto* self = static_cast<Runner*>(ctx);
        json j;
        j["time"] = time;
        j["object"] = self->name_json(x);
        j["outlet"] = outlet;
        j["selector"] = sel ? sel->name : "";
        j["args"] = self->atoms_json(ac, av);
        self->write(j);
    }

    static void on_modified(void* ctx, double time, object* x) {
        auto* self = static_cast<Runner*>(ctx);
        json j;
        j["time"] = time;
        j["object"] = self->name_json(x);
        j["notify"] = "modified";
        self->write(j);
    }

    static void on_console(void* ctx, double time, int level, object* x, const char* text) {
        auto* self = static_cast<Runner*>(ctx);
        json j;
        j["time"] = time;
        j["console"] = level == ZVHOST_POST ? "post" : level == ZVHOST_WARN ? "warning" : "error";
        j["object"] = self->name_json(x);
        j["text"] = text ? text : "";
        // tl_line belongs to the thread that prints, so an error gets a number only while that
        // thread works on a line; posts and warnings go without one.
        if (level == ZVHOST_ERROR && tl_line > 0) j["line"] = tl_line;
        self->write(j);
    }

    // An object leaves the audio chain for good: its block counts join
    // those of its name.
    static void on_free(void* ctx, object* x) {
        auto* self = static_cast<Runner*>(ctx);
        zvhost_block_stats st{};
        std::string name = self->name_of(x);
        // An object without a name in the session is skipped. The lookup needs the name, so it has
        // to be erased after object_free, not before.
        if (name.empty() || zvhost_object_block_stats(x, &st) != ERR_NONE) return;
        // A name that is freed and used again keeps one total: 100 blocks with 2 late, then 50
        // with 1 late, give 150 and 3. The worst lateness is the larger of the two, not a sum.
        zvhost_block_stats& t = self->blocks_[name];
        t.blocks += st.blocks;
        t.late += st.late;
        t.silent += st.silent;
        t.worst_late_ms = std::max(t.worst_late_ms, st.worst_late_ms);
    }

    void report_blocks();

    void warn(long line, const std::string& text) {
        json j;
        j["time"] = zvhost_now();
        j["warning"] = text;
        j["line"] = line;
        write(j);
        tell("session:" + std::to_string(line) + ": warning: " + text + "\n");
    }

    void audio_line(bool on) {
        json j;
        j["time"] = zvhost_now();
        j["audio"] = on ? "on" : "off";
        if (on) {
            j["sample_rate"] = sys_getsr();
            j["vector_size"] = sys_getblksize();
        }
        write(j);
        // Follows the line just written; callers write "off" only while this is true, so on and
        // off lines come in pairs.
        audio_on_ = on;
    }

    static void deliver(void* ctx);

    static void on_signal(void* ctx, double time, object* x, long numouts, double** outs, long frames) {
        static_cast<Runner*>(ctx)->wav_.add(time, x, numouts, outs, frames);
    }

    bool outputs_failed() {
        std::lock_guard<std::mutex> lock(out_mutex_);
        return out_failed_ || wav_.failed();
    }

    // ---- lines
    struct Command;
    // A session line as its command sees it.
    struct Line {
        long number;
        const Command& command;
        const std::vector<Token>& toks;
        const std::string& text;  // the whole line, for a command that takes its rest verbatim
    };
    // Every command of the session language: how many words its line has
    // (its own included) and what the line must look like, which the
    // "malformed line" error quotes.
    struct Command {
        const char* name;
        size_t min_words, max_words;
        const char* form;
        bool names_line;  // console errors while it acts carry its line's number
        void (Runner::*act)(const Line&);
    };
    static const Command kCommands[];

    void exec(long line, const std::vector<Token>& toks, const std::string& text);
    void malformed(const Line& l) { fail(l.number, std::string("malformed line: expected ") + l.command.form); }
    bool parse_atoms(long line, const std::vector<Token>& toks, size_t from, std::vector<atom>& out,
                     std::vector<std::pair<size_t, symbol*>>* dicts = nullptr);
    bool parse_time(long line, const std::string& text, double& t);
    object* find(long line, const std::string& name);

    void cmd_new(const Line& l);
    void cmd_dsp(const Line& l);
    void cmd_at(const Line& l);
    void cmd_attr(const Line& l);
    void cmd_get(const Line& l);
    void cmd_transport(const Line& l);
    void cmd_context(const Line& l);
    void cmd_buffer(const Line& l);
    void cmd_dict(const Line& l);
    void cmd_free(const Line& l);
    void cmd_expect(const Line& l);
    void cmd_run(const Line& l);

    const Options& opt_;
    std::ostream& out_;
    std::mutex out_mutex_;
    bool out_failed_ = false;  // guarded by out_mutex_
    std::atomic<long> errors_{0};
    bool audio_on_ = false;
    double reached_ = 0;  // the latest `run` time
    std::deque<Delivery> deliveries_;
    std::map<std::string, object*> objects_;
    std::set<std::string> ever_named_;  // every name an object had in the session
    mutable std::mutex names_mutex_;
    std::map<object*, std::string> names_;  // guarded by names_mutex_
    std::vector<object*> order_;  // session objects in creation order
    std::map<std::string, zvhost_block_stats> blocks_;  // of freed objects, by name (main thread)
    struct Expect {
        long line;
        std::vector<std::string> names;  // empty: every object
    };
    std::vector<Expect> expect_clean_;
    // A `dict` line replacing a dictionary waits while an `at` line on
    // another thread takes it and sends it.
    std::mutex dicts_mutex_;
    WavWriter wav_;
};

constexpr size_t kAnyWords = SIZE_MAX;

const Runner::Command Runner::kCommands[] = {
    {"new", 3, kAnyWords, "new NAME CLASS [ARGS...]", true, &Runner::cmd_new},
    {"dsp", 2, kAnyWords, "dsp on [SR VS] | dsp off", true, &Runner::cmd_dsp},
    {"at", 5, kAnyWords, "at T [main|scheduler|audio] NAME INLET SELECTOR [ARGS...]", true, &Runner::cmd_at},
    {"attr", 3, kAnyWords, "attr NAME ATTR [VALUES...]", true, &Runner::cmd_attr},
    {"get", 3, 3, "get NAME ATTR", true, &Runner::cmd_get},
    {"transport", 2, 4, "transport tempo BPM | start | stop | seek TICKS | timesig N D", true, &Runner::cmd_transport},
    {"context", 2, 3, "context device [qod] | context none", true, &Runner::cmd_context},
    {"buffer", 2, 3, "buffer NAME [FILE]", true, &Runner::cmd_buffer},
    {"dict", 3, kAnyWords, "dict NAME JSON", true, &Runner::cmd_dict},
    {"free", 2, 2, "free NAME", true, &Runner::cmd_free},
    // What runs meanwhile belongs to the lines that scheduled it.
    {"run", 2, 2, "run T", false, &Runner::cmd_run},
    {"expect", 2, kAnyWords, "expect clean [NAME...]", true, &Runner::cmd_expect},
};

// On the wall clock the last line tells how the audio blocks of every
// object went; "expect clean" lines fail for objects with late or silent
// blocks (not run, or their output dropped, as the host and the object
// counted them), and for names no object had, which would guard nothing.
// Every object is freed by now, so the counts it still had to report
// arrived before.
void Runner::report_blocks() {
    for (const Expect& e : expect_clean_) {
        std::vector<std::string> names = e.names;
        if (names.empty())
            for (const auto& kv : blocks_) names.push_back(kv.first);
        for (const std::string& name : names) {
            if (!ever_named_.count(name)) {
                fail(e.line, "expect clean: no object was named " + name + " in the session");
                continue;
            }
            auto it = blocks_.find(name);
            if (it == blocks_.end()) continue;
            const zvhost_block_stats& st = it->second;
            if (st.late || st.silent)
                fail(e.line, name + ": " + std::to_string(st.late) + " late and " + std::to_string(st.silent) +
                                 " silent blocks of " + std::to_string(st.blocks));
        }
    }
    if (opt_.realtime) {
        json objects = json::object();
        for (const auto& [name, st] : blocks_) {
            json o;
            o["blocks"] = st.blocks;
            o["late"] = st.late;
            o["silent"] = st.silent;
            o["worst_late_ms"] = st.worst_late_ms;
            objects[name] = o;
        }
        json j;
        j["time"] = zvhost_now();
        j["blocks"] = objects;
        write(j);
    }
}

bool Runner::parse_atoms(long line, const std::vector<Token>& toks, size_t from, std::vector<atom>& out,
                         std::vector<std::pair<size_t, symbol*>>* dicts) {
    for (size_t i = from; i < toks.size(); ++i) {
        const Token& t = toks[i];
        atom a;
        double d = 0;
        bool integer = false;
        if (!t.quoted && t.text.rfind("dict:", 0) == 0) {
            symbol* name = gensym(t.text.c_str() + 5);
            dictionary* dd = dictobj_findregistered_retain(name);
            if (!dd) {
                fail(line, "no dictionary named " + t.text.substr(5));
                return false;
            }
            dictobj_release(dd);
            atom_setobj(&a, dd);
            if (dicts) dicts->emplace_back(out.size(), name);
        } else if (!t.quoted && parse_number(t.text, d, integer)) {
            if (integer) atom_setlong(&a, (atom_long)std::strtoll(t.text.c_str(), nullptr, 10));
            else atom_setfloat(&a, d);
        } else {
            atom_setsym(&a, gensym(t.text.c_str()));
        }
        out.push_back(a);
    }
    return true;
}

bool Runner::parse_time(long line, const std::string& text, double& t) {
    bool integer = false;
    if (!parse_number(text, t, integer) || t < 0 || t > 1.0e12) {
        fail(line, "bad time \"" + text + "\" (milliseconds, 0 or more)");
        return false;
    }
    return true;
}

object* Runner::find(long line, const std::string& name) {
    auto it = objects_.find(name);
    if (it == objects_.end()) {
        fail(line, "no object named " + name);
        return nullptr;
    }
    return it->second;
}

void Runner::exec(long line, const std::vector<Token>& toks, const std::string& text) {
    const std::string& name = toks[0].text;
    const Command* c = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const Command& k) { return name == k.name; });
    if (c == std::end(kCommands)) {
        fail(line, "unknown command \"" + name + "\"");
        return;
    }
    Line l{line, *c, toks, text};
    if (toks.size() < c->min_words || toks.size() > c->max_words) {
        malformed(l);
        return;
    }
    LineScope scope(c->names_line ? line : 0);
    (this->*c->act)(l);
}

void Runner::cmd_new(const Line& l) {
    const std::string& name = l.toks[1].text;
    if (objects_.count(name)) {
        fail(l.number, "an object named " + name + " exists already");
        return;
    }
    std::vector<atom> args;
    if (!parse_atoms(l.number, l.toks, 3, args)) return;
    object* x = zvhost_new_object(l.toks[2].text.c_str(), (long)args.size(), args.data());
    if (!x) {
        fail(l.number, "cannot create " + name + " of class " + l.toks[2].text);
        return;
    }
    name_object(x, name);
}

void Runner::cmd_dsp(const Line& l) {
    const auto& toks = l.toks;
    if (toks[1].text == "off" && toks.size() == 2) {
        zvhost_dsp_stop();
        if (audio_on_) audio_line(false);
        return;
    }
    if (toks[1].text != "on") {
        malformed(l);
        return;
    }
    double sr = 0, vs = 0;
    bool integer = false;
    if (toks.size() >= 3 && (!parse_number(toks[2].text, sr, integer) || sr < 1 || sr > 768000)) {
        fail(l.number, "bad sample rate " + toks[2].text + " (1 to 768000)");
        return;
    }
    if (toks.size() >= 4 && (!parse_number(toks[3].text, vs, integer) || !integer || vs < 1 || vs > 16384)) {
        fail(l.number, "bad vector size " + toks[3].text + " (an integer from 1 to 16384)");
        return;
    }
    if (toks.size() > 4) {
        fail(l.number, "malformed line: expected dsp on [SR VS]");
        return;
    }
    if (audio_on_) audio_line(false);  // starting again stops first
    zvhost_dsp_stop();
    const double rate = sr > 0 ? sr : sys_getsr();
    if (!wav_.audio_starting(rate))
        fail(l.number, "--wav " + opt_.wav_file + " records at " + json(wav_.sample_rate()).dump() +
                           " Hz: audio at " + json(rate).dump() + " Hz is not recorded");
    if (zvhost_dsp_start(sr, (long)vs) != ERR_NONE) fail(l.number, "audio could not start");
    else audio_line(true);
}

void Runner::cmd_at(const Line& l) {
    const auto& toks = l.toks;
    double t = 0;
    if (!parse_time(l.number, toks[1].text, t)) return;
    size_t i = 2;
    int thread = ZVHOST_MAIN;
    if (toks[i].text == "main" || toks[i].text == "scheduler" || toks[i].text == "audio") {
        thread = toks[i].text == "main" ? ZVHOST_MAIN : toks[i].text == "scheduler" ? ZVHOST_SCHEDULER : ZVHOST_AUDIO;
        ++i;
    }
    if (toks.size() < i + 3) {
        malformed(l);
        return;
    }
    object* x = find(l.number, toks[i].text);
    if (!x) return;
    double inlet = 0;
    bool integer = false;
    if (!parse_number(toks[i + 1].text, inlet, integer) || !integer || inlet < 0) {
        fail(l.number, "bad inlet \"" + toks[i + 1].text + "\" (0 or more)");
        return;
    }
    long n = zvhost_inlet_count(x);
    if ((long)inlet >= n) {
        fail(l.number, toks[i].text + " has no inlet " + toks[i + 1].text + " (it has " + std::to_string(n) + ")");
        return;
    }
    std::vector<atom> args;
    std::vector<std::pair<size_t, symbol*>> dicts;
    if (!parse_atoms(l.number, toks, i + 3, args, &dicts)) return;
    const std::string& sel = toks[i + 2].text;
    if (sel == "int" && !args.empty() && args[0].a_type != A_LONG) {
        fail(l.number, "int needs a whole number, not \"" + toks[i + 3].text + "\"");
        return;
    }
    if (sel == "float" && !args.empty() && args[0].a_type != A_LONG && args[0].a_type != A_FLOAT) {
        fail(l.number, "float needs a number, not \"" + toks[i + 3].text + "\"");
        return;
    }
    // On the wall clock host time runs on while lines are read, so only a
    // time the session has run past is late there.
    double now = opt_.realtime ? reached_ : zvhost_now();
    if (t < now) {
        warn(l.number, "at " + json(t).dump() + " is before the host time " + json(now).dump() + ": run at " +
                           json(now).dump());
        t = now;
    }
    deliveries_.emplace_back();
    Delivery& d = deliveries_.back();
    d.runner = this;
    d.line = l.number;
    d.time = t;
    d.x = x;
    d.inlet = (long)inlet;
    d.sel = gensym(sel.c_str());
    d.args = std::move(args);
    d.dicts = std::move(dicts);
    zvhost_call_at(t, thread, x, &Runner::deliver, &d);
}

void Runner::cmd_attr(const Line& l) {
    object* x = find(l.number, l.toks[1].text);
    if (!x) return;
    std::vector<atom> args;
    if (!parse_atoms(l.number, l.toks, 3, args)) return;
    if (object_attr_setvalueof(x, gensym(l.toks[2].text.c_str()), (long)args.size(), args.data()) != ERR_NONE)
        fail(l.number, l.toks[1].text + " has no attribute " + l.toks[2].text);
}

void Runner::cmd_get(const Line& l) {
    object* x = find(l.number, l.toks[1].text);
    if (!x) return;
    long ac = 0;
    atom* av = nullptr;
    if (object_attr_getvalueof(x, gensym(l.toks[2].text.c_str()), &ac, &av) != ERR_NONE) {
        fail(l.number, l.toks[1].text + " has no attribute " + l.toks[2].text);
        return;
    }
    json j;
    j["time"] = zvhost_now();
    j["object"] = l.toks[1].text;
    j["attr"] = l.toks[2].text;
    j["value"] = atoms_json(ac, av);
    write(j);
    // A getter hands over the dictionaries it made.
    for (long k = 0; k < ac; ++k)
        if (atomisdictionary(&av[k]) && !dictobj_namefromptr(static_cast<dictionary*>(atom_getobj(&av[k]))))
            object_free(atom_getobj(&av[k]));
    if (av) sysmem_freeptr(av);
}

void Runner::cmd_transport(const Line& l) {
    const auto& toks = l.toks;
    itmobj* t = itm_getfromarg(nullptr, gensym(""));
    const std::string& what = toks[1].text;
    double v = 0, w = 0;
    bool integer = false;
    if (what == "tempo" && toks.size() == 3 && parse_number(toks[2].text, v, integer) && v > 0 && v <= 1000) {
        object_attr_setfloat(t, gensym("tempo"), v);
    } else if (what == "start" && toks.size() == 2) {
        itm_resume(t);
    } else if (what == "stop" && toks.size() == 2) {
        itm_pause(t);
    } else if (what == "seek" && toks.size() == 3 && parse_number(toks[2].text, v, integer) && v >= 0) {
        itm_seek(t, itm_getticks(t), v, 0);
    } else if (what == "timesig" && toks.size() == 4 && parse_number(toks[2].text, v, integer) && integer &&
               parse_number(toks[3].text, w, integer) && integer && v >= 1 && v <= 64 && w >= 1 && w <= 64) {
        itm_settimesignature(t, (long)v, (long)w, 0);
    } else {
        malformed(l);
    }
}

void Runner::cmd_context(const Line& l) {
    const auto& toks = l.toks;
    if (toks.size() == 2 && toks[1].text == "device") zvhost_set_device_context(1, 0);
    else if (toks.size() == 3 && toks[1].text == "device" && toks[2].text == "qod") zvhost_set_device_context(1, 1);
    else if (toks.size() == 2 && toks[1].text == "none") zvhost_set_device_context(0, 0);
    else malformed(l);
}

void Runner::cmd_buffer(const Line& l) {
    const std::string& name = l.toks[1].text;
    if (objects_.count(name)) {
        fail(l.number, "an object named " + name + " exists already");
        return;
    }
    std::vector<atom> args(1);
    atom_setsym(&args[0], gensym(name.c_str()));
    object* x = zvhost_new_object("buffer~", 1, args.data());
    if (!x) {
        fail(l.number, "cannot create buffer " + name);
        return;
    }
    name_object(x, name);
    if (l.toks.size() == 3) {
        atom f;
        atom_setsym(&f, gensym(l.toks[2].text.c_str()));
        object_method_typed(x, gensym("replace"), 1, &f, nullptr);
        if (buffer_getframecount(x) == 0) fail(l.number, "buffer " + name + ": cannot load " + l.toks[2].text);
    }
}

void Runner::cmd_dict(const Line& l) {
    const std::string& dname = l.toks[1].text;
    std::string why;
    nlohmann::json j = parse_dict_json(l.text.substr(l.toks[2].pos), why);
    if (j.is_discarded()) {
        fail(l.number, "dict " + dname + ": " + why);
        return;
    }
    symbol* name = gensym(dname.c_str());
    std::lock_guard<std::mutex> lock(dicts_mutex_);
    if (dictionary* old = dictobj_findregistered_retain(name)) {
        dictobj_release(old);
        dictobj_release(old);
    }
    dictionary* d = dictionary_new();
    fill_dict(d, j);
    if (!dictobj_register(d, &name)) {
        object_free(d);
        fail(l.number, "dict " + dname + ": the name is taken");
    }
}

void Runner::cmd_free(const Line& l) {
    object* x = find(l.number, l.toks[1].text);
    if (!x) return;
    objects_.erase(l.toks[1].text);
    order_.erase(std::remove(order_.begin(), order_.end(), x), order_.end());
    object_free(x);
    std::lock_guard<std::mutex> lock(names_mutex_);
    names_.erase(x);
}

void Runner::cmd_expect(const Line& l) {
    if (l.toks[1].text != "clean") {
        malformed(l);
        return;
    }
    Expect e{l.number, {}};
    for (size_t i = 2; i < l.toks.size(); ++i) e.names.push_back(l.toks[i].text);
    expect_clean_.push_back(std::move(e));
}

void Runner::cmd_run(const Line& l) {
    double t = 0;
    if (!parse_time(l.number, l.toks[1].text, t)) return;
    // On the wall clock time may have passed T already; that is no error.
    if (t < zvhost_now() && !opt_.realtime) {
        fail(l.number, "run " + l.toks[1].text + ": host time is already past it");
        return;
    }
    reached_ = std::max(reached_, t);
    zvhost_run_until(t);
}

void Runner::deliver(void* ctx) {
    auto* d = static_cast<Delivery*>(ctx);
    Runner* r = d->runner;
    LineScope scope(d->line);
    std::unique_lock<std::mutex> lock(r->dicts_mutex_, std::defer_lock);
    if (!d->dicts.empty()) lock.lock();
    for (const auto& [pos, name] : d->dicts) {
        dictionary* dd = dictobj_findregistered_retain(name);
        if (!dd) {
            r->fail(d->line, std::string("no dictionary named ") + name->name);
            d->done.store(true);
            return;
        }
        dictobj_release(dd);
        atom_setobj(&d->args[pos], dd);
    }
    // A message the object does not take fails its line; the host's console
    // error says why, with the line's number.
    if (zvhost_send(d->x, d->inlet, d->sel, (long)d->args.size(), d->args.empty() ? nullptr : d->args.data()) !=
        ERR_NONE)
        ++r->errors_;
    d->done.store(true);
}

int Runner::run(std::istream& in, const std::string& base_dir) {
    zvhost_config cfg{};
    cfg.sample_rate = opt_.sample_rate;
    cfg.vector_size = opt_.vector_size;
    cfg.realtime = opt_.realtime ? 1 : 0;
    std::string search = base_dir;
    cfg.search_path = search.empty() ? nullptr : search.c_str();
    if (!wav_.open()) {
        std::cerr << "zavo-host: " << wav_.error() << "\n";
        return 1;
    }
    if (zvhost_start(&cfg) != ERR_NONE) {
        std::cerr << "zavo-host: the host could not start\n";
        return 1;
    }
    zvhost_set_outlet_listener(on_outlet, this);
    zvhost_set_console_listener(on_console, this);
    zvhost_set_signal_listener(on_signal, this);
    zvhost_set_modified_listener(on_modified, this);
    zvhost_set_free_listener(on_free, this);

    int status = 0;
    if (!opt_.plugin_dir.empty()) {
        std::error_code ec;
        std::vector<fs::path> files;
        if (!fs::is_directory(opt_.plugin_dir, ec)) {
            std::cerr << "zavo-host: no plug-in folder " << opt_.plugin_dir << "\n";
            status = 1;
        } else {
            for (fs::directory_iterator it(opt_.plugin_dir, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == kPluginExtension) files.push_back(it->path());
            std::sort(files.begin(), files.end());
        }
        for (const auto& f : files) {
            char err[1024];
            if (zvhost_load_plugin(f.string().c_str(), err, sizeof err) != ERR_NONE) {
                json j;
                j["time"] = zvhost_now();
                j["error"] = err;
                write(j);
                tell(std::string("zavo-host: ") + err + "\n");
                ++errors_;
            }
        }
    }
    if (status == 0) {
        std::string text;
        long line = 0;
        while (!outputs_failed() && std::getline(in, text)) {
            ++line;
            std::string err;
            std::vector<Token> toks = tokenize(text, err);
            if (!err.empty()) {
                fail(line, err);
                continue;
            }
            if (toks.empty()) continue;
            try {
                exec(line, toks, text);
            } catch (const std::exception& e) {
                fail(line, std::string("uncaught exception: ") + e.what());
            }
        }
        zvhost_run_until(zvhost_now());
        for (const Delivery& d : deliveries_)
            if (!outputs_failed() && !d.done.load() && d.time > zvhost_now())
                warn(d.line, "at " + json(d.time).dump() + " is after the last run (host time ended at " +
                                 json(zvhost_now()).dump() + "): not run");
    }
    if (audio_on_) audio_line(false);
    // Objects go before the host stops, newest first, while their names are
    // still known for what they print on the way out.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) object_free(*it);
    report_blocks();
    zvhost_stop();
    zvhost_set_outlet_listener(nullptr, nullptr);
    zvhost_set_console_listener(nullptr, nullptr);
    zvhost_set_signal_listener(nullptr, nullptr);
    zvhost_set_modified_listener(nullptr, nullptr);
    zvhost_set_free_listener(nullptr, nullptr);
    if (!wav_.close()) {
        tell("zavo-host: " + wav_.error() + "\n");
        json j;
        j["time"] = zvhost_now();
        j["error"] = wav_.error();
        write(j);
        status = 1;
    }
    flush_out();
    if (out_failed_) status = 1;
    if (status) return status;
    return errors_ ? 2 : 0;
}

}  // namespace

int run_session(std::istream& in, const std::string& base_dir, const Options& opt, std::ostream& out) {
    Runner r(opt, out);
    return r.run(in, base_dir);
}

}  // namespace zvsession
