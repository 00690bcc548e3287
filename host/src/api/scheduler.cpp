// The host's three threads, host time, clocks, qelems, defer and schedulef.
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
#include "host_internal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "ring.h"

struct qelem {
    void* owner;
    zmethod fn;
    std::atomic<bool> set;
};

namespace {

using Clock = std::chrono::steady_clock;

thread_local int tl_role = zvh::ROLE_NONE;
thread_local bool tl_has_logical = false;
thread_local double tl_logical = 0.0;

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

struct TimedItem {
    object* owner;
    std::function<void()> fn;
};

using Key = std::pair<double, uint64_t>;

struct ArmRequest {
    object* clock;
    uint64_t id;  // the clock's creation number: a new clock at the same address is another one
    uint64_t generation;
    double due;
};

void drain_arm_ring();
void drain_qelem_ring();

struct MainItem {
    object* owner;
    qelem* q;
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
    std::map<Key, TimedItem> timed[3];
    std::deque<MainItem> main_queue;
    uint64_t seq = 0;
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

Sched& S() {
    static Sched* s = new Sched();
    return *s;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(Clock::now() - S().start).count();
}

// ---------------------------------------------------------------- virtual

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

void run_on(int role, std::function<void()> f) {
    Worker& w = S().workers[role];
    std::unique_lock<std::mutex> lock(w.m);
    w.task = std::move(f);
    w.has_task = true;
    w.done = false;
    w.cv.notify_all();
    w.cv.wait(lock, [&] { return w.done; });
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
                // or no longer set.
                if (!s.qelems.count(it.q) || !it.q->set.exchange(false)) continue;
            }
            guarded([&] { zvh::method_as<void (*)(void*)>(it.q->fn)(it.q->owner); });
        } else if (it.fn) {
            // Work of an object freed by earlier work of this batch is dropped.
            if (it.owner && !zvh::is_live(it.owner)) continue;
            guarded(it.fn);
        }
    }
}

// The earliest timed item due by `limit` and before `block_end`; with
// `main_work` false only the scheduler's and the audio thread's.
bool pop_next(double limit, double block_end, bool main_work, Key& key, int& thread, TimedItem& item) {
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    int best = -1;
    for (int t = main_work ? 0 : 1; t < 3; ++t) {
        if (s.timed[t].empty()) continue;
        const Key& k = s.timed[t].begin()->first;
        if (best < 0 || k < s.timed[best].begin()->first) best = t;
    }
    if (best < 0) return false;
    auto it = s.timed[best].begin();
    if (it->first.first > limit || it->first.first >= block_end) return false;
    key = it->first;
    thread = best;
    item = std::move(it->second);
    s.timed[best].erase(it);
    return true;
}

void serve(int thread, double time, TimedItem& item) {
    Sched& s = S();
    std::function<void()> fn = std::move(item.fn);
    if (thread == zvh::ROLE_MAIN) {
        LogicalScope scope(time);
        guarded(fn);
    } else if (thread == zvh::ROLE_SCHEDULER) {
        double t = time > s.sched_now ? time : s.sched_now;
        s.sched_now = t;
        run_on(thread, [&] {
            LogicalScope scope(t);
            guarded(fn);
        });
    } else {
        run_on(thread, [&] {
            LogicalScope scope(time);
            guarded(fn);
        });
        drain_arm_ring();
    }
}

void set_now(double t) {
    Sched& s = S();
    if (t > s.now.load()) s.now.store(t);
}

// Advances virtual time to `target`, serving what comes due on the way.
// With `main_work` false the main thread is busy (it sleeps): only the
// scheduler and audio threads go on, and main-thread work waits for it.
void virtual_run_until(double target, bool main_work = true) {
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
            serve(thread, key.first, item);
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

// -------------------------------------------------------------- real time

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
            double t = it->first.first > s.sched_now ? it->first.first : s.sched_now;
            s.sched_now = t;
            std::function<void()> fn = std::move(it->second.fn);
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
        if (!s.main_queue.empty()) continue;
        if (wait > 5.0) wait = 5.0;
        s.main_cv.wait_for(lock, std::chrono::duration<double, std::milli>(wait));
    }
    drain_main();
}

}  // namespace

namespace zvh {

int current_role() { return tl_role; }
bool realtime_mode() { return S().realtime; }
std::recursive_mutex& dsp_mutex() { return S().dsp_mutex; }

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
    s.seq = 0;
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
    for (auto& q : s.timed) q.clear();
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
        s.timed[thread].emplace(Key{time, s.seq++}, TimedItem{owner, std::move(fn)});
    }
    if (thread == ROLE_SCHEDULER) s.sched_cv.notify_all();
    else if (thread == ROLE_MAIN) s.main_cv.notify_all();
}

void wake_audio() { S().audio_cv.notify_all(); }

void post_main(object* owner, std::function<void()> fn) {
    Sched& s = S();
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.running) return;
        s.main_queue.push_back(MainItem{owner, nullptr, std::move(fn)});
    }
    s.main_cv.notify_all();
}

