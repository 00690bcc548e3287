// Events: everything that happens to a patcher at a moment in time, and the
// time-ordered list that holds them. Events are plain values: [any]; a list
// is used by one thread at a time.
#pragma once

#include "TARQ_Interfaces.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace TARQ {

class PatcherState;
class ParameterEventInterfaceImpl;

using PatcherStatePtr = std::shared_ptr<PatcherState>;             // shared preset
using ConstPatcherStatePtr = std::shared_ptr<const PatcherState>;  // read-only shared preset
using UniquePresetPtr = UniquePtr<PatcherState>;                   // preset handed over to the engine
using PresetCallback = std::function<void(ConstPatcherStatePtr)>;

// Every `time` is in ms on the engine's clock. A null `target` means the
// patcher itself (the sender's default target). Pointers in events are never
// owned by the event unless stated.

struct EmptyEvent {
    EventTarget* target = nullptr;
};

struct ClockEvent {
    ClockId index = 0;                // the clock inside its target
    MillisecondTime time = 0;
    ParameterValue value = 0;         // meaningful only when hasValue
    bool hasValue = false;
    EventTarget* target = nullptr;
};

struct DataRefEvent {
    static constexpr std::int32_t Updated = 1;
    DataRefIndex dataRefIndex = 0;
    MillisecondTime time = 0;
    std::int32_t type = Updated;      // only Updated is delivered
    EventTarget* target = nullptr;
};

struct MidiEvent {
    MillisecondTime time = 0;
    std::int32_t port = 0;
    Index length = 0;                 // 1 to 3 meaningful bytes of data
    std::uint8_t data[3] = {0, 0, 0}; // status byte first
    EventTarget* target = nullptr;
};

struct OutletEvent {
    MillisecondTime time = 0;
    EngineLink* sender = nullptr;     // the unit whose outlet fired
    OutletIndex index = 0;
    ParameterValue value = 0;
    EventTarget* target = nullptr;
};

struct ParameterEvent {
    ParameterIndex index = 0;                     // static_cast<ParameterIndex>(-1) = none
    MillisecondTime time = 0;
    ParameterValue value = 0;
    ParameterEventInterfaceImpl* source = nullptr; // interface that made the change; identity only
    EventTarget* target = nullptr;
};

// A wake-up marker; delivering it does nothing.
struct UniversalEvent {
    MillisecondTime time = 0;
    std::int64_t id = -1;
    void* data = nullptr;
    EventTarget* target = nullptr;
};

// A message on an inport or outport. A copy carries numValue only for a
// number and listValue only for a list; the list is shared and immutable.
struct MessageEvent {
    static constexpr std::int32_t Number = 0;
    static constexpr std::int32_t List = 1;
    static constexpr std::int32_t Bang = 2;

