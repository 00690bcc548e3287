// Inlets and outlets of framework objects, and the thread checks of outlets.
#pragma once

#include "zell_names.h"
#include "zell_object.h"
#include "zell_thread_check.h"

#include <algorithm>
#include <string>

namespace lx9 {
namespace zell {

/// Which threads may send on an outlet without help.
enum class thread_check : int { main = 0, scheduler = 1, main_or_scheduler = 2, any = 3 };
/// What an outlet does on a thread that is not allowed (only one action):
/// with thread checks on, report and end the process (zell_thread_check.h).
enum class thread_action : int { assert = 0 };
/// Unused template argument of several framework classes.
enum class placeholder : int { none = 0 };

/// The thread roles a check allows (0 for any).
constexpr unsigned roles_of(thread_check check) {
    return check == thread_check::main        ? role_main
           : check == thread_check::scheduler ? role_scheduler
           : check == thread_check::main_or_scheduler ? (role_main | role_scheduler)
                                                      : 0u;
}

/// True when the calling thread passes the check. [any]
template <thread_check check>
inline bool outlet_call_is_safe() {
    if constexpr (check == thread_check::main)
        return zavo::systhread_ismainthread() != 0;
    else if constexpr (check == thread_check::scheduler)
        return zavo::systhread_istimerthread() != 0;
    else if constexpr (check == thread_check::main_or_scheduler)
        return zavo::systhread_ismainthread() != 0 || zavo::systhread_istimerthread() != 0;
    else
        return true;
}

class attribute_base;

/// A connection point of an object.
class port {
public:
    port(object_base* owner, const std::string& description, const std::string& type)
        : m_owner(owner), m_description(description), m_type(type) {}

    object_base* owner() const { return m_owner; }
    const std::string& description() const { return m_description; }
    /// "signal" for a signal port, empty for a message port.
    const std::string& type() const { return m_type; }
    bool has_signal_connection() const { return m_signal_connected; }
    void update_signal_connection(bool connected) { m_signal_connected = connected; }

protected:
    object_base* m_owner;
    std::string m_description;
    std::string m_type;
    bool m_signal_connected = false;
};

class inlet_base : public port {
public:
    /// Appends the inlet to its owner's inlet list: declaration order is host
    /// order. [main]
    inlet_base(object_base* owner, const std::string& description, const std::string& type)
        : port(owner, description, type) {
        owner->inlets().push_back(this);
    }
    virtual ~inlet_base() {
        auto& list = m_owner->inlets();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    virtual bool has_attribute_mapping() const = 0;
    virtual attribute_base* attribute() const = 0;

    /// The host proxy inlet, null unless create_inlets made one.
    void* host_proxy() const { return m_proxy; }
    void set_host_proxy(void* p) { m_proxy = p; }

protected:
    void* m_proxy = nullptr;
};

template <placeholder p = placeholder::none>
class inlet : public inlet_base {
public:
    inlet(object_base* owner, const std::string& description, const std::string& type = "")
        : inlet_base(owner, description, type) {}

    bool has_attribute_mapping() const override { return m_attribute != nullptr; }
    attribute_base* attribute() const override { return m_attribute; }

private:
    attribute_base* m_attribute = nullptr;
};

class outlet_base : public port {
public:
    outlet_base(object_base* owner, const std::string& description, const std::string& type)
        : port(owner, description, type) {
        owner->outlets().push_back(this);
    }
    virtual ~outlet_base() {
        auto& list = m_owner->outlets();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    /// Makes the host outlet. [main]
    virtual void* create() = 0;
};

template <typename outlet_type, thread_check check>
class thread_trigger;

/// Qelem callback of a thread trigger [main]: runs its callback.
template <typename outlet_type, thread_check check>
void thread_trigger_callback(thread_trigger<outlet_type, check>* trigger) {
    ZELL_THREAD_CHECK(role_main);
    trigger->callback();
}

/// A qelem-driven hand-over of outlet calls (idle in this framework: its
/// qelem is made but never set).
template <typename outlet_type, thread_check check>
class thread_trigger {
public:
    thread_trigger()
        : m_qelem(zavo::qelem_new(this, host_method(&thread_trigger_callback<outlet_type, check>))) {}
    virtual ~thread_trigger() { free_qelem(); }
    virtual void callback() = 0;
    virtual void push(message_type type, const atoms& as) = 0;

    void set_outlet(outlet_type o) { m_outlet = o; }
    outlet_type host_outlet() const { return m_outlet; }

protected:
    void free_qelem() {
        if (m_qelem) {
            zavo::qelem_free(m_qelem);
            m_qelem = nullptr;
        }
    }

    outlet_type m_outlet = nullptr;
    zavo::qelem* m_qelem;
};

template <thread_check check = thread_check::any, thread_action action = thread_action::assert>
class outlet_queue : public thread_trigger<void*, check> {
public:
    ~outlet_queue() override { this->free_qelem(); }
    void callback() override {}  // [main]
    void push(message_type, const atoms&) override {}
};

/// Sends lists of atoms to the host. A list led by a number goes out as a
/// list; otherwise the first atom is the selector and the rest its arguments.
template <thread_check check = thread_check::any, thread_action action = thread_action::assert>
class outlet : public outlet_base {
public:
    outlet(object_base* owner, const std::string& description, const std::string& type = "",
           std::size_t count = 1)
        : outlet_base(owner, description, type) {
        m_buffer.reserve(count);
    }

    /// [main, scheduler] Called by the host "new" routine, last outlet first.
    void* create() override {
        ZELL_THREAD_CHECK(role_main | role_scheduler);
        zavo::object* x = m_owner->host_object();
        m_outlet = zavo::outlet_new(x, m_type.empty() ? nullptr : m_type.c_str());
        m_queue.set_outlet(m_outlet);
        return m_outlet;
    }

    void* host_outlet() const { return m_outlet; }
    /// Keeps a host outlet made elsewhere (create_outlets).
    void set_host_outlet(void* o) {
        m_outlet = o;
        m_queue.set_outlet(o);
    }

    /// [any] as `check` allows. Nothing is sent for an empty list or without a
    /// host outlet.
    void send(const atoms& as) {
#ifdef QUIB_THREAD_CHECKS
        if (!outlet_call_is_safe<check>()) thread_check_failed(roles_of(check), "outlet::send");
#endif
        if (as.empty() || !m_outlet)
            return;
        // The host counts arguments in 16 bits.
        const auto count = static_cast<short>(std::min<std::size_t>(as.size(), 32767));
        const int16_t t = as[0].type();
        if (t == atom::long_ || t == atom::float_) {
            zavo::outlet_list(m_outlet, nullptr, count, host_atoms(as));
            return;
        }
        zavo::symbol* selector = as[0].get_sym();
        if (as.size() == 1)
            zavo::outlet_anything(m_outlet, selector, 0, nullptr);
        else
            zavo::outlet_anything(m_outlet, selector, static_cast<short>(count - 1),
                                  host_atoms(as) + 1);
    }

    /// [any] as `check` allows, one thread at a time per outlet. Sends exactly
    /// this atom.
    void send(const atom& a) {
        m_buffer.push_back(a);
        send(m_buffer);
        m_buffer.clear();
    }

    template <typename... Args>
    void operator()(Args&&... args) {
        send(atoms{atom(std::forward<Args>(args))...});
    }

private:
    void* m_outlet = nullptr;
    atoms m_buffer;
    outlet_queue<check, action> m_queue;
};

} // namespace zell
} // namespace lx9
