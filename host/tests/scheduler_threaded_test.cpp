// Host threads and time: clocks and schedulef on the scheduler thread,
// qelems and defer on the main thread, virtual lockstep time and real time.
#include "host_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using hosttest::F;
using hosttest::L;
using hosttest::S;

// Checks on which thread and at what time the host runs the work that objects give it. Test
// objects of type Timed own a clock and a qelem, and their callbacks call note(), which stores the
// text, the thread and the logical time in one shared list under a mutex. A test arms some work,
// moves host time on with zvhost_run_until or zvhost_idle, and then reads the list through
// events(). Most of this runs in virtual time, where the times can be compared exactly; the
// RealTime tests follow the wall clock and check lower bounds and completion instead.
struct Event {
    std::string what;
    std::string thread;
    double time;
};

// Callbacks on the main, scheduler and audio threads add to the list, so access to g_events goes
// through this lock.
std::mutex g_mutex;
std::vector<Event> g_events;

void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Read inside a callback, the time is that of the work being served: a clock due at 10 notes
    // 10 even when the run goes on to 20.
    g_events.push_back(Event{what, hosttest::thread_name(), gettime_forobject(nullptr)});
}

std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The result is a copy made under the lock, so a test can walk it while other threads go on
    // adding.
    return g_events;
}

struct Timed {
    object ob;
    clockobj* clock;
    qelem* q;
};

hclass* g_timed = nullptr;

void timed_tick(Timed*) { note("tick"); }
void timed_qfn(Timed*) { note("qelem"); }
void deferred(Timed*, symbol* s, short ac, atom* av) {
    // A null selector is written as "-" and an empty argument list as -1, so "defer - 0 -1" means
    // neither was given.
    note(std::string("defer ") + (s ? s->name : "-") + " " + std::to_string(ac) + " " +
         std::to_string(ac ? atom_getlong(av) : -1));
}
void scheduled(Timed*, symbol*, short ac, atom* av) { note("schedulef " + std::to_string(ac ? atom_getfloat(av) : -1)); }
// The object owns both, and freeing them also drops what is still pending: a qelem that is set
// when its object is freed does not run.
void timed_free(Timed* x) {
    object_free(x->clock);
    qelem_free(x->q);
}
void timed_msg(Timed*, symbol* s, long, atom*) {
    // The exception leaves the method before note(), so a throwing message adds no event.
    if (s == gensym("throw")) throw std::runtime_error("thrown by the object");
    note(std::string("msg ") + s->name);
}

Timed* make() {
    // The class is made once and kept, also when a test stops the host and starts it again.
    if (!g_timed) {
        g_timed = class_new("host.timed", nullptr, hosttest::method(timed_free), sizeof(Timed), nullptr, A_NONE, 0);
        class_addmethod(g_timed, hosttest::method(timed_msg), "anything", A_ANY, 0);
    }
    auto* x = static_cast<Timed*>(object_alloc(g_timed));
    // The class has no constructor, so the clock and the qelem are made here; every Timed has to
    // come from make() for timed_free to find both.
    x->clock = clock_new(x, hosttest::method(timed_tick));
    x->q = qelem_new(x, hosttest::method(timed_qfn));
    return x;
}

// Runs `f` on the scheduler thread at host time t.
void on_scheduler(Timed* x, double t, void (*f)(Timed*)) {
    atom a;
    atom_setobj(&a, reinterpret_cast<void*>(f));
    // schedulef passes atoms on, not a C++ callable, so f travels inside an atom and this function
    // takes it out again. It captures nothing, which lets it turn into a plain function pointer;
    // the functions given as f must do without captures for the same reason.
    void (*run)(Timed*, symbol*, short, atom*) = [](Timed* self, symbol*, short, atom* av) {
        reinterpret_cast<void (*)(Timed*)>(atom_getobj(av))(self);
    };
    schedulef(x, hosttest::method(run), t, nullptr, 1, &a);
}

class Scheduler : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The lock is taken after the base set-up, so it is not held while that runs.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
};

TEST_F(Scheduler, ThreadsAreToldApart) {
    EXPECT_TRUE(systhread_ismainthread());
    EXPECT_FALSE(systhread_istimerthread());
    EXPECT_FALSE(systhread_isaudiothread());
    // A thread the host did not make counts as none of its three kinds.
    std::thread other([] {
        EXPECT_FALSE(systhread_ismainthread());
        EXPECT_FALSE(systhread_istimerthread());
        EXPECT_FALSE(systhread_isaudiothread());
    });
    other.join();
    Timed* x = make();
    on_scheduler(x, 1, [](Timed*) {
        EXPECT_TRUE(systhread_istimerthread());
        EXPECT_FALSE(systhread_ismainthread());
        note("checked");
    });
    zvhost_run_until(2);
    // The expectations above sit in a callback, and one that never ran could not fail; the single
    // event proves that it did.
    ASSERT_EQ(events().size(), 1u);
    object_free(x);
}

