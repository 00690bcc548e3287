// Registries of the objects alive now, so that a host callback scheduled for
// an object (a deferred call, a wake-up) that arrives after the object was
// destroyed touches nothing.
// [any thread]
#pragma once

#include <mutex>
#include <unordered_set>

namespace lx9 {
namespace zell {

/// The addresses of one kind of object alive now. Each kind keeps its own
/// registry: a callback run under one registry's lock may make or destroy
/// objects of another kind.
class live_registry {
public:
    void add(const void* object) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.insert(object);
    }

    /// Waits for a callback running on the object under with_live to finish.
    void remove(const void* object) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.erase(object);
    }

    /// For callbacks that run on the thread that destroys the objects: the
    /// answer stays true until that thread destroys it.
    bool contains(const void* object) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return object && m_live.count(object) != 0;
    }

    /// Runs fn(*object) when the object is alive; the object cannot go away
    /// meanwhile. fn must not add or remove objects of this registry.
    template <typename T, typename F>
    void with_live(T* object, F&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (object && m_live.count(object))
            fn(*object);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_set<const void*> m_live;
};

} // namespace zell
} // namespace lx9
