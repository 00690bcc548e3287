// Messages: registered names and types, both thread policies, the bounded
// deferral to the main thread and its safety after the object is gone.
#include "zell_test_support.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::message;
using zell::threadsafe;

// Handler that accepts anything and returns no result, for messages whose registration alone is
// under test.
zell::function nothing() {
    return [](const atoms&, int) -> atoms { return {}; };
}

// Declares names that registration treats differently: some are renamed, some get another type,
// and the last two collide on purpose.
class declared : public zell::object<declared> {
public:
    explicit declared(const atoms& = {}) {}
    message<threadsafe::yes> m_integer{this, "integer", nothing()};
    message<threadsafe::yes> m_number{this, "number", nothing()};
    message<threadsafe::yes> m_dsp64{this, "dsp64", nothing()};
    message<> m_setup{this, "setup", nothing()};
    message<threadsafe::yes> m_mouseup{this, "mouseup", nothing()};
    message<threadsafe::yes> m_mousedrag{this, "mousedrag", nothing()};
    message<> m_dspstate{this, "dspstate", nothing()};
    message<threadsafe::yes> m_first{this, "twice", nothing(), "first"};
    message<threadsafe::yes> m_second{this, "twice", nothing(), "second"};
};

class touch : public zell::object<touch> {
public:
    // This tag makes the framework register the mouse messages below under names with the prefix
    // mt_.
    static inline const std::vector<std::string> class_tags{"multitouch"};
    explicit touch(const atoms& = {}) {}
    message<threadsafe::yes> m_mouseup{this, "mouseup", nothing()};
    message<threadsafe::yes> m_mousedrag{this, "mousedrag", nothing()};
};

using messages = host_test;

TEST_F(messages, RegisteredNamesAndTypes) {
    // Built directly, without a host object, since the lookup works on the C++ object alone.
    declared d;
    struct row {
        const char* name;
        zell::message_type type;
    };
    const row rows[] = {
        {"int", zell::message_type_long},    {"float", zell::message_type_float},
        {"dsp64", zell::message_type_cant},  {"setup", zell::message_type_cant},
        {"mouseup", zell::message_type_cant}, {"mousedrag", zell::message_type_gimme},
        {"dspstate", zell::message_type_gimme},
    };
    for (const auto& r : rows) {
        zell::message_base* m = d.find_message(r.name);
        ASSERT_NE(m, nullptr) << r.name;
        EXPECT_EQ(m->type(), r.type) << r.name;
        EXPECT_STREQ(m->name().c_str(), r.name);
    }
    // A renamed message is found under its new name only; the declared one is not kept as an
    // alias.
    EXPECT_EQ(d.find_message("integer"), nullptr);
    EXPECT_EQ(d.find_message("number"), nullptr);
    // The later declaration of a name replaces the earlier one.
    EXPECT_EQ(d.find_message("twice"), &d.m_second);
    // Nine messages are declared, and the two called "twice" share one entry, which leaves eight.
    EXPECT_EQ(d.messages().size(), 8u);

    touch t;
    EXPECT_EQ(t.find_message("mt_mouseup"), &t.m_mouseup);
    EXPECT_EQ(t.find_message("mt_mousedrag"), &t.m_mousedrag);
    EXPECT_EQ(t.find_message("mouseup"), nullptr);
}

struct call {
    atoms args;
    int inlet;
    bool on_main;
};

// Logs its calls through one message of each thread policy. The vector has no lock, so a test
// reads it only when no other thread can be adding to it.
class recorder : public zell::object<recorder> {
public:
    explicit recorder(const atoms& = {}) {}
    std::vector<call> calls;
    bool fail = false;
    // Returns the number of calls so far, so a caller that ran the body gets a value, while one
    // whose call was deferred gets an empty list.
    message<> deferred{this, "work", [this](const atoms& args, int inlet) -> atoms {
                           if (fail)
                               throw std::runtime_error("deferred failure");
                           calls.push_back({args, inlet, zavo::systhread_ismainthread() != 0});
                           return {atom(static_cast<int>(calls.size()))};
                       }};
    message<threadsafe::yes> direct{this, "direct", [this](const atoms& args, int inlet) -> atoms {
                                        // The flag is a fixed false here, so it tells nothing
                                        // about the thread of a direct call.
                                        calls.push_back({args, inlet, false});
                                        return {atom(inlet)};
                                    }};
};

TEST_F(messages, MainThreadMessageRunsAtOnceOnMain) {
    recorder r;
    const atoms result = r.deferred(atoms{atom(4)}, 2);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].get_long(), 1);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].on_main);
    EXPECT_EQ(r.calls[0].inlet, 2);
}

TEST_F(messages, AtMostThreeCallsWaitAndRunInOrderOnMain) {
    recorder r;
    std::vector<atoms> results;
    std::thread other([&] {
        // Four calls meet room for three. Those with 10, 11 and 12 wait, and the one with 13 is
        // dropped without an error to the caller.
        for (int i = 0; i < 4; ++i)
            results.push_back(r.deferred(atoms{atom(10 + i), atom("x")}, i));
    });
    other.join();
    // Every caller gets an empty list, whether its call was queued or dropped, so the result
    // cannot tell the two apart.
    for (const auto& res : results)
        EXPECT_TRUE(res.empty());
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.deferred.waiting(), 3u);
    zavo::zvhost_idle();
    ASSERT_EQ(r.calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(r.calls[i].on_main);
        EXPECT_EQ(r.calls[i].inlet, i);
        ASSERT_EQ(r.calls[i].args.size(), 2u);
        EXPECT_EQ(r.calls[i].args[0].get_long(), 10 + i);
    }
    // Room again once the main thread has run them.
    std::thread again([&] { r.deferred(atom(99), 0); });
    again.join();
    zavo::zvhost_idle();
    ASSERT_EQ(r.calls.size(), 4u);
    // Finding 99 in the fourth place also shows that the dropped call with 13 did not turn up
    // late.
    EXPECT_EQ(r.calls[3].args.at(0).get_long(), 99);
}

