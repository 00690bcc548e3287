// The thread checks of the framework's entry points (builds with
// QUIB_THREAD_CHECKS): each entry point called on a thread outside its role
// ends the process with a message naming it, its role and the caller; the
// threads a role allows pass.
#include "zell_test_support.h"

#include <functional>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::thread_check;

// Test object with one outlet for each thread rule. Its vector operator does nothing, because the
// tests look only at the check made on entry to the perform routine, not at any signal.
class checked : public zell::object<checked>, public zell::vector_operator<> {
public:
    explicit checked(const atoms& = {}) {}
    void operator()(zell::audio_bundle, zell::audio_bundle) override {}

    zell::outlet<thread_check::main> main_out{this, "main only"};
    zell::outlet<thread_check::scheduler> scheduler_out{this, "scheduler only"};
    zell::outlet<thread_check::main_or_scheduler> control_out{this, "main or scheduler"};
    // Sending is open to the audio thread too, but create() still has its own role, which the
    // outlet creation row relies on.
    zell::outlet<> any_out{this, "any thread"};
};

class thread_checks : public host_test {
protected:
    void SetUp() override {
#ifndef QUIB_THREAD_CHECKS
        // Skipping returns from here before a host or object exists, and the test body does not
        // run; x and self stay null.
        GTEST_SKIP() << "thread checks are off in this build";
#endif
        // Each death test then starts the test program afresh and runs this SetUp again in the
        // child, so the child has its own host and object instead of a forked copy of a running
        // one.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        host_test::SetUp();
        x = make_object<checked>("zell_checked");
        ASSERT_NE(x, nullptr);
        self = zell::instance_of<checked>(x);
    }

    /// Runs `fn` now on host thread `thread` (ZVHOST_MAIN: right here).
    void on(int thread, std::function<void()> fn) {
        if (thread == zavo::ZVHOST_MAIN) {
            fn();
            return;
        }
        // The call is queued for the present time and the host is then run up to that same time,
        // so fn has finished when on() returns. This order matters: the host is handed the address
        // of the parameter fn, which is gone after the return.
        zavo::zvhost_call_at(zavo::zvhost_now(), thread, x,
                             [](void* f) { (*static_cast<std::function<void()>*>(f))(); }, &fn);
        zavo::zvhost_run_until(zavo::zvhost_now());
    }

    zavo::object* x = nullptr;
    checked* self = nullptr;
};

constexpr int main_thread = zavo::ZVHOST_MAIN;
constexpr int scheduler_thread = zavo::ZVHOST_SCHEDULER;
constexpr int audio_thread = zavo::ZVHOST_AUDIO;

TEST_F(thread_checks, EntryPointsOnAWrongThreadEndTheProcess) {
    // One channel of 8 samples, matching the counts 1 and 8 given to perform.
    double samples[8] = {};
    double* outs[1] = {samples};
    struct row {
        const char* entry;
        int thread;
        std::function<void()> call;
        // A regular expression searched for in the child's error output; the brackets are escaped
        // so that [main] is matched as text, not as a set of letters.
        const char* message;
    };
    // Several rows pass null pointers, so the check must come before any use of the arguments. A
    // crash on null would also end the process, but without the expected message, and the row
    // would fail.
    const row rows[] = {
        {"main outlet", scheduler_thread, [&] { self->main_out(1); },
         "outlet::send is \\[main\\], called on scheduler"},
        {"scheduler outlet", main_thread, [&] { self->scheduler_out(1); },
         "outlet::send is \\[scheduler\\], called on main"},
        {"control outlet", audio_thread, [&] { self->control_out(1); },
         "outlet::send is \\[main, scheduler\\], called on audio"},
        {"outlet creation", audio_thread, [&] { self->any_out.create(); },
         "create is \\[main, scheduler\\], called on audio"},
        {"perform routine", main_thread,
         [&] { zell::performer<checked>::perform(x, nullptr, nullptr, 0, outs, 1, 8, 0, nullptr); },
         "perform is \\[audio\\], called on main"},
        {"clock callback", main_thread, [] { zell::timer_base::timer_tick_callback(nullptr); },
         "timer_tick_callback is \\[scheduler\\], called on main"},
        {"main timer's qelem callback", scheduler_thread, [] { zell::timer_base::timer_qfn_callback(nullptr); },
         "timer_qfn_callback is \\[main\\], called on scheduler"},
        {"queue callback", audio_thread, [] { zell::queue<>::queue_qfn_callback(nullptr); },
         "queue_qfn_callback is \\[main\\], called on audio"},
        {"main message's defer callback", scheduler_thread,
         [] { zell::message<zell::threadsafe::undefined>::defer_callback(nullptr, nullptr, 0, nullptr); },
         "defer_callback is \\[main\\], called on scheduler"},
        {"new routine", audio_thread, [] { zell::wrapper_new<checked>(nullptr, 0, nullptr); },
         "wrapper_new is \\[main, scheduler\\], called on audio"},
        {"free routine", audio_thread, [&] { zell::wrapper_free<checked>(x); },
         "wrapper_free is \\[main, scheduler\\], called on audio"},
    };
    // The call, including the switch of thread, happens in the child process, so this process goes
    // on to the next row with its host untouched.
    for (const row& r : rows) EXPECT_DEATH(on(r.thread, r.call), r.message) << r.entry;
}

TEST_F(thread_checks, OutletsPassOnTheThreadsTheyAllow) {
    struct row {
        const char* outlet;
        int thread;
        std::function<void()> call;
    };
    // Each row sends its own position, 1 to 5, and on() finishes one row before the next starts,
    // so the recorded order is the row order.
    const row rows[] = {
        {"main", main_thread, [&] { self->main_out(1); }},
        {"scheduler", scheduler_thread, [&] { self->scheduler_out(2); }},
        {"control on main", main_thread, [&] { self->control_out(3); }},
        {"control on scheduler", scheduler_thread, [&] { self->control_out(4); }},
        {"any on audio", audio_thread, [&] { self->any_out(5); }},
    };
    for (const row& r : rows) on(r.thread, r.call);
    const auto out = outputs();
    // Stops here on a wrong count, so a lost or doubled send is reported before values are
    // compared; then out[0] must hold 1 and out[4] must hold 5.
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].args[0].get_long(), static_cast<long>(i + 1));
}

} // namespace
