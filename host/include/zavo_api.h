/* zavo_api.h - the Zavo host's plug-in API (library ZavoAPI).
 *
 * Plain C declarations with C linkage. A C++ client may include this header
 * after <cstdint> and <cstddef> inside `namespace lx9 { namespace zavo { ... } }`;
 * the functions keep their C names, the types become lx9::zavo::atom etc.
 *
 * Thread tags: [main] host main thread only, [any] any host thread.
 * Times are milliseconds of host (scheduler) time, as doubles.
 * Unless said otherwise a function that returns `errcode` returns ERR_NONE (0)
 * on success and a negative code on failure.
 */
#ifndef ZAVO_API_H
#define ZAVO_API_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ basics */

/* A plug-in built with hidden visibility marks its entry point with this:
 *   ZAVO_EXPORT void ext_main(void* r);  (with C linkage) */
#ifndef ZAVO_EXPORT
#define ZAVO_EXPORT __attribute__((visibility("default")))
#endif

typedef int64_t atom_long;   /* the host's long: 64 bits on this platform */
typedef double atom_float;
typedef int64_t errcode;

enum {
    ERR_NONE = 0,
    ERR_GENERIC = -1,
    ERR_INVALID_PTR = -2,
    ERR_DUPLICATE = -3,
    ERR_OUT_OF_MEM = -4
};

struct object;
struct symbol;

/* Generic method pointer. The real argument list depends on how the method
 * was registered (see class_addmethod); the host casts before calling. */
typedef void* (*zmethod)(void* x, ...);

/* Host object header: the first member of every host object record. Its
 * content belongs to the host; a class's record starts with it. */
typedef struct object {
    struct hclass* cls;  /* class of the object */
    void* host;          /* host bookkeeping (attachments, stored values) */
} object;

/* Interned name. Two symbols are equal exactly when their pointers are. */
typedef struct symbol {
    const char* name;       /* the interned text, never null */
    struct object* thing;   /* object bound to this name, or null */
} symbol;

/* Atom type codes; also method argument types (class_addmethod). */
enum {
    A_NONE = 0,       /* nothing / no arguments                          */
    A_LONG = 1,       /* one long                                        */
    A_FLOAT = 2,      /* one 64-bit float                                */
    A_SYM = 3,        /* one symbol                                      */
    A_OBJ = 4,        /* one object pointer (may be null)                */
    A_ANY = 8,        /* method: (x, selector, argc, argv)               */
    A_NATIVE = 9,     /* method: native arguments, called by code only   */
    A_SEMI = 10,      /* semicolon atom                                  */
    A_COMMA = 11,     /* comma atom                                      */
    A_ANY_RET = 14,   /* method: (x, selector, argc, argv, atom* result) */
    A_TEXTS = 69      /* method: (x, const char* name, texts..., NULL)   */
};

typedef union atom_word {
    atom_long w_long;
    atom_float w_float;
    struct symbol* w_sym;
    struct object* w_obj;
} atom_word;

/* Host atom: a 16-bit type code followed by one 64-bit value word. */
typedef struct atom {
    int16_t a_type;
    atom_word a_w;
} atom;

/* Opaque host types. */
typedef struct hclass hclass;           /* a host class */
typedef struct qelem qelem;             /* main-thread work item */
typedef struct object clockobj;         /* a clock is a host object (object_free) */
typedef struct object dictionary;       /* class "dictionary" */
typedef struct object itmobj;           /* transport (time) object */
typedef struct object binbuf;           /* class "binbuf" */
typedef void* systhread_mutex;

/* ------------------------------------------------------------------ memory */

/* [any] Host memory. sysmem_newptr never returns uninitialised garbage: the
 * block is zeroed. sysmem_freeptr(NULL) does nothing. */
void* sysmem_newptr(long size);
void* sysmem_newptrclear(long size);
void* sysmem_resizeptr(void* p, long size);
void sysmem_freeptr(void* p);

/* [any] Copies at most size-1 bytes and always terminates dst (size > 0). */
char* strncpy_zero(char* dst, const char* src, long size);

/* ----------------------------------------------------------------- symbols */

/* [any] The one symbol of a text; never null (null text gives ""). */
symbol* gensym(const char* text);
/* [any] The symbol of the translated text (this host does not translate). */
symbol* gensym_tr(const char* text);

/* ------------------------------------------------------------------- atoms */

