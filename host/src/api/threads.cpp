// Which host thread a thread is, sleeping, and the host's mutexes.
#include "api/scheduler.h"

using namespace zvh::sched;

extern "C" {

long systhread_ismainthread(void) { return tl_role == zvh::ROLE_MAIN; }
long systhread_istimerthread(void) { return tl_role == zvh::ROLE_SCHEDULER; }
long systhread_isaudiothread(void) { return tl_role == zvh::ROLE_AUDIO; }

void systhread_sleep(long ms) {
    Sched& s = S();
    if (ms < 0) ms = 0;
    if (s.running && !s.realtime && tl_role == zvh::ROLE_MAIN) {
        // In virtual time nothing moves while the main thread waits, so the
        // wait itself lets host time go on. The other threads work
        // meanwhile; the main thread's own work waits until it is back, as
        // on a host whose main thread sleeps.
        virtual_run_until(s.now.load() + (double)ms, false);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

errcode systhread_mutex_new(systhread_mutex* m, long flags) {
    (void)flags;
    if (!m) return ERR_INVALID_PTR;
    *m = new std::mutex;
    return ERR_NONE;
}
errcode systhread_mutex_free(systhread_mutex m) {
    delete static_cast<std::mutex*>(m);
    return ERR_NONE;
}
errcode systhread_mutex_lock(systhread_mutex m) {
    if (!m) return ERR_INVALID_PTR;
    static_cast<std::mutex*>(m)->lock();
    return ERR_NONE;
}
errcode systhread_mutex_unlock(systhread_mutex m) {
    if (!m) return ERR_INVALID_PTR;
    static_cast<std::mutex*>(m)->unlock();
    return ERR_NONE;
}

}  // extern "C"
