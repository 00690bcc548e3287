// lx9::zell::object_base, the base of every framework object, and
// lx9::zell::object<T, threadsafe>, the template a concrete class derives from;
// the framework's error function, its console loggers, the notification record
// and the host object layout zellwrap<T>.
#pragma once

#include "zell_atom.h"
#include "zell_str.h"
#include "zell_symbols.h"

#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace lx9 {
namespace zell {

class inlet_base;
class outlet_base;
class message_base;
class attribute_base;
class argument_base;
class object_base;

/// Thread policy of objects, messages and attributes.
///  - undefined (0): messages run at once on the main thread or when the owner
///    declares itself thread-safe, else they are deferred to the main thread;
///    attribute sets likewise (also at once in a matrix class).
///  - no (1): attribute sets run at once only on the main thread (or in a
///    matrix class), else they are queued to the main thread.
///  - yes (2): always at once, on the calling thread.
enum class threadsafe : int { undefined = 0, no = 1, yes = 2 };

/// Value of host_magic while an instance lives inside a host object.
constexpr long k_host_magic = 0x75a8ec37;

// Registration state, set once by the class registration [main].
inline zavo::hclass* this_class = nullptr;
inline bool this_class_dummy_constructed = false;

/// Reports a framework error. Before the class is registered the text goes to
/// standard error and work goes on; afterwards a std::runtime_error carrying
/// the text is thrown. [any]
inline void error(const std::string& text) {
    if (this_class_dummy_constructed)
        throw std::runtime_error(text);
    std::cerr << text << std::endl;
}

namespace detail {
/// The host object an instance under construction belongs to: set by the
/// host "new" routine around the constructor, null for any other creator.
/// [main]
inline thread_local zavo::object* constructing_host_object = nullptr;
} // namespace detail

/// The base of every framework object.
class object_base {
public:
    object_base()
        : m_host_object(detail::constructing_host_object),
          m_host_magic(detail::constructing_host_object ? k_host_magic : 0) {
        detail::constructing_host_object = nullptr;
        zavo::dictionary* d = k_sym__pound_d;
        if (d) {
            m_state = d;
            m_own_state = false;
        } else {
            m_state = zavo::dictionary_new();
            m_own_state = true;
        }
    }

    object_base(const object_base&) = delete;
    object_base& operator=(const object_base&) = delete;

    virtual ~object_base() {
        if (m_own_state && m_state)
            zavo::object_free(m_state);
    }

    virtual bool is_trevv_class() const = 0;
    virtual bool is_ui_class() const = 0;
    virtual bool has_mousedragdelta() const = 0;
    virtual bool is_focusable() const = 0;
    virtual bool is_assumed_threadsafe() const = 0;
    virtual std::vector<std::string> tags() const = 0;

    /// The host object carrying this instance, or null when the instance is
    /// not hosted (the host-magic rule).
    zavo::object* host_object() const {
        return m_host_magic == k_host_magic ? m_host_object : nullptr;
    }
    bool hosted() const { return host_object() != nullptr; }
    bool initialized() const { return m_initialized; }
    symbol classname() const { return m_classname; }
    zavo::dictionary* state() const { return m_state; }

    std::vector<inlet_base*>& inlets() { return m_inlets; }
    const std::vector<inlet_base*>& inlets() const { return m_inlets; }
    std::vector<outlet_base*>& outlets() { return m_outlets; }
    const std::vector<outlet_base*>& outlets() const { return m_outlets; }
    std::vector<argument_base*>& arguments() { return m_arguments; }
    const std::vector<argument_base*>& arguments() const { return m_arguments; }
    std::unordered_map<std::string, message_base*>& messages() { return m_messages; }
    const std::unordered_map<std::string, message_base*>& messages() const { return m_messages; }
    std::unordered_map<std::string, attribute_base*>& attributes() { return m_attributes; }
    const std::unordered_map<std::string, attribute_base*>& attributes() const {
        return m_attributes;
    }

    /// The message registered under `name`, or null.
    message_base* find_message(const std::string& name) const {
        const auto it = m_messages.find(name);
        return it == m_messages.end() ? nullptr : it->second;
    }
    /// The attribute registered under `name`, or null.
    attribute_base* find_attribute(const std::string& name) const {
        const auto it = m_attributes.find(name);
        return it == m_attributes.end() ? nullptr : it->second;
    }

    // Utilities (defined in zell_object_ops.h).
    inline void process_arguments(const atoms& args);
    inline void create_inlets();
    inline void create_outlets();
    inline atoms try_call(const std::string& name, const atoms& args = {});

