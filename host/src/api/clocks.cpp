// Clocks: timed calls on the scheduler thread, armed from any thread, from
// the audio thread without a lock or an allocation.
#include "api/scheduler.h"

using namespace zvh::sched;

namespace {

struct ClockRec {
    object ob;
    void* owner;
    zmethod fn;
    std::atomic<uint64_t> generation;
};

hclass* clock_class() {
    static hclass* c = zvh::builtin_class("clock", nullptr, nullptr, sizeof(ClockRec), A_NONE);
    return c;
}

// The time a delay counts from: the logical time of the work being served on
// this thread, else the host time.
double base_time() { return gettime_forobject(nullptr); }

// Puts an armed clock on the timeline; a later arm or an unset changes the
// generation, and a stale entry then fires nothing.
void post_clock(ClockRec* c, uint64_t gen, double due) {
    zvh::post_timed(due, zvh::ROLE_SCHEDULER, &c->ob, [c, gen] {
        if (!zvh::is_live(c) || c->generation.load() != gen || !c->fn) return;
        zvh::method_as<void (*)(void*)>(c->fn)(c->owner);
    });
}

}  // namespace

namespace zvh {
namespace sched {

void drain_arm_ring() {
    Sched& s = S();
    if (!s.arm_ring) return;
    ArmRequest r;
    while (s.arm_ring->try_dequeue(r)) {
        // The main thread may be freeing the clock meanwhile: look at it only
        // while the registry holds it alive and not yet being freed, and put
        // it on the timeline before the free can cancel its work.
        zvh::with_live(r.clock, r.id, [&] {
            if (r.clock->cls != clock_class()) return;
            auto* c = reinterpret_cast<ClockRec*>(r.clock);
            if (c->generation.load() != r.generation) return;
            zvh::cancel_owner(r.clock);
            post_clock(c, r.generation, r.due);
        });
    }
}

}  // namespace sched
}  // namespace zvh

extern "C" {

clockobj* clock_new(void* owner, zmethod fn) {
    auto* c = static_cast<ClockRec*>(object_alloc(clock_class()));
    if (!c) return nullptr;
    new (&c->generation) std::atomic<uint64_t>(0);
    c->owner = owner;
    c->fn = fn;
    return &c->ob;
}

void clock_fdelay(clockobj* cv, double ms) {
    auto* c = reinterpret_cast<ClockRec*>(cv);
    if (ms != ms || ms < 0) ms = 0;
    if (tl_role == zvh::ROLE_AUDIO) {
        // No lock and no allocation here: the arm goes through the ring.
        Sched& s = S();
        uint64_t gen = c->generation.fetch_add(1) + 1;
        if (s.arm_ring && s.arm_ring->try_enqueue(ArmRequest{cv, zvh::rec(cv)->id, gen, base_time() + ms})) return;
        post_clock(c, gen, base_time() + ms);  // ring full: the slow way
        return;
    }
    if (!zvh::is_live(cv)) return;
    zvh::cancel_owner(cv);
    uint64_t gen = c->generation.fetch_add(1) + 1;
    post_clock(c, gen, base_time() + ms);
}

void clock_unset(clockobj* cv) {
    if (tl_role == zvh::ROLE_AUDIO) {
        reinterpret_cast<ClockRec*>(cv)->generation.fetch_add(1);
        return;
    }
    if (!zvh::is_live(cv)) return;
    reinterpret_cast<ClockRec*>(cv)->generation.fetch_add(1);
    zvh::cancel_owner(cv);
}

double time_getms(void* t) {
    if (!zvh::is_live(t)) return 0.0;
    return object_attr_getfloat(t, zvh::sym("ms"));
}

}  // extern "C"
