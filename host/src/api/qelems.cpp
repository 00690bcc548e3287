// qelems: a call on the main thread, made once however often it was set
// before it runs; the audio thread sets one without a lock or an allocation.
#include "api/scheduler.h"

using namespace zvh::sched;

namespace zvh {
namespace sched {

void drain_qelem_ring() {
    Sched& s = S();
    if (!s.qelem_ring) return;
    qelem* q = nullptr;
    std::lock_guard<std::mutex> lock(s.m);
    while (s.qelem_ring->try_dequeue(q))
        if (s.qelems.count(q) && q->set.load()) s.main_queue.push_back(MainItem{nullptr, 0, q, q->serial, nullptr});
}

}  // namespace sched
}  // namespace zvh

extern "C" {

qelem* qelem_new(void* owner, zmethod fn) {
    auto* q = new qelem{owner, fn, {false}, 0};
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    q->serial = ++s.qelem_serial;
    s.qelems.insert(q);
    return q;
}

void qelem_set(qelem* q) {
    if (!q) return;
    Sched& s = S();
    if (tl_role == zvh::ROLE_AUDIO) {
        // No lock and no allocation here: the main thread picks it up from
        // the ring. Setting it again before it runs does nothing more.
        if (q->set.exchange(true)) return;
        if (s.qelem_ring && s.qelem_ring->try_enqueue(q)) return;
        q->set.store(false);  // ring full: the slow way below
    }
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.qelems.count(q) || !s.running || q->set.exchange(true)) return;
        s.main_queue.push_back(MainItem{nullptr, 0, q, q->serial, nullptr});
    }
    s.main_cv.notify_all();
}

void qelem_unset(qelem* q) {
    if (!q) return;
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.qelems.count(q)) q->set = false;
}

void qelem_free(qelem* q) {
    if (!q) return;
    Sched& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    // A queued run of it is dropped when it comes up.
    if (!s.qelems.erase(q)) return;
    delete q;
}

}  // extern "C"
