// Thread checks at the entry points of the framework and of the classes built
// on it. An entry point's comment tags the host threads it runs on ([main],
// [scheduler], [audio], [any]; README "Thread roles"); ZELL_THREAD_CHECK
// states the same set in code. Builds with QUIB_THREAD_CHECKS (dev, asan,
// tsan) end the process with a message on standard error when another thread
// calls: a thread fault is a program error that a test must not pass over.
// Other builds compile the check away.
#pragma once

#include "zell_host.h"

#include <cstdio>
#include <cstdlib>

namespace lx9 {
namespace zell {

/// Host threads, combined with | into the set an entry point accepts.
enum thread_role : unsigned { role_main = 1u, role_scheduler = 2u, role_audio = 4u };

/// [any] True when the calling thread is one of `roles`. A thread the host
/// does not name (none of the three) is in no set.
inline bool on_thread(unsigned roles) {
    return ((roles & role_main) != 0 && zavo::systhread_ismainthread() != 0) ||
           ((roles & role_scheduler) != 0 && zavo::systhread_istimerthread() != 0) ||
           ((roles & role_audio) != 0 && zavo::systhread_isaudiothread() != 0);
}

/// [any] The tag of a set of roles, as the comments spell it.
inline const char* thread_roles_text(unsigned roles) {
    static const char* const texts[8] = {"none",          "main",           "scheduler",
                                         "main, scheduler", "audio",        "main, audio",
                                         "scheduler, audio", "main, scheduler, audio"};
    return texts[roles & 7u];
}

/// [any] Reports that `where` ran on a thread outside `roles` and ends the
/// process (no allocation, so it is safe on the audio thread).
[[noreturn]] inline void thread_check_failed(unsigned roles, const char* where) {
    const char* caller = zavo::systhread_ismainthread()    ? "main"
                         : zavo::systhread_istimerthread() ? "scheduler"
                         : zavo::systhread_isaudiothread() ? "audio"
                                                           : "a thread the host does not name";
    std::fprintf(stderr, "thread check failed: %s is [%s], called on %s\n", where, thread_roles_text(roles),
                 caller);
    std::fflush(stderr);
    std::abort();
}

} // namespace zell
} // namespace lx9

#ifdef QUIB_THREAD_CHECKS
#define ZELL_THREAD_CHECK(roles)                                                      \
    do {                                                                              \
        if (!::lx9::zell::on_thread(roles)) ::lx9::zell::thread_check_failed(roles, __func__); \
    } while (0)
#else
#define ZELL_THREAD_CHECK(roles) ((void)sizeof(roles))
#endif
