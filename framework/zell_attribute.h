// Attributes: named, typed values of a framework object that the host reads
// and writes by name, with a thread rule for where a new value is applied, and
// their registration with the host class.
#pragma once

#include "zell_attribute_kinds.h"
#include "zell_message.h"
#include "zell_timer.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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
struct order {
    int32_t value;
};
struct readonly {
    bool value = true;
};
struct default_color {
    std::string name; // a host colour name
};

class attribute_base {
public:
    attribute_base(object_base& owner, const std::string& name)
        : m_owner(owner), m_name(zavo::gensym(name.c_str())), m_label(m_name),
          m_type(k_sym__empty), m_category(k_sym__empty), m_default_color(k_sym__empty) {}

    attribute_base(const attribute_base&) = delete;
    attribute_base& operator=(const attribute_base&) = delete;

    /// A set with notification.
    virtual attribute_base& operator=(const atoms& as) = 0;
    virtual void set(const atoms& as, bool notify = true, bool override_readonly = false) = 0;
    /// The current value as the host sees it (the getter's result when there
    /// is a getter).
    virtual operator atoms() const = 0;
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
        if (m_style == style::time) {
            zavo::class_time_addattr(c, name, m_label.c_str(), hidden ? 0x200 : 0);
        } else if (is_trevv) {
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
            const long flags = m_readonly ? 0x202 : (hidden ? 0x200 : 0);
            void* attr = array ? zavo::attr_offset_array_new(name, m_type, 0xFFFF, flags,
                                                             getter_routine, setter_routine, 0, 0)
                               : zavo::attr_offset_new(name, m_type, flags, getter_routine,
                                                       setter_routine, 0);
            zavo::class_addattr(c, attr);
        }
        if (hidden)
            zavo::class_attr_addattr_parse(c, name, "invisible", k_sym_long, 1, "1");
    }

    /// The host's text of the default atoms ("problem geting text from atoms"
    /// and the empty text when the host fails).
    static std::string host_text(const atoms& as) {
        long size = 0;
        char* text = nullptr;
        const zavo::errcode err =
            zavo::atom_gettext(static_cast<long>(as.size()), host_atoms(as), &size, &text, 2);
        std::string out;
        if (err != zavo::ERR_NONE)
            zavo::object_error(nullptr, "%s", "problem geting text from atoms");
        else if (text)
            out = text;
        if (text && size != 0)
            zavo::sysmem_freeptr(text);
        return out;
    }

    void apply_option(const title& t) { m_label = symbol(t.text); }
    void apply_option(const description& d) { m_description = d.text; }
    void apply_option(const category& c) { m_category = symbol(c.text); }
    void apply_option(const order& o) { m_order = o.value; }
    void apply_option(const readonly& r) { m_readonly = r.value; }
    void apply_option(zell::visibility v) { m_visibility = v; }
    void apply_option(zell::style s) { m_style = s; }
    void apply_option(const default_color& c) { m_default_color = symbol(c.name); }

    /// Enters the attribute in its owner's map, replacing one of the same name.
    void enter_in_owner() { m_owner.attributes()[m_name.c_str()] = this; }

    object_base& m_owner;
    symbol m_name;
    symbol m_label;
    symbol m_type;
    setter m_setter;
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
    create(c, getter_routine, setter_routine, false);
    zavo::class_attr_addattr_format(c, name, "label", k_sym_symbol, 0, "s",
                                    zavo::gensym_tr(m_label.c_str()));
    if (m_style != style::none)
        zavo::class_attr_addattr_parse(c, name, "style", k_sym_symbol, 0,
                                       style_symbol(m_style).c_str());
    void* host_attr = zavo::class_attr_get(c, m_name);
    auto* host_type = static_cast<zavo::symbol*>(
        host_attr ? zavo::object_method_imp(host_attr, zavo::gensym("gettype"), nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                  : nullptr);
    if (m_default_color == k_sym__empty) {
        const std::string text = default_string();
        zavo::class_attr_addattr_parse(c, name, "default", host_type, 0, text.c_str());
    } else {
        zavo::rgba_color rgba{0.0, 0.0, 0.0, 0.0};
        zavo::object_parameter_color_get(nullptr, m_default_color, &rgba);
        char text[256];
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
    const std::string range = range_string();
    if (!range.empty()) {
        bool enumerated = false;
        if (m_type == k_sym_symbol) {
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

template <typename T, threadsafe ts = threadsafe::undefined, typename limit_type = limit::none,
          allow_repetitions repetitions = allow_repetitions::yes>
class attribute;

/// The thread hand-over of an attribute: sets made off the main thread are
/// kept as the pending list and applied on the main thread by a qelem.
template <typename T, threadsafe ts, typename limit_type, allow_repetitions repetitions>
class attribute_threadsafe_helper {
public:
    using attribute_type = attribute<T, ts, limit_type, repetitions>;
    static constexpr bool queues = ts != threadsafe::yes;

    explicit attribute_threadsafe_helper(attribute_type& attr) : m_attribute(attr) {
        if (queues)
            m_qelem = zavo::qelem_new(this, host_method(&attribute_threadsafe_helper_qfn));
    }
    ~attribute_threadsafe_helper() {
        if (m_qelem)
            zavo::qelem_free(m_qelem);
        delete m_pending.exchange(nullptr);
    }

    /// [any thread] Replaces the pending list (the last set wins) and asks
    /// the main thread to apply it.
    void queue(const atoms& as) {
        delete m_pending.exchange(new atoms(as), std::memory_order_acq_rel);
        zavo::qelem_set(m_qelem);
    }

    /// Qelem callback [main]: applies whatever list is pending now.
    static void attribute_threadsafe_helper_qfn(attribute_threadsafe_helper* self) {
        std::unique_ptr<atoms> pending(self->m_pending.exchange(nullptr, std::memory_order_acq_rel));
        if (!pending)
            return;
        try {
            attribute_threadsafe_helper_do_set(self, *pending);
        } catch (const std::exception& e) {
            const std::string text = std::string("error setting attribute ") +
                                     self->m_attribute.name().c_str() + ": " + e.what();
            std::cerr << text << std::endl;
            zavo::object_error(self->m_attribute.owner().host_object(), "%s", text.c_str());
        }
    }

    /// Stores a new value through the attribute's setter, if it has one.
    static void attribute_threadsafe_helper_do_set(attribute_threadsafe_helper* self,
                                                   const atoms& as) {
        self->m_attribute.store_from(as);
    }

    bool pending() const { return m_pending.load() != nullptr; }

private:
    attribute_type& m_attribute;
    zavo::qelem* m_qelem = nullptr;
    std::atomic<atoms*> m_pending{nullptr};
};

namespace detail {
template <typename T, bool word>
struct attribute_storage;

template <typename T>
struct attribute_storage<T, true> {
    std::atomic<T> value;
    explicit attribute_storage(const T& v) : value(v) {}
    T load() const { return value.load(std::memory_order_acquire); }
    void store(const T& v) { value.store(v, std::memory_order_release); }
};

template <typename T>
struct attribute_storage<T, false> {
    T value;
    explicit attribute_storage(const T& v) : value(v) {}
    T load() const { return value; }
    void store(const T& v) { value = v; }
};

template <typename F, typename = void>
struct is_setter_like : std::false_type {};
template <typename F>
struct is_setter_like<
    F, std::enable_if_t<std::is_invocable_r<atoms, F, const atoms&, int>::value>>
    : std::true_type {};

template <typename F, typename = void>
struct is_getter_like : std::false_type {};
template <typename F>
struct is_getter_like<F, std::enable_if_t<std::is_invocable_r<atoms, F>::value>>
    : std::true_type {};
} // namespace detail

/// A typed attribute. Kinds: symbol, double, bool, lists of doubles and of
/// 32-bit integers, and ui::color.
template <typename T, threadsafe ts, typename limit_type, allow_repetitions repetitions>
class attribute : public attribute_base {
public:
    using kind = attribute_kind<T>;
    using helper_type = attribute_threadsafe_helper<T, ts, limit_type, repetitions>;

    /// Trailing arguments, recognised by type: a setter (atoms, inlet) ->
    /// atoms, a getter () -> atoms, a visibility, a range (atoms), and the
    /// options title, description, category, order, readonly, style and
    /// default_color. [main]
    template <typename... Args>
    attribute(object_base* owner, const std::string& name, const T& default_value,
              Args&&... args)
        : attribute_base(*owner, name), m_value(kind::zero()), m_default(default_value),
          m_helper(*this) {
        enter_in_owner();
        m_type = kind::type();
        m_style = initial_style(name);
        (apply_argument(std::forward<Args>(args)), ...);
        range_copy_helper();
        set(kind::to_atoms(m_default), false, true);
    }

    ~attribute() = default;

    attribute& operator=(const atoms& as) override {
        set(as, true, false);
        return *this;
    }
    attribute& operator=(const T& v) {
        set(kind::to_atoms(v), true, false);
        return *this;
    }

    /// [any thread; where the value is applied follows the thread rule]
    void set(const atoms& as, bool notify = true, bool override_readonly = false) override {
        if (m_readonly && !override_readonly)
            return;
        if (repetitions == allow_repetitions::no && compare_to_current_value(as))
            return;
        zavo::object* x = m_owner.host_object();
        if (notify && this_class && x) {
            // The host calls the class's attribute setter, which stores it.
            zavo::object_attr_setvalueof(x, m_name, static_cast<long>(as.size()), host_atoms(as));
        } else if (applies_at_once()) {
            helper_type::attribute_threadsafe_helper_do_set(&m_helper, as);
        } else {
            m_helper.queue(as);
        }
        if (m_name == k_sym_value)
            zavo::object_notify(x, k_sym_modified, nullptr);
    }

    operator atoms() const override {
        if (m_getter)
            return m_getter();
        return kind::to_atoms(m_storage_load());
    }

    /// The stored value (not the getter's result).
    T get() const { return m_storage_load(); }
    operator T() const { return get(); }
    const T& default_value() const { return m_default; }
    const atoms& range() const { return m_range; }
    bool has_pending() const { return m_helper.pending(); }

    std::string range_string() const override {
        std::string out;
        if constexpr (kind::is_list) {
            if (m_typed_range.size() >= 2 && !m_typed_range[0].empty() &&
                !m_typed_range[1].empty())
                out = kind::element_text(m_typed_range[0][0]) + " " +
                      kind::element_text(m_typed_range[1][0]);
        } else {
            for (const auto& entry : m_typed_range)
                out += "\"" + kind::text(entry) + "\" ";
        }
        return out;
    }

    void create(zavo::hclass* c, zavo::zmethod getter_routine, zavo::zmethod setter_routine,
                bool is_trevv) override {
        create_host_attribute(c, getter_routine, setter_routine, is_trevv, kind::is_list);
    }

    std::string default_string() const override { return host_text(kind::to_atoms(m_default)); }

    /// True when the atoms repeat the current value (within the tolerance
    /// for numbers).
    bool compare_to_current_value(const atoms& as) const {
        return kind::repeats(m_storage_load(), as);
    }

private:
    friend helper_type;

    static style initial_style(const std::string& name) {
        if (std::is_same<T, bool>::value)
            return style::onoff;
        if ((std::is_same<T, symbol>::value || std::is_same<T, double>::value) &&
            name == "fontname")
            return style::font;
        return style::none;
    }

    bool applies_at_once() const {
        switch (ts) {
        case threadsafe::yes:
            return true;
        case threadsafe::undefined:
            return m_owner.is_trevv_class() || m_owner.is_assumed_threadsafe() ||
                   zavo::systhread_ismainthread();
        case threadsafe::no:
        default:
            return m_owner.is_trevv_class() || zavo::systhread_ismainthread();
        }
    }

    /// Stores a value: through the setter when there is one (its result is
    /// what is stored), an empty list stores the zero value.
    void store_from(const atoms& in) {
        const atoms copy = in;
        if (m_setter) {
            const atoms result = m_setter(copy, -1);
            m_value.store(kind::from_atoms(result));
        } else {
            m_value.store(kind::from_atoms(copy));
        }
    }

    void range_copy_helper() {
        if constexpr (kind::is_list) {
            if (m_range.empty())
                return;
            using E = typename T::value_type;
            const E low = kind::read_element(m_range[0]);
            const E high = m_range.size() > 1 ? kind::read_element(m_range[1]) : E{};
            m_typed_range.assign({T{low}, T{high}});
        } else {
            for (const auto& a : m_range)
                m_typed_range.push_back(kind::from_atoms(atoms{a}));
        }
    }

    template <typename A>
    void apply_argument(A&& arg) {
        using D = std::decay_t<A>;
        if constexpr (std::is_same<D, atoms>::value) {
            m_range = arg;
        } else if constexpr (std::is_same<D, zell::visibility>::value ||
                             std::is_same<D, zell::style>::value ||
                             std::is_same<D, title>::value || std::is_same<D, description>::value ||
                             std::is_same<D, category>::value || std::is_same<D, order>::value ||
                             std::is_same<D, readonly>::value ||
                             std::is_same<D, default_color>::value) {
            apply_option(arg);
        } else if constexpr (detail::is_setter_like<D>::value) {
            m_setter = setter(std::forward<A>(arg));
        } else if constexpr (detail::is_getter_like<D>::value) {
            m_getter = getter(std::forward<A>(arg));
        } else {
            static_assert(sizeof(D) == 0, "unknown attribute argument");
        }
    }

    T m_storage_load() const { return m_value.load(); }

    detail::attribute_storage<T, kind::is_word> m_value;
    T m_default;
    atoms m_range;
    std::vector<T> m_typed_range;
    helper_type m_helper;
};

/// The host attribute accessors of class T. [any thread the host calls on]
template <typename T>
zavo::errcode zell_attr_getter(zavo::object* x, zavo::object* attr, long* ac, zavo::atom** av) {
    if (!x || !ac || !av)
        return zavo::ERR_NONE;
    auto* name = static_cast<zavo::symbol*>(zavo::object_method_imp(
        attr, k_sym_getname, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    object_base* self = instance_of<T>(x);
    attribute_base* a = name ? self->find_attribute(name->name) : nullptr;
    if (!a) {
        if (*ac != 0 && *av) {
            zavo::sysmem_freeptr(*av);
            *av = nullptr;
        }
        *ac = 0;
        return zavo::ERR_NONE;
    }
    const atoms values = static_cast<atoms>(*a);
    const long n = static_cast<long>(values.size());
    if (!(*ac == n && *av)) {
        if (*ac != 0 && *av)
            zavo::sysmem_freeptr(*av);
        *av = n ? static_cast<zavo::atom*>(
                      zavo::sysmem_newptr(static_cast<long>(sizeof(zavo::atom)) * n))
                : nullptr;
        *ac = n;
    }
    for (long i = 0; i < n; ++i)
        (*av)[i] = values[static_cast<std::size_t>(i)];
    return zavo::ERR_NONE;
}

template <typename T>
zavo::errcode zell_attr_setter(zavo::object* x, zavo::object* attr, long ac, zavo::atom* av) {
    if (!x)
        return zavo::ERR_NONE;
    auto* name = static_cast<zavo::symbol*>(zavo::object_method_imp(
        attr, k_sym_getname, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    object_base* self = instance_of<T>(x);
    attribute_base* a = name ? self->find_attribute(name->name) : nullptr;
    if (!a)
        return zavo::ERR_NONE;
    try {
        a->set(to_atoms(ac, av), false, false);
    } catch (const std::exception& e) {
        // An exception must not unwind through the host.
        const std::string text =
            std::string("error setting attribute ") + name->name + ": " + e.what();
        std::cerr << text << std::endl;
        zavo::object_error(x, "%s", text.c_str());
    }
    return zavo::ERR_NONE;
}

} // namespace zell
} // namespace lx9
