// The host's pending timed work: one queue per target thread, each ordered
// by time and then by posting order (one count across all queues, so equal
// times keep the order they were posted in, whatever their threads), and an
// index of the pending items by owner, so that cancelling an owner's work
// (a clock armed again, an object freed) finds its items without walking
// every queue. Not locked: the scheduler's mutex guards it.
#pragma once

#include "host_internal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace zvh {
namespace sched {

struct TimedItem {
    object* owner;
    std::function<void()> fn;
};

using Key = std::pair<double, uint64_t>;  // time, posting number

class TimedQueues {
public:
    static constexpr int kThreads = 3;

    void post(int thread, double time, TimedItem item);
    bool empty(int thread) const { return queues_[thread].empty(); }
    // The earliest item's key; the queue must not be empty.
    const Key& front(int thread) const { return queues_[thread].begin()->first; }
    // Takes the earliest item out; the queue must not be empty.
    TimedItem pop(int thread);
    // Drops every pending item of `owner`.
    void cancel(object* owner);
    // Drops everything and starts the posting count again.
    void reset();

private:
    struct Place {
        int thread;
        double time;
    };
    std::map<Key, TimedItem> queues_[kThreads];
    std::map<std::pair<object*, uint64_t>, Place> by_owner_;  // (owner, posting number)
    uint64_t seq_ = 0;
};

}  // namespace sched
}  // namespace zvh
