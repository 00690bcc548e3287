// Drives the stand-in host in-process for the wrapper's tests: starts it
// once per test program, loads a plug-in, records what objects send and
// print.
#pragma once

#include "zavo_cxx.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace harness {

namespace zavo = lx9::zavo;

// One message sent from an outlet. Numbers and symbols are kept in separate lists, so their order
// relative to each other is lost: the arguments 1 foo 2 become numbers {1, 2} and texts {foo}.
struct OutletRecord {
    double time;
    zavo::object* object;
    long outlet;
    std::string selector;
    std::vector<double> numbers;   // numeric arguments
    std::vector<std::string> texts; // symbol arguments
    bool onAudioThread;
    bool onSchedulerThread;
};

struct ConsoleRecord {
    double time;
    int level;
    zavo::object* object;
    std::string text;
};

// One processed block; channels[c][i] is sample i of signal outlet c.
struct SignalRecord {
    double time;
    zavo::object* object;
    std::vector<std::vector<double>> channels;
};

// What the host reported, in order. Listeners run on host threads.
class Recorder {
public:
    // The listeners are static and registered with a null context, so this single instance is how
    // they and the tests reach the same records.
    static Recorder& instance()
    {
        static Recorder r;
        return r;
    }

    // Leaves keepSignals as it was, so a test that turns it on must also turn it off.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m);
        outlets.clear();
        console.clear();
        signals.clear();
    }

    // A negative outlet, the default, matches every outlet of the object. The result is a copy, so
    // a test can walk through it while host threads go on recording.
    std::vector<OutletRecord> outletsOf(zavo::object* x, long outlet = -1)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<OutletRecord> r;
        for (const auto& o : outlets)
            if (o.object == x && (outlet < 0 || o.outlet == outlet)) r.push_back(o);
        return r;
    }

    std::vector<ConsoleRecord> consoleLines()
    {
        std::lock_guard<std::mutex> lock(m);
        return console;
    }

    std::vector<SignalRecord> signalsOf(zavo::object* x)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<SignalRecord> r;
        for (const auto& s : signals)
            if (s.object == x) r.push_back(s);
        return r;
    }

    // Signal blocks are kept only while this is set (they are many).
    bool keepSignals = false;

    static void onOutlet(void*, double time, zavo::object* x, long outlet, zavo::symbol* sel, long ac,
                         const zavo::atom* av)
    {
        // The thread flags are asked for here, inside the callback, because they describe the
        // calling thread. The record is filled before the lock is taken, which keeps other
        // listeners waiting only for the final append.
        OutletRecord r{time, x, outlet, sel ? sel->name : "", {}, {}, zavo::systhread_isaudiothread() != 0,
                       zavo::systhread_istimerthread() != 0};
        for (long i = 0; i < ac; ++i) {
            // Anything that is not a symbol is read as a float, so the integer 3 is recorded as
            // 3.0.
            if (av[i].a_type == zavo::A_SYM) r.texts.push_back(av[i].a_w.w_sym->name);
            else r.numbers.push_back(zavo::atom_getfloat(&av[i]));
        }
        std::lock_guard<std::mutex> lock(instance().m);
        instance().outlets.push_back(std::move(r));
    }

    static void onConsole(void*, double time, int level, zavo::object* x, const char* text)
    {
        std::lock_guard<std::mutex> lock(instance().m);
        instance().console.push_back({time, level, x, text ? text : ""});
    }

    static void onSignal(void*, double time, zavo::object* x, long numouts, double** outs, long frames)
    {
        Recorder& self = instance();
        std::lock_guard<std::mutex> lock(self.m);
        // Returning before the copy saves the allocations for blocks nobody wants.
        if (!self.keepSignals) return;
        SignalRecord r{time, x, {}};
        // The samples are copied because the record outlives the callback: two outlets of 64
        // frames give two vectors of 64 values.
        for (long c = 0; c < numouts; ++c) r.channels.emplace_back(outs[c], outs[c] + frames);
        self.signals.push_back(std::move(r));
    }

private:
    std::mutex m;
    std::vector<OutletRecord> outlets;
    std::vector<ConsoleRecord> console;
    std::vector<SignalRecord> signals;
};

// Starts the host once for the whole test program and loads the plug-in.
class HostEnvironment : public ::testing::Environment {
public:
    // Only the pointer to the path is kept, so the string must live until SetUp has used it.
    HostEnvironment(const char* pluginPath, bool realtime) : pluginPath_(pluginPath), realtime_(realtime) {}

