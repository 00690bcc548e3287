// Value kinds of attributes: how each value type is read from atoms, written
// to atoms, named for the host, range-checked for the reference page and
// compared for the repetition check. Pure functions; [any].
#pragma once

#include "zell_atom.h"
#include "zell_numeric.h"
#include "zell_symbols.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace lx9 {
namespace zell {

namespace ui {
/// A colour: four doubles, red first.
struct color {
    // The defaults match a colour read from an empty atom list, so a fresh colour and
    // attribute_kind<ui::color>::zero() both have alpha 0 as well.
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 0.0;
};
} // namespace ui

// Declared but not defined, so using a value type without a specialization below fails at compile
// time instead of falling back to some default.
template <typename T>
struct attribute_kind;

namespace detail {
// Uses the stream's default precision of six significant digits, so 0.1234567 becomes 0.123457 and
// 1000000 becomes 1e+06. The text is for display; it can't restore the exact value.
inline std::string default_format(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
} // namespace detail

template <>
struct attribute_kind<symbol> {
    static constexpr bool is_list = false;
    static constexpr bool is_word = true; // stored as one atomic word
    static symbol type() { return k_sym_symbol; }
    static symbol zero() { return k_sym__empty; }
    static symbol read(const atom& a) { return symbol(a.get_sym()); }
    // Only the first atom counts; further atoms are ignored, and an empty list gives the empty
    // symbol.
    static symbol from_atoms(const atoms& as) { return as.empty() ? zero() : read(as[0]); }
    static atoms to_atoms(const symbol& v) { return atoms{atom(v)}; }
    static std::string text(const symbol& v) { return v.c_str(); }
    // Compares symbol pointers, not characters. An empty list is never a repeat, even when the
    // current value is the empty symbol that from_atoms would give for it.
    static bool repeats(const symbol& current, const atoms& as) {
        return !as.empty() && as[0].get_sym() == static_cast<zavo::symbol*>(current);
    }
};

template <>
struct attribute_kind<double> {
    static constexpr bool is_list = false;
    static constexpr bool is_word = true;
    static symbol type() { return k_sym_float64; }
    static double zero() { return 0.0; }
    static double read(const atom& a) { return a.get_float(); }
    static double from_atoms(const atoms& as) { return as.empty() ? zero() : read(as[0]); }
    static atoms to_atoms(double v) { return atoms{atom(v)}; }
    static std::string text(double v) { return detail::default_format(v); }
    // The comparison allows a tolerance, so a value that differs only slightly can count as a
    // repeat. An empty list does not, even when current is 0.0.
    static bool repeats(double current, const atoms& as) {
        return !as.empty() && within_tolerance(current, as[0].get_float());
    }
};

template <>
struct attribute_kind<bool> {
    static constexpr bool is_list = false;
    static constexpr bool is_word = true;
    static symbol type() { return k_sym_long; }
    static bool zero() { return false; }
    static bool read(const atom& a) { return a.get_long() != 0; }
    static bool from_atoms(const atoms& as) { return as.empty() ? zero() : read(as[0]); }
    static atoms to_atoms(bool v) { return atoms{atom(zavo::atom_long(v ? 1 : 0))}; }
    static std::string text(bool v) { return v ? "1" : "0"; }
    // Goes through read, so the atom is reduced to true or false first: with current true, an atom
    // holding 2 is a repeat just like 1.
    static bool repeats(bool current, const atoms& as) {
        return !as.empty() && read(as[0]) == current;
    }
};

/// Lists of numbers: the whole atom list is the value; the range is two
/// entries, the low and the high limit, each used through its first value.
template <typename E>
struct list_attribute_kind {
    using value_type = std::vector<E>;
    static constexpr bool is_list = true;
    static constexpr bool is_word = false;
    static value_type zero() { return {}; }
    // For integer elements a float atom is handed to saturate_cast as the stored double, without
    // passing through get_long first; other atoms are widened from long to double.
    static E read_element(const atom& a) {
        if constexpr (std::is_floating_point<E>::value)
            return a.get_float();
        else
            return saturate_cast<E>(a.a_type == atom::float_ ? a.a_w.w_float
                                                             : static_cast<double>(a.get_long()));
    }
    // Every atom becomes one element in order, and an empty list is a real value here: the empty
    // vector, equal to zero().
    static value_type from_atoms(const atoms& as) {
        value_type v;
        v.reserve(as.size());
        for (const auto& a : as)
            v.push_back(read_element(a));
        return v;
    }
    static atoms to_atoms(const value_type& v) {
        atoms as;
        as.reserve(v.size());
        for (const auto& e : v) {
            if constexpr (std::is_floating_point<E>::value)
                as.emplace_back(static_cast<double>(e));
            else
                as.emplace_back(static_cast<zavo::atom_long>(e));
        }
        return as;
    }
    // Integers are written in full while floating-point elements use the short stream format:
    // 1000000 gives "1000000" as int32_t but "1e+06" as double.
    static std::string element_text(E e) {
        if constexpr (std::is_floating_point<E>::value)
            return detail::default_format(e);
        else
            return std::to_string(e);
    }
    // The size test comes first because the loop indexes current by the atoms' positions. Two
    // empty lists are a repeat, unlike the empty case of the symbol, double and bool kinds.
    static bool repeats(const value_type& current, const atoms& as) {
        if (as.size() != current.size())
            return false;
        for (std::size_t i = 0; i < as.size(); ++i) {
            const double b = std::is_floating_point<E>::value ? as[i].get_float()
                                                              : static_cast<double>(as[i].get_long());
            if (!within_tolerance(static_cast<double>(current[i]), b))
                return false;
        }
        return true;
    }
};

// The base supplies everything except type(). List kinds offer read_element and element_text in
// place of read and text, so generic code has to branch on is_list before calling either.
template <>
struct attribute_kind<std::vector<double>> : list_attribute_kind<double> {
    static symbol type() { return k_sym_float64; }
};

template <>
struct attribute_kind<std::vector<int32_t>> : list_attribute_kind<int32_t> {
    static symbol type() { return k_sym_long; }
};

template <>
struct attribute_kind<ui::color> {
    // Not a list although it spans four atoms: the number of components is fixed, and missing ones
    // are filled in. Four doubles are also more than one atomic word, hence is_word is false.
    static constexpr bool is_list = false;
    static constexpr bool is_word = false;
    static symbol type() { return k_sym_float64; }
    static ui::color zero() { return {}; }
    /// Atoms 0 to 3 are red, green, blue and alpha; a missing one reads 0.
    static ui::color from_atoms(const atoms& as) {
        // Zero-filled so that short lists leave the rest at 0: atoms 1 and 0.5 give red 1, green
        // 0.5, blue 0 and alpha 0. Atoms after the fourth are ignored.
        double v[4] = {};
        for (std::size_t i = 0; i < as.size() && i < 4; ++i) v[i] = as[i].get_float();
        return ui::color{v[0], v[1], v[2], v[3]};
    }
    // A single atom sets red only; green, blue and alpha become 0.
    static ui::color read(const atom& a) { return from_atoms(atoms{a}); }
    static atoms to_atoms(const ui::color& c) {
        return atoms{atom(c.red), atom(c.green), atom(c.blue), atom(c.alpha)};
    }
    static std::string text(const ui::color& c) {
        return detail::default_format(c.red) + " " + detail::default_format(c.green) + " " +
               detail::default_format(c.blue) + " " + detail::default_format(c.alpha);
    }
    static bool repeats(const ui::color& c, const atoms& as) {
        // Pads missing atoms with 0 exactly as from_atoms does, so the check compares against the
        // colour that would be stored. An empty list therefore repeats an all-zero colour, and a
        // fifth atom makes no difference.
        auto at = [&as](std::size_t i) { return i < as.size() ? as[i].get_float() : 0.0; };
        return within_tolerance(c.red, at(0)) && within_tolerance(c.green, at(1)) &&
               within_tolerance(c.blue, at(2)) && within_tolerance(c.alpha, at(3));
    }
};

} // namespace zell
} // namespace lx9
