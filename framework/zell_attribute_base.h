// The base of attributes: a named, typed value of a framework object that the
// host reads and writes by name, its optional settings and its registration
// with the host class (label, style, default, category, order, enumeration).
#pragma once

#include "zell_attribute_kinds.h"
#include "zell_message.h"

#include <cstdio>
#include <functional>
#include <string>

namespace lx9 {
namespace zell {

using setter = function;
using getter = std::function<atoms()>;

/// 0 shown, 1 hidden (registered with "invisible"), 2 not registered.
enum class visibility : int32_t { show = 0, hide = 1, disable = 2 };

/// No clamping against the range.
namespace limit {
struct none {};
} // namespace limit

/// Whether a set with the current value is applied (yes) or ignored (no).
enum class allow_repetitions : int { undefined = 0, no = 1, yes = 2 };

// Optional trailing constructor arguments of attributes.
struct title {
    std::string text;
};
struct category {
    std::string text;
};
// The number is registered even when no order argument was given, in which case the host gets 0.
struct order {
    int32_t value;
};
// A bare readonly{} means read-only. Such an attribute ignores set unless override_readonly is
// true, which is how the attribute constructor still stores its default value.
struct readonly {
    bool value = true;
};
// Naming a colour changes how the default is registered: register_with_class then writes
// "defaultname" from the host's colour instead of "default" from the typed default value.
struct default_color {
    std::string name; // a host colour name
};

// The part of an attribute that does not depend on its value type: settings and host registration.
// The attribute template derives from it and adds storage, conversions and the thread rule. Its
// constructor enters the object in the owner's map, fills in the type and options, and then stores
// the default.
class attribute_base {
public:
    // The label starts as the name, so an attribute without a title is labelled with its own name.
    // The type is a placeholder until the derived constructor sets it, while an empty category or
    // default colour is what register_with_class tests for to mean "not given".
    attribute_base(object_base& owner, const std::string& name)
        : m_owner(owner), m_name(zavo::gensym(name.c_str())), m_label(m_name),
          m_type(k_sym__empty), m_category(k_sym__empty), m_default_color(k_sym__empty) {}

    // The owner's map holds this object's address, so a copy would be an attribute that the map
    // does not know.
    attribute_base(const attribute_base&) = delete;
    attribute_base& operator=(const attribute_base&) = delete;

    /// A set with notification.
    virtual attribute_base& operator=(const atoms& as) = 0;
    // With notify true the value can travel through the host, whose setter accessor calls set
    // again with notify false. That accessor must keep passing false, or the two would call each
    // other without end.
    virtual void set(const atoms& as, bool notify = true, bool override_readonly = false) = 0;
    /// The current value as the host sees it (the getter's result when there
    /// is a getter).
    virtual operator atoms() const = 0;
    // An empty result means there is nothing to enumerate, and register_with_class then skips the
    // enumeration step.
    virtual std::string range_string() const = 0;
    /// Registers the host attribute. [main]
    virtual void create(zavo::hclass* c, zavo::zmethod getter_routine, zavo::zmethod setter_routine,
                        bool is_trevv) = 0;
    virtual std::string default_string() const = 0;

    object_base& owner() const { return m_owner; }
    symbol name() const { return m_name; }
    symbol label() const { return m_label; }
    symbol type() const { return m_type; }
    bool is_readonly() const { return m_readonly; }
    zell::visibility visibility_value() const { return m_visibility; }
    const std::string& description_text() const { return m_description; }
    zell::style style_value() const { return m_style; }
    symbol category_symbol() const { return m_category; }
    int32_t order_value() const { return m_order; }
    symbol default_color_name() const { return m_default_color; }