/* [any] Setters return ERR_NONE, or ERR_INVALID_PTR for a null atom. */
errcode atom_setlong(atom* a, atom_long v);
errcode atom_setfloat(atom* a, double v);
errcode atom_setsym(atom* a, symbol* s);
errcode atom_setobj(atom* a, void* o);
/* Readers convert: long <-> float; a symbol or object reads as 0.
 * atom_getsym of a non-symbol gives gensym(""); atom_getobj of a
 * non-object gives null. A null atom reads as zero/empty. */
atom_long atom_getlong(const atom* a);
atom_float atom_getfloat(const atom* a);
symbol* atom_getsym(const atom* a);
void* atom_getobj(const atom* a);
long atom_gettype(const atom* a);

/* [any] Text of ac atoms separated by spaces. When *text is null or *textsize
 * is 0, a new buffer is made with sysmem_newptr (free with sysmem_freeptr);
 * otherwise at most *textsize bytes are written. *textsize gets the size of
 * the buffer. Floats print with "%g"-like shortest form; flags bit 2 (value 2)
 * prints floats with at least one digit after the point. */
errcode atom_gettext(long ac, const atom* av, long* textsize, char** text, long flags);

/* [any] Makes sure *av holds at least minsize atoms: when *ac < minsize a new
 * zeroed array is made (sysmem_newptr) and *alloc set to 1, else *alloc = 0.
 * *ac gets the array's size. */
errcode atom_alloc_array(long minsize, long* ac, atom** av, char* alloc);

/* [any] True when the atom is an object atom holding a dictionary. */
long atomisdictionary(const atom* a);

/* ----------------------------------------------------------------- classes */

/* [main] Makes a class. `mnew` is the new routine, `mfree` the free routine
 * (either may be null), `size` the size of the instance record (at least
 * sizeof(object)), `mmenu` is unused. `type` is the new routine's argument
 * type: A_ANY (called as mnew(symbol* name, long argc, atom* argv)),
 * A_NATIVE (called with the pointer arguments of object_new_imp),
 * A_NONE (called as mnew()). Further variadic arguments (an end-of-list 0)
 * are accepted and ignored. The free routine is called as mfree(x). */
hclass* class_new(const char* name, zmethod mnew, zmethod mfree, long size,
                  zmethod mmenu, int type, ...);

/* [main] Adds a method under `name`. `type` says how the host calls it:
 *   A_NONE     m(x)
 *   A_LONG     m(x, atom_long)
 *   A_FLOAT    m(x, double)
 *   A_SYM      m(x, symbol*)
 *   A_OBJ      m(x, void*)
 *   A_ANY      m(x, symbol* selector, long argc, atom* argv)
 *   A_ANY_RET  m(x, symbol* selector, long argc, atom* argv, atom* result)
 *   A_NATIVE   called only by code, with native arguments: through
 *              object_method_imp with up to 8 pointer-sized arguments, or
 *              by the host itself for its own messages ("dsp64", "notify",
 *              "assist", "getvalueof", "setvalueof", ...; see the message
 *              signatures below).
 *   A_TEXTS    m(x, const char* name, const char*..., NULL)
 * Only the first type is read; an end-of-list 0 after it is ignored.
 * Adding a name again replaces the method. */
errcode class_addmethod(hclass* c, zmethod m, const char* name, int type, ...);

/* [main] Files the class in a namespace ("box" for patchable classes,
 * "nobox" for internal ones). ERR_DUPLICATE when the name is taken there. */
errcode class_register(symbol* name_space, hclass* c);
/* [any] A class filed in the namespace, or null. */
hclass* class_findbyname(symbol* name_space, symbol* classname);
/* [any] The class's name symbol. */
symbol* class_nameget(hclass* c);

/* Host message signatures the host calls directly (registered A_NATIVE):
 *   "dsp64":      void (object* x, object* chain, short* counts, double sr,
 *                       long maxvs, long flags)
 *   "notify":     errcode (object* x, symbol* sendername, symbol* msg,
 *                          void* sender, void* data)
 *   "assist":     void (object* x, void* box, long io, long index, char* text)
 *                 io 1 inlet, 2 outlet; text holds 256 bytes
 *   "getvalueof": errcode (object* x, long* ac, atom** av)
 *   "setvalueof": errcode (object* x, long ac, atom* av)
 *   "dspstate":   registered with A_LONG by signal classes that want it.
 */

/* ----------------------------------------------------------------- objects */

/* [main] Allocates a zeroed instance of the class (no new routine runs). */
void* object_alloc(hclass* c);
/* [main] Makes an object of a filed class with native pointer arguments
 * (up to 8; unused ones null). A class whose new routine takes A_ANY gets
 * the leading non-null arguments as symbol atoms. Null when the class is
 * unknown or its new routine fails. */
