/* A small plug-in written straight against the host API, used to drive the
 * headless host through a session. Class "zvtest~":
 *   inlets 0 and 1 (signal set-up), outlet 0 messages, outlet 1 signal ramp.
 *   bang        outputs the count, then adds the step
 *   int/float   inlet 0 sets the count, inlet 1 the step
 *   list        outputs its length and sum
 *   delay MS    a clock fires MS later on the scheduler: outputs "tick"
 *   at MS       schedulef at host time MS: outputs "scheduled"
 *   later       from the scheduler, defer to the main thread: outputs "deferred"
 *   transport   prints the transport's tempo, state, ticks and time signature
 *   dict NAME   prints the number of entries of the registered dictionary
 *   skip        leaves the next audio block unrendered and reports it to the
 *               host as dropped ("blocksdropped", from a qelem, or when freed)
 *   anything    outputs "unknown" and the selector
 *   attributes  gain (float64), label (symbol), state (a new dictionary of
 *               count, step and label when read; a dictionary sets them and
 *               tells the host "modified")
 * On the first audio block it sets a qelem that prints "audio running". */
#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "zavo_api.h"
#include "zavo_audio.h"

/* A routine as the host's generic method pointer, by way of a plain function
   pointer type, which says the cast is meant. */
#define METHOD(fn) ((zmethod)(void (*)(void))(fn))

typedef struct zvtest {
    sigobject ob;
    void* msg_out;
    void* sig_out;
    atom_long count;
    atom_long step;
    double gain;
    symbol* label;
    clockobj* clock;
    qelem* audio_q;
    double ramp;
    long blocks; /* counted on the audio thread, read on main: touched atomically */
    long skip;    /* set on main, taken by the next block: touched atomically */
    long skipped; /* counted on the audio thread, read on main: touched atomically */
    long reported; /* of the skipped blocks, told to the host (main) */
    qelem* drop_q;
} zvtest;

static hclass* s_class;

static const char* thread_name(void) {
    if (systhread_ismainthread()) return "main";
    if (systhread_istimerthread()) return "scheduler";
    if (systhread_isaudiothread()) return "audio";
    return "other";
}

static void out_sym_float(zvtest* x, const char* sel, double v) {
    atom a[2];
    atom_setfloat(&a[0], v);
    atom_setsym(&a[1], gensym(thread_name()));
    outlet_anything(x->msg_out, gensym(sel), 2, a);
}

static void zvtest_tick(zvtest* x) { out_sym_float(x, "tick", gettime_forobject(x)); }

static void zvtest_audio_qfn(zvtest* x) { object_post(x, "audio running, %ld block(s) so far, on %s", __atomic_load_n(&x->blocks, __ATOMIC_RELAXED), thread_name()); }

static void zvtest_drop_qfn(zvtest* x) {
    long total = __atomic_load_n(&x->skipped, __ATOMIC_RELAXED);
    atom n;
    if (total == x->reported) return;
    atom_setlong(&n, total - x->reported);
    x->reported = total;
    object_notify(x, gensym("blocksdropped"), &n);
}

static void* zvtest_new(symbol* s, long ac, atom* av) {
    zvtest* x = (zvtest*)object_alloc(s_class);
    (void)s;
    if (!x) return NULL;
    z_dsp_setup(&x->ob, 2);
    x->sig_out = outlet_new(x, "signal");
    x->msg_out = outlet_new(x, NULL);
    x->step = 1;
    x->label = gensym("none");
    if (ac > 0 && (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT)) x->count = atom_getlong(av);
    x->clock = clock_new(x, METHOD(zvtest_tick));
    x->audio_q = qelem_new(x, METHOD(zvtest_audio_qfn));
    x->drop_q = qelem_new(x, METHOD(zvtest_drop_qfn));
    attr_args_process(x, (short)ac, av);
    return x;
}

static void zvtest_free(zvtest* x) {
    z_dsp_free(&x->ob);
    object_free(x->clock);
    qelem_free(x->audio_q);
    zvtest_drop_qfn(x); /* what the last blocks dropped */
    qelem_free(x->drop_q);
}

static void zvtest_skip(zvtest* x) { __atomic_store_n(&x->skip, 1, __ATOMIC_RELAXED); }

