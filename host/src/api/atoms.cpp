// Atoms and host memory.
#include "host_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zvh {

// Hands out zeroed host memory and builds, reads, converts and prints atoms, the tagged values
// that carry arguments between objects. The setters write tag and value together; the getters
// accept a null or differently typed atom and answer with zero, null or the empty symbol, so
// callers need no check first. Text and arrays allocated here come from sysmem_newptr and are
// released with sysmem_freeptr. A request for zero bytes still yields a one-byte block, so a null
// result means failure.
void* alloc_zero(size_t n) { return std::calloc(1, n ? n : 1); }

}  // namespace zvh

namespace {

// Tries 1 to 17 significant digits and keeps the first text that strtod reads back as v: 0.1 gives
// "0.1", and 100 gives "1e+02" at one digit. NaN equals nothing, itself included, so it needs its
// own test to end the loop.
std::string float_text(double v, bool force_point) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // Prefer the shortest form that reads back the same.
    for (int prec = 1; prec <= 17; ++prec) {
        char t[64];
        std::snprintf(t, sizeof t, "%.*g", prec, v);
        if (std::strtod(t, nullptr) == v || std::isnan(v)) {
            std::snprintf(buf, sizeof buf, "%s", t);
            break;
        }
    }
    std::string s(buf);
    // With force_point, 5 becomes "5.", which no longer looks like a long; infinity and NaN stay
    // as they are.
    if (force_point && std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".";
    return s;
}

}  // namespace

extern "C" {

void* sysmem_newptr(long size) { return size < 0 ? nullptr : zvh::alloc_zero((size_t)size); }
void* sysmem_newptrclear(long size) { return sysmem_newptr(size); }
// Bytes gained by growing are not zeroed, unlike those of a new block. When realloc fails the
// result is null and p is still allocated.
void* sysmem_resizeptr(void* p, long size) {
    if (size < 0) return nullptr;
    return std::realloc(p, size ? (size_t)size : 1);
}
void sysmem_freeptr(void* p) { std::free(p); }

// size counts the terminator: "hello" with size 4 becomes "hel".
char* strncpy_zero(char* dst, const char* src, long size) {
    if (!dst || size <= 0) return dst;
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return dst;
}

errcode atom_setlong(atom* a, atom_long v) {
    if (!a) return ERR_INVALID_PTR;
    a->a_type = A_LONG;
    a->a_w.w_long = v;
    return ERR_NONE;
}
errcode atom_setfloat(atom* a, double v) {
    if (!a) return ERR_INVALID_PTR;
    a->a_type = A_FLOAT;
    a->a_w.w_float = v;
    return ERR_NONE;
}
errcode atom_setsym(atom* a, symbol* s) {
    if (!a) return ERR_INVALID_PTR;
    a->a_type = A_SYM;
    a->a_w.w_sym = s ? s : zvh::sym("");
    return ERR_NONE;
}
errcode atom_setobj(atom* a, void* o) {
    if (!a) return ERR_INVALID_PTR;
    a->a_type = A_OBJ;
    a->a_w.w_obj = static_cast<object*>(o);
    return ERR_NONE;
}

atom_long atom_getlong(const atom* a) {
    if (!a) return 0;
    if (a->a_type == A_LONG) return a->a_w.w_long;
    if (a->a_type == A_FLOAT) {
        double v = a->a_w.w_float;
        // A float outside the long range (or NaN) has no long value.
        if (!(v > -9.2233720368547758e18 && v < 9.2233720368547758e18)) return 0;
        // The cast drops the fraction, so -2.7 gives -2.
        return (atom_long)v;
    }
    return 0;
}
atom_float atom_getfloat(const atom* a) {
    if (!a) return 0.0;
    if (a->a_type == A_FLOAT) return a->a_w.w_float;
    if (a->a_type == A_LONG) return (double)a->a_w.w_long;
    return 0.0;
}
symbol* atom_getsym(const atom* a) {
    if (a && a->a_type == A_SYM && a->a_w.w_sym) return a->a_w.w_sym;
    return zvh::sym("");
}
void* atom_getobj(const atom* a) {
    if (a && a->a_type == A_OBJ) return a->a_w.w_obj;
    return nullptr;
}
long atom_gettype(const atom* a) { return a ? a->a_type : (long)A_NONE; }

// A buffer passed in is kept and the text is cut to fit it; otherwise one is allocated, which the
// caller frees.
errcode atom_gettext(long ac, const atom* av, long* textsize, char** text, long flags) {
    if (!textsize || !text || (ac > 0 && !av)) return ERR_INVALID_PTR;
    std::string s;
    for (long i = 0; i < ac; ++i) {
        if (i) s += ' ';
        const atom& a = av[i];
        switch (a.a_type) {
        case A_LONG: s += std::to_string((long long)a.a_w.w_long); break;
        case A_FLOAT: s += float_text(a.a_w.w_float, (flags & 2) != 0); break;
        case A_SYM: s += a.a_w.w_sym ? a.a_w.w_sym->name : ""; break;
        case A_OBJ: s += "<object>"; break;
        case A_SEMI: s += ";"; break;
        case A_COMMA: s += ","; break;
        default: s += "?"; break;
        }
    }
    if (!*text || *textsize <= 0) {
        *text = static_cast<char*>(sysmem_newptr((long)s.size() + 1));
        if (!*text) return ERR_OUT_OF_MEM;
        *textsize = (long)s.size() + 1;
    }
    strncpy_zero(*text, s.c_str(), *textsize);
    return ERR_NONE;
}

// Sets *alloc to 1 only when it makes a new array, which the caller must then free. An array that
// is already large enough is kept and *ac is left alone.
errcode atom_alloc_array(long minsize, long* ac, atom** av, char* alloc) {
    if (!ac || !av) return ERR_INVALID_PTR;
    if (alloc) *alloc = 0;
    if (minsize <= 0) return ERR_NONE;
    if (*av && *ac >= minsize) return ERR_NONE;
    atom* arr = static_cast<atom*>(sysmem_newptr(minsize * (long)sizeof(atom)));
    if (!arr) return ERR_OUT_OF_MEM;
    *av = arr;
    *ac = minsize;
    if (alloc) *alloc = 1;
    return ERR_NONE;
}

long atomisdictionary(const atom* a) {
    void* o = atom_getobj(a);
    // Liveness is tested first because object_classname reads through the pointer.
    return o && zvh::is_live(o) && object_classname(o) == zvh::sym("dictionary");
}

}  // extern "C"
