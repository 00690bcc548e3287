// Transports: tempo, running state, position in ticks (480 per beat) and
// time signature. The position follows host time while running.
#include "core.h"

#include <algorithm>

namespace {

struct Transport {
    object ob;
    symbol* name;
    double tempo;
    long running;
    double anchor_time;
    double anchor_ticks;
    long num;
    long den;
    long refs;
};

std::map<symbol*, Transport*>& named() {
    static auto* m = new std::map<symbol*, Transport*>();
    return *m;
}

double now() { return gettime_forobject(nullptr); }

double ticks_at(const Transport* t, double ms) {
    // Work timed before the last change (late work on the wall clock) sees
    // the position of that change, never one before it.
    if (!t->running || ms <= t->anchor_time) return t->anchor_ticks;
    return t->anchor_ticks + (ms - t->anchor_time) * t->tempo * 480.0 / 60000.0;
}

void reanchor(Transport* t) {
    double ms = std::max(now(), t->anchor_time);
    t->anchor_ticks = ticks_at(t, ms);
    t->anchor_time = ms;
}

errcode tempo_get(Transport* t, void* attr, long* ac, atom** av) {
    (void)attr;
    if (!*av || *ac < 1) {
        if (*av && *ac) sysmem_freeptr(*av);
        *av = static_cast<atom*>(sysmem_newptr(sizeof(atom)));
    }
    *ac = 1;
    atom_setfloat(*av, t->tempo);
    return ERR_NONE;
}

errcode tempo_set(Transport* t, void* attr, long ac, atom* av) {
    (void)attr;
    if (ac < 1 || !av) return ERR_GENERIC;
    double v = atom_getfloat(av);
    if (!(v > 0.0) || v > 1.0e6) return ERR_GENERIC;  // a tempo must be a positive finite number
    reanchor(t);
    t->tempo = v;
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
}

hclass* transport_class() {
    static hclass* c = nullptr;
    if (!c) {
        c = zvh::builtin_class("transport", nullptr, reinterpret_cast<zmethod>(transport_free), sizeof(Transport),
                               A_NONE);
        class_addattr(c, attr_offset_new("tempo", zvh::sym("float64"), 0, reinterpret_cast<zmethod>(tempo_get),
                                         reinterpret_cast<zmethod>(tempo_set), 0));
    }
    return c;
}

Transport* T(itmobj* x) {
    if (!zvh::is_live(x) || x->cls != transport_class()) return nullptr;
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
    t->tempo = 120.0;
    t->num = 4;
    t->den = 4;
    t->anchor_time = now();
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
    return t ? t->tempo : -1.0;
}

long itm_getstate(itmobj* x) {
    Transport* t = T(x);
    return t ? t->running : -1;
}

double itm_getticks(itmobj* x) {
    Transport* t = T(x);
    return t ? ticks_at(t, now()) : -1.0;
}

void itm_gettimesignature(itmobj* x, long* num, long* denom) {
    Transport* t = T(x);
    if (!t) return;
    if (num) *num = t->num;
    if (denom) *denom = t->den;
}

void itm_seek(itmobj* x, double oldticks, double newticks, long chase) {
    (void)oldticks;
    (void)chase;
    Transport* t = T(x);
    if (!t || newticks != newticks) return;
    t->anchor_time = std::max(now(), t->anchor_time);
    t->anchor_ticks = newticks;
}

void itm_pause(itmobj* x) {
    Transport* t = T(x);
    if (!t || !t->running) return;
    reanchor(t);
    t->running = 0;
}

void itm_resume(itmobj* x) {
    Transport* t = T(x);
    if (!t || t->running) return;
    reanchor(t);
    t->running = 1;
}

void itm_settimesignature(itmobj* x, long num, long denom, long flags) {
    (void)flags;
    Transport* t = T(x);
    if (!t || num < 1 || denom < 1) return;
    t->num = num;
    t->den = denom;
}

}  // extern "C"
