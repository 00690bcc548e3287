// Keeps the engine of one wrapper to one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

// The engine is single-threaded. Besides the audio thread, the scheduler
// thread (no-audio ticks, trigger-interface processing in the device-in-DAW
// context) and the main thread (immediate preset reads, set-up) run it, so
// every such use holds this guard. A block waits for a section another thread
// holds, and those sections are kept short (no output is sent from inside
// one), but only for a part of its period: a holder preempted by threads of
// higher priority may not run again for long, and the audio thread must not
// spin after it meanwhile. Threads other than the audio thread give way to a
// waiting block. Re-entrant on the owning thread, so engine work that loops
// back into the same object on that thread does not deadlock.
class EngineGuard {
public:
    // [audio] Waits at most `budget` (on the monotonic clock) for a section
    // of another thread to end, spinning: no lock, no sleep. False when it
    // did not end in time; the caller then leaves the engine alone.
    bool enterForBlock(std::chrono::nanoseconds budget)
    {
        if (tryEnter()) return true;
        blockWaiting_.store(true, std::memory_order_relaxed);
        const auto deadline = std::chrono::steady_clock::now() + budget;
        bool entered = false;
        for (unsigned spins = 0; !(entered = tryEnter()); ++spins) {
            if (spins % 64 != 63) continue;
            if (std::chrono::steady_clock::now() >= deadline) break;
            // Let a holder that shares this core run now and then.
            std::this_thread::yield();
        }
        blockWaiting_.store(false, std::memory_order_relaxed);
        return entered;
    }

    // [main, scheduler] Waits for the audio thread's block, and lets a block
    // that waits go first.
    void enter()
    {
        if (heldByCaller()) {
            ++depth_;
            return;
        }
        for (;;) {
            if (!blockWaiting_.load(std::memory_order_relaxed) && tryEnter()) return;
            std::this_thread::yield();
        }
    }

    // [any] The owning thread only.
    void exit()
    {
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_release);
    }

    // [any] True while the calling thread holds the guard.
    bool heldByCaller() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

private:
    bool tryEnter()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_acquire) == self) {
            ++depth_;
            return true;
        }
        std::thread::id none;
        if (owner_.compare_exchange_strong(none, self, std::memory_order_acquire)) {
            depth_ = 1;
            return true;
        }
        return false;
    }

    std::atomic<std::thread::id> owner_{};
    std::atomic<bool> blockWaiting_{false};
    int depth_ = 0;  // touched only by the owning thread
};

// Holds the guard for one scope.
class EngineGuardScope {
public:
    // [main, scheduler] Waits as long as the audio thread's block lasts.
    explicit EngineGuardScope(EngineGuard* g) : g_(g)
    {
        if (g_) g_->enter();
    }
    // [audio] Waits at most `budget`; entered() tells whether it got in.
    EngineGuardScope(EngineGuard* g, std::chrono::nanoseconds budget) : g_(g)
    {
        if (g_ && !g_->enterForBlock(budget)) g_ = nullptr;
    }
    ~EngineGuardScope()
    {
        if (g_) g_->exit();
    }
    bool entered() const { return g_ != nullptr; }
    EngineGuardScope(const EngineGuardScope&) = delete;
    EngineGuardScope& operator=(const EngineGuardScope&) = delete;

private:
    EngineGuard* g_;
};
