// Virtual time: the main thread walks the timeline and hands each item to
// its thread, waiting for it, so that exactly one host thread runs at a time.
#include "api/scheduler.h"

#include <limits>

namespace zvh {
namespace sched {
namespace {

void run_on(int role, std::function<void()> f) {
    Worker& w = S().workers[role];
    std::unique_lock<std::mutex> lock(w.m);
    w.task = std::move(f);
    w.has_task = true;
    w.done = false;
    w.cv.notify_all();
    w.cv.wait(lock, [&] { return w.done; });
}

// The earliest timed item due by `limit` and before `block_end`; with
// `main_work` false only the scheduler's and the audio thread's. With
// `scheduler_next` it is taken only when it is the scheduler's and no
// main-thread work waits (that would run first).
bool pop_next(double limit, double block_end, bool main_work, Key& key, int& thread, TimedItem& item,
              bool scheduler_next = false) {
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    int best = -1;
    for (int t = main_work ? 0 : 1; t < 3; ++t) {
        if (s.timed.empty(t)) continue;
        if (best < 0 || s.timed.front(t) < s.timed.front(best)) best = t;
    }
    if (best < 0) return false;
    if (scheduler_next && (best != zvh::ROLE_SCHEDULER || (main_work && !s.main_queue.empty()))) return false;
    const Key& first = s.timed.front(best);
    if (first.first > limit || first.first >= block_end) return false;
    key = first;
    thread = best;
    item = s.timed.pop(best);
    return true;
}

void set_now(double t) {
    Sched& s = S();
    if (t > s.now.load()) s.now.store(t);
}

// Serves an item on its thread. Scheduler items that come due one after
// another run in one turn of the scheduler thread: after each it takes the
// next while that is the earliest of all and its own and no main-thread work
// waits, which is the order the main thread would take, without a hand-over
// per item.
void serve(int thread, double time, TimedItem& item, double limit, double block_end, bool main_work) {
    Sched& s = S();
    std::function<void()> fn = std::move(item.fn);
    if (thread == zvh::ROLE_MAIN) {
        LogicalScope scope(time);
        guarded(fn);
    } else if (thread == zvh::ROLE_SCHEDULER) {
        run_on(thread, [&] {
            double due = time;
            for (;;) {
                double t = due > s.sched_now ? due : s.sched_now;
                s.sched_now = t;
                {
                    LogicalScope scope(t);
                    guarded(fn);
                }
                Key key;
                int next_thread = 0;
                TimedItem next;
                if (!pop_next(limit, block_end, main_work, key, next_thread, next, true)) break;
                due = key.first;
                set_now(due);
                fn = std::move(next.fn);
            }
        });
    } else {
        run_on(thread, [&] {
            LogicalScope scope(time);
            guarded(fn);
        });
        drain_arm_ring();
    }
}

}  // namespace

void worker_loop(int role) {
    tl_role = role;
    Worker& w = S().workers[role];
    std::unique_lock<std::mutex> lock(w.m);
    for (;;) {
        w.cv.wait(lock, [&] { return w.has_task; });
        std::function<void()> task = std::move(w.task);
        w.task = nullptr;
        lock.unlock();
        bool quit = !task;
        if (task) task();
        lock.lock();
        w.has_task = false;
        w.done = true;
        w.cv.notify_all();
        if (quit) return;
    }
}

// Advances virtual time to `target`, serving what comes due on the way.
// With `main_work` false the main thread is busy (it sleeps): only the
// scheduler and audio threads go on, and main-thread work waits for it.
void virtual_run_until(double target, bool main_work) {
    Sched& s = S();
    for (;;) {
        if (main_work) drain_main();
        double block_end = zvh::dsp_running() ? zvh::dsp_block_end_time()
                                              : std::numeric_limits<double>::infinity();
        Key key;
        int thread = 0;
        TimedItem item;
        if (pop_next(target, block_end, main_work, key, thread, item)) {
            set_now(key.first);
            serve(thread, key.first, item, target, block_end, main_work);
            continue;
        }
        if (zvh::dsp_running() && block_end <= target) {
            double start = zvh::dsp_block_time(zvh::dsp_block_index());
            set_now(start);
            run_on(zvh::ROLE_AUDIO, [start] {
                LogicalScope scope(start);
                guarded([start] { zvh::dsp_process_block(start); });
            });
            drain_arm_ring();
            continue;
        }
        break;
    }
    set_now(target);
    if (main_work) drain_main();
    (void)s;
}

}  // namespace sched
}  // namespace zvh
