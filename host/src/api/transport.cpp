// Transports: tempo, running state, position in ticks (480 per beat) and
// time signature. The position follows host time while running.
#include "api/scheduler.h"

#include <algorithm>
#include <new>

namespace {

// What a transport is at one moment. Readers on the audio thread take a
// consistent copy without a lock: every field is an atomic, and a writer
// makes the sequence number odd while it changes them, so a reader that saw
// it change (or odd) reads again. A getter reads only the fields it answers
// from (a single field needs no check). Writers (main, scheduler) take the
// mutex.
struct State {
    double tempo;
    long running;
    double anchor_time;
    double anchor_ticks;
    long num;
    long den;
};

struct Transport {
    object ob;
    symbol* name;
    std::atomic<uint64_t> seq;
    std::atomic<double> tempo;
    std::atomic<long> running;
    std::atomic<double> anchor_time;
    std::atomic<double> anchor_ticks;
    std::atomic<long> num;
    std::atomic<long> den;
    std::mutex* writing;
    long refs;
};

// Runs `load` (relaxed loads of some fields) until it ran while no change
// was under way.
template <class F>
void read_consistent(const Transport* t, F&& load) {
    for (;;) {
        uint64_t before = t->seq.load(std::memory_order_acquire);
        load();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(before & 1) && t->seq.load(std::memory_order_relaxed) == before) return;
    }
}

State read_state(const Transport* t) {
    State s;
    read_consistent(t, [&] {
        s.tempo = t->tempo.load(std::memory_order_relaxed);
        s.running = t->running.load(std::memory_order_relaxed);
        s.anchor_time = t->anchor_time.load(std::memory_order_relaxed);
        s.anchor_ticks = t->anchor_ticks.load(std::memory_order_relaxed);
        s.num = t->num.load(std::memory_order_relaxed);
        s.den = t->den.load(std::memory_order_relaxed);
    });
    return s;
}

// Changes a transport: `change` edits a copy of its state, which then
// replaces the state as a whole.
template <class F>
void write_state(Transport* t, F&& change) {
    std::lock_guard<std::mutex> lock(*t->writing);
    State s = read_state(t);
    if (!change(s)) return;
    t->seq.fetch_add(1, std::memory_order_relaxed);  // odd: a change is on its way
    std::atomic_thread_fence(std::memory_order_release);
    t->tempo.store(s.tempo, std::memory_order_relaxed);
    t->running.store(s.running, std::memory_order_relaxed);
    t->anchor_time.store(s.anchor_time, std::memory_order_relaxed);
    t->anchor_ticks.store(s.anchor_ticks, std::memory_order_relaxed);
    t->num.store(s.num, std::memory_order_relaxed);
    t->den.store(s.den, std::memory_order_relaxed);
    t->seq.fetch_add(1, std::memory_order_release);
}

std::map<symbol*, Transport*>& named() {
    static auto* m = new std::map<symbol*, Transport*>();
    return *m;
}

double now() { return zvh::sched::work_now(); }

double ticks_at(long running, double tempo, double anchor_time, double anchor_ticks, double ms) {
    // Work timed before the last change (late work on the wall clock) sees
    // the position of that change, never one before it.
    if (!running || ms <= anchor_time) return anchor_ticks;
    return anchor_ticks + (ms - anchor_time) * tempo * 480.0 / 60000.0;
}

double ticks_at(const State& t, double ms) {
    return ticks_at(t.running, t.tempo, t.anchor_time, t.anchor_ticks, ms);
}

void reanchor(State& t) {
    double ms = std::max(now(), t.anchor_time);
    t.anchor_ticks = ticks_at(t, ms);
    t.anchor_time = ms;
}

errcode tempo_get(Transport* t, void* attr, long* ac, atom** av) {
    (void)attr;
    if (!*av || *ac < 1) {
        if (*av && *ac) sysmem_freeptr(*av);
        *av = static_cast<atom*>(sysmem_newptr(sizeof(atom)));
    }
    *ac = 1;
    atom_setfloat(*av, read_state(t).tempo);
    return ERR_NONE;
}

errcode tempo_set(Transport* t, void* attr, long ac, atom* av) {
    (void)attr;
    if (ac < 1 || !av) return ERR_GENERIC;
    double v = atom_getfloat(av);
    if (!(v > 0.0) || v > 1.0e6) return ERR_GENERIC;  // a tempo must be a positive finite number
    write_state(t, [v](State& s) {
        reanchor(s);
        s.tempo = v;
        return true;
    });
    return ERR_NONE;
}

void transport_free(Transport* t) {
    auto& m = named();
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (it->second == t) {
            m.erase(it);
            break;
        }
    }
    delete t->writing;
}

// The class, once made: the audio thread compares with it without going
// through the guard of transport_class() on every read.
std::atomic<hclass*> made_class{nullptr};

