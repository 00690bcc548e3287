// Classes, objects, method dispatch, stored values and notifications.
#include "host_internal.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<hclass*> classes;  // every class ever made; classes outlive a host run
    std::map<symbol*, std::map<symbol*, hclass*>> spaces;
    std::set<const void*> live;
    std::map<uint64_t, object*> order;  // live objects by creation number
    // Ids are not reused, which tells a new object from an earlier one that had the same address.
    uint64_t next_id = 1;
    std::vector<void (*)()> setups;
    bool setups_done = false;
};

Registry& reg() {
    static Registry* r = new Registry();  // reachable until exit
    return *r;
}

// Listener lists change on main (attach, detach, free) while object_notify
// walks them on any thread. This lock guards every list and the count of
// notifications each object is receiving; nothing is called while it is
// held, so a listener may attach, detach or notify from inside a
// notification.
struct Listening {
    std::mutex mutex;
    std::condition_variable done;  // a notification ended
    uint64_t attaches = 0;         // attach numbers given so far
};

Listening& listening() {
    static Listening* l = new Listening();
    return *l;
}

// The objects this thread is notifying right now, innermost first: frames on
// the notifying calls' stacks, so a thread's first notification allocates
// nothing that outlives it.
struct NotifyingFrame;
ZVH_THREAD_LOCAL const NotifyingFrame* tl_notifying = nullptr;
// Joins the thread's list on construction and leaves it on destruction, so it has to be a local
// variable that ends in reverse order. A copy would reset the list head a second time, hence no
// copying.
struct NotifyingFrame {
    const void* listener;
    const NotifyingFrame* outer;
    explicit NotifyingFrame(const void* l) : listener(l), outer(tl_notifying) { tl_notifying = this; }
    ~NotifyingFrame() { tl_notifying = outer; }
    NotifyingFrame(const NotifyingFrame&) = delete;
    NotifyingFrame& operator=(const NotifyingFrame&) = delete;
};

// Counts nested calls too: if a listener's notify method causes another notification to the same
// listener, the result is 2. object_free uses it to know which notifications it cannot wait for.
long notifications_on_this_thread(const void* listener) {
    long n = 0;
    for (const NotifyingFrame* f = tl_notifying; f; f = f->outer) n += f->listener == listener;
    return n;
}

// Takes x out of the listener list of everything it is attached to (the
// caller holds listening().mutex).
void detach_everywhere(object* x) {
    zvh::ObjectRec* rc = zvh::rec(x);
    for (const auto& t : rc->listening_to) zvh::rec(t.first)->listeners.erase(t.second);
    rc->listening_to.clear();
}

// Forgets that x's listeners listen to it, as x goes (the caller holds
// listening().mutex).
void forget_listeners(object* x) {
    zvh::ObjectRec* rc = zvh::rec(x);
    for (const auto& l : rc->listeners) zvh::rec(l.second)->listening_to.erase(x);
    rc->listeners.clear();
}

using NativeFn = void* (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*);
using AnyNewFn = void* (*)(symbol*, long, atom*);
using NoneNewFn = void* (*)();
using NativeNewFn = void* (*)(void*, void*, void*, void*, void*, void*, void*, void*);

// Packs an atom into one pointer-sized argument. A float goes through atom_getlong, so 2.7 arrives
// as the integer 2.
void* native_arg(const atom& a) {
    switch (a.a_type) {
    case A_SYM: return a.a_w.w_sym;
    case A_OBJ: return a.a_w.w_obj;
    default: return reinterpret_cast<void*>((intptr_t)atom_getlong(&a));
    }
}