void* object_new_imp(symbol* name_space, symbol* classname, void* p1, void* p2,
                     void* p3, void* p4, void* p5, void* p6, void* p7, void* p8);
/* [main] Makes an object of a filed class with atom arguments (A_ANY new
 * routines get them as they are). */
void* object_new_typed(symbol* name_space, symbol* classname, long ac, atom* av);
/* [main] Runs the class's free routine, sends attached objects "free"
 * (when the object was attached to), and releases the memory.
 * Null does nothing. */
errcode object_free(void* x);

/* [any] Class name of the object; gensym("") for null. */
symbol* object_classname(void* x);
/* [any] True when the object's class is named `name`. */
long object_classname_compare(void* x, symbol* name);
/* [any] The method of that name in the object's class, or null. */
zmethod object_getmethod(void* x, symbol* s);

/* [any] Sends a message with atoms, typed by the registered method
 * (see class_addmethod). `rv` (may be null) receives the result of an
 * A_ANY_RET method. ERR_GENERIC when the object has no such method or the
 * method is A_NATIVE. */
errcode object_method_typed(void* x, symbol* s, long ac, atom* av, atom* rv);
/* [any] Calls a method with native pointer-sized arguments and returns its
 * result as a pointer (integers are returned as intptr_t). Null when there
 * is no such method. Methods reached this way must take pointer-sized
 * integers or pointers only. */
void* object_method_imp(void* x, symbol* s, void* p1, void* p2, void* p3,
                        void* p4, void* p5, void* p6, void* p7, void* p8);
/* [any] The routine and the object to call for a directly-called method
 * (the DSP chain's "dsp_add64"). For ordinary objects the object is x. */
zmethod object_method_direct_getmethod(void* x, symbol* s);
void* object_method_direct_getobject(void* x, symbol* s);

/* [any] Stores a value in the object's own table under a key (flags unused
 * here beyond being recorded). "#S" stores the scheduler an object belongs to. */
errcode object_obex_storeflags(void* x, symbol* key, void* value, long flags);
errcode object_obex_lookup(void* x, symbol* key, void** value);
/* [any] The scheduler object an object's clocks run on (the host's one
 * scheduler), never null while the host runs. */
void* scheduler_fromobject(void* x);

/* ----------------------------------------------------- notifications */

/* [main] Attaches x to `target` so that x's "notify" method receives the
 * target's notifications. Returns the target, or null when it is null. */
void* object_attach_byptr_register(void* x, void* target, symbol* name_space);
errcode object_detach_byptr(void* x, void* target);
/* [any] Calls "notify" (sendername, msg, x, data) of every object attached
 * to x, in attach order, on the calling thread. The sender name is the
 * name x was registered under (buffers: their name), else gensym(""). */
errcode object_notify(void* x, symbol* msg, void* data);

/* ------------------------------------------------------------- attributes */

/* Attribute flags. */
enum {
    ATTR_GET_OPAQUE_USER = 0x100,  /* not gettable from a patch */
    ATTR_SET_OPAQUE_USER = 0x200,  /* not settable from a patch */
    ATTR_SET_OPAQUE = 0x002        /* readonly */
};

/* Accessor signatures:
 *   getter: errcode (object* x, object* attr, long* ac, atom** av)
 *     Called with *ac / *av as the caller has them; the getter may reuse the
 *     array when its size fits or replace it with sysmem_newptr.
 *   setter: errcode (object* x, object* attr, long ac, atom* av)
 * A null getter/setter means the host reads/writes the instance record at
 * `offset` as one value of the attribute's type ("long", "float64", "symbol",
 * "atom"). Attribute objects answer "getname" and "gettype" (symbol*) through
 * object_method_imp. */
void* attr_offset_new(const char* name, symbol* type, long flags, zmethod mget,
                      zmethod mset, long offset);
void* attr_offset_array_new(const char* name, symbol* type, long maxcount, long flags,
                            zmethod mget, zmethod mset, long countoffset, long offset);
/* [main] Adds an attribute object to a class (the class owns it). */
errcode class_addattr(hclass* c, void* attr);
/* [any] The class's attribute object of that name, or null. */
void* class_attr_get(hclass* c, symbol* name);
/* [main] A time-valued attribute (recorded; stored as a float64 attribute). */
errcode class_time_addattr(hclass* c, const char* name, const char* label, long flags);

