/* zavo_host.h - control of the stand-in host (library ZavoAPI) for the
 * headless host program and for tests: start and stop the host, advance host
 * time, switch audio on and off, make objects and send them messages, watch
 * what they send and print, and inspect what classes registered.
 *
 * Plain C with C linkage; may be included after <cstdint> and <cstddef>
 * inside `namespace lx9 { namespace zavo { ... } }` like zavo_api.h.
 *
 * Clock modes:
 *  - virtual (default): host time advances only inside zvhost_run_until, as
 *    fast as the machine goes; the main, scheduler and audio threads take
 *    turns, so a run is deterministic. Everything timed at T (clocks,
 *    schedulef calls, zvhost_send_at messages) is served, with host time T,
 *    before the audio block that contains T is processed.
 *  - real time: host time is the wall clock since start; the scheduler and
 *    audio threads run freely.
 */
#ifndef ZAVO_HOST_H
#define ZAVO_HOST_H

#include <stdint.h>
#include <stddef.h>

#include "zavo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ZVHOST_MAIN = 0, ZVHOST_SCHEDULER = 1, ZVHOST_AUDIO = 2 };
enum { ZVHOST_POST = 0, ZVHOST_WARN = 1, ZVHOST_ERROR = 2 };

typedef struct zvhost_config {
    double sample_rate;     /* default 44100 when 0 */
    long vector_size;       /* default 64 when 0 */
    int realtime;           /* 0 virtual clock, 1 real time */
    const char* search_path;/* extra folders for file search, ':'-separated, or null */
} zvhost_config;

/* [main] Starts the host: the calling thread becomes the host main thread,
 * the scheduler and audio threads start, the host's own classes are filed,
 * host time is 0. A null config takes the defaults. ERR_GENERIC when the
 * host already runs. */
errcode zvhost_start(const zvhost_config* cfg);
/* [main] Stops audio, frees every object still alive (session objects first,
 * then the host's own: transports send "free" to attached objects), stops the
 * threads. Classes stay registered and plug-ins stay loaded for the rest of
 * the process, so a later zvhost_start finds them again; symbols stay too. */
void zvhost_stop(void);
long zvhost_is_running(void);

/* [main] Advances host time to `ms` (never backwards), serving timed work,
 * main-thread work (qelems, defer) and audio blocks on the way. */
void zvhost_run_until(double ms);
/* [main] Runs the main-thread work that is waiting, without advancing time. */
void zvhost_idle(void);
/* [any] The current host time. */
double zvhost_now(void);

/* [main] Audio on: every signal object gets "dsp64" (then "dspstate" 1 when it
 * has that method) and its perform routine runs once per block. sr/vs of 0
 * keep the configured values. */
errcode zvhost_dsp_start(double sr, long vs);
/* [main] Audio off: objects with "dspstate" get 0. */
void zvhost_dsp_stop(void);

/* [main] Context the session patcher reports: "isinlive" answers in_device,
 * "getplugdevice" gives a plug device whose class is "qod_device" when qod is
 * non-zero, else "plug_device" (and no device at all outside a device). */
void zvhost_set_device_context(long in_device, long qod);
/* [any] The session patcher object ("#P" is bound to it while objects are
 * made). */
object* zvhost_patcher(void);

/* [main] Makes an object of a "box" class with atom arguments, the way a
 * patch does ("#P" is bound to the session patcher meanwhile; afterwards the
 * class's "parameter_attr_override" runs, and a signal object joins running
 * audio); null (and an error line on the console) when the class is
 * unknown or its new routine fails. */
object* zvhost_new_object(const char* classname, long ac, atom* av);
/* [main] Number of inlets and outlets of an object. */
long zvhost_inlet_count(object* x);
long zvhost_outlet_count(object* x);
/* [main] Number of x's signal outlets. */
long zvhost_signal_outlet_count(object* x);
/* [any] x's number: unique for the life of the process, rising in creation
 * order, so it tells apart an object made where a freed one was. Read
 * without a lock: only for an object that stays alive meanwhile (a signal
 * listener asking about the object it hears). */
uint64_t zvhost_object_number(object* x);

/* [any] Delivers a message to inlet `inlet` of x on the calling thread, the
 * way a patch cord does: "int"/"float"/"bang"/"list"/other selectors to the
 * methods of those names (falling back to "anything"). ERR_GENERIC (and an
 * error line) for a missing inlet or a selector the object does not take. */
errcode zvhost_send(object* x, long inlet, symbol* sel, long ac, atom* av);
/* [main] The same at host time `ms` on the given thread (ZVHOST_MAIN,
 * ZVHOST_SCHEDULER or ZVHOST_AUDIO); the atoms are copied. The result
 * reports only bad arguments; delivery errors appear on the console. */
errcode zvhost_send_at(double ms, int thread, object* x, long inlet, symbol* sel,
                       long ac, atom* av);
/* [main] Calls fn(ctx) at host time `ms` on the given thread, in order with
 * the zvhost_send_at messages of that time; dropped when x is freed first.
 * For callers that deliver their own messages around what they watch. */
