// The host's timeline: starting and stopping its threads, host time, the
// queues of timed and main-thread work, and running host time on.
#include "api/scheduler.h"

namespace zvh {
namespace sched {

// Made on first use and never deleted, so it stays usable while static objects are being
// constructed or destroyed.
Sched& S() {
    static Sched* s = new Sched();
    return *s;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(Clock::now() - S().start).count();
}

// Runs the main-thread work queued before this call (work queued meanwhile
// waits for the next round, so a qelem that sets itself cannot spin).
void drain_main() {
    Sched& s = S();
    drain_qelem_ring();
    std::deque<MainItem> batch;
    {
        std::lock_guard<std::mutex> lock(s.m);
        batch.swap(s.main_queue);
    }
    while (!batch.empty()) {
        MainItem it = std::move(batch.front());
        batch.pop_front();
        if (it.q) {
            {
                std::lock_guard<std::mutex> lock(s.m);
                // Freed or unset after it was queued: it is no longer in the set
                // (or another qelem took its address) or no longer set.
                if (!s.qelems.count(it.q) || it.q->serial != it.q_serial || !it.q->set.exchange(false)) continue;
            }
            guarded([&] { zvh::method_as<void (*)(void*)>(it.q->fn)(it.q->owner); });
        } else if (it.fn) {
            // Work of an object freed since it was queued, also by earlier
            // work of this batch, is dropped.
            if (it.owner && (it.owner_id == 0 || zvh::live_id(it.owner) != it.owner_id)) continue;
            guarded(it.fn);
        }
    }
}

}  // namespace sched

using namespace sched;

int current_role() { return tl_role; }
bool realtime_mode() { return S().realtime; }
std::recursive_mutex& dsp_mutex() { return S().dsp_mutex; }

// In virtual time this is the point the timeline has been advanced to, and it stands still between
// advances.
double host_now() {
    Sched& s = S();
    if (!s.running) return 0.0;
    return s.realtime ? wall_ms() : s.now.load();
}

void sched_start(bool realtime) {
    Sched& s = S();
    tl_role = ROLE_MAIN;
    s.realtime = realtime;
    s.quit = false;
    s.now.store(0.0);
    s.sched_now = 0.0;
    s.timed.reset();
    s.start = Clock::now();
    s.arm_ring = new moodycamel::ReaderWriterQueue<ArmRequest>(4096);
    s.qelem_ring = new moodycamel::ReaderWriterQueue<qelem*>(4096);
    s.running = true;
    if (realtime) {
        s.workers[ROLE_SCHEDULER].thread = std::thread(rt_scheduler_loop);
        s.workers[ROLE_AUDIO].thread = std::thread(rt_audio_loop);
    } else {
        for (int r : {ROLE_SCHEDULER, ROLE_AUDIO}) {
            Worker& w = s.workers[r];
            w.has_task = false;
            w.done = false;
            w.thread = std::thread(worker_loop, r);
        }
    }
}

void sched_stop() {
    Sched& s = S();
    if (!s.running) return;
    if (s.realtime) {
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.quit = true;
        }
        s.sched_cv.notify_all();
        s.audio_cv.notify_all();
    } else {
        for (int r : {ROLE_SCHEDULER, ROLE_AUDIO}) {
            Worker& w = s.workers[r];
            std::lock_guard<std::mutex> lock(w.m);
            w.task = nullptr;
            w.has_task = true;
            w.cv.notify_all();
        }
    }
    for (int r : {ROLE_SCHEDULER, ROLE_AUDIO})
        if (s.workers[r].thread.joinable()) s.workers[r].thread.join();
    std::lock_guard<std::mutex> lock(s.m);
    s.timed.reset();
    s.main_queue.clear();
    for (qelem* q : s.qelems) q->set = false;
    delete s.arm_ring;
    delete s.qelem_ring;
    s.arm_ring = nullptr;
    s.qelem_ring = nullptr;
    s.running = false;
    s.now.store(0.0);
}

void post_timed(double time, int thread, object* owner, std::function<void()> fn) {
    Sched& s = S();
    if (thread < 0 || thread > 2) thread = ROLE_SCHEDULER;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.running) return;
        if (time != time) time = 0.0;  // NaN: as soon as possible
        s.timed.post(thread, time, TimedItem{owner, std::move(fn)});
    }
    if (thread == ROLE_SCHEDULER) s.sched_cv.notify_all();
    else if (thread == ROLE_MAIN) s.main_cv.notify_all();
}

void wake_audio() { S().audio_cv.notify_all(); }

void post_main(object* owner, std::function<void()> fn) {
    Sched& s = S();
    const uint64_t id = zvh::live_id(owner);
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.running) return;
        s.main_queue.push_back(MainItem{owner, id, nullptr, 0, std::move(fn)});
    }
    s.main_cv.notify_all();
}

void cancel_owner(object* owner) {
    if (!owner) return;
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    // Its main-thread work stays queued and is dropped when it comes up.
    s.timed.cancel(owner);
}

// Must be called without s.m held. The caller's own role is skipped, so an object freed from
// within its own work does not wait for itself forever.
void wait_not_executing(object* x) {
    Sched& s = S();
    if (!x || !s.realtime) return;
    std::unique_lock<std::mutex> lock(s.m);
    s.exec_cv.wait(lock, [&] {
        for (int r = 0; r < 3; ++r)
            if (r != tl_role && s.executing[r] == x) return false;
        return true;
    });
}
}  // namespace zvh

using namespace zvh::sched;

extern "C" {

// The answer depends on the calling thread and the work it is serving, not on the object.
double gettime_forobject(void* x) {
    (void)x;
    return work_now();
}

double gettime(void) { return gettime_forobject(nullptr); }

// The argument is an absolute host time, not a duration. Calls from threads other than the main
// one are ignored.
void zvhost_run_until(double ms) {
    Sched& s = S();
    if (!s.running || tl_role != zvh::ROLE_MAIN) return;
    if (s.realtime) rt_run_until(ms);
    else virtual_run_until(ms);
}

// Runs one round of queued main-thread work; timed items stay where they are and virtual time does
// not move.
void zvhost_idle(void) {
    if (!S().running || tl_role != zvh::ROLE_MAIN) return;
    drain_main();
}

double zvhost_now(void) { return zvh::host_now(); }

errcode zvhost_send_at(double ms, int thread, object* x, long inlet, symbol* sel, long ac, atom* av) {
    if (!zvh::is_live(x) || !sel || ac < 0 || (ac && !av) || thread < 0 || thread > 2) return ERR_INVALID_PTR;
    // The atoms are copied, so the caller's array may go away before the message is sent. ERR_NONE
    // says the arguments were accepted, not that the message arrived.
    zvh::AtomVec args(av, av + ac);
    zvh::post_timed(ms, thread, x, [x, inlet, sel, args]() mutable {
        zvhost_send(x, inlet, sel, (long)args.size(), args.empty() ? nullptr : args.data());
    });
    return ERR_NONE;
}

errcode zvhost_call_at(double ms, int thread, object* x, void (*fn)(void* ctx), void* ctx) {
    if (!zvh::is_live(x) || !fn || thread < 0 || thread > 2) return ERR_INVALID_PTR;
    // Only the ctx pointer is kept, so what it points to must live until fn has run or the item is
    // cancelled with its owner x.
    zvh::post_timed(ms, thread, x, [fn, ctx]() { fn(ctx); });
    return ERR_NONE;
}

}  // extern "C"
