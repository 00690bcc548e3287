// Messages: named operations of a framework object, called with atoms and an
// inlet number, with a thread policy (at once on the calling thread, or
// deferred to the host main thread with at most three calls waiting).
#pragma once

#include "zell_live_registry.h"
#include "zell_names.h"
#include "zell_object.h"
#include "zell_thread_check.h"

#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace lx9 {
namespace zell {

/// What a message (and a setter) does: (arguments, inlet) -> result.
using function = std::function<atoms(const atoms&, int)>;

/// Documentation text of a message or attribute.
struct description {
    std::string text;
    description() = default;
    description(const char* t) : text(t ? t : "") {}
    description(std::string t) : text(std::move(t)) {}
};

class message_base {
public:
    /// Registers the message with its owner under its host-facing name
    /// ("integer" -> "int", "number" -> "float", "mt_" forms in multitouch
    /// classes); a later message of the same name replaces it in the map.
    message_base(object_base* owner, const std::string& name, const function& fn,
                 const description& doc = {}, message_type type = message_type_gimme)
        : m_owner(owner), m_function(fn), m_type(type), m_name(k_sym__empty),
          m_description(doc.text) {
        const auto r = resolve_message_name(name, type, owner->tags());
        m_type = static_cast<message_type>(r.type);
        m_name = symbol(r.name);
        owner->messages()[r.name] = this;
    }

    message_base(const message_base&) = delete;
    message_base& operator=(const message_base&) = delete;

    virtual atoms operator()(const atoms& args, int inlet = -1) = 0;
    virtual atoms operator()(const atom& arg, int inlet = -1) = 0;

    object_base* owner() const { return m_owner; }
    message_type type() const { return m_type; }
    symbol name() const { return m_name; }
    const std::string& description_text() const { return m_description; }

protected:
    // Not virtual: messages are destroyed as the members they are.
    ~message_base() {
        auto& map = m_owner->messages();
        const auto it = map.find(m_name.c_str());
        if (it != map.end() && it->second == this)
            map.erase(it);
    }

    /// -1 on a hosted object becomes the inlet the current host message
    /// arrived on (0 for an object with fewer than two inlets).
    int resolve_inlet(int inlet) const {
        if (inlet != -1)
            return inlet;
        zavo::object* x = m_owner->host_object();
        if (!x)
            return inlet;
        if (m_owner->inlets().size() < 2)
            return 0;
        return static_cast<int>(zavo::proxy_getinlet(x));
    }

    atoms call_function(const atoms& args, int inlet) { return m_function(args, inlet); }

    object_base* m_owner;
    function m_function;
    message_type m_type;
    symbol m_name;
    std::string m_description;
};

template <threadsafe ts = threadsafe::undefined>
class message;

template <threadsafe ts>
struct deferred_message_t;

/// One waiting call of a main-thread message.
using deferred_message = deferred_message_t<threadsafe::undefined>;

namespace detail {
/// Main-thread messages alive now, so that a host defer callback arriving
/// after its message was destroyed touches nothing. [main]
inline live_registry& live_messages() {
    static live_registry r;
    return r;
}
} // namespace detail

template <>
struct deferred_message_t<threadsafe::undefined> {
    message<threadsafe::undefined>* msg = nullptr;
    atoms args;
    int inlet = -1;

    /// Takes the oldest waiting call out of its message's queue and runs it.
    inline void pop();
};

/// A message that runs on the host main thread. Called elsewhere (and the
/// owner not assumed thread-safe), the call is queued and the host runs it
/// later on the main thread; at most three calls wait, further calls are
/// dropped. Queued calls return an empty list at once.
template <>
class message<threadsafe::undefined> : public message_base {
public:
    message(object_base* owner, const std::string& name, const function& fn,
            const description& doc = {}, message_type type = message_type_gimme)
        : message_base(owner, name, fn, doc, type), m_queue(3) {
        detail::live_messages().add(this);
    }

    virtual ~message() {
        detail::live_messages().remove(this);
        // Waiting calls are discarded with the queue.
    }

    /// [any]
    atoms operator()(const atoms& args, int inlet = -1) override {
        inlet = resolve_inlet(inlet);
        if (m_owner->is_assumed_threadsafe() || zavo::systhread_ismainthread())
            return call_function(args, inlet);
        deferred_message call{this, args, inlet};
        bool appended;
        {
            // The queue takes one producer at a time.
            while (m_producer.test_and_set(std::memory_order_acquire)) {
            }
            appended = m_queue.try_enqueue(std::move(call));
            m_producer.clear(std::memory_order_release);
        }
        if (appended)
            zavo::defer(m_owner->host_object(), host_method(&defer_callback),
                        reinterpret_cast<zavo::symbol*>(this), 0, nullptr);
        return {};
    }

    atoms operator()(const atom& arg, int inlet = -1) override {
        return (*this)(atoms{arg}, inlet);
    }

    /// Host defer callback [main]: runs the oldest waiting call, if the
    /// message still exists. An exception of the call is reported on the
    /// console and does not reach the host.
    static void defer_callback(void* /*host_object*/, zavo::symbol* s, short /*ac*/,
                               zavo::atom* /*av*/) {
        ZELL_THREAD_CHECK(role_main);
        auto* self = reinterpret_cast<message*>(s);
        if (!detail::live_messages().contains(self))
            return;
        deferred_message call;
        if (!self->m_queue.try_dequeue(call))
            return;
        self->run_deferred(call);
    }

    /// Number of calls waiting now.
    std::size_t waiting() const { return m_queue.size_approx(); }

private:
    friend struct deferred_message_t<threadsafe::undefined>;

    void run_deferred(deferred_message& call) {
        try {
            call_function(call.args, call.inlet);
        } catch (const std::exception& e) {
            report_deferred_failure(e.what());
        } catch (...) {
            report_deferred_failure("unknown exception");
        }
    }

    void report_deferred_failure(const char* what) {
        const std::string text =
            std::string("error in deferred call of ") + m_name.c_str() + ": " + what;
        std::cerr << text << std::endl;
        zavo::object_error(m_owner->host_object(), "%s", text.c_str());
    }

    moodycamel::ReaderWriterQueue<deferred_message> m_queue;
    std::atomic_flag m_producer = ATOMIC_FLAG_INIT;
};

inline void deferred_message_t<threadsafe::undefined>::pop() {
    if (!msg)
        return;
    deferred_message call;
    if (msg->m_queue.try_dequeue(call))
        msg->run_deferred(call);
}

/// A message that runs on the calling thread, whatever thread that is.
template <>
class message<threadsafe::yes> final : public message_base {
public:
    message(object_base* owner, const std::string& name, const function& fn,
            const description& doc = {}, message_type type = message_type_gimme)
        : message_base(owner, name, fn, doc, type) {}

    ~message() = default;

    atoms operator()(const atoms& args, int inlet = -1) override {
        return call_function(args, resolve_inlet(inlet));
    }
    /// The one-atom call passes the inlet unchanged.
    atoms operator()(const atom& arg, int inlet = -1) override {
        return call_function(atoms{arg}, inlet);
    }
};

} // namespace zell
} // namespace lx9
