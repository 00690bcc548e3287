/* zavo_audio.h - the Zavo host's audio API (library ZavoAudio): signal
 * objects, the DSP chain and sample buffers ("buffer~").
 *
 * Plain C with C linkage; may be included after <cstdint> and <cstddef>
 * inside `namespace lx9 { namespace zavo { ... } }` like zavo_api.h.
 */
#ifndef ZAVO_AUDIO_H
#define ZAVO_AUDIO_H

#include <stdint.h>
#include <stddef.h>

#include "zavo_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of sigobject.misc_flags. */
enum {
    Z_NO_INPLACE = 1,     /* inputs and outputs never share memory */
    Z_PUT_LAST = 2,
    Z_PUT_FIRST = 4
};

/* Signal-object header: a host object header followed by the host's signal
 * bookkeeping. A signal class's instance record starts with it. */
typedef struct sigobject {
    object ob;
    void* dsp_state;        /* host bookkeeping, do not touch */
    int64_t num_inlets;     /* set by z_dsp_setup */
    int16_t disabled;
    int16_t misc_flags;     /* Z_NO_INPLACE, ... */
    int32_t reserved;
} sigobject;

/* The perform routine added with "dsp_add64", called on the audio thread
 * once per block with the object's signal inputs (one per signal inlet)
 * and outputs (one per signal outlet, in outlet order), `frames` samples
 * each. Inputs of unconnected inlets hold zeros. */
typedef void (*perform64_fn)(object* x, object* dsp64, double** ins, long numins,
                             double** outs, long numouts, long frames, long flags,
                             void* userparam);

/* The chain object passed to "dsp64" answers the direct method "dsp_add64"
 * (object_method_direct_getmethod / object_method_direct_getobject) as
 *   void dsp_add64(object* chain, object* x, perform64_fn fn, long flags,
 *                  void* userparam)
 */

/* [main] Makes the class a signal class (the host sends it "dsp64"). */
void class_dspinit(hclass* c);
/* [main] Declares the object's signal inlets (also its message inlets: an
 * object set up this way has exactly `numsignalinlets` inlets, at least 1). */
void z_dsp_setup(sigobject* x, long numsignalinlets);
/* [main] Removes the object from signal processing; the audio thread no
 * longer calls it once this returns. */
void z_dsp_free(sigobject* x);

/* [any] Sample rate and signal vector size of the host's audio. */
float sys_getsr(void);
long sys_getblksize(void);
/* [any] Non-zero while the object's perform routine is in the running chain. */
long sys_getdspobjdspstate(object* x);
/* [any] Non-zero while the host's audio runs. */
long sys_getdspstate(void);

/* ----------------------------------------------------------- sample buffers
 *
 * Class "buffer~" (namespace "box"): new with arguments [name, file?,
 * duration-ms?, channels?]. Registered under its name (object_notify sender
 * name). Messages: "replace" (A_ANY: file) loads a sound file through
 * "jsoundfile", "set_external_sampleptr" (A_NATIVE: float* samples,
 * frames, channels, flag; null samples go back to own memory),
 * "sizeinsamps" (A_ANY: frames [channels]). Attribute "url" (symbol):
 * setting it downloads the file through "remote_resource" and loads it.
 * Changes notify attached objects with "buffer_modified".
 */

typedef struct buffer_ref buffer_ref;

typedef struct buffer_info {
    symbol* b_name;
    float* b_samples;     /* interleaved, frames x channels */
    long b_frames;
    long b_nchans;
    long b_size;          /* frames x channels */
    float b_sr;
    long b_modtime;
    long b_rfu[57];
} buffer_info;

/* [main] A reference to the buffer of that name (which may not exist yet).
 * `owner` receives "notify" calls forwarded by buffer_ref_notify. Free with
 * object_free. */
buffer_ref* buffer_ref_new(object* owner, symbol* name);
void buffer_ref_set(buffer_ref* r, symbol* name);
long buffer_ref_exists(buffer_ref* r);
/* [any] The "buffer~" object named by the reference, or null. */
object* buffer_ref_getobject(buffer_ref* r);
/* [any] Passes a notification to the reference (it follows binding and
 * unbinding of its name); 0. */
errcode buffer_ref_notify(buffer_ref* r, symbol* s, symbol* msg, void* sender, void* data);

/* [any] Locks the samples against replacement and gives them (interleaved
 * 32-bit floats), or null for no buffer or an empty one. */
float* buffer_locksamples(object* b);
void buffer_unlocksamples(object* b);
long buffer_getchannelcount(object* b);
long buffer_getframecount(object* b);
double buffer_getsamplerate(object* b);
/* [any] Marks the contents changed: attached objects get "buffer_modified". */
errcode buffer_setdirty(object* b);
errcode buffer_edit_begin(object* b);
/* valid != 0 marks the contents changed. */
errcode buffer_edit_end(object* b, long valid);
errcode buffer_getinfo(object* b, buffer_info* info);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_AUDIO_H */
