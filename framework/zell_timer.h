// Timers (a function called after a delay, on the scheduler thread or,
// through a qelem, on the main thread) and queues (a function called once on
// the main thread after being set from any thread).
#pragma once

#include "zell_message.h"
#include "zell_port.h"

#include <exception>
#include <string>

namespace lx9 {
namespace zell {

/// Where a timer's function runs.
enum class timer_options : int {
    deliver_on_scheduler = 0, // the owner's scheduler thread
    defer_delivery = 1,       // the main thread, through a qelem
};

class timer_base;

/// Instance record of the carrier class "zell_timer_impl": a host object
/// whose extra field leads back to the timer.
struct timer_impl {
    zavo::object ob;
    timer_base* timer;
};

/// The carrier class, made once per process. [main]
inline zavo::hclass* s_timer_impl_class = nullptr;

namespace detail {
/// Runs a framework function inside a host callback: an exception is
/// reported on the console and never reaches the host.
inline void run_in_host_callback(const function& fn, zavo::object* x, const char* what) {
    if (!fn)
        return;
    try {
        fn(atoms{}, -1);
    } catch (const std::exception& e) {
        const std::string text = std::string("error in ") + what + ": " + e.what();
        std::cerr << text << std::endl;
        zavo::object_error(x, "%s", text.c_str());
    } catch (...) {
        const std::string text = std::string("error in ") + what + ": unknown exception";
        std::cerr << text << std::endl;
        zavo::object_error(x, "%s", text.c_str());
    }
}
} // namespace detail

class timer_base {
public:
    /// [main] Makes the carrier object, binds it to the owner's scheduler and
    /// makes the clock (and the qelem for main-thread delivery).
    timer_base(object_base* owner, timer_options options, const function& fn)
        : m_owner(owner), m_function(fn) {
        if (!s_timer_impl_class) {
            zavo::symbol* nobox = zavo::gensym("nobox");
            zavo::symbol* name = zavo::gensym("zell_timer_impl");
            s_timer_impl_class = zavo::class_findbyname(nobox, name);
            if (!s_timer_impl_class) {
                s_timer_impl_class = zavo::class_new("zell_timer_impl", nullptr, nullptr,
                                                     static_cast<long>(sizeof(timer_impl)),
                                                     nullptr, 0, 0);
                zavo::class_register(nobox, s_timer_impl_class);
            }
        }
        m_carrier = static_cast<timer_impl*>(zavo::object_alloc(s_timer_impl_class));
        if (m_carrier)
            m_carrier->timer = this;
        zavo::object* x = owner->host_object();
        zavo::object_obex_storeflags(m_carrier, zavo::gensym("#S"),
                                     x ? zavo::scheduler_fromobject(x) : nullptr, 1);
        m_clock = zavo::clock_new(m_carrier, host_method(&timer_tick_callback));
        if (options == timer_options::defer_delivery)
            m_qelem = zavo::qelem_new(m_carrier, host_method(&timer_qfn_callback));
    }

    timer_base(const timer_base&) = delete;
    timer_base& operator=(const timer_base&) = delete;

    /// The clock and the qelem go before the carrier, so no host callback can
    /// reach a freed carrier. [main]
    virtual ~timer_base() {
        if (m_clock)
            zavo::object_free(m_clock);
        if (m_qelem)
            zavo::qelem_free(m_qelem);
        if (m_carrier)
            zavo::object_free(m_carrier);
    }

    /// [any] Runs the function `ms` milliseconds from now.
    void delay(double ms) { zavo::clock_fdelay(m_clock, ms); }
    /// [any] Cancels a pending tick.
    void stop() { zavo::clock_unset(m_clock); }

    zavo::clockobj* clock() const { return m_clock; }
    zavo::object* carrier() const { return m_carrier ? &m_carrier->ob : nullptr; }
    object_base* owner() const { return m_owner; }

    /// Clock callback [scheduler].
    static void timer_tick_callback(timer_impl* carrier) {
        ZELL_THREAD_CHECK(role_scheduler);
        timer_base* t = carrier ? carrier->timer : nullptr;
        if (!t)
            return;
        if (t->m_qelem)
            zavo::qelem_set(t->m_qelem);
        else
            detail::run_in_host_callback(t->m_function, t->m_owner->host_object(), "timer");
    }

    /// Qelem callback of a main-thread timer [main].
    static void timer_qfn_callback(timer_impl* carrier) {
        ZELL_THREAD_CHECK(role_main);
        timer_base* t = carrier ? carrier->timer : nullptr;
        if (t)
            detail::run_in_host_callback(t->m_function, t->m_owner->host_object(), "timer");
    }

private:
    object_base* m_owner;
    function m_function;
    zavo::clockobj* m_clock = nullptr;
    zavo::qelem* m_qelem = nullptr;
    timer_impl* m_carrier = nullptr;
};

template <timer_options options = timer_options::deliver_on_scheduler>
class timer : public timer_base {
public:
    timer(object_base* owner, const function& fn) : timer_base(owner, options, fn) {}
};

/// Calls its function once on the main thread after being set.
template <placeholder p = placeholder::none>
class queue {
public:
    queue(object_base* owner, const function& fn)
        : m_owner(owner), m_function(fn),
          m_qelem(zavo::qelem_new(this, host_method(&queue_qfn_callback))) {}

    queue(const queue&) = delete;
    queue& operator=(const queue&) = delete;

    ~queue() {
        if (m_qelem)
            zavo::qelem_free(m_qelem);
    }

    /// [any]
    void set() { zavo::qelem_set(m_qelem); }
    void operator()() { set(); }

    /// Qelem callback [main].
    static void queue_qfn_callback(queue* self) {
        ZELL_THREAD_CHECK(role_main);
        detail::run_in_host_callback(self->m_function, self->m_owner->host_object(), "queue");
    }

private:
    object_base* m_owner;
    function m_function;
    zavo::qelem* m_qelem;
};

} // namespace zell
} // namespace lx9
