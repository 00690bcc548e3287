// The event queues under concurrent producers and a consumer.
#include "TARQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace TARQ;

namespace {
constexpr int kPerProducer = 20000;
}

TEST(EventQueueThreaded, ManyProducersKeepTheirOwnOrder)
{
    MultiProducerEventQueue queue;   // written by the producer threads, read by this thread
    constexpr int kProducers = 4;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            // One list is shared by all messages of a producer, so its reference count changes on
            // the producing and consuming threads at once. Its single value identifies the
            // producer.
            auto shared = std::make_shared<const list>(list{double(p)});
            for (int i = 0; i < kPerProducer; ++i)
                queue.enqueue(MessageEvent(static_cast<MessageTag>(p), 0, i, MessageEvent::List, 0, shared));
        });

    std::vector<int> next(kProducers, 0);
    int received = 0;
    EventVariant e;
    while (received < kProducers * kPerProducer) {
        // An empty queue answers false, which here only means that the producers are behind.
        if (!queue.dequeue(e)) {
            std::this_thread::yield();
            continue;
        }
        const auto& m = std::get<MessageEvent>(e);
        ASSERT_LT(m.tag, static_cast<MessageTag>(kProducers));
        // The time field carries the sequence number. Order is checked per producer only; how
        // producers interleave is left open.
        ASSERT_EQ(m.time, next[m.tag]) << "producer " << m.tag;
        ASSERT_TRUE(m.listValue);
        ASSERT_EQ((*m.listValue)[0], double(m.tag));
        ++next[m.tag];
        ++received;
    }
    for (auto& t : producers) t.join();
    // With all producers joined, one more event here would be a duplicate.
    EXPECT_FALSE(queue.dequeue(e));
}

TEST(EventQueueThreaded, OneProducerOneConsumerThroughGrowth)
{
    SingleProducerEventQueue queue;   // written by the producer thread, read by this thread
    std::thread producer([&queue] {
        // Enqueues without pausing, so events can pile up whenever the consumer falls behind.
        for (int i = 0; i < kPerProducer; ++i) queue.enqueue(ClockEvent{i, double(i)});
    });
    int expected = 0;
    EventVariant e;
    while (expected < kPerProducer) {
        if (!queue.dequeue(e)) {
            std::this_thread::yield();
            continue;
        }
        // With a single producer the order is strict: 0, 1, 2 up to 19999.
        ASSERT_EQ(std::get<ClockEvent>(e).index, expected);
        ++expected;
    }
    producer.join();
    EXPECT_FALSE(queue.dequeue(e));
}