/* [main] Attribute-attributes of a class attribute (recorded for inspection).
 * `parse` is a text of space-separated values; `fmt` a format of one letter
 * per value ('s' symbol, 'l'/'d'/'i' long, 'f' float) followed by them. */
errcode class_attr_addattr_parse(hclass* c, const char* attrname, const char* attrname2,
                                 symbol* type, long flags, const char* parse);
errcode class_attr_addattr_format(hclass* c, const char* attrname, const char* attrname2,
                                  symbol* type, long flags, const char* fmt, ...);
errcode class_attr_addattr_atoms(hclass* c, const char* attrname, const char* attrname2,
                                 symbol* type, long flags, long ac, atom* av);
errcode class_attr_setstyle(hclass* c, const char* attrname);
/* [main] The same for one object: its own attribute-attributes override the
 * class's. Also used on the host's own parameter attributes. */
errcode object_attr_addattr_parse(void* x, const char* attrname, const char* attrname2,
                                  symbol* type, long flags, const char* parse);

/* [any] Set/get through the attribute's setter/getter. getvalueof makes the
 * array (sysmem) when *ac is 0 or *av null; free it with sysmem_freeptr.
 * ERR_GENERIC for an unknown attribute. */
errcode object_attr_setvalueof(void* x, symbol* name, long ac, atom* av);
errcode object_attr_getvalueof(void* x, symbol* name, long* ac, atom** av);
atom_long object_attr_getlong(void* x, symbol* name);
double object_attr_getfloat(void* x, symbol* name);
symbol* object_attr_getsym(void* x, symbol* name);
errcode object_attr_setlong(void* x, symbol* name, atom_long v);
errcode object_attr_setfloat(void* x, symbol* name, double v);
errcode object_attr_setsym(void* x, symbol* name, symbol* v);
/* [any] Tells attached objects "attr_modified" with the attribute object. */
errcode object_attr_touch(void* x, symbol* name);

/* [main] Leading arguments before the first "@name" symbol. */
long attr_args_offset(short ac, atom* av);
/* [main] Applies every "@name values..." group with object_attr_setvalueof;
 * an unknown name is reported on the console as an error of the object. */
void attr_args_process(void* x, short ac, atom* av);

/* ------------------------------------------------- parameters and colours */

typedef struct rgba_color {
    double red;
    double green;
    double blue;
    double alpha;
} rgba_color;

/* [main] Parameter information of a class: `kind` and its values recorded.
 * Objects of a class with parameter information have the host's parameter
 * attributes: any "parameter_..." name not otherwise an attribute of the
 * class is kept per object by the host (object_attr_* reach it; reading one
 * never set fails). After making such an object the host calls the class's
 * native method "parameter_attr_override" (if any) as m(x, x). */
errcode class_parameter_setinfo(hclass* c, long kind, long ac, atom* av);
/* [main] Parameter flags of an object, recorded. */
errcode object_parameter_init_flags(void* x, long flags, long mask);
/* [any] The value of a host colour name (the host's 53 colour names exist). */
errcode object_parameter_color_get(void* x, symbol* colorname, rgba_color* out);
errcode class_parameter_register_default_color(hclass* c, symbol* attrname, symbol* colorname);

/* ------------------------------------------------------------------ ports */

/* [main] A new outlet. `type` null or "" for a message outlet, "signal" for
 * a signal outlet. Each new outlet goes in front of the object's others:
 * outlets are numbered from 0 = leftmost, and the one made last is
 * leftmost, so a class makes its outlets from the last to the first. */
void* outlet_new(void* x, const char* type);
/* [any] Send out of an outlet. ac is the host's 16-bit count. A null
 * outlet sends nothing. */
void* outlet_list(void* o, symbol* s, short ac, atom* av);
void* outlet_anything(void* o, symbol* s, short ac, atom* av);

/* [main] A further message inlet with number `id` (counting the leftmost as
 * 0). `stuffloc` may be null. */
void* proxy_new(void* x, long id, long* stuffloc);
/* [any] The inlet the message being handled on this thread arrived on. */
long proxy_getinlet(void* x);

/* ----------------------------------------------------------------- console */

/* [any] One console line attached to an object (or none). Printf format. */
void object_post(void* x, const char* fmt, ...);
void object_warn(void* x, const char* fmt, ...);
void object_error(void* x, const char* fmt, ...);

/* ----------------------------------------------------- time and threads */

