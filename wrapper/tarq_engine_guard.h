// Keeps the engine of one wrapper to one thread at a time.
#pragma once

#include <atomic>
#include <thread>

// The engine is single-threaded. Besides the audio thread, the scheduler
// thread (no-audio ticks, trigger-interface processing in the device-in-DAW
// context) and the main thread (immediate preset reads) run it, so every such
// use holds this guard. The audio thread only tries (it never waits: a block
// that finds the guard taken is skipped); other threads wait by yielding.
// Re-entrant on the owning thread, so engine output that loops back into the
// same object on that thread does not deadlock.
class EngineGuard {
public:
    // [audio] Never blocks.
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

    // [main, scheduler] Waits for the audio thread to finish its block.
    void enter()
    {
        while (!tryEnter()) std::this_thread::yield();
    }

    // [owning thread]
    void exit()
    {
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_release);
    }

private:
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // touched only by the owning thread
};

// Holds the guard for one scope (waiting).
class EngineGuardScope {
public:
    explicit EngineGuardScope(EngineGuard* g) : g_(g)
    {
        if (g_) g_->enter();
    }
    ~EngineGuardScope()
    {
        if (g_) g_->exit();
    }
    EngineGuardScope(const EngineGuardScope&) = delete;
    EngineGuardScope& operator=(const EngineGuardScope&) = delete;

private:
    EngineGuard* g_;
};