static void zvtest_bang(zvtest* x) {
    atom a;
    atom_setlong(&a, x->count);
    outlet_list(x->msg_out, NULL, 1, &a);
    x->count += x->step;
}

static void zvtest_int(zvtest* x, atom_long v) {
    if (proxy_getinlet(x) == 1) x->step = v;
    else x->count = v;
}

static void zvtest_float(zvtest* x, double v) { zvtest_int(x, (atom_long)(v >= 0 ? v + 0.5 : v - 0.5)); }

static void zvtest_list(zvtest* x, symbol* s, long ac, atom* av) {
    atom out[2];
    double sum = 0;
    long i;
    (void)s;
    for (i = 0; i < ac; ++i) sum += atom_getfloat(&av[i]);
    atom_setlong(&out[0], ac);
    atom_setfloat(&out[1], sum);
    outlet_anything(x->msg_out, gensym("sum"), 2, out);
}

static void zvtest_delay(zvtest* x, symbol* s, long ac, atom* av) {
    (void)s;
    clock_fdelay(x->clock, ac > 0 ? atom_getfloat(av) : 0.0);
}

static void zvtest_scheduled(zvtest* x, symbol* s, short ac, atom* av) {
    (void)s;
    out_sym_float(x, "scheduled", ac > 0 ? atom_getfloat(av) : -1.0);
}

static void zvtest_at(zvtest* x, symbol* s, long ac, atom* av) {
    atom a;
    (void)s;
    atom_setfloat(&a, ac > 0 ? atom_getfloat(av) : 0.0);
    schedulef(x, METHOD(zvtest_scheduled), atom_getfloat(&a), NULL, 1, &a);
}

static void zvtest_deferred(zvtest* x, symbol* s, short ac, atom* av) {
    (void)s;
    (void)ac;
    (void)av;
    out_sym_float(x, "deferred", gettime_forobject(x));
}

static void zvtest_later(zvtest* x, symbol* s, long ac, atom* av) {
    (void)s;
    (void)ac;
    (void)av;
    defer(x, METHOD(zvtest_deferred), NULL, 0, NULL);
}

static void zvtest_transport(zvtest* x) {
    itmobj* t = itm_getfromarg(x, NULL);
    long num = -1, den = -1;
    itm_gettimesignature(t, &num, &den);
    object_post(x, "tempo %.2f state %ld ticks %.1f timesig %ld/%ld", itm_gettempo(t), itm_getstate(t),
                itm_getticks(t), num, den);
}

static void zvtest_dict(zvtest* x, symbol* name) {
    dictionary* d = dictobj_findregistered_retain(name);
    if (!d) {
        object_error(x, "no dictionary %s", name->name);
        return;
    }
    object_post(x, "dictionary %s has %ld entries", name->name, dictionary_getentrycount(d));
    dictobj_release(d);
}

static errcode zvtest_state_get(zvtest* x, void* attr, long* ac, atom** av) {
    dictionary* d = dictionary_new();
    dictionary* sub = dictionary_new();
    atom both[2];
    (void)attr;
    dictionary_appendlong(d, gensym("count"), x->count);
    dictionary_appendlong(sub, gensym("step"), x->step);
    dictionary_appendsym(sub, gensym("label"), x->label);
    atom_setlong(&both[0], x->count);
    atom_setfloat(&both[1], x->gain);
    dictionary_appendatoms(sub, gensym("both"), 2, both);
    dictionary_appenddictionary(d, gensym("more"), sub);
    if (!*av || *ac < 1) {
        if (*av && *ac) sysmem_freeptr(*av);
        *av = (atom*)sysmem_newptr(sizeof(atom));
    }
    *ac = 1;
    atom_setobj(*av, d);
    return ERR_NONE;
}

static errcode zvtest_state_set(zvtest* x, void* attr, long ac, atom* av) {
    dictionary* d;
    atom_long v = 0;
    (void)attr;
    if (ac < 1 || !atomisdictionary(av)) {
        object_error(x, "state needs a dictionary");
        return ERR_GENERIC;
    }
    d = (dictionary*)atom_getobj(av);
    if (dictionary_getlong(d, gensym("count"), &v) == ERR_NONE) x->count = v;
    if (dictionary_getlong(d, gensym("step"), &v) == ERR_NONE) x->step = v;
    object_notify(x, gensym("modified"), NULL);
    return ERR_NONE;
}

