// Inlets, outlets and their send rules; timers on the scheduler and on the
// main thread; queues; the timers' carrier class.
#include "zell_test_support.h"

#include <atomic>
#include <stdexcept>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::threadsafe;

// What one timer or queue saw on its latest run, plus the number of runs. The inlet starts at 0,
// so the -1 a test expects must have been delivered.
struct run_record {
    int runs = 0;
    bool on_main = false;
    bool on_scheduler = false;
    atoms args;
    int inlet = 0;
};

// Runs of every recording function, of any object (outlives them all).
std::atomic<int> g_runs{0};

// The returned function keeps a reference to r, so the record must outlive whatever calls it.
// Everything is noted before the throw, so a failing run still counts.
zell::function recording(run_record& r, bool throw_it = false) {
    return [&r, throw_it](const atoms& args, int inlet) -> atoms {
        // Counted outside the record as well, because the record of a freed object can no longer
        // be read.
        ++g_runs;
        ++r.runs;
        r.on_main = zavo::systhread_ismainthread() != 0;
        r.on_scheduler = zavo::systhread_istimerthread() != 0;
        r.args = args;
        r.inlet = inlet;
        if (throw_it)
            throw std::runtime_error("tick failed");
        return {};
    };
}

class ports : public zell::object<ports> {
public:
    explicit ports(const atoms& = {}) {}
    zell::inlet<> in_left{this, "left input"};
    zell::inlet<> in_right{this, "right input"};
    zell::outlet<> out_first{this, "first output"};
    zell::outlet<> out_second{this, "second output", "", 4};
    zell::outlet<> out_third{this, "third output"};

    // Declared before the timers and the queue that write to them. Members are destroyed in
    // reverse order, so the records outlast their writers.
    run_record scheduler_run, main_run, queue_run, failing_run;
    zell::timer<> on_scheduler{this, recording(scheduler_run)};
    // This option moves the run to the main thread; the plain timer above runs on the scheduler.
    zell::timer<zell::timer_options::defer_delivery> on_main{this, recording(main_run)};
    zell::timer<> failing{this, recording(failing_run, true)};
    zell::queue<> q{this, recording(queue_run)};

    // Runs on the thread that sends it, which lets a test call q.set() from the audio thread.
    zell::message<threadsafe::yes> set_queue{this, "setqueue", [this](const atoms&, int) -> atoms {
                                                 q.set();
                                                 return {};
                                             }};
};

// Gives each test a hosted object twice over: x is the host's handle and self the C++ instance
// behind it.
class port_test : public host_test {
protected:
    void SetUp() override {
        host_test::SetUp();
        x = make_object<ports>("zell_ports");
        ASSERT_NE(x, nullptr);
        self = zell::instance_of<ports>(x);
    }
    zavo::object* x = nullptr;
    ports* self = nullptr;
};

TEST_F(port_test, PortsKeepDeclarationOrder) {
    ASSERT_EQ(self->inlets().size(), 2u);
    ASSERT_EQ(self->outlets().size(), 3u);
    EXPECT_EQ(self->inlets()[1]->description(), "right input");
    EXPECT_EQ(self->outlets()[2]->description(), "third output");
    EXPECT_EQ(zavo::zvhost_outlet_count(x), 3);
    for (auto* in : self->inlets()) {
        EXPECT_FALSE(in->has_attribute_mapping());
        EXPECT_FALSE(in->has_signal_connection());
    }
}

struct send_case {
    const char* what;
    atoms in;
    const char* selector; // empty: nothing sent
    std::vector<std::string> args;
};

TEST_F(port_test, SendRules) {
    // A leading symbol becomes the selector and leaves the arguments, so {set, 1, 2.5} arrives as
    // "set" with 1 and 2.5. Anything that starts with a number goes out as "list", even a single
    // value, and an empty list sends nothing.
    const send_case cases[] = {
        {"empty list", {}, nullptr, {}},
        {"two numbers", {atom(1.5), atom(2)}, "list", {"1.500000", "2"}},
        {"one number", {atom(4)}, "list", {"4"}},
        {"one float", {atom(0.5)}, "list", {"0.500000"}},
        {"bang", {atom("bang")}, "bang", {}},
        {"symbol and values", {atom("set"), atom(1), atom(2.5)}, "set", {"1", "2.500000"}},
        {"symbol then symbol", {atom("go"), atom("now")}, "go", {"now"}},
    };
    for (const auto& c : cases) {
        // The recorded outputs pile up over the cases, so each case is judged by what it adds.
        const std::size_t before = outputs().size();
        self->out_second.send(c.in);
        const auto out = outputs();
        if (!c.selector) {
            EXPECT_EQ(out.size(), before) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), before + 1) << c.what;
        EXPECT_EQ(out.back().object, x);
        // Outlets count from zero in declaration order, so the second one is 1.
        EXPECT_EQ(out.back().outlet, 1) << c.what;
        EXPECT_EQ(out.back().selector, c.selector) << c.what;
        EXPECT_EQ(texts(out.back().args), c.args) << c.what;
    }
}

TEST_F(port_test, SingleAtomSendsAreSeparateLists) {
    // Three sends in a row must not be gathered into one list of three.
    for (int v : {144, 60, 100})
        self->out_first.send(atom(v));
    const auto out = outputs();
    ASSERT_EQ(out.size(), 3u);
    const std::string expected[] = {"144", "60", "100"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].outlet, 0);
        EXPECT_EQ(out[i].selector, "list");
        EXPECT_EQ(texts(out[i].args), std::vector<std::string>{expected[i]});
    }
}

TEST_F(port_test, UnhostedOutletSendsNothing) {
    // Built without a host object, so its outlets have nowhere to send to and both send forms do
    // nothing.
    ports loose;
    loose.out_first.send(atoms{atom(1)});
    loose.out_first.send(atom("bang"));
    EXPECT_TRUE(outputs().empty());
}

