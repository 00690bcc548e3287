// lx9::zell::symbol and lx9::zell::atom: the framework's forms of the host's
// interned names and tagged values. [any] unless said otherwise.
#pragma once

#include "zell_host.h"
#include "zell_numeric.h"

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace lx9 {
namespace zell {

class atom;

/// An interned host name; equal exactly when the host symbols are the same.
/// Trivially copyable (one pointer), so it can be held in a std::atomic.
class symbol {
public:
    /// The symbol of the empty text.
    symbol() : m_sym(zavo::gensym("")) {}
    symbol(zavo::symbol* s) : m_sym(s ? s : zavo::gensym("")) {}
    symbol(const char* text) : m_sym(zavo::gensym(text)) {}
    symbol(const std::string& text) : m_sym(zavo::gensym(text.c_str())) {}
    inline symbol(const atom& a);
    inline symbol& operator=(const atom& a);
    symbol& operator=(zavo::symbol* s) {
        m_sym = s ? s : zavo::gensym("");
        return *this;
    }

    operator zavo::symbol*() const { return m_sym; }
    const char* c_str() const { return m_sym->name; }
    operator std::string() const { return m_sym->name; }
    bool empty() const { return m_sym->name[0] == '\0'; }

    /// The dictionary bound to this name, or null when the bound thing is
    /// missing or not a dictionary.
    operator zavo::dictionary*() const {
        static zavo::symbol* const ps_dictionary = zavo::gensym("dictionary");
        zavo::object* thing = m_sym->thing;
        if (thing && zavo::object_classname_compare(thing, ps_dictionary))
            return thing;
        return nullptr;
    }

    friend bool operator==(const symbol& a, const symbol& b) { return a.m_sym == b.m_sym; }
    friend bool operator!=(const symbol& a, const symbol& b) { return a.m_sym != b.m_sym; }
    friend bool operator==(const symbol& a, const zavo::symbol* b) { return a.m_sym == b; }
    friend bool operator!=(const symbol& a, const zavo::symbol* b) { return a.m_sym != b; }

private:
    zavo::symbol* m_sym;
};

/// A time value: a host time object when there is one, else milliseconds.
struct time_value {
    void* host_time = nullptr;
    double milliseconds = 0.0;

    double ms() const { return host_time ? zavo::time_getms(host_time) : milliseconds; }
};

/// A host atom with conversions. Same layout as the host's, so arrays of
/// lx9::zell::atom are passed to the host as they are.
class atom : public zavo::atom {
public:
    /// Type codes that matter to the framework.
    enum types : int16_t {
        nothing = zavo::A_NONE,
        long_ = zavo::A_LONG,
        float_ = zavo::A_FLOAT,
        symbol_ = zavo::A_SYM,
        object_ = zavo::A_OBJ,
        semicolon = zavo::A_SEMI,
        comma = zavo::A_COMMA,
    };

    atom() {
        a_type = nothing;
        a_w.w_long = 0;
    }
    atom(const zavo::atom& a) : zavo::atom(a) {}
    atom(int v) { zavo::atom_setlong(this, v); }
    atom(long v) { zavo::atom_setlong(this, static_cast<zavo::atom_long>(v)); }
    atom(long long v) { zavo::atom_setlong(this, static_cast<zavo::atom_long>(v)); }
    atom(unsigned v) { zavo::atom_setlong(this, static_cast<zavo::atom_long>(v)); }
    // Unsigned values above the host's long range saturate.
    atom(unsigned long v) { zavo::atom_setlong(this, clamp_unsigned(v)); }
    atom(unsigned long long v) { zavo::atom_setlong(this, clamp_unsigned(v)); }
    atom(bool v) { zavo::atom_setlong(this, v ? 1 : 0); }
    atom(double v) { zavo::atom_setfloat(this, v); }
    atom(float v) { zavo::atom_setfloat(this, v); }
    atom(zavo::symbol* s) { zavo::atom_setsym(this, s ? s : zavo::gensym("")); }
    atom(const symbol& s) { zavo::atom_setsym(this, s); }
    atom(const char* text) { zavo::atom_setsym(this, zavo::gensym(text)); }
    atom(const std::string& text) { zavo::atom_setsym(this, zavo::gensym(text.c_str())); }
    atom(zavo::object* o) { zavo::atom_setobj(this, o); }
    atom(void* o) { zavo::atom_setobj(this, o); }

    int16_t type() const { return a_type; }

    /// The value as the host's long. A float is converted with defined
    /// results: truncation toward zero, NaN gives 0, out-of-range values and
    /// infinities give the nearest limit.
    zavo::atom_long get_long() const {
        if (a_type == float_)
            return saturate_cast<zavo::atom_long>(a_w.w_float);
        return zavo::atom_getlong(this);
    }
    double get_float() const { return zavo::atom_getfloat(this); }
    zavo::symbol* get_sym() const { return zavo::atom_getsym(this); }
    void* get_obj() const { return zavo::atom_getobj(this); }

    operator zavo::atom_long() const { return get_long(); }
    operator int() const { return saturate_cast<int>(get_float_or_long()); }
    operator double() const { return get_float(); }
    operator zavo::symbol*() const { return get_sym(); }
    operator void*() const { return get_obj(); }

    /// The text of one atom: longs in decimal, floats with "%f", symbols
    /// their text, objects their class name ("NULL" for none), ";" and ",",
    /// "?" for anything else.
    operator std::string() const {
        switch (a_type) {
        case long_:
            return std::to_string(static_cast<long long>(a_w.w_long));
        case float_: {
            char buf[512];
            std::snprintf(buf, sizeof buf, "%f", a_w.w_float);
            return buf;
        }
        case symbol_:
            return a_w.w_sym ? a_w.w_sym->name : "";
        case object_:
            return a_w.w_obj ? zavo::object_classname(a_w.w_obj)->name : "NULL";
        case semicolon:
            return ";";
        case comma:
            return ",";
        default:
            return "?";
        }
    }

    // Comparisons.
    bool operator==(const symbol& s) const { return get_sym() == static_cast<zavo::symbol*>(s); }
    bool operator==(zavo::symbol* s) const { return get_sym() == s; }
    bool operator==(const char* text) const { return get_sym() == zavo::gensym(text); }
    bool operator==(const std::string& text) const { return get_sym() == zavo::gensym(text.c_str()); }
    bool operator==(bool b) const { return (get_long() != 0) == b; }
    bool operator==(int v) const { return get_long() == static_cast<zavo::atom_long>(v); }
    bool operator==(long v) const { return get_long() == static_cast<zavo::atom_long>(v); }
    bool operator==(double v) const { return get_float() == v; }
    bool operator==(zavo::object* o) const { return get_obj() == static_cast<void*>(o); }
    bool operator==(const zavo::atom& other) const {
        return a_type == other.a_type && a_w.w_long == other.a_w.w_long;
    }
    bool operator==(const time_value& t) const { return get_float() == t.ms(); }
    template <typename V>
    bool operator!=(const V& v) const { return !(*this == v); }

private:
    template <typename U>
    static zavo::atom_long clamp_unsigned(U v) {
        constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<zavo::atom_long>::max());
        return static_cast<unsigned long long>(v) > max ? std::numeric_limits<zavo::atom_long>::max()
                                                        : static_cast<zavo::atom_long>(v);
    }

    // The int conversion reads floats directly so that the saturation is the
    // framework's, whatever the host does with out-of-range floats.
    double get_float_or_long() const {
        return a_type == float_ ? a_w.w_float : static_cast<double>(zavo::atom_getlong(this));
    }
};

static_assert(sizeof(atom) == sizeof(zavo::atom), "atom must keep the host layout");

/// Lists of atoms: message arguments and results, attribute values.
using atoms = std::vector<atom>;

inline symbol::symbol(const atom& a) : m_sym(zavo::atom_getsym(&a)) {}
inline symbol& symbol::operator=(const atom& a) {
    m_sym = zavo::atom_getsym(&a);
    return *this;
}

/// The host's atom array of a list (the host never writes through it).
inline zavo::atom* host_atoms(const atoms& as) {
    return const_cast<zavo::atom*>(static_cast<const zavo::atom*>(as.data()));
}

/// Atoms from the host's argument array; null with a count gives none.
inline atoms to_atoms(long ac, const zavo::atom* av) {
    atoms as;
    if (ac > 0 && av) {
        as.reserve(static_cast<std::size_t>(ac));
        for (long i = 0; i < ac; ++i)
            as.emplace_back(av[i]);
    }
    return as;
}

} // namespace zell
} // namespace lx9
