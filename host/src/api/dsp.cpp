// The DSP chain: built from the signal objects when audio starts (each gets
// "dsp64" and adds its perform routine with "dsp_add64"), run once per block
// on the audio thread.
#include "api/scheduler.h"

#include <algorithm>

namespace {

struct Entry {
    object* x;
    perform64_fn fn;
    long flags;
    void* user;
    std::vector<std::vector<double>> ins;
    std::vector<std::vector<double>> outs;
    std::vector<double*> in_ptrs;
    std::vector<double*> out_ptrs;
};

struct Dsp {
    zvh::DspSettings settings;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> block{0};
    double t0 = 0.0;
    object* chain = nullptr;
    object* adding = nullptr;  // the object whose "dsp64" runs
    std::vector<Entry> entries;   // the running chain; changed on the main thread only
    std::vector<Entry> staging;   // what "dsp64" calls add, before it joins the chain
    zvhost_signal_fn listener = nullptr;
    void* listener_ctx = nullptr;
};

Dsp& D() {
    static Dsp* d = new Dsp();
    return *d;
}

void chain_add64(object* chain, object* x, perform64_fn fn, long flags, void* user) {
    (void)chain;
    Dsp& d = D();
    if (!fn || !zvh::is_live(x)) return;
    Entry e{x, fn, flags, user, {}, {}, {}, {}};
    zvh::ObjectRec* r = zvh::rec(x);
    long nins = r->signal_inlets > 0 ? r->signal_inlets : 0;
    long nouts = zvhost_signal_outlet_count(x);
    e.ins.assign((size_t)nins, std::vector<double>((size_t)d.settings.vs, 0.0));
    e.outs.assign((size_t)nouts, std::vector<double>((size_t)d.settings.vs, 0.0));
    for (auto& v : e.ins) e.in_ptrs.push_back(v.data());
    for (auto& v : e.outs) e.out_ptrs.push_back(v.data());
    d.staging.push_back(std::move(e));
}

hclass* chain_class() {
    static hclass* c = nullptr;
    if (!c) {
        c = zvh::builtin_class("dspchain", nullptr, nullptr, sizeof(object), A_NONE);
        zvh::add_native(c, "dsp_add64", zvh::as_method(chain_add64));
    }
    return c;
}

void call_dspstate(object* x, long on) {
    const zvh::Method* m = zvh::find_method(x, zvh::sym("dspstate"));
    if (!m || !m->fn) return;
    if (m->type == A_ANY) {
        atom a;
        atom_setlong(&a, on);
        zvh::method_as<void* (*)(void*, symbol*, long, atom*)>(m->fn)(x, zvh::sym("dspstate"), 1, &a);
    } else if (m->type == A_FLOAT) {
        zvh::method_as<void* (*)(void*, double)>(m->fn)(x, (double)on);
    } else {
        zvh::method_as<void* (*)(void*, atom_long)>(m->fn)(x, on);
    }
}

bool is_signal_object(object* x) {
    return x && x->cls && x->cls->signal && zvh::rec(x)->signal_inlets >= 0;
}

void add_object(object* x) {
    Dsp& d = D();
    const zvh::Method* m = zvh::find_method(x, zvh::sym("dsp64"));
    if (!m || !m->fn) return;
    zvh::ObjectRec* r = zvh::rec(x);
    long nins = r->signal_inlets > 0 ? r->signal_inlets : 1;
    std::vector<short> counts((size_t)nins, 0);
    // Nothing is patched into a headless host's inlets; its signal outlets
    // are all listened to.
    for (zvh::Outlet* o : r->outlets) counts.push_back(o->type == "signal" ? 1 : 0);
    d.adding = x;
    zvh::method_as<void (*)(object*, object*, short*, double, long, long)>(m->fn)(
        x, d.chain, counts.data(), d.settings.sr, d.settings.vs, 0);
    d.adding = nullptr;
}

}  // namespace