TEST_F(Scheduler, ClocksFireOnTheSchedulerAtTheirLogicalTime) {
    Timed* x = make();
    clock_fdelay(x->clock, 10);
    zvhost_run_until(5);
    EXPECT_TRUE(events().empty());
    // Host time moves to the end of the run even when nothing was due on the way.
    EXPECT_EQ(zvhost_now(), 5.0);
    zvhost_run_until(20);
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].what, "tick");
    EXPECT_EQ(e[0].thread, "scheduler");
    EXPECT_EQ(e[0].time, 10.0);
    EXPECT_EQ(gettime_forobject(x), 20.0) << "on the main thread the time is the host time";
    object_free(x);
}

TEST_F(Scheduler, ArmingAgainReplacesAndUnsetCancels) {
    Timed* x = make();
    clock_fdelay(x->clock, 10);
    clock_fdelay(x->clock, 3);
    zvhost_run_until(20);
    clock_fdelay(x->clock, 5);
    clock_unset(x->clock);
    clock_fdelay(x->clock, -4);  // a negative delay is no delay
    zvhost_run_until(40);
    auto e = events();
    // Arming with 3 replaces the 10, which gives one tick at 3. At host time 20 the delay of 5 is
    // cancelled, and the one of -4 counts as 0 and ticks at 20.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].time, 3.0);
    EXPECT_EQ(e[1].time, 20.0);
    object_free(x);
}

TEST_F(Scheduler, DelaysCountFromTheTimeOfTheWorkBeingServed) {
    Timed* x = make();
    on_scheduler(x, 7, [](Timed* self) { clock_fdelay(self->clock, 2); });
    zvhost_run_until(100);
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    // The delay starts from the 7 at which the callback is served: 7 + 2 = 9, whatever the end of
    // the run is.
    EXPECT_EQ(e[0].time, 9.0);
    object_free(x);
}

TEST_F(Scheduler, QelemsRunOnceOnTheMainThread) {
    Timed* x = make();
    on_scheduler(x, 1, [](Timed* self) {
        qelem_set(self->q);
        qelem_set(self->q);
        note("set twice");
    });
    zvhost_run_until(2);
    auto e = events();
    // Two sets before the main thread gets to it make one run. The note from the scheduler comes
    // first, as the qelem waits for the main thread.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].what, "qelem");
    EXPECT_EQ(e[1].thread, "main");
    qelem_set(x->q);
    qelem_unset(x->q);
    zvhost_idle();
    EXPECT_EQ(events().size(), 2u) << "an unset qelem does not run";
    qelem_set(x->q);
    object_free(x);  // frees the qelem while set
    zvhost_idle();
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(Scheduler, DeferRunsOnMainWithCopiedAtoms) {
    Timed* x = make();
    on_scheduler(x, 1, [](Timed* self) {
        atom a = L(41);
        defer(self, hosttest::method(deferred), gensym("sel"), 1, &a);
        a = L(0);  // the host keeps its own copy
    });
    zvhost_run_until(2);
    atom b = L(5);
    defer(x, hosttest::method(deferred), nullptr, 1, &b);  // on main: at once
    note("after defer");
    defer_low(x, hosttest::method(deferred), nullptr, 0, nullptr);  // always later
    note("after defer_low");
    zvhost_idle();
    auto e = events();
    // On the main thread defer calls straight away, so its event stands before "after defer";
    // defer_low waits until zvhost_idle even there, so its event comes last.
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].what, "defer sel 1 41");
    EXPECT_EQ(e[0].thread, "main");
    EXPECT_EQ(e[1].what, "defer - 1 5");
    EXPECT_EQ(e[2].what, "after defer");
    EXPECT_EQ(e[3].what, "after defer_low");
    EXPECT_EQ(e[4].what, "defer - 0 -1");
    object_free(x);
}

TEST_F(Scheduler, SchedulefCallsAtAnAbsoluteTime) {
    Timed* x = make();
    atom a = F(12.5);
    schedulef(x, hosttest::method(scheduled), 12.5, nullptr, 1, &a);
    zvhost_run_until(12);
    EXPECT_TRUE(events().empty());
    zvhost_run_until(13);
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].thread, "scheduler");
    EXPECT_EQ(e[0].time, 12.5);
    // A time already past is served at once, at the scheduler's current time.
    schedulef(x, hosttest::method(scheduled), 1.0, nullptr, 1, &a);
    zvhost_run_until(14);
    e = events();
    ASSERT_EQ(e.size(), 2u);
    // Host time is 13 by now, but the scheduler last served work at 12.5, and that is the time the
    // late call sees.
    EXPECT_EQ(e[1].time, 12.5) << "the scheduler's time never goes back";
    object_free(x);
}

