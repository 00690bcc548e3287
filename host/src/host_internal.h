// Internal state of the stand-in host, shared by its three libraries.
// Nothing here is part of the plug-in API.
#pragma once

#include "zavo_api.h"
#include "zavo_audio.h"
#include "zavo_host.h"

#include <atomic>
#include <cstdarg>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Thread-locals of the host's libraries. Every program that runs plug-ins
// links these libraries, so they are loaded with the program and their
// thread-locals can sit in the static TLS block (the initial-exec model): a
// read is one load off the thread pointer instead of a call to
// __tls_get_addr, which the audio thread would pay on every transport read.
// Should a program open them later, by loading a plug-in with dlopen, the
// few bytes fit in the room the loader keeps for that, or dlopen says it
// cannot.
#if defined(__ELF__)
#define ZVH_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define ZVH_THREAD_LOCAL thread_local
#endif

namespace zvh {

using AtomVec = std::vector<atom>;

// A callback the embedding program sets with a zvhost_set_*_listener call.
// It is called under the mutex, so a reset never races a call in progress.
template <class Fn>
struct ListenerSlot {
    std::mutex mutex;
    Fn fn = nullptr;
    void* ctx = nullptr;

    void set(Fn f, void* c) {
        std::lock_guard<std::mutex> lock(mutex);
        fn = f;
        ctx = c;
    }
};

// zmethod stands for routines of every signature. A routine is stored as one
// and called through its own type again, both times by way of a plain
// function pointer type, which says the cast is meant.
template <class F>
zmethod as_method(F* fn) {
    return reinterpret_cast<zmethod>(reinterpret_cast<void (*)()>(fn));
}
template <class F>
F method_as(zmethod m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

struct Method {
    zmethod fn = nullptr;
    int type = A_NONE;
};

// One registered attribute of a class: the attribute object plus what the
// attribute-attribute calls recorded for it.
struct AttrObj;

struct AttrAttr {
    symbol* type = nullptr;
    long flags = 0;
    AtomVec values;
};

using AttrAttrMap = std::map<std::string, AttrAttr>;

}  // namespace zvh

struct hclass {
    symbol* name = nullptr;
    zmethod mnew = nullptr;
    zmethod mfree = nullptr;
    long size = 0;
    int newtype = A_NONE;
    symbol* name_space = nullptr;  // set by class_register
    bool signal = false;
    bool builtin = false;  // the host's own classes
    std::unordered_map<symbol*, zvh::Method> methods;
    std::vector<zvh::AttrObj*> attrs;  // owned, in order of addition
    std::map<std::string, zvh::AttrAttrMap> attrattrs;
    std::map<long, zvh::AtomVec> paraminfo;
    std::map<std::string, symbol*> default_colors;
};

namespace zvh {

struct Outlet {
    object* owner = nullptr;
    std::string type;
};

// Host bookkeeping of one object (object::host).
struct ObjectRec {
    uint64_t id = 0;  // creation order
    symbol* registered_name = nullptr;
    // Attached objects by attach number, so in attach order, and the objects
    // this one is attached to with its number there (guarded: classes.cpp).
    std::map<uint64_t, object*> listeners;
    std::map<object*, uint64_t> listening_to;
    long notified = 0;               // notifications this object is receiving now (same guard)
    std::map<symbol*, void*> obex;
    std::vector<Outlet*> outlets;  // index 0 = leftmost
    long proxy_inlets = 0;         // highest proxy id + 1
    long signal_inlets = -1;       // z_dsp_setup, -1 when not a signal object
    std::map<std::string, AttrAttrMap> attrattrs;
    bool session = false;     // made by zvhost_new_object
    bool persistent = false;  // owned by a class; outlives a host run
    bool freeing = false;
    // Its blocks while in the audio chain: written by the audio thread, read
    // by anyone (zvhost_object_block_stats).
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> late_blocks{0};
    std::atomic<uint64_t> silent_blocks{0};
    std::atomic<double> worst_late_ms{0.0};
};

// An attribute object (class "attr_offset" / "tvk_attr_offset").
struct AttrObj {
    object ob;
    symbol* name;
    symbol* type;
    long flags;
    zmethod get;
    zmethod set;
    long offset;
    long countoffset;
    long maxcount;
    bool is_array;
    bool is_tvk;
};

inline ObjectRec* rec(const void* x) {
    return x ? static_cast<ObjectRec*>(static_cast<const object*>(x)->host) : nullptr;
}

// ---- symbols
symbol* sym(const char* text);

// ---- objects and classes (classes.cpp)
bool is_live(const void* x);
// Runs f while the registry holds x alive, not being freed and still the
// object made as number `id`; false (f not run) otherwise. f must not free
// objects or wait for other threads.
bool with_live(const void* x, uint64_t id, const std::function<void()>& f);
// The creation number of x while it is live and not being freed, else 0.
uint64_t live_id(const void* x);
hclass* builtin_class(const char* name, zmethod mnew, zmethod mfree, long size, int newtype);
void add_native(hclass* c, const char* name, zmethod m);
const Method* find_method(const void* x, symbol* s);
std::vector<object*> live_objects();  // creation order
// Frees the objects that `pick` chooses, newest first; each pick sees the
// objects live then, so objects made meanwhile are chosen too.
void free_objects_where(bool (*pick)(const ObjectRec&));
void free_all_objects();
// Registers a setup function of one of the host's libraries, run by
// zvhost_start to file that library's classes.
void register_builtin_setup(void (*fn)());
void run_builtin_setups();

// ---- console (console.cpp)
void console_line(int level, object* x, const std::string& text);
std::string vformat(const char* fmt, va_list ap);
void console_reset();

// ---- outlets (ports.cpp)
void emit_outlet(Outlet* o, symbol* sel, long ac, const atom* av);
void set_outlet_listener(zvhost_outlet_fn fn, void* ctx);

// ---- scheduler (scheduler.cpp)
enum Role { ROLE_NONE = -1, ROLE_MAIN = 0, ROLE_SCHEDULER = 1, ROLE_AUDIO = 2 };
int current_role();
void sched_start(bool realtime);
void sched_stop();
bool realtime_mode();
double host_now();
// Timed work on a host thread; cancelled when `owner` is freed.
void post_timed(double time, int thread, object* owner, std::function<void()> fn);
// Untimed work on the main thread (FIFO); cancelled when `owner` is freed.
void post_main(object* owner, std::function<void()> fn);
// Drops the pending work of `owner` (its timed items at once, its main-thread
// work when it comes up); costs the logarithm of what is pending.
void cancel_owner(object* owner);
// Real time: audio started; the audio thread takes up its first block now,
// not when its idle wait ends.
void wake_audio();
// Real time: waits until no other host thread runs work owned by x.
void wait_not_executing(object* x);
// Serialises object lifetime against the audio thread in real-time mode.
std::recursive_mutex& dsp_mutex();

// ---- dsp (dsp.cpp)
// Written by the main thread when audio starts, read by objects on every
// thread (sys_getsr, sys_getblksize), in real-time mode at the same time.
struct DspSettings {
    std::atomic<double> sr{44100.0};
    std::atomic<long> vs{64};
};
DspSettings& dsp_settings();
bool dsp_running();
void dsp_remove_object(object* x);
// Process one block at host time `t` (audio thread).
void dsp_process_block(double t);
// Block `k` start time since audio started.
double dsp_block_time(uint64_t k);
uint64_t dsp_block_index();
double dsp_block_end_time();
void dsp_object_new(object* x);
bool dsp_object_running(object* x);
void dsp_set_signal_listener(zvhost_signal_fn fn, void* ctx);
void dsp_shutdown();

// ---- misc host objects (host_lifecycle.cpp)
object* app_object();

// ---- paths (paths.cpp)
void paths_reset(const char* extra);
void paths_add_folder(const std::string& folder);
short path_id_for_folder(const std::string& folder);

// ---- downloads (remote_resource.cpp): removes the downloaded files
void downloads_cleanup();

// ---- memory
void* alloc_zero(size_t n);

// Thread-local inlet of the message being handled.
struct InletScope {
    InletScope(object* x, long inlet);
    ~InletScope();
    object* prev_obj;
    long prev_inlet;
};

}  // namespace zvh