namespace zvh {

DspSettings& dsp_settings() { return D().settings; }
bool dsp_running() { return D().running.load(); }
uint64_t dsp_block_index() { return D().block.load(); }

double dsp_block_time(uint64_t k) {
    Dsp& d = D();
    return d.t0 + (double)k * (double)d.settings.vs * 1000.0 / d.settings.sr;
}

double dsp_block_end_time() { return dsp_block_time(dsp_block_index() + 1); }

// Runs the object's perform routine for one block. One that throws loses
// its own block, not the chain's: its output is dropped (all zero) and
// counted, and the objects after it and the signal listener still get the
// block.
void run_perform(Entry& e, object* chain, long vs) {
    bool done = false;
    sched::guarded([&] {
        e.fn(e.x, chain, e.in_ptrs.data(), (long)e.in_ptrs.size(), e.out_ptrs.data(), (long)e.out_ptrs.size(), vs,
             e.flags, e.user);
        done = true;
    });
    if (done) return;
    for (auto& v : e.outs) std::fill(v.begin(), v.end(), 0.0);
    rec(e.x)->dropped_blocks.fetch_add(1, std::memory_order_relaxed);
}

// Keeps count of how each object's blocks went on the wall clock: late
// ones were done more than a block period after they were due (a device
// would have played something else).
void account_block(Entry& e, double due, double period) {
    ObjectRec* r = rec(e.x);
    r->blocks.fetch_add(1, std::memory_order_relaxed);
    if (realtime_mode()) {
        double late = host_now() - due - period;
        if (late > 0) {
            r->late_blocks.fetch_add(1, std::memory_order_relaxed);
            if (late > r->worst_late_ms.load(std::memory_order_relaxed))
                r->worst_late_ms.store(late, std::memory_order_relaxed);
        }
    }
}

void dsp_process_block(double t) {
    Dsp& d = D();
    long vs = d.settings.vs;
    const double period = (double)vs * 1000.0 / d.settings.sr;
    for (Entry& e : d.entries) {
        for (auto& v : e.ins) std::fill(v.begin(), v.end(), 0.0);
        for (auto& v : e.outs) std::fill(v.begin(), v.end(), 0.0);
        run_perform(e, d.chain, vs);
        account_block(e, t + period, period);
    }
    if (d.listener) {
        if (d.entries.empty()) d.listener(d.listener_ctx, t, nullptr, 0, nullptr, vs);
        for (Entry& e : d.entries)
            d.listener(d.listener_ctx, t, e.x, (long)e.out_ptrs.size(), e.out_ptrs.data(), vs);
    }
    d.block.fetch_add(1);
}

void dsp_remove_object(object* x) {
    Dsp& d = D();
    // Only the main thread changes the chain, so it may look without the lock;
    // the lock is taken only to take an entry out under the audio thread.
    bool found = false;
    for (const Entry& e : d.entries)
        if (e.x == x) found = true;
    if (!found) return;
    std::unique_lock<std::recursive_mutex> lock(dsp_mutex(), std::defer_lock);
    if (realtime_mode()) lock.lock();
    d.entries.erase(std::remove_if(d.entries.begin(), d.entries.end(), [x](const Entry& e) { return e.x == x; }),
                    d.entries.end());
}

// Joins what "dsp64" calls added to the running chain. The objects' own code
// ran before, outside the chain's lock, so no lock of theirs is ever taken
// while the host holds its own.
static void splice_staging() {
    Dsp& d = D();
    std::unique_lock<std::recursive_mutex> lock(dsp_mutex(), std::defer_lock);
    if (realtime_mode()) lock.lock();
    for (Entry& e : d.staging) d.entries.push_back(std::move(e));
    d.staging.clear();
}

void dsp_object_new(object* x) {
    if (!dsp_running() || !is_signal_object(x)) return;
    add_object(x);
    splice_staging();
    call_dspstate(x, 1);
}

void dsp_set_signal_listener(zvhost_signal_fn fn, void* ctx) {
    Dsp& d = D();
    d.listener = fn;
    d.listener_ctx = ctx;
}

void dsp_shutdown() {
    zvhost_dsp_stop();
    Dsp& d = D();
    if (d.chain) {
        object_free(d.chain);
        d.chain = nullptr;
    }
}

}  // namespace zvh

extern "C" {

errcode zvhost_dsp_start(double sr, long vs) {
    Dsp& d = D();
    if (!zvhost_is_running() || zvh::current_role() != zvh::ROLE_MAIN) return ERR_GENERIC;
    if (sr < 0 || vs < 0 || (sr != sr)) return ERR_GENERIC;
    if (d.running) zvhost_dsp_stop();
    if (sr > 0) d.settings.sr = sr;
    if (vs > 0) d.settings.vs = vs;
    if (!d.chain) {
        d.chain = static_cast<object*>(object_alloc(chain_class()));
        zvh::rec(d.chain)->persistent = false;
    }
    std::vector<object*> signal_objects;
    {
        std::unique_lock<std::recursive_mutex> lock(zvh::dsp_mutex(), std::defer_lock);
        if (zvh::realtime_mode()) lock.lock();
        d.entries.clear();
    }
    d.staging.clear();
    for (object* x : zvh::live_objects()) {
        if (!is_signal_object(x)) continue;
        add_object(x);
        signal_objects.push_back(x);
    }
    {
        std::unique_lock<std::recursive_mutex> lock(zvh::dsp_mutex(), std::defer_lock);
        if (zvh::realtime_mode()) lock.lock();
        for (Entry& e : d.staging) d.entries.push_back(std::move(e));
        d.staging.clear();
        d.block.store(0);
        d.t0 = zvh::host_now();
        d.running.store(true);
    }
    zvh::wake_audio();
    for (object* x : signal_objects)
        if (zvh::is_live(x)) call_dspstate(x, 1);
    return ERR_NONE;
}

void zvhost_dsp_stop(void) {
    Dsp& d = D();
    if (!d.running) return;
    {
        std::unique_lock<std::recursive_mutex> lock(zvh::dsp_mutex(), std::defer_lock);
        if (zvh::realtime_mode()) lock.lock();
        d.running.store(false);
        d.entries.clear();
    }
    for (object* x : zvh::live_objects())
        if (is_signal_object(x)) call_dspstate(x, 0);
}

void zvhost_set_signal_listener(zvhost_signal_fn fn, void* ctx) { zvh::dsp_set_signal_listener(fn, ctx); }

errcode zvhost_object_block_stats(object* x, zvhost_block_stats* out) {
    if (!out || !zvh::is_live(x)) return ERR_INVALID_PTR;
    zvh::ObjectRec* r = zvh::rec(x);
    out->blocks = (long)r->blocks.load();
    out->late = (long)r->late_blocks.load();
    out->silent = (long)r->dropped_blocks.load();
    out->worst_late_ms = r->worst_late_ms.load();
    return ERR_NONE;
}

}  // extern "C"

bool zvh::dsp_object_running(object* x) {
    Dsp& d = D();
    if (!d.running) return false;
    for (const Entry& e : d.entries)
        if (e.x == x) return true;
    return false;
}
