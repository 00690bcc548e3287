// Outlets, proxy inlets and the delivery of messages to inlets.
#include "host_internal.h"

#include <algorithm>

namespace {

using Listener = zvh::ListenerSlot<zvhost_outlet_fn>;

Listener& listener() {
    static Listener* l = new Listener();
    return *l;
}

ZVH_THREAD_LOCAL object* tl_inlet_obj = nullptr;
ZVH_THREAD_LOCAL long tl_inlet = 0;

}  // namespace

namespace zvh {

InletScope::InletScope(object* x, long inlet) : prev_obj(tl_inlet_obj), prev_inlet(tl_inlet) {
    tl_inlet_obj = x;
    tl_inlet = inlet;
}

InletScope::~InletScope() {
    tl_inlet_obj = prev_obj;
    tl_inlet = prev_inlet;
}

void emit_outlet(Outlet* o, symbol* sel, long ac, const atom* av) {
    Listener& l = listener();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (!l.fn || !o->owner) return;
    auto& outs = rec(o->owner)->outlets;
    long index = (long)(std::find(outs.begin(), outs.end(), o) - outs.begin());
    l.fn(l.ctx, gettime_forobject(o->owner), o->owner, index, sel, ac, av);
}

}  // namespace zvh

extern "C" {

void* outlet_new(void* x, const char* type) {
    if (!zvh::is_live(x)) return nullptr;
    auto* o = new zvh::Outlet;
    o->owner = static_cast<object*>(x);
    o->type = type ? type : "";
    auto& outs = zvh::rec(x)->outlets;
    outs.insert(outs.begin(), o);
    return o;
}

void* outlet_list(void* o, symbol* s, short ac, atom* av) {
    (void)s;
    if (!o || ac < 0 || (ac && !av)) return nullptr;
    zvh::emit_outlet(static_cast<zvh::Outlet*>(o), zvh::sym("list"), ac, av);
    return nullptr;
}

void* outlet_anything(void* o, symbol* s, short ac, atom* av) {
    if (!o || ac < 0 || (ac && !av)) return nullptr;
    zvh::emit_outlet(static_cast<zvh::Outlet*>(o), s ? s : zvh::sym(""), ac, av);
    return nullptr;
}

void* proxy_new(void* x, long id, long* stuffloc) {
    (void)stuffloc;
    if (!zvh::is_live(x) || id < 1) return nullptr;
    zvh::ObjectRec* r = zvh::rec(x);
    if (id + 1 > r->proxy_inlets) r->proxy_inlets = id + 1;
    // The proxy is the object's own bookkeeping; its address only needs to
    // be distinct and non-null.
    return &r->proxy_inlets;
}

long proxy_getinlet(void* x) { return x && x == tl_inlet_obj ? tl_inlet : 0; }

void zvhost_set_outlet_listener(zvhost_outlet_fn fn, void* ctx) { listener().set(fn, ctx); }

long zvhost_inlet_count(object* x) {
    if (!zvh::is_live(x)) return 0;
    zvh::ObjectRec* r = zvh::rec(x);
    if (r->signal_inlets >= 0) return r->signal_inlets > 0 ? r->signal_inlets : 1;
    return r->proxy_inlets > 1 ? r->proxy_inlets : 1;
}

long zvhost_outlet_count(object* x) { return zvh::is_live(x) ? (long)zvh::rec(x)->outlets.size() : 0; }

long zvhost_signal_outlet_count(object* x) {
    if (!zvh::is_live(x)) return 0;
    long n = 0;
    for (zvh::Outlet* o : zvh::rec(x)->outlets)
        if (o->type == "signal") ++n;
    return n;
}

uint64_t zvhost_object_number(object* x) { return x && x->host ? zvh::rec(x)->id : 0; }

errcode zvhost_send(object* x, long inlet, symbol* sel, long ac, atom* av) {
    if (!zvh::is_live(x) || !sel || ac < 0 || (ac && !av)) return ERR_INVALID_PTR;
    const char* cname = object_classname(x)->name;
    long n = zvhost_inlet_count(x);
    if (inlet < 0 || inlet >= n) {
        object_error(x, "%s: no inlet %ld (it has %ld)", cname, inlet, n);
        return ERR_GENERIC;
    }
    zvh::InletScope scope(x, inlet);
    auto has = [&](const char* name) { return zvh::find_method(x, zvh::sym(name)) != nullptr; };
    std::string s = sel->name;
    // Numbers and lists go where the class takes them, as a patch cord would.
    if (s == "int" || s == "float") {
        if (ac < 1) {
            object_error(x, "%s: %s needs a number", cname, s.c_str());
            return ERR_GENERIC;
        }
        const char* other = s == "int" ? "float" : "int";
        if (has(s.c_str())) return object_method_typed(x, sel, 1, av, nullptr);
        if (has(other)) return object_method_typed(x, zvh::sym(other), 1, av, nullptr);
        if (has("list")) return object_method_typed(x, zvh::sym("list"), 1, av, nullptr);
    } else if (s == "list") {
        if (has("list")) return object_method_typed(x, sel, ac, av, nullptr);
        if (ac == 1 && (av[0].a_type == A_LONG || av[0].a_type == A_FLOAT)) {
            const char* first = av[0].a_type == A_LONG ? "int" : "float";
            const char* second = av[0].a_type == A_LONG ? "float" : "int";
            if (has(first)) return object_method_typed(x, zvh::sym(first), 1, av, nullptr);
            if (has(second)) return object_method_typed(x, zvh::sym(second), 1, av, nullptr);
        }
    } else {
        const zvh::Method* m = zvh::find_method(x, sel);
        if (m && m->type != A_NATIVE && m->type != A_TEXTS) return object_method_typed(x, sel, ac, av, nullptr);
        if (!m && class_attr_get(x->cls, sel)) return object_attr_setvalueof(x, sel, ac, av);
    }
    const zvh::Method* any = zvh::find_method(x, zvh::sym("anything"));
    if (any && any->type == A_ANY) {
        zvh::method_as<void* (*)(void*, symbol*, long, atom*)>(any->fn)(x, sel, ac, av);
        return ERR_NONE;
    }
    object_error(x, "%s: doesn't understand \"%s\"", cname, sel->name);
    return ERR_GENERIC;
}

}  // extern "C"