hclass* transport_class() {
    static hclass* const c = [] {
        hclass* k = zvh::builtin_class("transport", nullptr, zvh::as_method(transport_free),
                                       sizeof(Transport), A_NONE);
        class_addattr(k, attr_offset_new("tempo", zvh::sym("float64"), 0, zvh::as_method(tempo_get),
                                         zvh::as_method(tempo_set), 0));
        made_class.store(k, std::memory_order_release);
        return k;
    }();
    return c;
}

// Off the audio thread a transport is looked up in the registry (that takes
// a lock). Out of line, so that the audio thread's reads stay small.
__attribute__((noinline)) Transport* registered(itmobj* x) {
    if (!zvh::is_live(x) || x->cls != transport_class()) return nullptr;
    return reinterpret_cast<Transport*>(x);
}

Transport* T(itmobj* x) {
    // The audio thread reads a transport without asking the registry: the
    // plug-in holds a reference to what it reads there. Before the class is
    // made no object is a transport.
    if (zvh::sched::tl_role != zvh::ROLE_AUDIO) return registered(x);
    hclass* c = made_class.load(std::memory_order_acquire);
    if (!x || !c || x->cls != c) return nullptr;
    return reinterpret_cast<Transport*>(x);
}

}  // namespace

extern "C" {

itmobj* itm_getfromarg(void* x, symbol* s) {
    (void)x;
    if (!zvhost_is_running()) return nullptr;
    if (!s) s = zvh::sym("");
    auto& m = named();
    auto it = m.find(s);
    if (it != m.end()) return &it->second->ob;
    auto* t = static_cast<Transport*>(object_alloc(transport_class()));
    if (!t) return nullptr;
    t->name = s;
    new (&t->seq) std::atomic<uint64_t>(0);
    new (&t->tempo) std::atomic<double>(120.0);
    new (&t->running) std::atomic<long>(0);
    new (&t->anchor_time) std::atomic<double>(now());
    new (&t->anchor_ticks) std::atomic<double>(0.0);
    new (&t->num) std::atomic<long>(4);
    new (&t->den) std::atomic<long>(4);
    t->writing = new std::mutex;
    m[s] = t;
    return &t->ob;
}

void itm_reference(itmobj* x) {
    if (Transport* t = T(x)) ++t->refs;
}

void itm_dereference(itmobj* x) {
    Transport* t = T(x);
    if (!t) return;
    if (t->refs > 0) --t->refs;
    // Named transports go away with their last user; the global one lives
    // as long as the host.
    if (t->refs == 0 && t->name != zvh::sym("")) object_free(x);
}

double itm_gettempo(itmobj* x) {
    Transport* t = T(x);
    return t ? t->tempo.load(std::memory_order_relaxed) : -1.0;
}

long itm_getstate(itmobj* x) {
    Transport* t = T(x);
    return t ? t->running.load(std::memory_order_relaxed) : -1;
}

double itm_getticks(itmobj* x) {
    Transport* t = T(x);
    if (!t) return -1.0;
    const double ms = now();
    long running;
    double tempo, anchor_time, anchor_ticks;
    read_consistent(t, [&] {
        running = t->running.load(std::memory_order_relaxed);
        tempo = t->tempo.load(std::memory_order_relaxed);
        anchor_time = t->anchor_time.load(std::memory_order_relaxed);
        anchor_ticks = t->anchor_ticks.load(std::memory_order_relaxed);
    });
    return ticks_at(running, tempo, anchor_time, anchor_ticks, ms);
}

void itm_gettimesignature(itmobj* x, long* num, long* denom) {
    Transport* t = T(x);
    if (!t) return;
    long n, d;
    read_consistent(t, [&] {
        n = t->num.load(std::memory_order_relaxed);
        d = t->den.load(std::memory_order_relaxed);
    });
    if (num) *num = n;
    if (denom) *denom = d;
}

void itm_seek(itmobj* x, double oldticks, double newticks, long chase) {
    (void)oldticks;
    (void)chase;
    Transport* t = T(x);
    if (!t || newticks != newticks) return;
    write_state(t, [newticks](State& s) {
        s.anchor_time = std::max(now(), s.anchor_time);
        s.anchor_ticks = newticks;
        return true;
    });
}

void itm_pause(itmobj* x) {
    Transport* t = T(x);
    if (!t) return;
    write_state(t, [](State& s) {
        if (!s.running) return false;
        reanchor(s);
        s.running = 0;
        return true;
    });
}

void itm_resume(itmobj* x) {
    Transport* t = T(x);
    if (!t) return;
    write_state(t, [](State& s) {
        if (s.running) return false;
        reanchor(s);
        s.running = 1;
        return true;
    });
}

void itm_settimesignature(itmobj* x, long num, long denom, long flags) {
    (void)flags;
    Transport* t = T(x);
    if (!t || num < 1 || denom < 1) return;
    write_state(t, [num, denom](State& s) {
        s.num = num;
        s.den = denom;
        return true;
    });
}

}  // extern "C"