    MessageEvent() = default;
    MessageEvent(MessageTag tag_, ObjectId objectId_, MillisecondTime time_, std::int32_t type_,
                 TARQ::Number numValue_ = 0, ListPtr listValue_ = nullptr, EventTarget* target_ = nullptr)
        : tag(tag_), objectId(objectId_), time(time_), type(type_),
          numValue(numValue_), listValue(std::move(listValue_)), target(target_)
    {}
    MessageEvent(const MessageEvent& other)
        : tag(other.tag), objectId(other.objectId), time(other.time), type(other.type),
          numValue(other.type == Number ? other.numValue : 0),
          listValue(other.type == List ? other.listValue : nullptr), target(other.target)
    {}
    MessageEvent(MessageEvent&&) noexcept = default;
    MessageEvent& operator=(const MessageEvent& other)
    {
        if (this != &other) {
            MessageEvent copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    MessageEvent& operator=(MessageEvent&&) noexcept = default;

    MessageTag tag = 0;               // tag id of the inport or outport
    ObjectId objectId = 0;            // object inside the patcher, 0 = none
    MillisecondTime time = 0;
    std::int32_t type = Number;       // Number, List or Bang
    TARQ::Number numValue = 0;
    ListPtr listValue;                // lives as long as the last event holding it
    EventTarget* target = nullptr;
};

struct PresetEvent {
    static constexpr std::int32_t Set = 0;       // apply preset
    static constexpr std::int32_t Touched = 1;   // the patcher changed its state
    static constexpr std::int32_t Get = 2;       // capture the state, hand it to callback
    static constexpr std::int32_t SettingBegin = 3;
    static constexpr std::int32_t SettingEnd = 4;

    MillisecondTime time = 0;
    std::int32_t type = Set;
    PatcherStatePtr preset;           // shared by copies; Set: the state to apply; Get: none or the empty state to fill
    PresetCallback callback;          // runs on the processing thread
};

struct TempoEvent {
    MillisecondTime time = 0;
    double tempo = 0;                 // beats per minute
};

struct TransportEvent {
    MillisecondTime time = 0;
    TransportState state = TransportStopped;
};

struct BeatTimeEvent {
    MillisecondTime time = 0;
    double beatTime = 0;              // beats
};

struct TimeSignatureEvent {
    MillisecondTime time = 0;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
};

// Brackets a patcher's initialisation: Begin before, End after.
struct StartupEvent {
    static constexpr std::int32_t Begin = 0;
    static constexpr std::int32_t End = 1;
    MillisecondTime time = 0;
    std::int32_t type = Begin;
};

struct ParameterBangEvent {
    ParameterIndex index = 0;
    MillisecondTime time = 0;
    EventTarget* target = nullptr;
};

using EventVariantBase = std::variant<EmptyEvent, ClockEvent, DataRefEvent, MidiEvent, OutletEvent,
                                      ParameterEvent, UniversalEvent, MessageEvent, PresetEvent,
                                      TempoEvent, TransportEvent, BeatTimeEvent, TimeSignatureEvent,
                                      StartupEvent, ParameterBangEvent>;

// One event of any kind; index() is the kind number (0 EmptyEvent ... 14
// ParameterBangEvent). Valueless only after an exception during assignment;
// every access to a valueless event throws std::bad_variant_access.
class EventVariant : public EventVariantBase {
public:
    using EventVariantBase::EventVariantBase;
    using EventVariantBase::operator=;
    EventVariant() = default;

    enum Kind : std::int32_t {
        Empty = 0, Clock, DataRef, Midi, Outlet, Parameter, Universal, Message, Preset,
        Tempo, Transport, BeatTime, TimeSignature, Startup, ParameterBang
    };

    struct GetTimeVisitor {
        MillisecondTime operator()(const EmptyEvent&) const { return 0; }
        template <typename E> MillisecondTime operator()(const E& e) const { return e.time; }
    };
    struct SetTimeVisitor {
        MillisecondTime newTime;
        void operator()(EmptyEvent&) const {}
        template <typename E> void operator()(E& e) const { e.time = newTime; }
    };
    struct GetEventTargetVisitor {
        template <typename E> EventTarget* operator()(const E& e) const
        {
            if constexpr (hasTarget<E>()) return e.target;
            else return nullptr;
        }
    };

    // The kind number, or -1 when valueless.
    std::int32_t kind() const { return valueless_by_exception() ? -1 : static_cast<std::int32_t>(index()); }

    // Throws std::bad_variant_access when valueless.
    MillisecondTime getTime() const { return std::visit(GetTimeVisitor{}, base()); }
    void setTime(MillisecondTime t) { std::visit(SetTimeVisitor{t}, base()); }
    EventTarget* getEventTarget() const { return std::visit(GetEventTargetVisitor{}, base()); }

    const EventVariantBase& base() const { return *this; }
    EventVariantBase& base() { return *this; }

    template <typename E> static constexpr bool hasTarget()
    {
        return !(std::is_same<E, PresetEvent>::value || std::is_same<E, TempoEvent>::value ||
                 std::is_same<E, TransportEvent>::value || std::is_same<E, BeatTimeEvent>::value ||
                 std::is_same<E, TimeSignatureEvent>::value || std::is_same<E, StartupEvent>::value);
    }
};

inline MillisecondTime eventTime(const EventVariant& e) { return e.getTime(); }
inline MillisecondTime eventTime(const MidiEvent& e) { return e.time; }

// The time an event is ordered by. A time that is not a number sorts before
// every other time, so a list holding one stays ordered and the event is due
// at once.
inline MillisecondTime orderingTime(MillisecondTime t) { return t != t ? -HUGE_VAL : t; }

// A growable array kept in ascending time order. addEvent inserts after every
// element of equal or earlier time, so equal times keep their arrival order.
// Owned by one thread at a time.
template <typename T>
class EventList : public std::vector<T> {
    using Base = std::vector<T>;

public:
    using Base::Base;

    // Position of the first element whose time is strictly greater than t.
    typename Base::size_type upperBound(MillisecondTime t) const
    {
        auto it = std::upper_bound(Base::begin(), Base::end(), orderingTime(t),
                                   [](MillisecondTime time, const T& e) { return time < orderingTime(eventTime(e)); });
        return static_cast<typename Base::size_type>(it - Base::begin());
    }

    // True when an event of time t belongs at the end: the list is empty or
    // its last event is not later.
    bool appendsAt(MillisecondTime t) const
    {
        return Base::empty() || !(orderingTime(t) < orderingTime(eventTime(Base::back())));
    }

    // Inserts at the upper bound of the event's time; returns the position.
    typename Base::size_type addEvent(const T& event) { return addEvent(T(event)); }
    typename Base::size_type addEvent(T&& event)
    {
        const MillisecondTime t = orderingTime(eventTime(event));   // throws for a valueless event
        // Most events come in time order: appending needs no search.
        if (appendsAt(t)) {
            Base::push_back(std::move(event));
            return Base::size() - 1;
        }
        const auto pos = upperBound(t);
        Base::insert(Base::begin() + static_cast<std::ptrdiff_t>(pos), std::move(event));
        return pos;
    }
};

} // namespace TARQ