TEST_F(Scheduler, WorkOfAFreedObjectIsDropped) {
    Timed* x = make();
    // Three kinds of work are left pending, a scheduled call, a deferred call and a timed message,
    // and freeing the object has to drop them all. The run to 10 goes past the times of both timed
    // ones.
    atom a = F(1);
    schedulef(x, hosttest::method(scheduled), 5, nullptr, 1, &a);
    // A thread of its own defers a call; it waits for the main thread.
    std::thread([x] { defer(x, hosttest::method(deferred), nullptr, 0, nullptr); }).join();
    zvhost_send_at(3, ZVHOST_MAIN, &x->ob, 0, gensym("late"), 0, nullptr);
    object_free(x);
    zvhost_run_until(10);
    EXPECT_TRUE(events().empty());
}

TEST_F(Scheduler, WorkQueuedForAFreedObjectDoesNotReachANewOneInItsPlace) {
    // A freed object's deferred call and a freed qelem's queued run are
    // dropped, also when a new object or qelem takes the same address: the
    // new qelem runs where it was set, not in the old one's place, and the
    // new object gets none of the old one's work.
    Timed* x = make();
    Timed* marker = make();
    qelem_set(x->q);
    std::thread([x, marker] {
        defer(x, hosttest::method(deferred), gensym("freed"), 0, nullptr);
        defer(marker, hosttest::method(deferred), gensym("marker"), 0, nullptr);
    }).join();
    const void* old_x = x;
    const qelem* old_q = x->q;
    object_free(x);
    std::vector<Timed*> made;
    Timed* same_x = nullptr;
    Timed* same_q = nullptr;
    for (int i = 0; i < 256 && !(same_x && same_q); ++i) {
        made.push_back(make());
        if (static_cast<const void*>(made.back()) == old_x) same_x = made.back();
        if (made.back()->q == old_q) same_q = made.back();
    }
    if (same_q) qelem_set(same_q->q);
    zvhost_idle();
    std::vector<std::string> order;
    for (const Event& ev : events()) order.push_back(ev.what);
    std::vector<std::string> want{"defer marker 0 -1"};
    if (same_q) want.push_back("qelem");
    EXPECT_EQ(order, want);
    for (Timed* t : made) object_free(t);
    object_free(marker);
    if (!same_x && !same_q) GTEST_SKIP() << "no new object or qelem came to the old address";
}

TEST_F(Scheduler, AClockArmedAgainTakesItsPlaceAmongEqualTimesAsIfNew) {
    // Items due at the same time run in the order they were posted; arming a
    // clock again posts it anew, behind what was posted in between.
    Timed* x = make();
    for (int n : {1, 2}) {
        atom a = L(n);
        schedulef(x, hosttest::method(scheduled), 10, nullptr, 1, &a);
        clock_fdelay(x->clock, 10);
    }
    atom a = L(3);
    schedulef(x, hosttest::method(scheduled), 10, nullptr, 1, &a);
    zvhost_run_until(20);
    auto e = events();
    std::vector<std::string> order;
    for (const Event& ev : e) order.push_back(ev.what);
    EXPECT_EQ(order, (std::vector<std::string>{"schedulef 1.000000", "schedulef 2.000000", "tick", "schedulef 3.000000"}));
    object_free(x);
}

TEST_F(Scheduler, ArmingAndFreeingCostTheSameBesideMuchPendingWork) {
    // Arming a clock, arming it again, unsetting it and freeing an object
    // with a clock and a qelem must not walk the pending timed work: beside
    // 20,000 pending calls they cost about what they cost beside 100 (a walk
    // makes it some two hundred times as much; the bound leaves room for
    // caches and a busy machine). The best of a few rounds is taken.
    Timed* other = make();
    long pending = 0;
    auto pend_until = [&](long n) {
        for (; pending < n; ++pending)
            zvhost_send_at(1e12 + (double)pending, ZVHOST_SCHEDULER, &other->ob, 0, gensym("never"), 0, nullptr);
    };
    auto cost = [] {
        double best = 1e30;
        for (int round = 0; round < 5; ++round) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 200; ++i) {
                Timed* y = make();
                clock_fdelay(y->clock, 1);
                clock_fdelay(y->clock, 2);
                clock_unset(y->clock);
                clock_fdelay(y->clock, 3);
                object_free(y);
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    };
    pend_until(100);
    const double few = cost();
    pend_until(20000);
    const double many = cost();
    EXPECT_LT(many, 20 * few) << "beside 100 pending: " << few * 1e3 << " ms, beside 20000: " << many * 1e3 << " ms";
    Timed* x = make();
    clock_fdelay(x->clock, 1);
    zvhost_run_until(zvhost_now() + 5);
    auto e = events();
    ASSERT_EQ(e.size(), 1u) << "nothing of the freed objects runs, nothing pending runs early";
    EXPECT_EQ(e[0].what, "tick");
    object_free(x);
    object_free(other);
}

