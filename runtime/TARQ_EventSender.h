// Senders turn an event into the matching call on its target. [audio]
#pragma once

#include "TARQ_Events.h"

namespace TARQ {

// Routes clock and MIDI events to their target (default: `target`).
class EventSender {
public:
    explicit EventSender(EventTarget* defaultTarget = nullptr) : target(defaultTarget) {}
    virtual ~EventSender() = default;

    // Throws std::bad_variant_access for a valueless event.
    virtual void sendEvent(const EventVariant& event) const;
    // A clock's call on its target, as sendEvent makes it.
    void sendClock(const ClockEvent& clock) const;
    virtual MillisecondTime correctTime(MillisecondTime time) const { return time; }

    EventTarget* target;   // not owned
};

// Routes every kind to a patcher: clock and MIDI to `target`, everything else
// to `patcherTarget`, unless the event names its own target. Times are raised
// to `currentTime`.
class PatcherEventSender : public EventSender {
public:
    PatcherEventSender(PatcherEventTarget* patcher, MillisecondTime now)
        : EventSender(patcher), patcherTarget(patcher), currentTime(now)
    {}

    void sendEvent(const EventVariant& event) const override;
    // The later of currentTime and time (time itself when it is NaN).
    MillisecondTime correctTime(MillisecondTime time) const override
    {
        return time < currentTime ? currentTime : time;
    }

    PatcherEventTarget* patcherTarget;   // not owned
    MillisecondTime currentTime;

private:
    void handleMessageEvent(const MessageEvent& event) const;
};

} // namespace TARQ
