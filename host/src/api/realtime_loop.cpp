// Real time: host time is the wall clock and each host thread serves its own
// queue as its items come due; the audio thread processes a block once per
// block period.
#include "api/scheduler.h"

namespace zvh {
namespace sched {

// Serves one item per pass, so that quit and the arm ring are looked at again between items.
void rt_scheduler_loop() {
    tl_role = zvh::ROLE_SCHEDULER;
    Sched& s = S();
    std::unique_lock<std::mutex> lock(s.m);
    while (!s.quit) {
        lock.unlock();
        drain_arm_ring();
        lock.lock();
        TimedQueues& q = s.timed;
        const int me = zvh::ROLE_SCHEDULER;
        double now = wall_ms();
        if (!q.empty(me) && q.front(me).first <= now) {
            // Logical time never steps back: with sched_now at 12, an item timed for 10 but posted
            // late runs at 12.
            double t = q.front(me).first > s.sched_now ? q.front(me).first : s.sched_now;
            s.sched_now = t;
            TimedItem item = q.pop(me);
            std::function<void()> fn = std::move(item.fn);
            // Set before unlocking: the item has left the queue, beyond the reach of cancel_owner,
            // so wait_not_executing has only this entry to tell that the owner's work is under
            // way.
            s.executing[me] = item.owner;
            lock.unlock();
            {
                LogicalScope scope(t);
                guarded(fn);
            }
            lock.lock();
            s.executing[me] = nullptr;
            s.exec_cv.notify_all();
            continue;
        }
        // Clocks armed by the audio thread arrive through a ring, not a
        // notification, so the wait stays short.
        double wait = q.empty(me) ? 1.0 : q.front(me).first - now;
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
        TimedQueues& q = s.timed;
        const int me = zvh::ROLE_AUDIO;
        // Strictly before: with a block ending at 10, an item at 9.9 runs now and one at 10 waits
        // for the next block. The front is read afresh each time, so work that an item posts for a
        // time before the end also runs now.
        while (!q.empty(me) && q.front(me).first < end) {
            double t = q.front(me).first;
            TimedItem item = q.pop(me);
            std::function<void()> fn = std::move(item.fn);
            s.executing[me] = item.owner;
            lock.unlock();
            {
                LogicalScope scope(t);
                guarded(fn);
            }
            lock.lock();
            s.executing[me] = nullptr;
            s.exec_cv.notify_all();
        }
        lock.unlock();
        {
            std::lock_guard<std::recursive_mutex> dsp(s.dsp_mutex);
            // Asked again under dsp_mutex, since processing may have stopped after the check at
            // the top of the loop, which held only s.m.
            if (zvh::dsp_running()) {
                double start = zvh::dsp_block_time(zvh::dsp_block_index());
                LogicalScope scope(start);
                guarded([start] { zvh::dsp_process_block(start); });
            }
        }
        lock.lock();
    }
}

void rt_run_until(double target) {
    Sched& s = S();
    for (;;) {
        drain_main();
        std::unique_lock<std::mutex> lock(s.m);
        TimedQueues& q = s.timed;
        const int me = zvh::ROLE_MAIN;
        double now = wall_ms();
        // Due work comes before the target check, so that items already due run even when the
        // target has passed.
        if (!q.empty(me) && q.front(me).first <= now) {
            double t = q.front(me).first;
            std::function<void()> fn = q.pop(me).fn;
            lock.unlock();
            LogicalScope scope(t);
            guarded(fn);
            continue;
        }
        if (now >= target) break;
        double wait = target - now;
        if (!q.empty(me) && q.front(me).first - now < wait) wait = q.front(me).first - now;
        // Work posted between drain_main and taking the lock sent its notification while nobody
        // waited; without this look it would sit until the wait ran out.
        if (!s.main_queue.empty()) continue;
        // A qelem set by the audio thread arrives through the ring without a notification, so
        // drain_main must come round at least this often.
        if (wait > 5.0) wait = 5.0;
        s.main_cv.wait_for(lock, std::chrono::duration<double, std::milli>(wait));
    }
    drain_main();
}

}  // namespace sched
}  // namespace zvh