TEST_F(messages, DeferredCallOfAFreedObjectNeverRuns) {
    auto r = std::make_unique<recorder>();
    // The thread uses r by reference, so it is joined before the object is freed; the call itself
    // stays pending.
    std::thread other([&] { r->deferred(atoms{atom(1)}, 0); });
    other.join();
    r.reset();
    // A new message may take the freed one's place in memory; the stale
    // callback finds nothing of its own to run there.
    auto successor = std::make_unique<recorder>();
    // The host still has the callback waiting; running it must touch nothing.
    zavo::zvhost_idle();
    EXPECT_TRUE(successor->calls.empty());
}

TEST_F(messages, DeferredExceptionIsReportedNotThrown) {
    recorder r;
    // Set before the thread starts and read when the body runs on the main thread, so a plain bool
    // is enough.
    r.fail = true;
    std::thread other([&] { r.deferred(atoms{}, 0); });
    other.join();
    // Clearing here lets the test demand exactly one line, the report of the deferred failure.
    zavo::zvhost_console_clear();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(zavo::zvhost_idle());
    testing::internal::GetCapturedStderr();
    const auto lines = console();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, zavo::ZVHOST_ERROR);
    EXPECT_NE(lines[0].text.find("deferred failure"), std::string::npos);
    // A direct call passes the exception to its caller.
    EXPECT_THROW(r.deferred(atoms{}, 0), std::runtime_error);
}

// Overrides the thread policy for the whole object: its message has the default policy, yet runs
// wherever it is called.
class assumed : public zell::object<assumed> {
public:
    explicit assumed(const atoms& = {}) {}
    bool is_assumed_threadsafe() const override { return true; }
    // Atomic because the body runs on the calling thread, which in this test is not the main one.
    std::atomic<int> runs{0};
    message<> m{this, "work", [this](const atoms&, int) -> atoms {
                    ++runs;
                    return {atom(7)};
                }};
};

TEST_F(messages, AssumedThreadsafeOwnerRunsOnTheCallingThread) {
    assumed a;
    atoms result;
    // The result is assigned on the other thread and read after the join, which orders the two
    // accesses.
    std::thread other([&] { result = a.m(atoms{}, 0); });
    other.join();
    EXPECT_EQ(a.runs.load(), 1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].get_long(), 7);
}

TEST_F(messages, UnhostedInletStaysAsGiven) {
    recorder r;
    r.direct(atoms{atom(1)}, -1);
    // The form with a single atom wraps it in a list of one and passes the inlet on like the list
    // form.
    r.direct(atom(2), -1);
    r.direct(atoms{}, 3);
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[0].inlet, -1);
    EXPECT_EQ(r.calls[1].inlet, -1);
    EXPECT_EQ(r.calls[1].args.size(), 1u);
    EXPECT_EQ(r.calls[2].inlet, 3);
}

// Each call carries the same number three ways, as inlet, first argument and half the second, so
// arguments mixed from two calls are noticed. A call with 1003 must arrive as 1003, 2006 at inlet
// 1003.
class contended : public zell::object<contended> {
public:
    explicit contended(const atoms& = {}) {}
    // The counters need no atomics because the body runs on the main thread only, however many
    // threads produce.
    int runs = 0;
    bool intact = true;
    message<> m{this, "work", [this](const atoms& args, int inlet) -> atoms {
                    ++runs;
                    if (args.size() != 2 || args[0].get_long() != inlet ||
                        args[1].get_long() != inlet * 2)
                        intact = false;
                    return {};
                }};
};

TEST_F(messages, ConcurrentProducersAreSerialised) {
    contended c;
    std::atomic<int> done{0};
    // The bases give the ranges 0 to 399 and 1000 to 1399, which do not overlap, so a mixture of
    // the two producers cannot look intact.
    auto produce = [&](int base) {
        for (int i = 0; i < 400; ++i) {
            const int v = base + i;
            c.m(atoms{atom(v), atom(v * 2)}, v);
        }
        ++done;
    };
    std::thread a(produce, 0);
    std::thread b(produce, 1000);
    // The main thread has to drain while the producers run, since waiting room is limited and
    // calls that find it full are lost.
    while (done.load() < 2)
        zavo::zvhost_idle();
    a.join();
    b.join();
    // Runs what was queued after the loop's last drain, so that nothing is left waiting at the
    // final check.
    zavo::zvhost_idle();
    EXPECT_GE(c.runs, 1);
    // Two producers of 400 calls make 800 the upper limit; the real number depends on how many
    // found room.
    EXPECT_LE(c.runs, 800);
    EXPECT_TRUE(c.intact);
    EXPECT_EQ(c.m.waiting(), 0u);
}

} // namespace
