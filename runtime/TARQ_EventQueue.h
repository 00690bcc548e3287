// Lock-free queues that carry events and service records between threads.
#pragma once

#include "TARQ_Events.h"

#include <concurrentqueue/concurrentqueue.h>
#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>

namespace TARQ {

template <typename T>
class EventQueueBase {
public:
    virtual ~EventQueueBase() = default;
    // [any] On the producer's side. Appends a copy; never blocks. May allocate a new block
    // when full; if that allocation fails the event is dropped silently.
    virtual void enqueue(const T& event) = 0;
    // [any] On the consumer's side. Moves the oldest element into `out` and returns true,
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
    // [any] As enqueue, taking the event over instead of copying it.
    void enqueue(T&& event) { queue.enqueue(std::move(event)); }

private:
    Q queue;
};

// Tells a queue's consumer whether anything was queued since it last looked,
// for one load when nothing was: a producer raises it after it enqueues; the
// consumer takes it before it drains, so that an event queued during the
// drain raises it again and is taken at the next look.
class PendingFlag {
public:
    // [any] A producer, after its enqueue.
    void raise() { flag.store(true, std::memory_order_release); }
    // [any] The queue's one consumer, before it drains.
    bool take()
    {
        return flag.load(std::memory_order_relaxed) && flag.exchange(false, std::memory_order_acquire);
    }

private:
    std::atomic<bool> flag{false};
};

using SingleProducerEventQueue = EventQueue<EventVariant, moodycamel::ReaderWriterQueue<EventVariant, 512>>;
using MultiProducerEventQueue = EventQueue<EventVariant, moodycamel::ConcurrentQueue<EventVariant>>;

} // namespace TARQ