/* [any] A clock calls fn(owner) on the scheduler thread. clock_fdelay
 * (re)arms it `ms` after now (the logical time of the work being served on
 * the scheduler and audio threads, the host time elsewhere); clock_unset
 * disarms it. On the audio thread both take no lock and allocate nothing.
 * Free with object_free (on the main thread). */
clockobj* clock_new(void* owner, zmethod fn);
void clock_fdelay(clockobj* c, double ms);
void clock_unset(clockobj* c);

/* [any] A qelem calls fn(owner) once on the main thread after it was set;
 * setting it again before it ran does nothing more. qelem_set on the audio
 * thread takes no lock and allocates nothing. */
qelem* qelem_new(void* owner, zmethod fn);
void qelem_set(qelem* q);
void qelem_unset(qelem* q);
void qelem_free(qelem* q);

/* [any] Runs fn(owner, s, ac, av) on the main thread: at once when called
 * there, otherwise later (the atoms are copied). */
void* defer(void* owner, zmethod fn, symbol* s, short ac, atom* av);
/* [any] Always later on the main thread, also when called there. */
void* defer_low(void* owner, zmethod fn, symbol* s, short ac, atom* av);
/* [any] Calls fn(owner, s, ac, av) on the scheduler thread at host time `ms`
 * (absolute; a past time means as soon as possible). Atoms are copied. */
void schedulef(void* owner, zmethod fn, double ms, symbol* s, short ac, atom* av);

/* [any] Host time in ms: on the scheduler thread the logical time of the
 * clock or scheduled call being served, on the audio thread the start time
 * of the block being processed, elsewhere the current host time. */
double gettime_forobject(void* x);
double gettime(void);
/* Milliseconds of a time object (attribute kind "time"); 0 for null. */
double time_getms(void* t);

/* [any] Which host thread calls. */
long systhread_ismainthread(void);
long systhread_istimerthread(void);
long systhread_isaudiothread(void);
/* [any] Sleeps `ms` milliseconds. In the virtual clock mode a sleep on the
 * main thread lets host time advance by `ms` meanwhile. */
void systhread_sleep(long ms);

errcode systhread_mutex_new(systhread_mutex* m, long flags);
errcode systhread_mutex_free(systhread_mutex m);
errcode systhread_mutex_lock(systhread_mutex m);
errcode systhread_mutex_unlock(systhread_mutex m);

/* -------------------------------------------------------------- transport */

/* [any] The transport named by s (null or "" for the host's global one),
 * made when missing. Its attributes: "tempo" (float64, bpm). */
itmobj* itm_getfromarg(void* x, symbol* s);
void itm_reference(itmobj* t);
void itm_dereference(itmobj* t);
double itm_gettempo(itmobj* t);
/* 1 while running, 0 while stopped. */
long itm_getstate(itmobj* t);
/* Position in ticks, 480 per beat. */
double itm_getticks(itmobj* t);
void itm_gettimesignature(itmobj* t, long* num, long* denom);
void itm_seek(itmobj* t, double oldticks, double newticks, long chase);
void itm_pause(itmobj* t);
void itm_resume(itmobj* t);
void itm_settimesignature(itmobj* t, long num, long denom, long flags);

/* ----------------------------------------------------------- dictionaries */

/* [any] A dictionary is an object of class "dictionary"; free with
 * object_free. Keys keep their insertion order; appending under an existing
 * key replaces its value. Finding, appending and deleting a key take the
 * same time (on average) however many keys the dictionary holds. Values are copied in, except that appended
 * dictionaries (appenddictionary, and dictionaries held by object atoms
 * given to appendatoms/appendatom) are then owned by the dictionary. */
dictionary* dictionary_new(void);
errcode dictionary_appendlong(dictionary* d, symbol* key, atom_long v);
errcode dictionary_appendfloat(dictionary* d, symbol* key, double v);
errcode dictionary_appendsym(dictionary* d, symbol* key, symbol* v);
errcode dictionary_appendstring(dictionary* d, symbol* key, const char* v);
errcode dictionary_appendatom(dictionary* d, symbol* key, atom* a);
errcode dictionary_appendatoms(dictionary* d, symbol* key, long ac, atom* av);
errcode dictionary_appenddictionary(dictionary* d, symbol* key, void* sub);