TEST_F(port_test, TimersRunOnTheirThreads) {
    self->on_scheduler.delay(0);
    self->on_main.delay(0);
    // Advancing the time runs the scheduler timer; the idle call after it gives the main thread
    // its turn for the deferred one.
    zavo::zvhost_run_until(zavo::zvhost_now() + 10);
    zavo::zvhost_idle();
    EXPECT_EQ(self->scheduler_run.runs, 1);
    EXPECT_TRUE(self->scheduler_run.on_scheduler);
    EXPECT_FALSE(self->scheduler_run.on_main);
    EXPECT_EQ(self->scheduler_run.inlet, -1);
    EXPECT_TRUE(self->scheduler_run.args.empty());
    EXPECT_EQ(self->main_run.runs, 1);
    EXPECT_TRUE(self->main_run.on_main);
    EXPECT_FALSE(self->main_run.on_scheduler);
    EXPECT_EQ(self->main_run.inlet, -1);
}

TEST_F(port_test, TimerDelayIsHonouredAndStopCancels) {
    const double start = zavo::zvhost_now();
    self->on_scheduler.delay(50);
    zavo::zvhost_run_until(start + 40);
    EXPECT_EQ(self->scheduler_run.runs, 0);
    zavo::zvhost_run_until(start + 60);
    EXPECT_EQ(self->scheduler_run.runs, 1);
    // Started at about 60, this would be due near 80. The count still being one at 200 is
    // therefore the work of stop().
    self->on_scheduler.delay(20);
    self->on_scheduler.stop();
    zavo::zvhost_run_until(start + 200);
    EXPECT_EQ(self->scheduler_run.runs, 1);
}

TEST_F(port_test, TimerExceptionIsReportedNotThrown) {
    self->failing.delay(0);
    testing::internal::CaptureStderr();
    zavo::zvhost_run_until(zavo::zvhost_now() + 10);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(self->failing_run.runs, 1);
    bool reported = false;
    // Other lines may stand on the console, so the test searches for the report instead of
    // expecting a fixed number of lines.
    for (const auto& line : console())
        if (line.level == zavo::ZVHOST_ERROR && line.text.find("tick failed") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(port_test, QueueSetFromTheAudioThreadRunsOnMain) {
    const double t = zavo::zvhost_now() + 5;
    // The send below is delivered on the audio thread, so audio is started first.
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    ASSERT_EQ(zavo::zvhost_send_at(t, zavo::ZVHOST_AUDIO, x, 0, zavo::gensym("setqueue"), 0, nullptr),
              zavo::ERR_NONE);
    zavo::zvhost_run_until(t + 20);
    // The message has only marked the queue so far; its function runs when the main thread idles.
    zavo::zvhost_idle();
    zavo::zvhost_dsp_stop();
    EXPECT_EQ(self->queue_run.runs, 1);
    EXPECT_TRUE(self->queue_run.on_main);
    EXPECT_TRUE(self->queue_run.args.empty());
    EXPECT_EQ(self->queue_run.inlet, -1);
}

TEST_F(port_test, CarrierClassIsMadeOnce) {
    // The class exists already because the fixture's object has timers of its own.
    zavo::hclass* carrier = zell::s_timer_impl_class;
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(zavo::class_findbyname(zavo::gensym("nobox"), zavo::gensym("zell_timer_impl")), carrier);
    run_record r;
    zell::timer<> again(self, recording(r));
    EXPECT_EQ(zell::s_timer_impl_class, carrier);
    // A fresh process state finds the registered class instead of making one.
    zell::s_timer_impl_class = nullptr;
    zell::timer<> found(self, recording(r));
    EXPECT_EQ(zell::s_timer_impl_class, carrier);
}

// Ticks and queue calls pending when their object is freed never run; the
// same pending for a live object do.
TEST_F(port_test, PendingTickOfAFreedObjectIsHarmless) {
    zavo::object* live = zavo::zvhost_new_object("zell_ports", 0, nullptr);
    ASSERT_NE(live, nullptr);
    ports* other = zell::instance_of<ports>(live);
    // Both objects now have three runs pending, two ticks and a queue call, six together.
    for (ports* p : {self, other}) {
        p->on_scheduler.delay(10);
        p->on_main.delay(10);
        p->q.set();
    }
    const int before = g_runs.load();
    // Freed before the ticks fall due at 10 and before the queue is served, so none of its three
    // runs has happened yet.
    zavo::object_free(x);
    zavo::zvhost_run_until(zavo::zvhost_now() + 50);
    zavo::zvhost_idle();
    EXPECT_EQ(other->scheduler_run.runs, 1);
    EXPECT_EQ(other->main_run.runs, 1);
    EXPECT_EQ(other->queue_run.runs, 1);
    // Exactly the three runs of the live object are added; a fourth would be a run of the freed
    // one.
    EXPECT_EQ(g_runs.load() - before, 3);
    zavo::object_free(live);
}

// Uses no fixture, so it starts and stops the host itself. The test stands on the main thread, so
// only the check that demands the scheduler fails.
TEST(port_checks, OutletThreadChecksOnTheMainThread) {
    zavo::zvhost_config cfg{};
    ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
    EXPECT_TRUE(zell::outlet_call_is_safe<zell::thread_check::main>());
    EXPECT_FALSE(zell::outlet_call_is_safe<zell::thread_check::scheduler>());
    EXPECT_TRUE(zell::outlet_call_is_safe<zell::thread_check::main_or_scheduler>());
    EXPECT_TRUE(zell::outlet_call_is_safe<zell::thread_check::any>());
    zavo::zvhost_stop();
}

} // namespace
