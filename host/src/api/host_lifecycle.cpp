// Starting and stopping the host, the host's own objects (application,
// session patcher, plug device, scheduler, preset buffer) and making
// objects the way a patch does.
#include "host_internal.h"

#include <cstring>

namespace {

struct App {
    object ob;
    atom_long islib;
};

struct Patcher {
    object ob;
    long in_device;
    long qod;
    object* device;
};

struct Binbuf {
    object ob;
    std::vector<zvh::AtomVec>* lines;
};

struct HostState {
    bool running = false;
    App* app = nullptr;
    Patcher* patcher = nullptr;
    object* scheduler = nullptr;
    Binbuf* preset = nullptr;
};

HostState& H() {
    static HostState* h = new HostState();
    return *h;
}

void* patcher_isinlive(Patcher* p) { return reinterpret_cast<void*>((intptr_t)p->in_device); }

void* patcher_getplugdevice(Patcher* p, object** out) {
    if (out) *out = p->in_device ? p->device : nullptr;
    return nullptr;
}

using ModifiedListener = zvh::ListenerSlot<zvhost_modified_fn>;

ModifiedListener& modified_listener() {
    static auto* l = new ModifiedListener();
    return *l;
}

using FreeListener = zvh::ListenerSlot<zvhost_free_fn>;

FreeListener& free_listener() {
    static auto* l = new FreeListener();
    return *l;
}

errcode patcher_notify(Patcher* p, symbol* sendername, symbol* msg, void* sender, void* data) {
    (void)p;
    (void)sendername;
    (void)data;
    if (!zvh::is_live(sender) || !zvh::rec(sender)->session) return ERR_NONE;
    if (msg == zvh::sym("free")) {
        // object_free tells the listeners after the object left the audio chain.
        FreeListener& l = free_listener();
        std::lock_guard<std::mutex> lock(l.mutex);
        if (l.fn) l.fn(l.ctx, static_cast<object*>(sender));
        return ERR_NONE;
    }
    if (msg != zvh::sym("modified")) return ERR_NONE;
    ModifiedListener& l = modified_listener();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.fn) l.fn(l.ctx, gettime_forobject(sender), static_cast<object*>(sender));
    return ERR_NONE;
}

void patcher_free(Patcher* p) {
    if (p->device) object_free(p->device);
    p->device = nullptr;
}

void binbuf_free(Binbuf* b) {
    // A preset line holds what a getter handed over, new dictionaries among
    // them; they go with the buffer unless something else still names them.
    for (auto& line : *b->lines)
        for (atom& a : line)
            if (atomisdictionary(&a) && !dictobj_namefromptr(static_cast<dictionary*>(atom_getobj(&a))))
                object_free(atom_getobj(&a));
    delete b->lines;
}

hclass* klass(const char* name) {
    static std::map<std::string, hclass*>* m = new std::map<std::string, hclass*>();
    auto it = m->find(name);
    if (it != m->end()) return it->second;
    hclass* c = nullptr;
    std::string n = name;
    if (n == "zavo") {
        c = zvh::builtin_class("zavo", nullptr, nullptr, sizeof(App), A_NONE);
        class_addattr(c, attr_offset_new("islib", zvh::sym("long"), 0, nullptr, nullptr, offsetof(App, islib)));
    } else if (n == "patcher") {
        c = zvh::builtin_class("patcher", nullptr, zvh::as_method(patcher_free), sizeof(Patcher), A_NONE);
        zvh::add_native(c, "isinlive", zvh::as_method(patcher_isinlive));
        zvh::add_native(c, "getplugdevice", zvh::as_method(patcher_getplugdevice));
        zvh::add_native(c, "notify", zvh::as_method(patcher_notify));
    } else if (n == "binbuf") {
        c = zvh::builtin_class("binbuf", nullptr, zvh::as_method(binbuf_free), sizeof(Binbuf), A_NONE);
    } else {
        c = zvh::builtin_class(name, nullptr, nullptr, sizeof(object), A_NONE);
    }
    (*m)[n] = c;
    return c;
}

Binbuf* as_binbuf(void* bb) {
    if (!zvh::is_live(bb) || static_cast<object*>(bb)->cls != klass("binbuf")) return nullptr;
    return static_cast<Binbuf*>(bb);
}

}  // namespace

namespace zvh {

object* app_object() { return H().app ? &H().app->ob : nullptr; }

}  // namespace zvh