TEST_F(Scheduler, TimedMessagesKeepTimeThenPostingOrderAcrossThreads) {
    Timed* x = make();
    struct Post {
        double t;
        int thread;
        const char* sel;
    };
    // Time decides first and posting order settles ties, whatever the thread: m1 was posted before
    // s1, both at 1, and s3 before m3, both at 3.
    const Post posts[] = {{3, ZVHOST_SCHEDULER, "s3"}, {1, ZVHOST_MAIN, "m1"}, {3, ZVHOST_MAIN, "m3"},
                          {2, ZVHOST_AUDIO, "a2"},     {1, ZVHOST_SCHEDULER, "s1"}};
    for (const Post& p : posts) ASSERT_EQ(zvhost_send_at(p.t, p.thread, &x->ob, 0, gensym(p.sel), 0, nullptr), ERR_NONE);
    zvhost_run_until(5);
    auto e = events();
    const char* want[][2] = {{"msg m1", "main"}, {"msg s1", "scheduler"}, {"msg a2", "audio"},
                             {"msg s3", "scheduler"}, {"msg m3", "main"}};
    ASSERT_EQ(e.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(e[i].what, want[i][0]);
        EXPECT_EQ(e[i].thread, want[i][1]);
    }
    // 7 names none of the host's threads, so the message is refused when it is posted.
    EXPECT_EQ(zvhost_send_at(1, 7, &x->ob, 0, gensym("x"), 0, nullptr), ERR_INVALID_PTR);
    object_free(x);
}

TEST_F(Scheduler, AnExceptionFromAnObjectIsReportedAndTheHostGoesOn) {
    Timed* x = make();
    for (int thread : {ZVHOST_MAIN, ZVHOST_SCHEDULER, ZVHOST_AUDIO})
        zvhost_send_at(1, thread, &x->ob, 0, gensym("throw"), 0, nullptr);
    // Sent after the throwing messages, this one shows that the scheduler still serves work.
    zvhost_send_at(2, ZVHOST_SCHEDULER, &x->ob, 0, gensym("after"), 0, nullptr);
    zvhost_run_until(3);
    auto errors = lines(ZVHOST_ERROR);
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) EXPECT_EQ(e, "uncaught exception: thrown by the object");
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].what, "msg after");
    object_free(x);
}

TEST_F(Scheduler, SleepingOnTheMainThreadLetsVirtualTimeGoOn) {
    // While the main thread sleeps the scheduler goes on; work for the main
    // thread that comes due meanwhile (a message, a qelem, defer) waits
    // until it is back, as on a host whose main thread sleeps.
    Timed* x = make();
    // Starting at 20 keeps the two kinds of time apart: the clock's delay of 5 means 25, while the
    // 25 and 22 below are host times.
    zvhost_run_until(20);
    clock_fdelay(x->clock, 5);
    zvhost_send_at(25, ZVHOST_MAIN, &x->ob, 0, gensym("main"), 0, nullptr);
    on_scheduler(x, 22, [](Timed* self) { qelem_set(self->q); });
    systhread_sleep(10);
    // In virtual time a sleep of 10 moves the host from 20 to 30.
    EXPECT_EQ(zvhost_now(), 30.0);
    auto e = events();
    ASSERT_EQ(e.size(), 1u) << "only the clock ran inside the sleep";
    EXPECT_EQ(e[0].what, "tick");
    EXPECT_EQ(e[0].time, 25.0);
    // Time is already at 30, so this run moves nothing forward; it lets the main thread catch up
    // on what waited. The qelem was set at 22 and comes before the message due at 25.
    zvhost_run_until(30);
    e = events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].what, "qelem");
    EXPECT_EQ(e[2].what, "msg main");
    EXPECT_EQ(e[2].time, 25.0) << "a message keeps its own time";
    EXPECT_EQ(e[2].thread, "main");
    object_free(x);
}