void cancel_owner(object* owner) {
    if (!owner) return;
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    for (auto& q : s.timed) {
        for (auto it = q.begin(); it != q.end();) {
            if (it->second.owner == owner) it = q.erase(it);
            else ++it;
        }
    }
    for (auto it = s.main_queue.begin(); it != s.main_queue.end();) {
        if (!it->q && it->owner == owner) it = s.main_queue.erase(it);
        else ++it;
    }
}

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

// ------------------------------------------------------------------ clocks

namespace {

struct ClockRec {
    object ob;
    void* owner;
    zmethod fn;
    std::atomic<uint64_t> generation;
};

hclass* clock_class() {
    static hclass* c = zvh::builtin_class("clock", nullptr, nullptr, sizeof(ClockRec), A_NONE);
    return c;
}

// The time a delay counts from: the logical time of the work being served on
// this thread, else the host time.
double base_time() { return gettime_forobject(nullptr); }

// Puts an armed clock on the timeline; a later arm or an unset changes the
// generation, and a stale entry then fires nothing.
void post_clock(ClockRec* c, uint64_t gen, double due) {
    zvh::post_timed(due, zvh::ROLE_SCHEDULER, &c->ob, [c, gen] {
        if (!zvh::is_live(c) || c->generation.load() != gen || !c->fn) return;
        zvh::method_as<void (*)(void*)>(c->fn)(c->owner);
    });
}

void drain_arm_ring() {
    Sched& s = S();
    if (!s.arm_ring) return;
    ArmRequest r;
    while (s.arm_ring->try_dequeue(r)) {
        // The main thread may be freeing the clock meanwhile: look at it only
        // while the registry holds it alive and not yet being freed, and put
        // it on the timeline before the free can cancel its work.
        zvh::with_live(r.clock, r.id, [&] {
            if (r.clock->cls != clock_class()) return;
            auto* c = reinterpret_cast<ClockRec*>(r.clock);
            if (c->generation.load() != r.generation) return;
            zvh::cancel_owner(r.clock);
            post_clock(c, r.generation, r.due);
        });
    }
}

void drain_qelem_ring() {
    Sched& s = S();
    if (!s.qelem_ring) return;
    qelem* q = nullptr;
    std::lock_guard<std::mutex> lock(s.m);
    while (s.qelem_ring->try_dequeue(q))
        if (s.qelems.count(q) && q->set.load()) s.main_queue.push_back(MainItem{nullptr, q, nullptr});
}

}  // namespace

extern "C" {

clockobj* clock_new(void* owner, zmethod fn) {
    auto* c = static_cast<ClockRec*>(object_alloc(clock_class()));
    if (!c) return nullptr;
    new (&c->generation) std::atomic<uint64_t>(0);
    c->owner = owner;
    c->fn = fn;
    return &c->ob;
}

void clock_fdelay(clockobj* cv, double ms) {
    auto* c = reinterpret_cast<ClockRec*>(cv);
    if (ms != ms || ms < 0) ms = 0;
    if (tl_role == zvh::ROLE_AUDIO) {
        // No lock and no allocation here: the arm goes through the ring.
        Sched& s = S();
        uint64_t gen = c->generation.fetch_add(1) + 1;
        if (s.arm_ring && s.arm_ring->try_enqueue(ArmRequest{cv, zvh::rec(cv)->id, gen, base_time() + ms})) return;
        post_clock(c, gen, base_time() + ms);  // ring full: the slow way
        return;
    }
    if (!zvh::is_live(cv)) return;
    zvh::cancel_owner(cv);
    uint64_t gen = c->generation.fetch_add(1) + 1;
    post_clock(c, gen, base_time() + ms);
}

void clock_unset(clockobj* cv) {
    if (tl_role == zvh::ROLE_AUDIO) {
        reinterpret_cast<ClockRec*>(cv)->generation.fetch_add(1);
        return;
    }
    if (!zvh::is_live(cv)) return;
    reinterpret_cast<ClockRec*>(cv)->generation.fetch_add(1);
    zvh::cancel_owner(cv);
}

qelem* qelem_new(void* owner, zmethod fn) {
    auto* q = new qelem{owner, fn, {false}};
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    s.qelems.insert(q);
    return q;
}

void qelem_set(qelem* q) {
    if (!q) return;
    Sched& s = S();
    if (tl_role == zvh::ROLE_AUDIO) {
        // No lock and no allocation here: the main thread picks it up from
        // the ring. Setting it again before it runs does nothing more.
        if (q->set.exchange(true)) return;
        if (s.qelem_ring && s.qelem_ring->try_enqueue(q)) return;
        q->set.store(false);  // ring full: the slow way below
    }
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.qelems.count(q) || !s.running || q->set.exchange(true)) return;
        s.main_queue.push_back(MainItem{nullptr, q, nullptr});
    }
    s.main_cv.notify_all();
}

void qelem_unset(qelem* q) {
    if (!q) return;
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.qelems.count(q)) q->set = false;
}