errcode zvhost_call_at(double ms, int thread, object* x, void (*fn)(void* ctx), void* ctx);

/* Listeners, called on the thread that sends/prints (in virtual mode only
 * one host thread runs at a time). `time` is gettime_forobject of that
 * moment. `outlet` counts from 0 = leftmost. */
typedef void (*zvhost_outlet_fn)(void* ctx, double time, object* x, long outlet,
                                 symbol* sel, long ac, const atom* av);
typedef void (*zvhost_console_fn)(void* ctx, double time, int level, object* x,
                                  const char* text);
/* Called after every audio block with the signal outlets of each signal
 * object, in the order objects were made; in a block without signal objects
 * once with a null object and no outlets, so that every block is heard. */
typedef void (*zvhost_signal_fn)(void* ctx, double time, object* x, long numouts,
                                 double** outs, long frames);
/* Called when an object made by zvhost_new_object tells the host that its
 * state changed (object_notify with "modified"); the session patcher is
 * attached to every such object for this. */
typedef void (*zvhost_modified_fn)(void* ctx, double time, object* x);
/* [main] Called when an object made by zvhost_new_object is freed, after it
 * left the audio chain and its free routine ran (its block counts are final:
 * the routine may report the blocks it dropped last), while it is still
 * known to zvhost_object_block_stats. */
typedef void (*zvhost_free_fn)(void* ctx, object* x);
void zvhost_set_free_listener(zvhost_free_fn fn, void* ctx);
void zvhost_set_outlet_listener(zvhost_outlet_fn fn, void* ctx);
void zvhost_set_modified_listener(zvhost_modified_fn fn, void* ctx);
void zvhost_set_console_listener(zvhost_console_fn fn, void* ctx);
void zvhost_set_signal_listener(zvhost_signal_fn fn, void* ctx);

/* [any] What the audio blocks of an object were like since it was made:
 * blocks it ran in; late ones (real time only: done more than one block
 * period after the block was due, i.e. after its end in host time) and by
 * how much the latest was; silent ones: blocks that were not run or whose
 * output was dropped, as the host saw them (a perform routine that threw:
 * its output is dropped) plus those the object reported itself. An object
 * reports them from the main thread with object_notify(x, "blocksdropped",
 * data), data pointing to one atom holding the count (A_LONG) since its last
 * report, to its listeners; the session patcher adds them here. What the
 * signal itself does (a pause of any length) counts for nothing. */
typedef struct zvhost_block_stats {
    long blocks;
    long late;
    long silent;
    double worst_late_ms;
} zvhost_block_stats;
errcode zvhost_object_block_stats(object* x, zvhost_block_stats* out);

/* [any] The most bytes one download of a "remote_resource" may take; a larger
 * one fails with an error line. Default 1 GiB (1073741824); kept across
 * zvhost_stop/zvhost_start. */
void zvhost_set_download_limit(long long bytes);

/* [any] The console record: every line printed since start (or clear). */
long zvhost_console_count(void);
/* Line i: level, object (may be null) and text (valid until clear/stop). */
errcode zvhost_console_line(long i, int* level, object** x, const char** text);
void zvhost_console_clear(void);

/* [main] Loads a plug-in file the way the host does: opens the library,
 * calls its ext_main once. On failure returns ERR_GENERIC and writes a
 * reason into err (errsize bytes). The plug-in's folder joins the search
 * path. Libraries stay open until zvhost_stop. */
errcode zvhost_load_plugin(const char* path, char* err, long errsize);

/* Inspection of what classes registered. */
/* Argument type of a method, or -1 when the class has none of that name. */
long zvhost_class_method_type(hclass* c, const char* name);
/* Flags of a class attribute, or -1 when it has none of that name. */
long zvhost_class_attr_flags(hclass* c, const char* attrname);
/* The attribute's type symbol, or null. */
symbol* zvhost_class_attr_type(hclass* c, const char* attrname);
/* Names of the class attributes in the order they were added;
 * *names is sysmem memory (free with sysmem_freeptr). */
errcode zvhost_class_attr_names(hclass* c, long* count, symbol*** names);
/* The values of an attribute-attribute (attrname2 of attrname) as recorded;
 * *av points into host memory. ERR_GENERIC when absent. */
errcode zvhost_class_attr_attr(hclass* c, const char* attrname, const char* attrname2,
                               long* ac, atom** av);
errcode zvhost_object_attr_attr(void* x, const char* attrname, const char* attrname2,
                                long* ac, atom** av);
/* The namespace a class was filed in, or null. */
symbol* zvhost_class_namespace(hclass* c);
long zvhost_class_is_signal(hclass* c);
/* The values recorded by class_parameter_setinfo for kind. */
errcode zvhost_class_parameter_info(hclass* c, long kind, long* ac, atom** av);
/* Lines inserted into a binbuf (the "_preset" buffer is the thing of
 * gensym("_preset") while the host runs). */
long zvhost_binbuf_count(void* bb);
errcode zvhost_binbuf_line(void* bb, long i, long* ac, atom** av);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_HOST_H */