// Calls the constructor in the form given by newtype. native_args says where the arguments are: in
// p when true, in av otherwise. A null result means there is no class, no constructor, or that the
// constructor returned null.
void* call_new(hclass* c, long ac, atom* av, void* const p[8], bool native_args) {
    if (!c || !c->mnew) return nullptr;
    switch (c->newtype) {
    case A_ANY: {
        if (native_args) {
            zvh::AtomVec v;
            // The first null ends the list, so a later argument is lost: {s, null, t} gives one
            // atom. Each entry is taken for a symbol, and callers must pass nothing else to such a
            // class.
            for (int i = 0; i < 8 && p[i]; ++i) {
                atom a;
                atom_setsym(&a, static_cast<symbol*>(p[i]));
                v.push_back(a);
            }
            return zvh::method_as<AnyNewFn>(c->mnew)(c->name, (long)v.size(), v.data());
        }
        return zvh::method_as<AnyNewFn>(c->mnew)(c->name, ac, av);
    }
    case A_NATIVE: {
        // Zero-filled, so arguments that were not given arrive as null.
        void* q[8] = {};
        if (native_args) {
            for (int i = 0; i < 8; ++i) q[i] = p[i];
        } else {
            for (long i = 0; i < ac && i < 8; ++i) q[i] = native_arg(av[i]);
        }
        return zvh::method_as<NativeNewFn>(c->mnew)(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
    }
    default:
        // Any other type gets no arguments at all; those that were given are dropped.
        return zvh::method_as<NoneNewFn>(c->mnew)();
    }
}

}  // namespace

namespace zvh {

// True also while the object is being freed, up to its removal near the end of object_free. Only
// the address is compared; with_live compares the id as well.
bool is_live(const void* x) {
    if (!x) return false;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.count(x) != 0;
}

// Runs f under the registry's lock. object_free needs that lock to mark the object, so freeing
// cannot begin while f runs. For the same reason f must not call is_live, live_objects,
// object_alloc or object_free, which would lock again.
bool with_live(const void* x, uint64_t id, const std::function<void()>& f) {
    if (!x) return false;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.live.count(x)) return false;
    ObjectRec* rc = rec(x);
    // The id catches a reused address: a caller that remembers id 7 gets false when the object
    // there now has id 8.
    if (rc->freeing || rc->id != id) return false;
    f();
    return true;
}

uint64_t live_id(const void* x) {
    if (!x) return 0;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.live.count(x)) return 0;
    ObjectRec* rc = rec(x);
    return rc->freeing ? 0 : rc->id;
}

std::vector<object*> live_objects() {
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<object*> v;
    v.reserve(r.order.size());
    for (const auto& e : r.order) v.push_back(e.second);
    return v;
}

void free_objects_where(bool (*pick)(const ObjectRec&)) {
    // Each round takes the live objects it picks, newest first, and frees
    // those still live (a maker may have freed what it made); the next round
    // finds those made meanwhile. So a free costs no walk of all objects.
    Registry& r = reg();
    for (;;) {
        std::vector<std::pair<object*, uint64_t>> victims;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            for (auto it = r.order.rbegin(); it != r.order.rend(); ++it)
                if (!rec(it->second)->freeing && pick(*rec(it->second))) victims.emplace_back(it->second, it->first);
        }
        if (victims.empty()) return;
        for (const auto& v : victims)
            if (live_id(v.first) == v.second) object_free(v.first);
    }
}

void free_all_objects() {
    // Newest first, so that objects made by others go before their makers
    // would free them twice; object_free ignores objects already gone.
    free_objects_where([](const ObjectRec& rc) { return !rc.persistent; });
}

hclass* builtin_class(const char* name, zmethod mnew, zmethod mfree, long size, int newtype) {
    hclass* c = class_new(name, mnew, mfree, size, nullptr, newtype, 0);
    c->builtin = true;
    return c;
}

void add_native(hclass* c, const char* name, zmethod m) { class_addmethod(c, m, name, A_NATIVE, 0); }

// Looks only in the object's own class. It reads through x without a liveness test, so the caller
// must know that the object exists.
const Method* find_method(const void* x, symbol* s) {
    if (!x || !s) return nullptr;
    hclass* c = static_cast<const object*>(x)->cls;
    if (!c) return nullptr;
    auto it = c->methods.find(s);
    return it == c->methods.end() ? nullptr : &it->second;
}

// A setup registered before run_builtin_setups waits for it; one registered later runs at once.
void register_builtin_setup(void (*fn)()) {
    Registry& r = reg();
    r.setups.push_back(fn);
    if (r.setups_done) fn();
}

void run_builtin_setups() {
    Registry& r = reg();
    if (r.setups_done) return;
    // Set before the loop, so that a setup registering another one has it run immediately.
    r.setups_done = true;
    // Walks a copy, because a setup may append to the original and move its elements.
    for (auto fn : std::vector<void (*)()>(r.setups)) fn();
}

}  // namespace zvh

