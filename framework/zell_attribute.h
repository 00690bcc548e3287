// Attributes: the typed attribute template with its thread rule for where a
// new value is applied, the hand-over of values set off the main thread, and
// the host attribute accessors.
#pragma once

#include "zell_attribute_base.h"
#include "zell_thread_check.h"

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace lx9 {
namespace zell {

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

    /// [any] Replaces the pending list (the last set wins) and asks
    /// the main thread to apply it.
    void queue(const atoms& as) {
        delete m_pending.exchange(new atoms(as), std::memory_order_acq_rel);
        zavo::qelem_set(m_qelem);
    }

    /// Qelem callback [main]: applies whatever list is pending now.
    static void attribute_threadsafe_helper_qfn(attribute_threadsafe_helper* self) {
        ZELL_THREAD_CHECK(role_main);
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
class attribute final : public attribute_base {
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

    /// [any] Where the value is applied follows the thread rule.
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

namespace detail {
/// A getter that failed: an error line, and the host gets no values.
inline void report_getter_failure(zavo::object* x, const char* name, const char* what, long* ac,
                                  zavo::atom** av) {
    const std::string text = std::string("error getting attribute ") + name + ": " + what;
    std::cerr << text << std::endl;
    zavo::object_error(x, "%s", text.c_str());
    if (*ac != 0 && *av)
        zavo::sysmem_freeptr(*av);
    *av = nullptr;
    *ac = 0;
}
} // namespace detail

/// The host attribute accessors of class T. [any]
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
    atoms values;
    try {
        values = static_cast<atoms>(*a);
    } catch (const std::exception& e) {
        // An exception must not unwind through the host: the read gives nothing.
        detail::report_getter_failure(x, name->name, e.what(), ac, av);
        return zavo::ERR_GENERIC;
    } catch (...) {
        detail::report_getter_failure(x, name->name, "unknown exception", ac, av);
        return zavo::ERR_GENERIC;
    }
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