    /// The attribute step of the class registration: the host attribute and
    /// its label, style, default, category, order and enumeration. [main]
    inline void register_with_class(zavo::hclass* c, zavo::zmethod getter_routine,
                                    zavo::zmethod setter_routine);

protected:
    /// Registers a plain attribute object, or one in the matrix namespace.
    void create_host_attribute(zavo::hclass* c, zavo::zmethod getter_routine,
                               zavo::zmethod setter_routine, bool is_trevv, bool array) {
        const bool hidden = m_visibility == visibility::hide;
        const char* name = m_name.c_str();
        // Tested before is_trevv, so the time style takes this path for either kind of class. The
        // accessor routines and the read-only setting are not passed on here.
        if (m_style == style::time) {
            zavo::class_time_addattr(c, name, m_label.c_str(), hidden ? 0x200 : 0);
        } else if (is_trevv) {
            // Read-only adds the same 0x202 as in the plain branch: 0x8040000 | 0x202 = 0x8040202.
            // The array form below takes an extra 0xFFFF before the flags, so its later arguments
            // sit one place further on and it needs one null fewer to fill the eight slots.
            const long flags = m_readonly ? 0x8040202 : 0x8040000;
            void* attr;
            if (array)
                attr = zavo::object_new_imp(
                    zavo::gensym("trevv"), zavo::gensym("tvk_attr_offset_array"),
                    const_cast<char*>(name), static_cast<zavo::symbol*>(m_type),
                    reinterpret_cast<void*>(static_cast<intptr_t>(0xFFFF)),
                    reinterpret_cast<void*>(static_cast<intptr_t>(flags)),
                    reinterpret_cast<void*>(getter_routine), reinterpret_cast<void*>(setter_routine),
                    nullptr, nullptr);
            else
                attr = zavo::object_new_imp(
                    zavo::gensym("trevv"), zavo::gensym("tvk_attr_offset"), const_cast<char*>(name),
                    static_cast<zavo::symbol*>(m_type),
                    reinterpret_cast<void*>(static_cast<intptr_t>(flags)),
                    reinterpret_cast<void*>(getter_routine), reinterpret_cast<void*>(setter_routine),
                    nullptr, nullptr, nullptr);
            zavo::tvk_class_addattr(c, attr);
        } else {
            // Read-only is tested first, and nothing is lost for an attribute that is also hidden,
            // because 0x202 already contains the 0x200 used for hiding.
            const long flags = m_readonly ? 0x202 : (hidden ? 0x200 : 0);
            void* attr = array ? zavo::attr_offset_array_new(name, m_type, 0xFFFF, flags,
                                                             getter_routine, setter_routine, 0, 0)
                               : zavo::attr_offset_new(name, m_type, flags, getter_routine,
                                                       setter_routine, 0);
            zavo::class_addattr(c, attr);
        }
        // Shared by all three branches, and placed after them because it refers to the attribute
        // by name, which must be in the class by then.
        if (hidden)
            zavo::class_attr_addattr_parse(c, name, "invisible", k_sym_long, 1, "1");
    }

    /// The host's text of the default atoms ("problem geting text from atoms"
    /// and the empty text when the host fails).
    static std::string host_text(const atoms& as) {
        // Both start empty, so a non-zero size with a non-null text after the call marks a buffer
        // supplied by the host, which this method has to free.
        long size = 0;
        char* text = nullptr;
        const zavo::errcode err =
            zavo::atom_gettext(static_cast<long>(as.size()), host_atoms(as), &size, &text, 2);
        std::string out;
        if (err != zavo::ERR_NONE)
            zavo::object_error(nullptr, "%s", "problem geting text from atoms");
        else if (text)
            out = text;
        // Outside the error test, so a buffer is released even when the call failed. The text has
        // been copied into the result before this point.
        if (text && size != 0)
            zavo::sysmem_freeptr(text);
        return out;
    }

    // The apply_option overloads are picked by argument type from attribute::apply_argument, in
    // the order the arguments were written, so a repeated option keeps its last value.
    void apply_option(const title& t) { m_label = symbol(t.text); }
    void apply_option(const description& d) { m_description = d.text; }
    void apply_option(const category& c) { m_category = symbol(c.text); }
    void apply_option(const order& o) { m_order = o.value; }
    void apply_option(const readonly& r) { m_readonly = r.value; }
    void apply_option(zell::visibility v) { m_visibility = v; }
    // Runs after initial_style, so an explicit style replaces the automatic one, such as onoff for
    // a bool.
    void apply_option(zell::style s) { m_style = s; }
    void apply_option(const default_color& c) { m_default_color = symbol(c.name); }

