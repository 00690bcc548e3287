// Real time: host time is the wall clock and each host thread serves its own
// queue as its items come due; the audio thread processes a block once per
// block period.
#include "api/scheduler.h"

namespace zvh {
namespace sched {

// Serves at most one due item per pass. s.m is released around the item's own work, because that
// work may call post_timed or cancel_owner, which take the same non-recursive mutex.
void rt_scheduler_loop() {
    tl_role = zvh::ROLE_SCHEDULER;
    Sched& s = S();
    std::unique_lock<std::mutex> lock(s.m);
    while (!s.quit) {
        lock.unlock();
        drain_arm_ring();
        lock.lock();
        auto& q = s.timed[zvh::ROLE_SCHEDULER];
        double now = wall_ms();
        if (!q.empty() && q.begin()->first.first <= now) {
            auto it = q.begin();
            // Late items are lifted to the clock: with sched_now at 12.0, an item timed 10.0 runs
            // at logical time 12.0.
            double t = it->first.first > s.sched_now ? it->first.first : s.sched_now;
            s.sched_now = t;
            std::function<void()> fn = std::move(it->second.fn);
            // Set under the same lock that removes the item, so an owner that cancels and then
            // calls wait_not_executing finds the item either still queued or marked here.
            s.executing[zvh::ROLE_SCHEDULER] = it->second.owner;
            q.erase(it);
            lock.unlock();
            {
                LogicalScope scope(t);
                guarded(fn);
            }
            lock.lock();
            s.executing[zvh::ROLE_SCHEDULER] = nullptr;
            s.exec_cv.notify_all();
            continue;
        }
        // Clocks armed by the audio thread arrive through a ring, not a
        // notification, so the wait stays short.
        double wait = q.empty() ? 1.0 : q.begin()->first.first - now;
        // An item 0.3 ms ahead gives a wait of 0.3 ms, one 7 ms ahead is cut to 1 ms.
        if (wait > 1.0) wait = 1.0;
        s.sched_cv.wait_for(lock, std::chrono::duration<double, std::milli>(wait));
    }
}

void rt_audio_loop() {
    tl_role = zvh::ROLE_AUDIO;
    Sched& s = S();
    std::unique_lock<std::mutex> lock(s.m);
    while (!s.quit) {
        if (!zvh::dsp_running()) {
            s.audio_cv.wait_for(lock, std::chrono::milliseconds(5));
            continue;
        }
        double end = zvh::dsp_block_end_time();
        double now = wall_ms();
        if (now < end) {
            s.audio_cv.wait_for(lock, std::chrono::duration<double, std::milli>(end - now));
            continue;
        }
        auto& q = s.timed[zvh::ROLE_AUDIO];
        // Strictly before the end: for a block ending at 20.0, an item timed 19.9 runs now and one
        // timed 20.0 waits for the next block.
        while (!q.empty() && q.begin()->first.first < end) {
            auto it = q.begin();
            double t = it->first.first;
            std::function<void()> fn = std::move(it->second.fn);
            s.executing[zvh::ROLE_AUDIO] = it->second.owner;
            q.erase(it);
            lock.unlock();
            {
                LogicalScope scope(t);
                guarded(fn);
            }
            lock.lock();
            s.executing[zvh::ROLE_AUDIO] = nullptr;
            s.exec_cv.notify_all();
        }
        lock.unlock();
        {
            std::lock_guard<std::recursive_mutex> dsp(s.dsp_mutex);
            // Asked again under dsp_mutex, since processing may have stopped while s.m was
            // released or this mutex was awaited.
            if (zvh::dsp_running()) {
                double start = zvh::dsp_block_time(zvh::dsp_block_index());
                LogicalScope scope(start);
                guarded([start] { zvh::dsp_process_block(start); });
            }
        }
        lock.lock();
    }
}

// The target is a point on the wall_ms scale, not a duration. Timed items already due are served
// before the target is tested, so a target in the past still runs them.
void rt_run_until(double target) {
    Sched& s = S();
    for (;;) {
        drain_main();
        std::unique_lock<std::mutex> lock(s.m);
        auto& q = s.timed[zvh::ROLE_MAIN];
        double now = wall_ms();
        if (!q.empty() && q.begin()->first.first <= now) {
            auto it = q.begin();
            double t = it->first.first;
            std::function<void()> fn = std::move(it->second.fn);
            q.erase(it);
            lock.unlock();
            LogicalScope scope(t);
            guarded(fn);
            continue;
        }
        if (now >= target) break;
        double wait = target - now;
        if (!q.empty() && q.begin()->first.first - now < wait) wait = q.begin()->first.first - now;
        // Work posted between drain_main and the lock has already sent its notification; waiting
        // now would leave it until the timeout. From this test to the wait the lock is held, so
        // later posts do wake the wait.
        if (!s.main_queue.empty()) continue;
        if (wait > 5.0) wait = 5.0;
        s.main_cv.wait_for(lock, std::chrono::duration<double, std::milli>(wait));
    }
    drain_main();
}

}  // namespace sched
}  // namespace zvh
