// defer and defer_low (a call on the main thread) and schedulef (a timed
// call on the scheduler thread), with a copy of the message's atoms.
#include "api/scheduler.h"

using namespace zvh::sched;

extern "C" {

// The atoms are copied into the closure because the caller's array may be gone by the time the
// call runs. A null av or a count of zero or less gives the method a count of 0 and a null
// pointer.
static void post_defer(void* owner, zmethod fn, symbol* sel, short ac, atom* av) {
    zvh::AtomVec args(av && ac > 0 ? av : nullptr, av && ac > 0 ? av + ac : nullptr);
    zvh::post_main(static_cast<object*>(owner), [owner, fn, sel, args]() mutable {
        zvh::method_as<void (*)(void*, symbol*, short, atom*)>(fn)(owner, sel, (short)args.size(),
                                                                    args.empty() ? nullptr : args.data());
    });
}

void* defer(void* owner, zmethod fn, symbol* s, short ac, atom* av) {
    if (!fn) return nullptr;
    // On the main thread the method runs before defer returns and gets the caller's own atoms, not
    // a copy.
    if (tl_role == zvh::ROLE_MAIN) {
        zvh::method_as<void (*)(void*, symbol*, short, atom*)>(fn)(owner, s, ac, av);
        return nullptr;
    }
    post_defer(owner, fn, s, ac, av);
    return nullptr;
}

// Goes through post_main even when called on the main thread, where defer would call the method
// directly.
void* defer_low(void* owner, zmethod fn, symbol* s, short ac, atom* av) {
    if (fn) post_defer(owner, fn, s, ac, av);
    return nullptr;
}

void schedulef(void* owner, zmethod fn, double ms, symbol* sel, short ac, atom* av) {
    if (!fn) return;
    zvh::AtomVec args(av && ac > 0 ? av : nullptr, av && ac > 0 ? av + ac : nullptr);
    // ms is passed on as the due time itself, whereas clock_fdelay adds its delay to base_time()
    // first.
    zvh::post_timed(ms, zvh::ROLE_SCHEDULER, static_cast<object*>(owner), [owner, fn, sel, args]() mutable {
        zvh::method_as<void (*)(void*, symbol*, short, atom*)>(fn)(owner, sel, (short)args.size(),
                                                                    args.empty() ? nullptr : args.data());
    });
}

}  // extern "C"