static void zvtest_anything(zvtest* x, symbol* s, long ac, atom* av) {
    atom a;
    (void)ac;
    (void)av;
    atom_setsym(&a, s);
    outlet_anything(x->msg_out, gensym("unknown"), 1, &a);
}

static void zvtest_perform(zvtest* x, object* dsp, double** ins, long nins, double** outs, long nouts, long frames,
                           long flags, void* user) {
    long i;
    (void)dsp;
    (void)ins;
    (void)nins;
    (void)flags;
    (void)user;
    if (nouts < 1) return;
    if (__atomic_exchange_n(&x->skip, 0, __ATOMIC_RELAXED)) {
        __atomic_fetch_add(&x->skipped, 1, __ATOMIC_RELAXED);
        qelem_set(x->drop_q);
        return;
    }
    for (i = 0; i < frames; ++i) {
        outs[0][i] = x->ramp * x->gain;
        x->ramp += 1.0 / 64.0;
        if (x->ramp >= 1.0) x->ramp -= 1.0;
    }
    if (__atomic_fetch_add(&x->blocks, 1, __ATOMIC_RELAXED) == 0) qelem_set(x->audio_q);
}

static void zvtest_dsp64(zvtest* x, object* chain, short* counts, double sr, long maxvs, long flags) {
    zmethod add = object_method_direct_getmethod(chain, gensym("dsp_add64"));
    void* target = object_method_direct_getobject(chain, gensym("dsp_add64"));
    (void)flags;
    object_post(x, "dsp64 sr %.0f vs %ld counts %d %d %d %d", sr, maxvs, counts[0], counts[1], counts[2], counts[3]);
    __atomic_store_n(&x->blocks, 0, __ATOMIC_RELAXED);
    if (add) ((void (*)(void*, void*, perform64_fn, long, void*))(void (*)(void))add)(target, x, (perform64_fn)zvtest_perform, 0, NULL);
}

static void zvtest_assist(zvtest* x, void* box, long io, long index, char* text) {
    (void)x;
    (void)box;
    strncpy_zero(text, io == 2 ? (index == 0 ? "messages" : "ramp") : (index == 0 ? "count" : "step"), 256);
}

ZAVO_EXPORT void ext_main(void* r);

void ext_main(void* r) {
    hclass* c;
    (void)r;
    if (s_class) return;
    c = class_new("zvtest~", METHOD(zvtest_new), METHOD(zvtest_free), sizeof(zvtest), NULL, A_ANY, 0);
    class_addmethod(c, METHOD(zvtest_bang), "bang", A_NONE, 0);
    class_addmethod(c, METHOD(zvtest_int), "int", A_LONG, 0);
    class_addmethod(c, METHOD(zvtest_float), "float", A_FLOAT, 0);
    class_addmethod(c, METHOD(zvtest_list), "list", A_ANY, 0);
    class_addmethod(c, METHOD(zvtest_delay), "delay", A_ANY, 0);
    class_addmethod(c, METHOD(zvtest_at), "at", A_ANY, 0);
    class_addmethod(c, METHOD(zvtest_later), "later", A_ANY, 0);
    class_addmethod(c, METHOD(zvtest_transport), "transport", A_NONE, 0);
    class_addmethod(c, METHOD(zvtest_dict), "dict", A_SYM, 0);
    class_addmethod(c, METHOD(zvtest_skip), "skip", A_NONE, 0);
    class_addmethod(c, METHOD(zvtest_anything), "anything", A_ANY, 0);
    class_addmethod(c, METHOD(zvtest_dsp64), "dsp64", A_NATIVE, 0);
    class_addmethod(c, METHOD(zvtest_assist), "assist", A_NATIVE, 0);
    class_addattr(c, attr_offset_new("gain", gensym("float64"), 0, NULL, NULL, offsetof(zvtest, gain)));
    class_addattr(c, attr_offset_new("label", gensym("symbol"), 0, NULL, NULL, offsetof(zvtest, label)));
    class_addattr(c, attr_offset_new("state", gensym("atom"), 0, METHOD(zvtest_state_get),
                                     METHOD(zvtest_state_set), 0));
    class_dspinit(c);
    class_register(gensym("box"), c);
    s_class = c;
}
