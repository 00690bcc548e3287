#include "perform_probe.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace {
thread_local bool t_counting = false;
thread_local int t_inHost = 0;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_locks{0};
std::atomic<uint64_t> g_blocks{0};

bool counted() { return t_counting && t_inHost == 0; }

struct HostScope {
    HostScope() { ++t_inHost; }
    ~HostScope() { --t_inHost; }
};

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

namespace perform_probe {
#if QUIB_PROBE_ENABLED
bool available() { return true; }
#else
bool available() { return false; }
#endif
void reset()
{
    g_allocations = 0;
    g_locks = 0;
    g_blocks = 0;
}
void begin() { t_counting = true; }
void end()
{
    t_counting = false;
    ++g_blocks;
}
uint64_t allocations() { return g_allocations; }
uint64_t locks() { return g_locks; }
uint64_t blocks() { return g_blocks; }
}  // namespace perform_probe

#if QUIB_PROBE_ENABLED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    if (counted()) ++g_allocations;
    return __libc_malloc(n);
}
void* calloc(size_t c, size_t n)
{
    if (counted()) ++g_allocations;
    return __libc_calloc(c, n);
}
void* realloc(void* p, size_t n)
{
    if (counted()) ++g_allocations;
    return __libc_realloc(p, n);
}
int posix_memalign(void** out, size_t align, size_t n)
{
    if (counted()) ++g_allocations;
    void* p = __libc_memalign(align, n);
    if (!p) return 12;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n)
{
    if (counted()) ++g_allocations;
    return __libc_memalign(align, n);
}
using lock_fn = int (*)(pthread_mutex_t*);
// Looked up on first use without a guarded static (whose guard could lock).
lock_fn resolve(std::atomic<lock_fn>& slot, const char* name)
{
    lock_fn f = slot.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<lock_fn>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}
std::atomic<lock_fn> g_realLock{nullptr};
std::atomic<lock_fn> g_realTryLock{nullptr};

int pthread_mutex_lock(pthread_mutex_t* m)
{
    if (counted()) ++g_locks;
    return resolve(g_realLock, "pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m)
{
    if (counted()) ++g_locks;
    return resolve(g_realTryLock, "pthread_mutex_trylock")(m);
}

// Host functions on the audio path, excluded from the count.
#define HOST_PASS(ret, name, params, args)                         \
    ret name params                                                \
    {                                                              \
        static auto real = next<ret(*) params>(#name);             \
        HostScope scope;                                           \
        return real args;                                          \
    }
struct object;
struct itmobj;
HOST_PASS(double, gettime_forobject, (void* x), (x))
HOST_PASS(long, systhread_isaudiothread, (void), ())
HOST_PASS(long, systhread_istimerthread, (void), ())
HOST_PASS(long, systhread_ismainthread, (void), ())
HOST_PASS(double, itm_gettempo, (void* t), (t))
HOST_PASS(long, itm_getstate, (void* t), (t))
HOST_PASS(double, itm_getticks, (void* t), (t))
HOST_PASS(void, itm_gettimesignature, (void* t, long* n, long* d), (t, n, d))
HOST_PASS(void, clock_fdelay, (void* c, double ms), (c, ms))
}
#endif