    void SetUp() override
    {
        zavo::zvhost_config cfg{};
        cfg.sample_rate = 44100;
        cfg.vector_size = 64;
        cfg.realtime = realtime_ ? 1 : 0;
        ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
        // The listeners go in before the plug-in is loaded, so what it prints while loading is
        // recorded too. A failed ASSERT_EQ returns from SetUp at once, so nothing is loaded into a
        // host that did not start.
        zavo::zvhost_set_outlet_listener(&Recorder::onOutlet, nullptr);
        zavo::zvhost_set_console_listener(&Recorder::onConsole, nullptr);
        zavo::zvhost_set_signal_listener(&Recorder::onSignal, nullptr);
        // Zeroed so that the failure text is an empty string if the host writes no reason.
        char err[512] = {0};
        ASSERT_EQ(zavo::zvhost_load_plugin(pluginPath_, err, sizeof err), zavo::ERR_NONE) << err;
    }

    void TearDown() override { zavo::zvhost_stop(); }

private:
    const char* pluginPath_;
    bool realtime_;
};

// S makes a symbol; L, F and Y make a long, a float and a symbol atom, so that a message reads as
// send(x, 0, "list", {L(1), F(0.5), Y("a")}).
inline zavo::symbol* S(const char* t) { return zavo::gensym(t); }

inline zavo::atom L(long v)
{
    zavo::atom a;
    zavo::atom_setlong(&a, v);
    return a;
}
inline zavo::atom F(double v)
{
    zavo::atom a;
    zavo::atom_setfloat(&a, v);
    return a;
}
inline zavo::atom Y(const char* t)
{
    zavo::atom a;
    zavo::atom_setsym(&a, zavo::gensym(t));
    return a;
}

inline void sendAt(double ms, int thread, zavo::object* x, long inlet, const char* sel, std::vector<zavo::atom> av = {})
{
    zavo::zvhost_send_at(ms, thread, x, inlet, S(sel), static_cast<long>(av.size()), av.data());
}

inline void send(zavo::object* x, long inlet, const char* sel, std::vector<zavo::atom> av = {})
{
    zavo::zvhost_send(x, inlet, S(sel), static_cast<long>(av.size()), av.data());
}

// The host class of a registered "box" class.
inline zavo::hclass* boxClass(const char* name) { return zavo::class_findbyname(S("box"), S(name)); }

// Console lines since the recorder was cleared, of one level, as texts.
inline std::vector<std::string> consoleTexts(int level)
{
    // Works on the copy from consoleLines, so the recorder is not locked while filtering, and the
    // lines keep their recorded order.
    std::vector<std::string> r;
    for (const auto& c : Recorder::instance().consoleLines())
        if (c.level == level) r.push_back(c.text);
    return r;
}

// A host object that records the notifications of the objects it is
// attached to: the message and, for "attr_modified", the attribute's name.
class Watcher {
public:
    struct Record {
        std::string message;
        std::string attribute;
        bool onMainThread;
    };

    explicit Watcher(zavo::object* target)
    {
        // The static initialiser registers the host class once per process and later watchers
        // reuse it. It calls the host, so the first Watcher must be made after the host has
        // started.
        static zavo::hclass* c = [] {
            zavo::hclass* k = zavo::class_new("harness_watcher", nullptr, nullptr, sizeof(Obj), nullptr, zavo::A_NONE, 0);
            zavo::class_addmethod(k, reinterpret_cast<zavo::zmethod>(reinterpret_cast<void (*)()>(&notify)), "notify", zavo::A_NATIVE, 0);
            zavo::class_register(zavo::gensym("nobox"), k);
            return k;
        }();
        obj_ = static_cast<Obj*>(zavo::object_alloc(c));
        // Must be set before attaching, since notify reaches the watcher's mutex and list through
        // self.
        obj_->self = this;
        target_ = target;
        zavo::object_attach_byptr_register(obj_, target, zavo::gensym("nobox"));
    }
    ~Watcher()
    {
        // Detaching comes before freeing, so the target is not left linked to a freed object.
        zavo::object_detach_byptr(obj_, target_);
        zavo::object_free(obj_);
    }

    std::vector<Record> records()
    {
        std::lock_guard<std::mutex> lock(m_);
        return records_;
    }
    int count(const std::string& message)
    {
        int n = 0;
        for (const auto& r : records())
            if (r.message == message) ++n;
        return n;
    }

private:
    // The host's object header is the first member, so the pointer the host allocates and hands to
    // notify is also a pointer to this struct.
    struct Obj {
        zavo::object ob;
        Watcher* self;
    };

    static zavo::errcode notify(Obj* x, zavo::symbol*, zavo::symbol* msg, void*, void* data)
    {
        Record r{msg ? msg->name : "", "", zavo::systhread_ismainthread() != 0};
        // Only this message has its data queried for a name; for others, or when no name comes
        // back, attribute stays empty.
        if (r.message == "attr_modified" && data) {
            auto* name = static_cast<zavo::symbol*>(zavo::object_method_imp(
                data, zavo::gensym("getname"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
            if (name) r.attribute = name->name;
        }
        std::lock_guard<std::mutex> lock(x->self->m_);
        x->self->records_.push_back(r);
        return 0;
    }

    Obj* obj_ = nullptr;
    zavo::object* target_ = nullptr;
    std::mutex m_;
    std::vector<Record> records_;
};

}  // namespace harness
