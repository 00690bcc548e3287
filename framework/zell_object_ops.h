// Creation arguments and the object operations that need the full port and
// message types: arguments, inlets, outlets and calling a message by name.
#pragma once

#include "zell_message.h"
#include "zell_port.h"

#include <algorithm>
#include <functional>
#include <string>

namespace lx9 {
namespace zell {

/// A declared creation argument. [main]
class argument_base {
public:
    using handler = std::function<void(const atom&)>;

    argument_base(object_base* owner, const std::string& name, const std::string& type,
                  const description& doc, bool required, handler h)
        : m_owner(owner), m_name(name), m_type(type), m_description(doc.text),
          m_required(required), m_handler(std::move(h)) {
        owner->arguments().push_back(this);
    }
    ~argument_base() {
        auto& list = m_owner->arguments();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    argument_base(const argument_base&) = delete;
    argument_base& operator=(const argument_base&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& type() const { return m_type; }
    const std::string& description_text() const { return m_description; }
    bool required() const { return m_required; }
    bool has_handler() const { return static_cast<bool>(m_handler); }
    void operator()(const atom& a) const { m_handler(a); }

private:
    object_base* m_owner;
    std::string m_name;
    std::string m_type;
    std::string m_description;
    bool m_required;
    handler m_handler;
};

template <placeholder p = placeholder::none>
class argument : public argument_base {
public:
    using argument_base::argument_base;
};

inline void object_base::process_arguments(const atoms& args) {
    const std::size_t n = std::min(m_arguments.size(), args.size());
    for (std::size_t i = 0; i < n; ++i)
        if (m_arguments[i]->has_handler())
            (*m_arguments[i])(args[i]);
}

inline void object_base::create_inlets() {
    // The first inlet is the object's own; the others are proxies, made
    // from the last down to the second.
    for (std::size_t i = m_inlets.size(); i > 1; --i) {
        inlet_base* in = m_inlets[i - 1];
        in->set_host_proxy(zavo::proxy_new(host_object(), static_cast<long>(i - 1), nullptr));
    }
}

inline void object_base::create_outlets() {
    for (std::size_t i = m_outlets.size(); i > 0; --i)
        m_outlets[i - 1]->create();
}

inline atoms object_base::try_call(const std::string& name, const atoms& args) {
    message_base* m = find_message(name);
    if (!m)
        return {};
    return (*m)(args, -1);
}

} // namespace zell
} // namespace lx9
