// Signal objects: the part of the audio API that ties an object to the
// host's DSP chain.
#include "host_internal.h"

extern "C" {

void class_dspinit(hclass* c) {
    if (c) c->signal = true;
}

void z_dsp_setup(sigobject* x, long numsignalinlets) {
    if (!zvh::is_live(x)) return;
    zvh::rec(x)->signal_inlets = numsignalinlets < 0 ? 0 : numsignalinlets;
    x->num_inlets = numsignalinlets;
}

void z_dsp_free(sigobject* x) {
    if (!zvh::is_live(x)) return;
    zvh::dsp_remove_object(&x->ob);
}

float sys_getsr(void) { return (float)zvh::dsp_settings().sr; }
long sys_getblksize(void) { return zvh::dsp_settings().vs; }
long sys_getdspobjdspstate(object* x) { return zvh::dsp_object_running(x); }
long sys_getdspstate(void) { return zvh::dsp_running(); }

}  // extern "C"