    /// Enters the attribute in its owner's map, replacing one of the same name.
    void enter_in_owner() { m_owner.attributes()[m_name.c_str()] = this; }

    object_base& m_owner;
    // Must stay declared before m_label, whose initializer reads it.
    symbol m_name;
    symbol m_label;
    symbol m_type;
    // When set, its result is what gets stored, not the atoms passed in.
    setter m_setter;
    // Affects only the conversion to atoms, which is what the host reads; attribute::get still
    // returns the stored value.
    getter m_getter;
    bool m_readonly = false;
    zell::visibility m_visibility = visibility::show;
    std::string m_description;
    zell::style m_style = style::none;
    symbol m_category;
    int32_t m_order = 0;
    symbol m_default_color;
};

inline void attribute_base::register_with_class(zavo::hclass* c, zavo::zmethod getter_routine,
                                                zavo::zmethod setter_routine) {
    const char* name = m_name.c_str();
    // Has to come first, since the later steps look the attribute up by name in the class. The
    // false selects the non-trevv form.
    create(c, getter_routine, setter_routine, false);
    zavo::class_attr_addattr_format(c, name, "label", k_sym_symbol, 0, "s",
                                    zavo::gensym_tr(m_label.c_str()));
    if (m_style != style::none)
        zavo::class_attr_addattr_parse(c, name, "style", k_sym_symbol, 0,
                                       style_symbol(m_style).c_str());
    // The type for the default is read back from the host's attribute rather than taken from
    // m_type; it stays null if the lookup finds nothing.
    void* host_attr = zavo::class_attr_get(c, m_name);
    auto* host_type = static_cast<zavo::symbol*>(
        host_attr ? zavo::object_method_imp(host_attr, zavo::gensym("gettype"), nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                  : nullptr);
    if (m_default_color == k_sym__empty) {
        const std::string text = default_string();
        zavo::class_attr_addattr_parse(c, name, "default", host_type, 0, text.c_str());
    } else {
        // Starts at zero, so a lookup that leaves it untouched gives four zeros rather than
        // indeterminate values.
        zavo::rgba_color rgba{0.0, 0.0, 0.0, 0.0};
        zavo::object_parameter_color_get(nullptr, m_default_color, &rgba);
        char text[256];
        // Opaque red, for example, becomes "1.000000 0.000000 0.000000 1.000000", 35 characters
        // and well within the buffer.
        std::snprintf(text, sizeof text, "%f %f %f %f", rgba.red, rgba.green, rgba.blue,
                      rgba.alpha);
        zavo::class_attr_addattr_parse(c, name, "defaultname", host_type, 0, text);
        zavo::class_parameter_register_default_color(c, m_name, m_default_color);
    }
    if (m_category != k_sym__empty) {
        atom cat(m_category);
        zavo::class_attr_addattr_atoms(c, name, "category", k_sym_symbol, 0, 1, &cat);
    }
    {
        atom ord{zavo::atom_long(m_order)};
        zavo::class_attr_addattr_atoms(c, name, "order", k_sym_long, 0, 1, &ord);
    }
    // For a symbol range of low and high this is each entry in double quotes followed by a space;
    // a list attribute gives its two bounds, such as "0 1" for integers.
    const std::string range = range_string();
    if (!range.empty()) {
        // Stays false for other types, so a range on a double, for instance, is not registered
        // with the host here.
        bool enumerated = false;
        if (m_type == k_sym_symbol) {
            // Written after the style step above, so a symbol attribute that has both a style and
            // a range sets "style" twice, with "enum" last.
            zavo::class_attr_addattr_parse(c, name, "style", k_sym_symbol, 0, "enum");
            enumerated = true;
        } else if (m_type == k_sym_long && m_style == style::enumindex) {
            zavo::class_attr_addattr_parse(c, name, "style", k_sym_symbol, 0, "enumindex");
            enumerated = true;
        }
        if (enumerated)
            zavo::class_attr_addattr_parse(c, name, "enumvals", zavo::gensym("atom"), 0,
                                           range.c_str());
    }
}

} // namespace zell
} // namespace lx9