extern "C" {

// The class cannot be found by name until class_register is called. type selects how call_new
// passes arguments to mnew.
hclass* class_new(const char* name, zmethod mnew, zmethod mfree, long size, zmethod mmenu, int type,
                  ...) {
    (void)mmenu;
    auto* c = new hclass;
    c->name = zvh::sym(name);
    c->mnew = mnew;
    c->mfree = mfree;
    // Each instance begins with the object header, so a smaller size is raised to fit it.
    c->size = std::max<long>(size, (long)sizeof(object));
    c->newtype = type;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.classes.push_back(c);
    return c;
}

// A second method with the same name replaces the first. type must describe the real signature of
// m, because object_method_typed casts the function by it.
errcode class_addmethod(hclass* c, zmethod m, const char* name, int type, ...) {
    if (!c || !name) return ERR_INVALID_PTR;
    c->methods[zvh::sym(name)] = zvh::Method{m, type};
    return ERR_NONE;
}

errcode class_register(symbol* name_space, hclass* c) {
    if (!c || !name_space) return ERR_INVALID_PTR;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& space = r.spaces[name_space];
    auto it = space.find(c->name);
    // Registering the same class twice is harmless; a different class under a taken name is
    // refused and the first one stays.
    if (it != space.end()) return it->second == c ? ERR_NONE : ERR_DUPLICATE;
    space[c->name] = c;
    c->name_space = name_space;
    return ERR_NONE;
}

hclass* class_findbyname(symbol* name_space, symbol* classname) {
    if (!name_space || !classname) return nullptr;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto sp = r.spaces.find(name_space);
    if (sp == r.spaces.end()) return nullptr;
    auto it = sp->second.find(classname);
    return it == sp->second.end() ? nullptr : it->second;
}

symbol* class_nameget(hclass* c) { return c ? c->name : zvh::sym(""); }

void* object_alloc(hclass* c) {
    if (!c) return nullptr;
    auto* x = static_cast<object*>(zvh::alloc_zero((size_t)c->size));
    if (!x) return nullptr;
    x->cls = c;
    auto* rc = new zvh::ObjectRec;
    x->host = rc;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    rc->id = r.next_id++;
    r.live.insert(x);
    r.order.emplace(rc->id, x);
    return x;
}

// An unknown class gives a null class pointer, which call_new turns into a null result.
void* object_new_imp(symbol* name_space, symbol* classname, void* p1, void* p2, void* p3, void* p4,
                     void* p5, void* p6, void* p7, void* p8) {
    hclass* c = class_findbyname(name_space, classname);
    void* const p[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
    return call_new(c, 0, nullptr, p, true);
}

void* object_new_typed(symbol* name_space, symbol* classname, long ac, atom* av) {
    hclass* c = class_findbyname(name_space, classname);
    void* const p[8] = {};
    return call_new(c, ac, av, p, false);
}

errcode object_free(void* xv) {
    if (!zvh::is_live(xv)) return ERR_INVALID_PTR;
    auto* x = static_cast<object*>(xv);
    zvh::ObjectRec* rc = zvh::rec(x);
    {
        // Under the registry's lock: a thread that looks at the object under
        // it (a clock armed by the audio thread) then sees it going.
        std::lock_guard<std::mutex> lock(reg().mutex);
        if (rc->freeing) return ERR_NONE;
        rc->freeing = true;
    }
    zvh::cancel_owner(x);
    zvh::wait_not_executing(x);
    // Out of the audio chain before its free routine runs, also when that
    // routine forgets z_dsp_free.
    zvh::dsp_remove_object(x);
    // Objects attached to this one learn that it goes away while it is intact.
    bool heard;
    {
        std::lock_guard<std::mutex> lock(listening().mutex);
        heard = !rc->listeners.empty();
    }
    if (heard) object_notify(x, zvh::sym("free"), nullptr);
    {
        // Detach it from everything it listened to, and let a notification
        // it is receiving on another thread end, before its free routine.
        Listening& l = listening();
        std::unique_lock<std::mutex> lock(l.mutex);
        detach_everywhere(x);
        const long own = notifications_on_this_thread(x);
        l.done.wait(lock, [&] { return rc->notified <= own; });
    }
    if (x->cls && x->cls->mfree) zvh::method_as<void (*)(void*)>(x->cls->mfree)(x);
    zvh::dsp_remove_object(x);
    zvh::cancel_owner(x);
    {
        // Its free routine may have attached it again; its listeners stop
        // listening to it.
        std::lock_guard<std::mutex> lock(listening().mutex);
        detach_everywhere(x);
        forget_listeners(x);
    }
    if (rc->registered_name) {
        // Readers on other threads find objects by name (buffers).
        object* expected = x;
        __atomic_compare_exchange_n(&rc->registered_name->thing, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
    for (zvh::Outlet* o : rc->outlets) delete o;
    Registry& r = reg();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.erase(x);
        r.order.erase(rc->id);
    }
    delete rc;
    std::free(x);
    return ERR_NONE;
}

// Checks for null only; for a pointer that may be stale, call is_live first.
symbol* object_classname(void* x) {
    if (!x || !static_cast<object*>(x)->cls) return zvh::sym("");
    return static_cast<object*>(x)->cls->name;
}

long object_classname_compare(void* x, symbol* name) { return x && object_classname(x) == name; }

zmethod object_getmethod(void* x, symbol* s) {
    const zvh::Method* m = zvh::find_method(x, s);
    return m ? m->fn : nullptr;
}

// Converts atoms to the signature that the method's type declares. A missing argument becomes
// zero, null or the empty symbol, and single-argument types ignore further atoms: 3.9 7 sent to an
// A_LONG method passes 3. Return values are dropped; only A_ANY_RET methods get rv to write to.
errcode object_method_typed(void* x, symbol* s, long ac, atom* av, atom* rv) {
    const zvh::Method* m = zvh::find_method(x, s);
    if (!m || !m->fn) return ERR_GENERIC;
    if (ac < 0 || (ac > 0 && !av)) return ERR_INVALID_PTR;
    zmethod f = m->fn;
    switch (m->type) {
    case A_NONE: zvh::method_as<void* (*)(void*)>(f)(x); return ERR_NONE;
    case A_LONG:
        zvh::method_as<void* (*)(void*, atom_long)>(f)(x, ac ? atom_getlong(av) : 0);
        return ERR_NONE;
    case A_FLOAT:
        zvh::method_as<void* (*)(void*, double)>(f)(x, ac ? atom_getfloat(av) : 0.0);
        return ERR_NONE;
    case A_SYM:
        zvh::method_as<void* (*)(void*, symbol*)>(f)(x, ac ? atom_getsym(av) : zvh::sym(""));
        return ERR_NONE;
    case A_OBJ:
        zvh::method_as<void* (*)(void*, void*)>(f)(x, ac ? atom_getobj(av) : nullptr);
        return ERR_NONE;
    case A_ANY: zvh::method_as<void* (*)(void*, symbol*, long, atom*)>(f)(x, s, ac, av); return ERR_NONE;
    case A_ANY_RET:
        zvh::method_as<void* (*)(void*, symbol*, long, atom*, atom*)>(f)(x, s, ac, av, rv);
        return ERR_NONE;
    case A_NATIVE: {
        // Code may reach a native method with atoms too: each atom becomes
        // one pointer-sized argument.
        void* q[8] = {};
        // Takes at most eight atoms and ignores the rest; unused places stay null.
        for (long i = 0; i < ac && i < 8; ++i) q[i] = native_arg(av[i]);
        zvh::method_as<NativeFn>(f)(x, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
        return ERR_NONE;
    }
    default: return ERR_GENERIC;
    }
}

// Passes pointer arguments straight through and returns what the method returns, except for atom
// methods, where the result is null.
void* object_method_imp(void* x, symbol* s, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                        void* p7, void* p8) {
    const zvh::Method* m = zvh::find_method(x, s);
    if (!m || !m->fn) return nullptr;
    if (m->type == A_ANY || m->type == A_ANY_RET) {
        // An atom method reached with native arguments gets the leading
        // non-null ones as symbols.
        void* const p[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
        zvh::AtomVec v;
        for (int i = 0; i < 8 && p[i]; ++i) {
            atom a;
            atom_setsym(&a, static_cast<symbol*>(p[i]));
            v.push_back(a);
        }
        // Gives an A_ANY_RET method a valid place for its result, which is not passed on to the
        // caller.
        atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(x, s, (long)v.size(), v.data(), &rv);
        return nullptr;
    }
    return zvh::method_as<NativeFn>(m->fn)(x, p1, p2, p3, p4, p5, p6, p7, p8);
}

zmethod object_method_direct_getmethod(void* x, symbol* s) { return object_getmethod(x, s); }
void* object_method_direct_getobject(void* x, symbol* s) { return object_getmethod(x, s) ? x : nullptr; }

// Stores the bare pointer and replaces an earlier one under the same key. The value is not freed
// on replacement or with the object, so it remains the caller's.
errcode object_obex_storeflags(void* x, symbol* key, void* value, long flags) {
    (void)flags;
    if (!zvh::is_live(x) || !key) return ERR_INVALID_PTR;
    zvh::rec(x)->obex[key] = value;
    return ERR_NONE;
}

errcode object_obex_lookup(void* x, symbol* key, void** value) {
    if (!zvh::is_live(x) || !key || !value) return ERR_INVALID_PTR;
    auto& m = zvh::rec(x)->obex;
    auto it = m.find(key);
    if (it == m.end()) {
        *value = nullptr;
        // The error tells a missing key from a stored null, which gives ERR_NONE.
        return ERR_GENERIC;
    }
    *value = it->second;
    return ERR_NONE;
}

void* scheduler_fromobject(void* x) {
    (void)x;
    // The same symbol is read for every object, so all of them share one scheduler.
    symbol* s = zvh::sym("#scheduler");
    return s->thing;
}

void* object_attach_byptr_register(void* x, void* target, symbol* name_space) {
    (void)name_space;
    if (!zvh::is_live(x) || !zvh::is_live(target)) return nullptr;
    Listening& ln = listening();
    std::lock_guard<std::mutex> lock(ln.mutex);
    auto& attached = zvh::rec(x)->listening_to;
    if (attached.count(static_cast<object*>(target))) return target;
    const uint64_t n = ++ln.attaches;
    attached.emplace(static_cast<object*>(target), n);
    zvh::rec(target)->listeners.emplace(n, static_cast<object*>(x));
    return target;
}

errcode object_detach_byptr(void* x, void* target) {
    if (!zvh::is_live(target)) return ERR_INVALID_PTR;
    if (!zvh::is_live(x)) return ERR_GENERIC;  // never attached to anything
    std::lock_guard<std::mutex> lock(listening().mutex);
    auto& attached = zvh::rec(x)->listening_to;
    auto it = attached.find(static_cast<object*>(target));
    if (it == attached.end()) return ERR_GENERIC;
    zvh::rec(target)->listeners.erase(it->second);
    attached.erase(it);
    return ERR_NONE;
}

errcode object_notify(void* x, symbol* msg, void* data) {
    if (!zvh::is_live(x)) return ERR_INVALID_PTR;
    zvh::ObjectRec* rc = zvh::rec(x);
    symbol* sender_name = rc->registered_name ? rc->registered_name : zvh::sym("");
    Listening& ln = listening();
    std::vector<std::pair<uint64_t, object*>> listeners;
    {
        std::lock_guard<std::mutex> lock(ln.mutex);
        listeners.assign(rc->listeners.begin(), rc->listeners.end());
    }
    symbol* notify = zvh::sym("notify");
    for (const auto& entry : listeners) {
        object* l = entry.second;
        {
            // A listener may detach itself (or others) while being told, and
            // one that detached or went meanwhile is not told (an attach
            // number is never given twice).
            std::lock_guard<std::mutex> lock(ln.mutex);
            if (!rc->listeners.count(entry.first)) continue;
            ++zvh::rec(l)->notified;
        }
        {
            const NotifyingFrame frame(l);
            const zvh::Method* m = zvh::find_method(l, notify);
            if (m && m->fn)
                zvh::method_as<void* (*)(void*, symbol*, symbol*, void*, void*)>(m->fn)(l, sender_name, msg, x, data);
        }
        std::lock_guard<std::mutex> lock(ln.mutex);
        --zvh::rec(l)->notified;
        ln.done.notify_all();
    }
    return ERR_NONE;
}

}  // extern "C"
