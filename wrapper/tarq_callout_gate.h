// Keeps a wrapper's calls out to the host (outlet sends and the engine work
// that comes before them) safe against the wrapper being freed meanwhile,
// without holding a lock across them.
#pragma once

#include <atomic>
#include <thread>

// Scopes are entered on the scheduler thread only. A receiver that the
// wrapper calls from inside a scope may free the wrapper there: the free
// then marks every scope of that thread gone, and each ends without touching
// the wrapper again. A free on another thread waits for the scopes in
// progress to end. After the free has begun, no scope opens.
class CalloutGate {
public:
    class Scope {
    public:
        // [scheduler]
        explicit Scope(CalloutGate& gate) : gate_(gate)
        {
            gate_.active_.fetch_add(1);
            if (gate_.closed_.load()) {
                gate_.active_.fetch_sub(1);
                return;
            }
            open_ = true;
            outer_ = gate_.innermost_;
            gate_.innermost_ = this;
        }
        ~Scope()
        {
            if (!open_ || gone_) return;
            gate_.innermost_ = outer_;
            gate_.active_.fetch_sub(1);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // False when the wrapper is being freed: do nothing.
        bool open() const { return open_; }
        // True once a receiver freed the wrapper: return without touching it.
        bool gone() const { return gone_; }

    private:
        friend class CalloutGate;
        CalloutGate& gate_;
        Scope* outer_ = nullptr;
        bool open_ = false;
        bool gone_ = false;
    };

    // [main, scheduler] From the wrapper's destructor, before anything goes.
    // `onScopeThread`: the caller is the thread that enters scopes.
    void close(bool onScopeThread)
    {
        closed_.store(true);
        if (onScopeThread) {
            for (Scope* s = innermost_; s; s = s->outer_) s->gone_ = true;
            innermost_ = nullptr;
            return;
        }
        while (active_.load() != 0) std::this_thread::yield();
    }

private:
    std::atomic<int> active_{0};
    std::atomic<bool> closed_{false};
    Scope* innermost_ = nullptr;  // scheduler thread only
};
