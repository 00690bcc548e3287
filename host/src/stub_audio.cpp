// Placeholder definitions so that clients link while the host is written.
#include "zavo_audio.h"
extern "C" {
void class_dspinit(hclass* c) {}
void z_dsp_setup(sigobject* x, long numsignalinlets) {}
void z_dsp_free(sigobject* x) {}
// The rate is 0, so a caller that divides by it, for instance to get a sample's duration, has to
// check first.
float sys_getsr(void) { return {};}
long sys_getblksize(void) { return {};}
long sys_getdspobjdspstate(object* x) { return {};}
long sys_getdspstate(void) { return {};}
buffer_ref* buffer_ref_new(object* owner, symbol* name) { return {};}
void buffer_ref_set(buffer_ref* r, symbol* name) {}
long buffer_ref_exists(buffer_ref* r) { return {};}
object* buffer_ref_getobject(buffer_ref* r) { return {};}
errcode buffer_ref_notify(buffer_ref* r, symbol* s, symbol* msg, void* sender, void* data) { return {};}
// There are no samples to read: test the pointer before indexing it. The matching unlock does
// nothing and accepts a null buffer.
float* buffer_locksamples(object* b) { return {};}
void buffer_unlocksamples(object* b) {}
long buffer_getchannelcount(object* b) { return {};}
long buffer_getframecount(object* b) { return {};}
double buffer_getsamplerate(object* b) { return {};}
errcode buffer_setdirty(object* b) { return {};}
errcode buffer_edit_begin(object* b) { return {};}
errcode buffer_edit_end(object* b, long valid) { return {};}
// `info` is not filled in, so its fields hold whatever the caller set; the zero errcode does not
// mean they were written.
errcode buffer_getinfo(object* b, buffer_info* info) { return {};}
}