TEST_F(Scheduler, AVirtualRunIsTheSameEveryTime) {
    auto scenario = [] {
        Timed* x = make();
        for (int i = 0; i < 20; ++i) {
            atom a = L(i);
            // The remainders spread the calls over times 0 to 12 with repeats, such as i = 0 and i
            // = 13 both at 0, so ties are part of the comparison.
            schedulef(x, hosttest::method(scheduled), (i * 7) % 13, nullptr, 1, &a);
            zvhost_send_at((i * 5) % 11, i % 3, &x->ob, 0, gensym(("m" + std::to_string(i)).c_str()), 0, nullptr);
        }
        clock_fdelay(x->clock, 4.5);
        zvhost_run_until(20);
        object_free(x);
        return events();
    };
    auto first = scenario();
    // The scenario uses absolute times from 0 on, so the second round needs a newly started host
    // and an empty list.
    stop();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
    start(false);
    auto second = scenario();
    ASSERT_EQ(first.size(), second.size());
    // 20 scheduled calls, 20 messages and one tick make 41. The fixed count also keeps two equally
    // empty runs from passing.
    ASSERT_EQ(first.size(), 41u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].what, second[i].what);
        EXPECT_EQ(first[i].thread, second[i].thread);
        EXPECT_EQ(first[i].time, second[i].time);
    }
}

TEST_F(Scheduler, MutexesLockAndUnlock) {
    systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, 0), ERR_NONE);
    // A plain long on purpose of the check: the mutex alone keeps increments from getting lost,
    // and 4 threads with 1000 rounds must give exactly 4000.
    long counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                systhread_mutex_lock(m);
                ++counter;
                systhread_mutex_unlock(m);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 4000);
    EXPECT_EQ(systhread_mutex_free(m), ERR_NONE);
    EXPECT_EQ(systhread_mutex_new(nullptr, 0), ERR_INVALID_PTR);
}

class RealTime : public Scheduler {
protected:
    void SetUp() override {
        // This takes the place of the base set-up instead of adding to it, because the host has to
        // be started in real time.
        start(true);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
};

TEST_F(RealTime, ClocksAndQelemsFollowTheWallClock) {
    Timed* x = make();
    auto t0 = std::chrono::steady_clock::now();
    double start_ms = zvhost_now();  // host time began when the host started
    clock_fdelay(x->clock, 20);
    on_scheduler(x, 5, [](Timed* self) { qelem_set(self->q); });
    zvhost_run_until(40);
    double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The run ends at host time 40, so the wait is what was left of it when the test began: with
    // start_ms at 2 it must last at least 37.5 ms, half a millisecond being tolerance.
    EXPECT_GE(waited, 40.0 - start_ms - 0.5);
    // A loaded machine may serve the work late, never early.
    for (int i = 0; i < 200 && events().size() < 2; ++i) zvhost_run_until(zvhost_now() + 10);
    auto e = events();
    ASSERT_EQ(e.size(), 2u);
    // Under load the two may come in either order; each keeps its thread.
    for (const Event& ev : e) {
        if (ev.what == "qelem") {
            EXPECT_EQ(ev.thread, "main");
        } else {
            EXPECT_EQ(ev.what, "tick");
            EXPECT_EQ(ev.thread, "scheduler");
            // The clock was armed after start_ms was read, so its time cannot lie before start_ms
            // + 20.
            EXPECT_GE(ev.time, start_ms + 20.0);
        }
    }
    object_free(x);
}

TEST_F(RealTime, FreeingWaitsForARunningTick) {
    // A tick that takes a while is still running when the main thread frees
    // the object; the free must wait for it.
    static std::atomic<bool> in_tick{false};
    // Both flags are static so that a callback without captures can reach them; they are reset
    // below because statics keep their values if the test is run again in the same process.
    static std::atomic<bool> tick_done{false};
    in_tick = false;
    tick_done = false;
    Timed* x = make();
    // Time 0 has already passed, so the scheduler serves this as soon as it can.
    on_scheduler(x, 0, [](Timed*) {
        // Set before the sleep, so the main thread can go on to the free while the callback is
        // still busy.
        in_tick = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tick_done = true;
    });
    // The wait is bounded, 5000 rounds of 1 ms, so a scheduler that never runs fails the test
    // instead of hanging it.
    for (int i = 0; i < 5000 && !in_tick; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(in_tick) << "the scheduler did not run within 5 s";
    object_free(x);
    // The flag is set at the very end of the callback, so it can be relied on here only if
    // object_free waited for the callback to finish.
    EXPECT_TRUE(tick_done);
}

}  // namespace
