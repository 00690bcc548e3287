// Preloaded into the headless host (LD_PRELOAD): counts the heap allocations
// and frees made on the host's audio thread, as the host itself tells its
// threads apart (systhread_isaudiothread). When the process ends, the two
// counts go to the file named by QUIB_AUDIO_ALLOC_OUT as "ALLOCS FREES".
// Comparing a short and a long run of the same traffic shows what a
// steady-state block allocates or frees: the first blocks' one-time growth
// is in both runs. Replaces malloc, so it is not built under sanitizers.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

std::atomic<unsigned long long> g_allocs{0};
std::atomic<unsigned long long> g_frees{0};
// Set while the probe itself runs on a thread (looking up the host's
// function may allocate).
__attribute__((tls_model("initial-exec"))) thread_local bool t_inProbe = false;

using RoleQuery = long (*)(void);
std::atomic<RoleQuery> g_isAudio{nullptr};
std::atomic<bool> g_lookedUp{false};

bool onAudioThread()
{
    if (t_inProbe) return false;
    t_inProbe = true;
    RoleQuery query = g_isAudio.load(std::memory_order_acquire);
    if (!query && !g_lookedUp.load(std::memory_order_acquire)) {
        query = reinterpret_cast<RoleQuery>(dlsym(RTLD_DEFAULT, "systhread_isaudiothread"));
        g_isAudio.store(query, std::memory_order_release);
        // The host library is loaded before main: once a lookup found
        // nothing, later ones would not either.
        if (!query) g_lookedUp.store(true, std::memory_order_release);
    }
    const bool audio = query && query() != 0;
    t_inProbe = false;
    return audio;
}

void countAllocation()
{
    if (onAudioThread()) g_allocs.fetch_add(1, std::memory_order_relaxed);
}
void countFree(void* p)
{
    if (p && onAudioThread()) g_frees.fetch_add(1, std::memory_order_relaxed);
}

struct Report {
    ~Report()
    {
        const char* path = std::getenv("QUIB_AUDIO_ALLOC_OUT");
        if (!path) return;
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%llu %llu\n", g_allocs.load(), g_frees.load());
            std::fclose(f);
        }
    }
} g_report;

}  // namespace

#include "heap_count_hooks.h"
