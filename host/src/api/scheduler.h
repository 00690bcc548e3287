// The parts of the host's scheduler that its files share: the queues of
// timed and main-thread work, which host thread the calling thread is, the
// logical time of the work it serves, and the loops of both clock modes.
// Nothing here is plug-in API.
//
// Virtual mode: the main thread conducts. It walks the timeline of timed
// work (one ordered queue per target thread), hands each item to its thread
// and waits for it, so exactly one host thread runs at a time and a run is
// deterministic. Audio blocks are processed when every item timed before the
// block's end has been served.
//
// Real-time mode: host time is the wall clock; the scheduler thread serves
// its queue when items come due, the audio thread processes a block once per
// block period, the main thread serves its queue inside zvhost_run_until.
#pragma once

#include "host_internal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

#include "api/timed_queues.h"
#include "ring.h"

struct qelem {
    void* owner;
    zmethod fn;
    std::atomic<bool> set;
    uint64_t serial;  // a new qelem at the same address is another one
};

namespace zvh {
namespace sched {

using Clock = std::chrono::steady_clock;

// The host thread this is (Role), and the logical time of the work it is
// serving, when it serves some.
inline ZVH_THREAD_LOCAL int tl_role = ROLE_NONE;
inline ZVH_THREAD_LOCAL bool tl_has_logical = false;
inline ZVH_THREAD_LOCAL double tl_logical = 0.0;

struct LogicalScope {
    LogicalScope(double t) : had(tl_has_logical), prev(tl_logical) {
        tl_has_logical = true;
        tl_logical = t;
    }
    ~LogicalScope() {
        tl_has_logical = had;
        tl_logical = prev;
    }
    bool had;
    double prev;
};

// What gettime_forobject answers: the logical time of the work this thread
// serves, or else host time. Inline for the host's own readers on the audio
// thread.
inline double work_now() { return tl_has_logical ? tl_logical : host_now(); }

// Work of objects runs inside the host's own loops; an exception from it must
// not end the host. It is reported on the console instead.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        zvh::console_line(ZVHOST_ERROR, nullptr, std::string("uncaught exception: ") + e.what());
    } catch (...) {
        zvh::console_line(ZVHOST_ERROR, nullptr, "uncaught exception");
    }
}

struct ArmRequest {
    object* clock;
    uint64_t id;  // the clock's creation number: a new clock at the same address is another one
    uint64_t generation;
    double due;
};

// Work on the main thread: a call owned by an object, or a qelem. Both are
// dropped when they come up if their object or qelem went meanwhile (the
// numbers tell a new one at the same address from the old), so freeing
// either needs no walk of the queue.
struct MainItem {
    object* owner;
    uint64_t owner_id;
    qelem* q;
    uint64_t q_serial;
    std::function<void()> fn;
};

struct Worker {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> task;
    bool has_task = false;
    bool done = false;
};

struct Sched {
    std::mutex m;  // guards the queues below and the flags
    std::condition_variable sched_cv;
    std::condition_variable main_cv;
    std::condition_variable audio_cv;
    TimedQueues timed;
    std::deque<MainItem> main_queue;
    uint64_t qelem_serial = 0;
    bool running = false;
    bool realtime = false;
    bool quit = false;
    std::atomic<double> now{0.0};
    double sched_now = 0.0;  // scheduler's logical clock, never goes back
    Clock::time_point start;
    Worker workers[3];  // [1] scheduler, [2] audio
    std::recursive_mutex dsp_mutex;
    std::set<qelem*> qelems;
    object* executing[3] = {nullptr, nullptr, nullptr};  // owner of the work each thread runs (real time)
    std::condition_variable exec_cv;
    // The audio thread arms clocks and sets qelems without locking or
    // allocating: it only appends to these rings, sized once at start.
    // Clock arms: written by the audio thread, read by the main thread
    // (virtual time) or the scheduler thread (real time).
    moodycamel::ReaderWriterQueue<ArmRequest>* arm_ring = nullptr;
    // qelems set: written by the audio thread, read by the main thread.
    moodycamel::ReaderWriterQueue<qelem*>* qelem_ring = nullptr;
};

Sched& S();
double wall_ms();

// Runs the main-thread work queued so far (main thread).
void drain_main();
// Takes the clock arms (clocks.cpp) and qelem sets (qelems.cpp) that the
// audio thread left in its rings.
void drain_arm_ring();
void drain_qelem_ring();

// Virtual time (virtual_loop.cpp): the scheduler and audio threads wait for
// work handed to them; the main thread advances time.
void worker_loop(int role);
void virtual_run_until(double target, bool main_work = true);

// Real time (realtime_loop.cpp): each host thread serves its own queue.
void rt_scheduler_loop();
void rt_audio_loop();
void rt_run_until(double target);

}  // namespace sched
}  // namespace zvh