long dictionary_getentrycount(dictionary* d);
long dictionary_hasentry(dictionary* d, symbol* key);
/* *keys is made with sysmem_newptr; free with dictionary_freekeys. */
errcode dictionary_getkeys(dictionary* d, long* numkeys, symbol*** keys);
void dictionary_freekeys(dictionary* d, long numkeys, symbol** keys);
long dictionary_entryisdictionary(dictionary* d, symbol* key);
long dictionary_entryisatomarray(dictionary* d, symbol* key);
long dictionary_entryisstring(dictionary* d, symbol* key);
/* The dictionary stays owned by d. */
errcode dictionary_getdictionary(dictionary* d, symbol* key, void** sub);
/* *av points into d (valid until d changes); an atom array or a single value. */
errcode dictionary_getatoms(dictionary* d, symbol* key, long* ac, atom** av);
/* A single value; a string reads as a symbol atom; an atom array fails. */
errcode dictionary_getatom(dictionary* d, symbol* key, atom* out);
errcode dictionary_getlong(dictionary* d, symbol* key, atom_long* out);
errcode dictionary_getfloat(dictionary* d, symbol* key, double* out);
errcode dictionary_getsym(dictionary* d, symbol* key, symbol** out);
errcode dictionary_getstring(dictionary* d, symbol* key, const char** out);
errcode dictionary_deleteentry(dictionary* d, symbol* key);
errcode dictionary_clear(dictionary* d);

/* [main] Registered dictionaries, found by name. dictobj_register gives the
 * dictionary a name (*name, or a new unique one when *name is null) and
 * takes one reference; dictobj_findregistered_retain adds one (null when
 * none); dictobj_release drops one and frees the dictionary at zero. */
dictionary* dictobj_register(dictionary* d, symbol** name);
errcode dictobj_unregister(dictionary* d);
dictionary* dictobj_findregistered_retain(symbol* name);
errcode dictobj_release(dictionary* d);
symbol* dictobj_namefromptr(dictionary* d);

/* --------------------------------------------------------------- presets */

/* [main] Appends one line of atoms to a binbuf (the "_preset" buffer).
 * `s` (may be null) goes first. The buffer takes the unregistered
 * dictionaries held by object atoms and frees them with itself. */
errcode binbuf_insert(void* bb, symbol* s, long ac, atom* av);

/* ------------------------------------------------------- files and paths */

/* Four-character codes, the first character in the highest byte. */
#define ZAVO_FOURCC(a, b, c, d) \
    ((uint32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

enum { ZAVO_PATH_MAX = 2048 };

/* [main] Searches the host's search path (and absolute paths) for `name`
 * (in/out, ZAVO_PATH_MAX bytes: on success the bare file name), gives the
 * folder's path id and the found type ("fold" for a folder). A non-empty
 * type list limits files to those types (by file ending). 0 on success. */
short locatefile_extended(char* name, short* outvol, uint32_t* outtype,
                          const uint32_t* typelist, short numtypes);
/* [any] Absolute text of a file in a folder (or of the folder when the name
 * is empty), into `outpath` (ZAVO_PATH_MAX bytes). */
errcode path_toabsolutesystempath(short path, const char* filename, char* outpath);
/* [any] Splits a full path into a folder id and a file name; a path naming
 * a folder gives that folder's own id and an empty name. 0 on success. */
short path_frompathname(const char* pathname, short* path, char* filename);
/* [any] The path id of the folder `name` inside folder `path`. 0 on success. */
short path_getpath(short path, const char* name, short* outpath);
/* [main] Creates a folder; 0 on success. */
short path_createfolder(short path, const char* name, short* newpath);
/* [any] Normalises a path text (separators, no trailing "/"). */
short path_nameconform(const char* src, char* dst, long style, long type);
/* [any] Modification dates (seconds since 1970); 0 on success. */
short path_getmoddate(short path, uint64_t* date);
short path_getfilemoddate(const char* filename, short path, uint64_t* date);
/* [any] Host type lists: include 1 sound and data files, 2 plug-ins ("iLaX"),
 * the codes written to types (room for 32). */
void typelist_make(uint32_t* types, long include, short* numtypes);

/* --------------------------------------------------- user interface bits */

typedef struct rect {
    double x;
    double y;
    double width;
    double height;
} rect;

/* The host's record of one pointer event of a multitouch class. */
typedef struct mouse_event_record {
    int32_t pointer_type;
    int32_t index;
    double x;
    double y;
    int32_t modifiers;
    double pressure;
    double orientation;
    double rotation;
    double tilt_x;
    double tilt_y;
} mouse_event_record;

/* This headless host has no views: null graphics, a zero rectangle. */
void* patcherview_get_jgraphics(void* view);
errcode jbox_get_rect_for_view(void* box, void* view, rect* out);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_API_H */
