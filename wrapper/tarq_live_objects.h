// The wrapper instances alive now, so that host callbacks scheduled for an
// object (wake-ups from the engine) that arrive after it was freed touch
// nothing.
#pragma once

#include <mutex>
#include <unordered_set>

namespace tarq_live_objects {

inline std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

inline std::unordered_set<const void*>& set()
{
    static std::unordered_set<const void*> s;
    return s;
}

// [main]
inline void add(const void* object)
{
    std::lock_guard<std::mutex> lock(mutex());
    set().insert(object);
}

// [main] Waits for a callback running on the object to finish.
inline void remove(const void* object)
{
    std::lock_guard<std::mutex> lock(mutex());
    set().erase(object);
}

// [scheduler] Runs fn(*object) when the object is alive; the object cannot
// go away meanwhile.
template <typename T, typename F>
void with_live(T* object, F&& fn)
{
    std::lock_guard<std::mutex> lock(mutex());
    if (object && set().count(object)) fn(*object);
}

}  // namespace tarq_live_objects
