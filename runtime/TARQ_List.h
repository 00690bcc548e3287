// The runtime's growable list of numbers (list messages, presets, MIDI lists).
// [any]: one thread at a time per object.
#pragma once

#include "TARQ_Platform.h"

#include <initializer_list>

namespace TARQ {

// Storage comes from the platform instance's malloc and free. A list built or
// copied with n values holds (n - n % 8) + 8 slots; an empty one has none.
// Pushing past the end doubles the buffer.
// Out-of-range access yields 0 and prints "list index out of range" once per
// process. Not shared mutably between threads: lists cross threads as shared,
// immutable copies inside events.
template <typename T>
class listbase {
public:
    // Slots allocated for n values.
    static constexpr Index allocationFor(Index n) { return n == 0 ? 0 : (n - n % 8) + 8; }

    listbase() = default;
    listbase(const T* source, Index n) { assign(source, n); }
    listbase(std::initializer_list<T> init) { assign(init.begin(), static_cast<Index>(init.size())); }
    listbase(const listbase& other) { assign(other.values, other.length); }
    listbase(listbase&& other) noexcept
        : length(other.length), values(other.values), allocated(other.allocated)
    {
        other.length = 0;
        other.values = nullptr;
        other.allocated = 0;
    }
    listbase& operator=(const listbase& other)
    {
        if (this != &other) assign(other.values, other.length);
        return *this;
    }
    listbase& operator=(listbase&& other) noexcept
    {
        if (this != &other) {
            release();
            length = other.length;
            values = other.values;
            allocated = other.allocated;
            other.length = 0;
            other.values = nullptr;
            other.allocated = 0;
        }
        return *this;
    }
    ~listbase() { release(); }

    // Replaces the contents by n values. A smaller buffer is replaced first
    // (new one allocated, then the old freed); a large enough one is reused.
    void assign(const T* source, Index n)
    {
        if (n > allocated) {
            const Index slots = allocationFor(n);
            T* fresh = static_cast<T*>(Platform::instance()->malloc(static_cast<std::size_t>(slots) * sizeof(T)));
            if (!fresh) return;   // out of memory: keep the old contents
            // Copy before freeing: the source may live in the old buffer.
            Platform::instance()->memcpy(fresh, source, static_cast<std::size_t>(n) * sizeof(T));
            if (values) Platform::instance()->free(values);
            values = fresh;
            allocated = slots;
        } else if (n > 0 && source != values) {
            Platform::instance()->memmove(values, source, static_cast<std::size_t>(n) * sizeof(T));
        }
        length = n;
    }

    // Makes room for n values without changing the contents: a buffer
    // smaller than the allocation rule's for n is replaced (new one first,
    // then the old freed), so that n pushes after it allocate nothing.
    void reserve(Index n)
    {
        if (n > allocated) regrow(allocationFor(n));
    }

    // Appends one value. A full buffer doubles (at least to the allocation
    // rule's size), so that building a list push by push costs linear time.
    void push(T value)
    {
        if (length + 1 > allocated) {
            const Index slots = allocationFor(length + 1);
            regrow(slots > 2 * allocated ? slots : 2 * allocated);
            if (length + 1 > allocated) return;   // out of memory
        }
        values[length++] = value;
    }

    Index size() const { return length; }
    bool empty() const { return length == 0; }

    // Read-only access; out of range yields 0.
    T operator[](Index i) const
    {
        if (i < length) return values[i];
        warnOutOfRange();
        return T(0);
    }
    // Modifiable access; out of range yields a reference to `spare`, set to 0.
    T& operator[](Index i)
    {
        if (i < length) return values[i];
        warnOutOfRange();
        spare = T(0);
        return spare;
    }

    Index length = 0;        // values in use
    T* values = nullptr;     // platform malloc/free
    Index allocated = 0;     // slots the buffer holds
    T spare = T(0);          // target of out-of-range modifiable access

private:
    static void warnOutOfRange()
    {
        PlatformInterface* p = Platform::instance();
        if (!p->listIndexWarned.load(std::memory_order_relaxed) &&
            !p->listIndexWarned.exchange(true, std::memory_order_relaxed))
            p->printErrorMessage("list index out of range");
    }
    // Moves the contents into a new buffer of `slots`; out of memory keeps the old one.
    void regrow(Index slots)
    {
        T* fresh = static_cast<T*>(Platform::instance()->malloc(static_cast<std::size_t>(slots) * sizeof(T)));
        if (!fresh) return;
        if (values) {
            if (length) Platform::instance()->memcpy(fresh, values, static_cast<std::size_t>(length) * sizeof(T));
            Platform::instance()->free(values);
        }
        values = fresh;
        allocated = slots;
    }
    void release()
    {
        if (values) Platform::instance()->free(values);
        values = nullptr;
        length = 0;
        allocated = 0;
    }
};

using list = listbase<double>;
using ListPtr = std::shared_ptr<const list>;   // shared, immutable list inside events
using UniqueListPtr = UniquePtr<list>;

} // namespace TARQ
