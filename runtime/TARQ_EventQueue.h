// Lock-free queues that carry events and service records between threads.
#pragma once

#include "TARQ_Events.h"

// The single-producer queue synchronises through standalone fences, which
// ThreadSanitizer cannot follow. The queue library annotates them for the
// sanitizer only where the compiler offers __has_feature; give GCC's
// ThreadSanitizer builds the same annotations.
#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
namespace moodycamel {
inline int ae_tsan_global;
}
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#endif

#include <concurrentqueue/concurrentqueue.h>
#include <readerwriterqueue/readerwriterqueue.h>

namespace TARQ {

template <typename T>
class EventQueueBase {
public:
    virtual ~EventQueueBase() = default;
    // [producer thread] Appends a copy; never blocks. May allocate a new block
    // when full; if that allocation fails the event is dropped silently.
    virtual void enqueue(const T& event) = 0;
    // [consumer thread] Moves the oldest element into `out` and returns true,
    // or returns false leaving `out` unchanged. Never blocks, never allocates.
    virtual bool dequeue(T& out) = 0;
};

namespace detail {
// Single-producer queues start with room for 255 elements (one block of 256).
template <typename Q> struct QueueInitialSize { static constexpr std::size_t value = 255; };
// Multi-producer queues keep the library's default size.
template <typename T, typename Traits>
struct QueueInitialSize<moodycamel::ConcurrentQueue<T, Traits>> {
    static constexpr std::size_t value = 32 * Traits::BLOCK_SIZE;
};
} // namespace detail

// Q is moodycamel::ReaderWriterQueue<T, 512> (one producer, one consumer) or
// moodycamel::ConcurrentQueue<T> (any number of producers, one consumer).
template <typename T, typename Q>
class EventQueue : public EventQueueBase<T> {
public:
    // Room for initialSize elements is made here; a producer that finds the
    // queue full makes more on its own thread.
    explicit EventQueue(std::size_t initialSize = detail::QueueInitialSize<Q>::value) : queue(initialSize) {}

    void enqueue(const T& event) override { queue.enqueue(event); }
    bool dequeue(T& out) override { return queue.try_dequeue(out); }

private:
    Q queue;
};

using SingleProducerEventQueue = EventQueue<EventVariant, moodycamel::ReaderWriterQueue<EventVariant, 512>>;
using MultiProducerEventQueue = EventQueue<EventVariant, moodycamel::ConcurrentQueue<EventVariant>>;

} // namespace TARQ