extern "C" {

errcode zvhost_start(const zvhost_config* cfg) {
    HostState& h = H();
    if (h.running) return ERR_GENERIC;
    zvhost_config c{};
    if (cfg) c = *cfg;
    zvh::DspSettings& ds = zvh::dsp_settings();
    ds.sr = c.sample_rate > 0 ? c.sample_rate : 44100.0;
    ds.vs = c.vector_size > 0 ? c.vector_size : 64;
    zvh::console_reset();
    zvh::paths_reset(c.search_path);
    zvh::sched_start(c.realtime != 0);
    h.running = true;
    zvh::run_builtin_setups();

    h.app = static_cast<App*>(object_alloc(klass("zavo")));
    zvh::sym("zavo")->thing = &h.app->ob;
    h.scheduler = static_cast<object*>(object_alloc(klass("scheduler")));
    zvh::sym("#scheduler")->thing = h.scheduler;
    h.patcher = static_cast<Patcher*>(object_alloc(klass("patcher")));
    h.preset = static_cast<Binbuf*>(object_alloc(klass("binbuf")));
    h.preset->lines = new std::vector<zvh::AtomVec>();
    zvh::sym("_preset")->thing = &h.preset->ob;
    return ERR_NONE;
}

void zvhost_stop(void) {
    HostState& h = H();
    if (!h.running) return;
    zvhost_dsp_stop();
    // Session objects go first, newest first, while the host's own objects
    // (transports, the patcher) still exist for them.
    zvh::free_objects_where([](const zvh::ObjectRec& rc) { return rc.session; });
    zvh::dsp_shutdown();
    for (const char* n : {"zavo", "#scheduler", "_preset", "#P", "#D"}) zvh::sym(n)->thing = nullptr;
    zvh::free_all_objects();
    h.app = nullptr;
    h.patcher = nullptr;
    h.scheduler = nullptr;
    h.preset = nullptr;
    zvh::sched_stop();
    zvh::downloads_cleanup();
    h.running = false;
}

long zvhost_is_running(void) { return H().running; }

void zvhost_set_device_context(long in_device, long qod) {
    HostState& h = H();
    if (!h.patcher) return;
    h.patcher->in_device = in_device != 0;
    h.patcher->qod = qod != 0;
    if (h.patcher->device) object_free(h.patcher->device);
    h.patcher->device = nullptr;
    if (in_device) h.patcher->device = static_cast<object*>(object_alloc(klass(qod ? "qod_device" : "plug_device")));
}

object* zvhost_patcher(void) { return H().patcher ? &H().patcher->ob : nullptr; }

object* zvhost_new_object(const char* classname, long ac, atom* av) {
    HostState& h = H();
    if (!h.running || !classname || ac < 0 || (ac && !av)) return nullptr;
    symbol* box = zvh::sym("box");
    symbol* cname = zvh::sym(classname);
    if (!class_findbyname(box, cname)) {
        object_error(nullptr, "%s: no such object", classname);
        return nullptr;
    }
    symbol* p = zvh::sym("#P");
    object* saved = p->thing;
    p->thing = zvhost_patcher();
    auto* x = static_cast<object*>(object_new_typed(box, cname, ac, av));
    p->thing = saved;
    if (!x || !zvh::is_live(x)) {
        object_error(nullptr, "%s: could not create the object", classname);
        return nullptr;
    }
    zvh::rec(x)->session = true;
    object_attach_byptr_register(zvhost_patcher(), x, zvh::sym("box"));
    // The host sets up the parameter attributes of a class that asks for
    // them, and lets the class adjust them.
    const zvh::Method* over = zvh::find_method(x, zvh::sym("parameter_attr_override"));
    if (over && over->fn && over->type == A_NATIVE)
        zvh::method_as<void* (*)(void*, void*)>(over->fn)(x, x);
    zvh::dsp_object_new(x);
    return x;
}

errcode binbuf_insert(void* bb, symbol* s, long ac, atom* av) {
    Binbuf* b = as_binbuf(bb);
    if (!b || ac < 0 || (ac && !av)) return ERR_INVALID_PTR;
    zvh::AtomVec line;
    if (s) {
        atom a;
        atom_setsym(&a, s);
        line.push_back(a);
    }
    line.insert(line.end(), av, av + ac);
    b->lines->push_back(std::move(line));
    return ERR_NONE;
}

long zvhost_binbuf_count(void* bb) {
    Binbuf* b = as_binbuf(bb);
    return b ? (long)b->lines->size() : 0;
}

errcode zvhost_binbuf_line(void* bb, long i, long* ac, atom** av) {
    Binbuf* b = as_binbuf(bb);
    if (!b || !ac || !av || i < 0 || i >= (long)b->lines->size()) return ERR_GENERIC;
    *ac = (long)(*b->lines)[(size_t)i].size();
    *av = (*b->lines)[(size_t)i].data();
    return ERR_NONE;
}

void zvhost_set_free_listener(zvhost_free_fn fn, void* ctx) { free_listener().set(fn, ctx); }

void zvhost_set_modified_listener(zvhost_modified_fn fn, void* ctx) { modified_listener().set(fn, ctx); }

void* patcherview_get_jgraphics(void* view) {
    (void)view;
    return nullptr;
}

errcode jbox_get_rect_for_view(void* box, void* view, rect* out) {
    (void)box;
    (void)view;
    if (!out) return ERR_INVALID_PTR;
    *out = rect{0, 0, 0, 0};
    return ERR_NONE;
}

}  // extern "C"
