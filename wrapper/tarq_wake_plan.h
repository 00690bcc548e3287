// When the wrapper's send timer wakes the engine in the device-in-DAW
// context. The patcher sets clocks at a high rate (two per bang); the engine
// reports each one, and this plan turns those reports into at most one arm of
// the timer per block.
#pragma once

#include <array>
#include <cstddef>
#include <limits>

// Every operation runs under the engine guard (the thread that holds the
// engine: audio or scheduler), so the plan needs no atomics.
class WakePlan {
public:
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    // A block (audio, or the no-audio tick) processes the engine up to `end`, ms.
    void blockBegins(double end)
    {
        processedUntil_ = end;
        dropUpTo(end);
    }

    // The engine set a clock for `time`. One at or before the end of the last
    // block is due at once: the blocks have passed it and only a wake-up
    // delivers it before the next one. A later one wants a wake-up at its
    // time; the earliest few are kept, later ones are left to their block.
    void clockSet(double time)
    {
        if (!(time > processedUntil_)) {
            if (!due_ || time < dueFrom_) dueFrom_ = time;
            due_ = true;
            return;
        }
        std::size_t at = count_;
        while (at > 0 && times_[at - 1] > time) --at;
        if (at == times_.size()) return;
        if (count_ < times_.size()) ++count_;
        for (std::size_t k = count_ - 1; k > at; --k) times_[k] = times_[k - 1];
        times_[at] = time;
    }

    // At the end of a block that started at `now`: the time to arm the timer
    // for, or kNone to leave it as it is (armed for an earlier time already,
    // or nothing wanted). `outputHeld`: output of the block waits to be sent.
    // Due clocks are served from the earliest one's time (not before `now`),
    // so what they send leaves at that time.
    double armAfterBlock(double now, bool outputHeld)
    {
        double want = count_ > 0 ? times_[0] : kNone;
        if (due_) want = dueFrom_ > now ? dueFrom_ : now;
        if (outputHeld) want = now;
        if (!(want < armedFor_)) return kNone;
        armedFor_ = want;
        return want;
    }

    // The timer fired at `now`: true when the engine should run up to `now`.
    bool timerFired(double now)
    {
        armedFor_ = kNone;
        return due_ || (count_ > 0 && times_[0] <= now);
    }

    // The engine ran up to `now` (and at least to the end of the last block).
    void served(double now)
    {
        due_ = false;
        dropUpTo(now > processedUntil_ ? now : processedUntil_);
    }

private:
    void dropUpTo(double time)
    {
        std::size_t gone = 0;
        while (gone < count_ && times_[gone] <= time) ++gone;
        for (std::size_t k = gone; k < count_; ++k) times_[k - gone] = times_[k];
        count_ -= gone;
    }

    double processedUntil_ = -kNone;
    bool due_ = false;
    double dueFrom_ = 0;              // the earliest due clock's time, while due_
    double armedFor_ = kNone;         // the time the timer is armed for
    std::array<double, 8> times_{};   // wanted wake-ups after the last block, ascending
    std::size_t count_ = 0;
};