void qelem_free(qelem* q) {
    if (!q) return;
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.qelems.erase(q)) return;
    for (auto it = s.main_queue.begin(); it != s.main_queue.end();) {
        if (it->q == q) it = s.main_queue.erase(it);
        else ++it;
    }
    delete q;
}

static void post_defer(void* owner, zmethod fn, symbol* sel, short ac, atom* av) {
    zvh::AtomVec args(av && ac > 0 ? av : nullptr, av && ac > 0 ? av + ac : nullptr);
    zvh::post_main(static_cast<object*>(owner), [owner, fn, sel, args]() mutable {
        zvh::method_as<void (*)(void*, symbol*, short, atom*)>(fn)(owner, sel, (short)args.size(),
                                                                    args.empty() ? nullptr : args.data());
    });
}

void* defer(void* owner, zmethod fn, symbol* s, short ac, atom* av) {
    if (!fn) return nullptr;
    if (tl_role == zvh::ROLE_MAIN) {
        zvh::method_as<void (*)(void*, symbol*, short, atom*)>(fn)(owner, s, ac, av);
        return nullptr;
    }
    post_defer(owner, fn, s, ac, av);
    return nullptr;
}

void* defer_low(void* owner, zmethod fn, symbol* s, short ac, atom* av) {
    if (fn) post_defer(owner, fn, s, ac, av);
    return nullptr;
}

void schedulef(void* owner, zmethod fn, double ms, symbol* sel, short ac, atom* av) {
    if (!fn) return;
    zvh::AtomVec args(av && ac > 0 ? av : nullptr, av && ac > 0 ? av + ac : nullptr);
    zvh::post_timed(ms, zvh::ROLE_SCHEDULER, static_cast<object*>(owner), [owner, fn, sel, args]() mutable {
        zvh::method_as<void (*)(void*, symbol*, short, atom*)>(fn)(owner, sel, (short)args.size(),
                                                                    args.empty() ? nullptr : args.data());
    });
}

double gettime_forobject(void* x) {
    (void)x;
    if (tl_has_logical) return tl_logical;
    return zvh::host_now();
}

double gettime(void) { return gettime_forobject(nullptr); }

double time_getms(void* t) {
    if (!zvh::is_live(t)) return 0.0;
    return object_attr_getfloat(t, zvh::sym("ms"));
}

long systhread_ismainthread(void) { return tl_role == zvh::ROLE_MAIN; }
long systhread_istimerthread(void) { return tl_role == zvh::ROLE_SCHEDULER; }
long systhread_isaudiothread(void) { return tl_role == zvh::ROLE_AUDIO; }

void systhread_sleep(long ms) {
    Sched& s = S();
    if (ms < 0) ms = 0;
    if (s.running && !s.realtime && tl_role == zvh::ROLE_MAIN) {
        // In virtual time nothing moves while the main thread waits, so the
        // wait itself lets host time go on. The other threads work
        // meanwhile; the main thread's own work waits until it is back, as
        // on a host whose main thread sleeps.
        virtual_run_until(s.now.load() + (double)ms, false);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

errcode systhread_mutex_new(systhread_mutex* m, long flags) {
    (void)flags;
    if (!m) return ERR_INVALID_PTR;
    *m = new std::mutex;
    return ERR_NONE;
}
errcode systhread_mutex_free(systhread_mutex m) {
    delete static_cast<std::mutex*>(m);
    return ERR_NONE;
}
errcode systhread_mutex_lock(systhread_mutex m) {
    if (!m) return ERR_INVALID_PTR;
    static_cast<std::mutex*>(m)->lock();
    return ERR_NONE;
}
errcode systhread_mutex_unlock(systhread_mutex m) {
    if (!m) return ERR_INVALID_PTR;
    static_cast<std::mutex*>(m)->unlock();
    return ERR_NONE;
}

void zvhost_run_until(double ms) {
    Sched& s = S();
    if (!s.running || tl_role != zvh::ROLE_MAIN) return;
    if (s.realtime) rt_run_until(ms);
    else virtual_run_until(ms);
}

void zvhost_idle(void) {
    if (!S().running || tl_role != zvh::ROLE_MAIN) return;
    drain_main();
}

double zvhost_now(void) { return zvh::host_now(); }

errcode zvhost_send_at(double ms, int thread, object* x, long inlet, symbol* sel, long ac, atom* av) {
    if (!zvh::is_live(x) || !sel || ac < 0 || (ac && !av) || thread < 0 || thread > 2) return ERR_INVALID_PTR;
    zvh::AtomVec args(av, av + ac);
    zvh::post_timed(ms, thread, x, [x, inlet, sel, args]() mutable {
        zvhost_send(x, inlet, sel, (long)args.size(), args.empty() ? nullptr : args.data());
    });
    return ERR_NONE;
}

errcode zvhost_call_at(double ms, int thread, object* x, void (*fn)(void* ctx), void* ctx) {
    if (!zvh::is_live(x) || !fn || thread < 0 || thread > 2) return ERR_INVALID_PTR;
    zvh::post_timed(ms, thread, x, [fn, ctx]() { fn(ctx); });
    return ERR_NONE;
}

}  // extern "C"
