// Pending timed work, ordered per thread and indexed by owner.
#include "api/timed_queues.h"

namespace zvh {
namespace sched {

void TimedQueues::post(int thread, double time, TimedItem item) {
    const uint64_t seq = seq_++;
    // The posting number goes into both maps, so that an index entry holds all that cancel needs
    // to rebuild the item's key.
    if (item.owner) by_owner_.emplace(std::make_pair(item.owner, seq), Place{thread, time});
    queues_[thread].emplace(Key{time, seq}, std::move(item));
}

TimedItem TimedQueues::pop(int thread) {
    auto it = queues_[thread].begin();
    TimedItem item = std::move(it->second);
    // Without this, entries of served items would pile up in by_owner_ until their owner is
    // cancelled.
    if (item.owner) by_owner_.erase(std::make_pair(item.owner, it->first.second));
    queues_[thread].erase(it);
    return item;
}

void TimedQueues::cancel(object* owner) {
    if (!owner) return;
    // 0 is the lowest posting number, so this lands on the owner's first entry, and its others
    // follow directly.
    auto it = by_owner_.lower_bound(std::make_pair(owner, uint64_t{0}));
    while (it != by_owner_.end() && it->first.first == owner) {
        queues_[it->second.thread].erase(Key{it->second.time, it->first.second});
        it = by_owner_.erase(it);
    }
}

void TimedQueues::reset() {
    for (auto& q : queues_) q.clear();
    by_owner_.clear();
    seq_ = 0;
}

}  // namespace sched
}  // namespace zvh