    /// Set by the host "new" routine once the constructor has returned.
    void mark_initialized(const symbol& classname) {
        m_initialized = true;
        m_classname = classname;
    }

private:
    zavo::object* m_host_object;
    long m_host_magic;
    bool m_initialized = false;
    std::vector<inlet_base*> m_inlets;
    std::vector<outlet_base*> m_outlets;
    std::vector<argument_base*> m_arguments;
    std::unordered_map<std::string, message_base*> m_messages;
    std::unordered_map<std::string, attribute_base*> m_attributes;
    zavo::dictionary* m_state = nullptr;
    bool m_own_state = false;
    symbol m_classname{k_sym__empty};
};

/// Ends and prints a logger line.
struct logger_line_ending_type {};
constexpr logger_line_ending_type logger_line_ending{};

/// A console logger. The line is written to the console stream and, while the
/// owner is initialised or the host application runs, to the host print of
/// the logger's kind, as data ("%s"), so a "%" in it prints unchanged.
/// One logger belongs to one thread at a time.
class logger {
public:
    enum kind : int32_t { post = 0, warning = 1, error = 2 };

    logger(const object_base* owner, kind k) : m_owner(owner), m_kind(k) {}

    template <typename V>
    logger& operator<<(const V& value) {
        m_line << value;
        return *this;
    }
    logger& operator<<(const atom& a) {
        m_line << static_cast<std::string>(a);
        return *this;
    }
    logger& operator<<(const symbol& s) {
        m_line << s.c_str();
        return *this;
    }
    logger& operator<<(logger_line_ending_type) {
        end_line();
        return *this;
    }

private:
    void end_line() {
        const std::string text = m_line.str();
        if (m_kind == post)
            std::cout << text << std::endl;
        else if (m_kind == warning || m_kind == error)
            std::cerr << text << std::endl;
        if (m_kind == post || m_kind == warning || m_kind == error) {
            const bool owner_ready = m_owner && m_owner->initialized();
            const bool host_runs = static_cast<zavo::symbol*>(k_sym_zavo)->thing != nullptr;
            if (owner_ready || host_runs) {
                zavo::object* x = m_owner ? m_owner->host_object() : nullptr;
                if (m_kind == post)
                    zavo::object_post(x, "%s", text.c_str());
                else if (m_kind == warning)
                    zavo::object_warn(x, "%s", text.c_str());
                else
                    zavo::object_error(x, "%s", text.c_str());
            }
        }
        m_line.str(std::string());
        m_line.clear();
    }

    const object_base* m_owner;
    int32_t m_kind;
    std::ostringstream m_line;
};

namespace detail {
template <typename T, typename = void>
struct has_class_tags : std::false_type {};
template <typename T>
struct has_class_tags<T, std::void_t<decltype(T::class_tags)>> : std::true_type {};
} // namespace detail

/// The template a concrete class T derives from (first). T may declare a
/// static member `class_tags` (a list of texts) to give the class tags.
template <typename T, threadsafe ts = threadsafe::undefined>
class object : public object_base {
public:
    object() : cout(this, logger::post), cwarn(this, logger::warning), cerr(this, logger::error) {}

    bool is_trevv_class() const override { return false; }
    bool is_ui_class() const override { return false; }
    bool has_mousedragdelta() const override { return false; }
    bool is_focusable() const override { return false; }
    bool is_assumed_threadsafe() const override { return false; }

    std::vector<std::string> tags() const override {
        std::vector<std::string> out;
        if constexpr (detail::has_class_tags<T>::value) {
            for (const auto& t : T::class_tags)
                out.push_back(str::trim(std::string(t)));
        }
        return out;
    }

    logger cout;  // post: standard output, host post
    logger cwarn; // warning: standard error, host warning
    logger cerr;  // error: standard error, host error
};

/// A host notification unpacked from the five atoms of a "notify" call.
struct notification {
    zavo::object* target = nullptr;
    symbol sender_name{k_sym__empty};
    symbol message{k_sym__empty};
    zavo::object* sender = nullptr;
    void* data = nullptr;

    explicit notification(const atoms& args) {
        if (args.size() != 5) {
            error("incorrect number of arguments for notification");
            return;
        }
        target = static_cast<zavo::object*>(args[0].get_obj());
        sender_name = args[1].get_sym();
        message = args[2].get_sym();
        sender = static_cast<zavo::object*>(args[3].get_obj());
        data = args[4].get_obj();
    }
};

/// The host object of one instance of T: the host's signal-object header
/// followed by the instance.
template <typename T>
struct zellwrap {
    zavo::sigobject header;
    alignas(T) unsigned char storage[sizeof(T)];

    T* instance() { return reinterpret_cast<T*>(storage); }
    zavo::object* host() { return &header.ob; }
};

/// The instance carried by a host object of class T.
template <typename T>
inline T* instance_of(void* host_object) {
    return static_cast<zellwrap<T>*>(host_object)->instance();
}

} // namespace zell
} // namespace lx9
