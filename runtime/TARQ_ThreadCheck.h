// The runtime's own thread checks. The runtime does not know the host's
// threads; it checks what it knows itself: one engine section (a block or a
// synchronous preset) at a time, and the processing thread's work on the
// thread that is processing. Builds with QUIB_THREAD_CHECKS (dev, asan, tsan)
// end the process with a message on standard error when a check fails;
// other builds compile the check away.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace TARQ {

// [any] Reports the failed check and ends the process (no allocation, so it
// is safe on the processing thread).
[[noreturn]] inline void threadCheckFailed(const char* rule, const char* where)
{
    std::fprintf(stderr, "thread check failed: %s: %s\n", where, rule);
    std::fflush(stderr);
    std::abort();
}

} // namespace TARQ

#ifdef QUIB_THREAD_CHECKS
#define TARQ_THREAD_CHECK(condition, rule)                        \
    do {                                                          \
        if (!(condition)) ::TARQ::threadCheckFailed(rule, __func__); \
    } while (0)
#else
#define TARQ_THREAD_CHECK(condition, rule) ((void)sizeof(!(condition)))
#endif
