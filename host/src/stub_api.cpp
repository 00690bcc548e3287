// Placeholder definitions so that clients link while the host is written.
#include "zavo_api.h"
#include "zavo_host.h"
extern "C" {
// An empty brace return value-initialises the result: null for pointers, zero for numbers and
// errcode. Here that means no storage for any size, so the caller has to test the pointer before
// writing through it.
void* sysmem_newptr(long size) { return {};}
void* sysmem_newptrclear(long size) { return {};}
// The old block `p` is neither copied nor freed, so a caller that overwrites its pointer with the
// null result loses the block.
void* sysmem_resizeptr(void* p, long size) { return {};}
void sysmem_freeptr(void* p) {}
// Nothing is written to `dst`, not even a terminator, and the result is null rather than `dst`;
// the buffer keeps what it held.
char* strncpy_zero(char* dst, const char* src, long size) { return {};}
// Each text gives the same null symbol, so two different names compare equal and reading the name
// through the result is not possible.
symbol* gensym(const char* text) { return {};}
symbol* gensym_tr(const char* text) { return {};}
// The setters leave the atom as it was and return a zero errcode; an atom that was uninitialised
// before the call still is afterwards.
errcode atom_setlong(atom* a, atom_long v) { return {};}
errcode atom_setfloat(atom* a, double v) { return {};}
errcode atom_setsym(atom* a, symbol* s) { return {};}
errcode atom_setobj(atom* a, void* o) { return {};}
// The readers do not look at the atom, so a null pointer is accepted and the result does not
// depend on the atom's type.
atom_long atom_getlong(const atom* a) { return {};}
atom_float atom_getfloat(const atom* a) { return {};}
symbol* atom_getsym(const atom* a) { return {};}
void* atom_getobj(const atom* a) { return {};}
long atom_gettype(const atom* a) { return {};}
// `textsize` and `text` are not written. A caller that reads them after the zero errcode sees its
// own starting values, so these need to be set first.
errcode atom_gettext(long ac, const atom* av, long* textsize, char** text, long flags) { return {};}
// `ac`, `av` and `alloc` all keep the caller's values; a caller that frees depending on `alloc`
// has to initialise it.
errcode atom_alloc_array(long minsize, long* ac, atom** av, char* alloc) { return {};}
long atomisdictionary(const atom* a) { return {};}
// The arguments after `type` are not read, so no va_start is needed. The null class can be handed
// on to class_addmethod, class_addattr and class_register, which ignore it.
hclass* class_new(const char* name, zmethod mnew, zmethod mfree, long size,
                  zmethod mmenu, int type, ...) { return {};}
errcode class_addmethod(hclass* c, zmethod m, const char* name, int type, ...) { return {};}
errcode class_register(symbol* name_space, hclass* c) { return {};}
hclass* class_findbyname(symbol* name_space, symbol* classname) { return {};}
symbol* class_nameget(hclass* c) { return {};}
// The instance pointer is null, so a constructor may touch its fields only after testing it.
void* object_alloc(hclass* c) { return {};}
void* object_new_imp(symbol* name_space, symbol* classname, void* p1, void* p2,
                     void* p3, void* p4, void* p5, void* p6, void* p7, void* p8) { return {};}
void* object_new_typed(symbol* name_space, symbol* classname, long ac, atom* av) { return {};}
errcode object_free(void* x) { return {};}
symbol* object_classname(void* x) { return {};}
long object_classname_compare(void* x, symbol* name) { return {};}
// The method pointer is null and must be tested before it is called.
zmethod object_getmethod(void* x, symbol* s) { return {};}
errcode object_method_typed(void* x, symbol* s, long ac, atom* av, atom* rv) { return {};}
// No method is looked up or run; a caller that casts the result to a number reads 0.
void* object_method_imp(void* x, symbol* s, void* p1, void* p2, void* p3,
                        void* p4, void* p5, void* p6, void* p7, void* p8) { return {};}
zmethod object_method_direct_getmethod(void* x, symbol* s) { return {};}
void* object_method_direct_getobject(void* x, symbol* s) { return {};}
errcode object_obex_storeflags(void* x, symbol* key, void* value, long flags) { return {};}
// `*value` is not written, so a lookup leaves the caller's pointer as it was.
errcode object_obex_lookup(void* x, symbol* key, void** value) { return {};}
void* scheduler_fromobject(void* x) { return {};}
// No link between the two objects is recorded, so object_notify has nobody to reach and
// object_detach_byptr has nothing to undo.
void* object_attach_byptr_register(void* x, void* target, symbol* name_space) { return {};}
errcode object_detach_byptr(void* x, void* target) { return {};}
errcode object_notify(void* x, symbol* msg, void* data) { return {};}
void* attr_offset_new(const char* name, symbol* type, long flags, zmethod mget,
                      zmethod mset, long offset) { return {};}
void* attr_offset_array_new(const char* name, symbol* type, long maxcount, long flags,
                            zmethod mget, zmethod mset, long countoffset, long offset) { return {};}
errcode class_addattr(hclass* c, void* attr) { return {};}
void* class_attr_get(hclass* c, symbol* name) { return {};}
errcode class_time_addattr(hclass* c, const char* name, const char* label, long flags) { return {};}
errcode class_attr_addattr_parse(hclass* c, const char* attrname, const char* attrname2,
                                 symbol* type, long flags, const char* parse) { return {};}
// Neither `fmt` nor the arguments behind it are read, so a mismatch between them has no effect
// here.
errcode class_attr_addattr_format(hclass* c, const char* attrname, const char* attrname2,
                                  symbol* type, long flags, const char* fmt, ...) { return {};}
errcode class_attr_addattr_atoms(hclass* c, const char* attrname, const char* attrname2,
                                 symbol* type, long flags, long ac, atom* av) { return {};}
errcode class_attr_setstyle(hclass* c, const char* attrname) { return {};}
errcode object_attr_addattr_parse(void* x, const char* attrname, const char* attrname2,
                                  symbol* type, long flags, const char* parse) { return {};}
errcode object_attr_setvalueof(void* x, symbol* name, long ac, atom* av) { return {};}
// The pair `ac` and `av` is unchanged: starting from 0 and null, the caller still holds an empty
// array that needs no freeing.
errcode object_attr_getvalueof(void* x, symbol* name, long* ac, atom** av) { return {};}
atom_long object_attr_getlong(void* x, symbol* name) { return {};}
double object_attr_getfloat(void* x, symbol* name) { return {};}
symbol* object_attr_getsym(void* x, symbol* name) { return {};}
errcode object_attr_setlong(void* x, symbol* name, atom_long v) { return {};}
errcode object_attr_setfloat(void* x, symbol* name, double v) { return {};}
errcode object_attr_setsym(void* x, symbol* name, symbol* v) { return {};}
errcode object_attr_touch(void* x, symbol* name) { return {};}
// The result is 0 for each list, so a caller that takes it as the number of leading plain
// arguments finds none, even for `1 2`.
long attr_args_offset(short ac, atom* av) { return {};}
// Attribute arguments are not applied, so fields keep the defaults the constructor gave them.
void attr_args_process(void* x, short ac, atom* av) {}
errcode class_parameter_setinfo(hclass* c, long kind, long ac, atom* av) { return {};}
errcode object_parameter_init_flags(void* x, long flags, long mask) { return {};}
// `out` is not filled in; its colour is whatever the caller put there.
errcode object_parameter_color_get(void* x, symbol* colorname, rgba_color* out) { return {};}
errcode class_parameter_register_default_color(hclass* c, symbol* attrname, symbol* colorname) { return {};}
void* outlet_new(void* x, const char* type) { return {};}
void* outlet_list(void* o, symbol* s, short ac, atom* av) { return {};}
void* outlet_anything(void* o, symbol* s, short ac, atom* av) { return {};}
// `stuffloc` is neither kept nor written, and proxy_getinlet answers 0 whichever inlet was meant.
void* proxy_new(void* x, long id, long* stuffloc) { return {};}
long proxy_getinlet(void* x) { return {};}
void object_post(void* x, const char* fmt, ...) {}
void object_warn(void* x, const char* fmt, ...) {}
void object_error(void* x, const char* fmt, ...) {}
// The callback is not stored, so setting a delay on the null clock runs nothing later;
// clock_fdelay and clock_unset accept that null.
clockobj* clock_new(void* owner, zmethod fn) { return {};}
void clock_fdelay(clockobj* c, double ms) {}
void clock_unset(clockobj* c) {}
qelem* qelem_new(void* owner, zmethod fn) { return {};}
void qelem_set(qelem* q) {}
void qelem_unset(qelem* q) {}
void qelem_free(qelem* q) {}
// `fn` is neither called nor queued and the arguments are not copied: the work handed over is
// dropped, as it is in defer_low and schedulef.
void* defer(void* owner, zmethod fn, symbol* s, short ac, atom* av) { return {};}
void* defer_low(void* owner, zmethod fn, symbol* s, short ac, atom* av) { return {};}
void schedulef(void* owner, zmethod fn, double ms, symbol* s, short ac, atom* av) {}
double gettime_forobject(void* x) { return {};}
// Time stands at 0, so the difference of two readings is 0 and a loop that waits for time to pass
// does not end.
double gettime(void) { return {};}
double time_getms(void* t) { return {};}
// The three thread queries all answer 0, so code that branches on them takes its "none of these"
// path on each thread.
long systhread_ismainthread(void) { return {};}
long systhread_istimerthread(void) { return {};}
long systhread_isaudiothread(void) { return {};}
void systhread_sleep(long ms) {}
// `*m` is not written. Locking returns at once and excludes nobody, so data shared between threads
// is not guarded by it.
errcode systhread_mutex_new(systhread_mutex* m, long flags) { return {};}
errcode systhread_mutex_free(systhread_mutex m) { return {};}
errcode systhread_mutex_lock(systhread_mutex m) { return {};}
errcode systhread_mutex_unlock(systhread_mutex m) { return {};}
itmobj* itm_getfromarg(void* x, symbol* s) { return {};}
void itm_reference(itmobj* t) {}
void itm_dereference(itmobj* t) {}
// The tempo is 0, so a caller that divides by it has to check first.
double itm_gettempo(itmobj* t) { return {};}
long itm_getstate(itmobj* t) { return {};}
double itm_getticks(itmobj* t) { return {};}
// `num` and `denom` are not written; initialise them before the call.
void itm_gettimesignature(itmobj* t, long* num, long* denom) {}
void itm_seek(itmobj* t, double oldticks, double newticks, long chase) {}
void itm_pause(itmobj* t) {}
void itm_resume(itmobj* t) {}
void itm_settimesignature(itmobj* t, long num, long denom, long flags) {}
// The null dictionary can be passed to all the dictionary calls below, since none of them follows
// the pointer; entries appended to it are not kept.
dictionary* dictionary_new(void) { return {};}
errcode dictionary_appendlong(dictionary* d, symbol* key, atom_long v) { return {};}
errcode dictionary_appendfloat(dictionary* d, symbol* key, double v) { return {};}
errcode dictionary_appendsym(dictionary* d, symbol* key, symbol* v) { return {};}
errcode dictionary_appendstring(dictionary* d, symbol* key, const char* v) { return {};}
errcode dictionary_appendatom(dictionary* d, symbol* key, atom* a) { return {};}
errcode dictionary_appendatoms(dictionary* d, symbol* key, long ac, atom* av) { return {};}
errcode dictionary_appenddictionary(dictionary* d, symbol* key, void* sub) { return {};}
long dictionary_getentrycount(dictionary* d) { return {};}
long dictionary_hasentry(dictionary* d, symbol* key) { return {};}
// `numkeys` and `keys` stay untouched, so a loop over the keys is bounded by whatever the caller
// set before.
errcode dictionary_getkeys(dictionary* d, long* numkeys, symbol*** keys) { return {};}
void dictionary_freekeys(dictionary* d, long numkeys, symbol** keys) {}
long dictionary_entryisdictionary(dictionary* d, symbol* key) { return {};}
long dictionary_entryisatomarray(dictionary* d, symbol* key) { return {};}
long dictionary_entryisstring(dictionary* d, symbol* key) { return {};}
errcode dictionary_getdictionary(dictionary* d, symbol* key, void** sub) { return {};}
// Like the other entry getters, this returns a zero errcode without writing its outputs; give them
// defaults before the call.
errcode dictionary_getatoms(dictionary* d, symbol* key, long* ac, atom** av) { return {};}
errcode dictionary_getatom(dictionary* d, symbol* key, atom* out) { return {};}
errcode dictionary_getlong(dictionary* d, symbol* key, atom_long* out) { return {};}
errcode dictionary_getfloat(dictionary* d, symbol* key, double* out) { return {};}
errcode dictionary_getsym(dictionary* d, symbol* key, symbol** out) { return {};}
errcode dictionary_getstring(dictionary* d, symbol* key, const char** out) { return {};}
errcode dictionary_deleteentry(dictionary* d, symbol* key) { return {};}
errcode dictionary_clear(dictionary* d) { return {};}
// The result is null rather than `d`, and `name` is not written, so keep the original pointer if
// it is still needed.
dictionary* dictobj_register(dictionary* d, symbol** name) { return {};}
errcode dictobj_unregister(dictionary* d) { return {};}
dictionary* dictobj_findregistered_retain(symbol* name) { return {};}
errcode dictobj_release(dictionary* d) { return {};}
symbol* dictobj_namefromptr(dictionary* d) { return {};}
errcode binbuf_insert(void* bb, symbol* s, long ac, atom* av) { return {};}
// Returns 0 with `name`, `outvol` and `outtype` unchanged, so a caller that goes on after 0 works
// with the values it passed in.
short locatefile_extended(char* name, short* outvol, uint32_t* outtype,
                          const uint32_t* typelist, short numtypes) { return {};}
errcode path_toabsolutesystempath(short path, const char* filename, char* outpath) { return {};}
short path_frompathname(const char* pathname, short* path, char* filename) { return {};}
short path_getpath(short path, const char* name, short* outpath) { return {};}
short path_createfolder(short path, const char* name, short* newpath) { return {};}
short path_nameconform(const char* src, char* dst, long style, long type) { return {};}
short path_getmoddate(short path, uint64_t* date) { return {};}
short path_getfilemoddate(const char* filename, short path, uint64_t* date) { return {};}
// Neither the list nor `numtypes` is written, so the count has to be initialised by the caller.
void typelist_make(uint32_t* types, long include, short* numtypes) {}
void* patcherview_get_jgraphics(void* view) { return {};}
errcode jbox_get_rect_for_view(void* box, void* view, rect* out) { return {};}
// The configuration is not read and no state is kept, so zvhost_is_running answers 0 afterwards as
// well.
errcode zvhost_start(const zvhost_config* cfg) { return {};}
void zvhost_stop(void) {}
long zvhost_is_running(void) { return {};}
// Returns at once without moving the clock: zvhost_now still gives 0 whatever `ms` was.
void zvhost_run_until(double ms) {}
void zvhost_idle(void) {}
double zvhost_now(void) { return {};}
errcode zvhost_dsp_start(double sr, long vs) { return {};}
void zvhost_dsp_stop(void) {}
void zvhost_set_device_context(long in_device, long qod) {}
object* zvhost_patcher(void) { return {};}
// The null result comes with no console line to explain it; the inlet and outlet counts of such an
// object are 0.
object* zvhost_new_object(const char* classname, long ac, atom* av) { return {};}
long zvhost_inlet_count(object* x) { return {};}
long zvhost_outlet_count(object* x) { return {};}
// The message is dropped, so no outlet output follows from it.
errcode zvhost_send(object* x, long inlet, symbol* sel, long ac, atom* av) { return {};}
errcode zvhost_send_at(double ms, int thread, object* x, long inlet, symbol* sel,
                       long ac, atom* av) { return {};}
// Neither `fn` nor `ctx` is stored, here or in the two setters below, so the listeners are not
// called and `ctx` need not outlive the call.
void zvhost_set_outlet_listener(zvhost_outlet_fn fn, void* ctx) {}
void zvhost_set_console_listener(zvhost_console_fn fn, void* ctx) {}
void zvhost_set_signal_listener(zvhost_signal_fn fn, void* ctx) {}
long zvhost_console_count(void) { return {};}
// `level`, `x` and `text` are not written; looping up to zvhost_console_count, which is 0, avoids
// reading them.
errcode zvhost_console_line(long i, int* level, object** x, const char** text) { return {};}
void zvhost_console_clear(void) {}
// `err` gets no text and no terminator, so a caller that prints it has to empty the buffer first.
errcode zvhost_load_plugin(const char* path, char* err, long errsize) { return {};}
long zvhost_class_method_type(hclass* c, const char* name) { return {};}
// The flags are 0 for each name, so an unknown attribute cannot be told from one without flags.
long zvhost_class_attr_flags(hclass* c, const char* attrname) { return {};}
symbol* zvhost_class_attr_type(hclass* c, const char* attrname) { return {};}
errcode zvhost_class_attr_names(hclass* c, long* count, symbol*** names) { return {};}
errcode zvhost_class_attr_attr(hclass* c, const char* attrname, const char* attrname2,
                               long* ac, atom** av) { return {};}
errcode zvhost_object_attr_attr(void* x, const char* attrname, const char* attrname2,
                                long* ac, atom** av) { return {};}
symbol* zvhost_class_namespace(hclass* c) { return {};}
long zvhost_class_is_signal(hclass* c) { return {};}
errcode zvhost_class_parameter_info(hclass* c, long kind, long* ac, atom** av) { return {};}
long zvhost_binbuf_count(void* bb) { return {};}
errcode zvhost_binbuf_line(void* bb, long i, long* ac, atom** av) { return {};}
}
