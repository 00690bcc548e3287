/*
 * Routes an outgoing event to the matching operation of an EventHandler, and gives interfaces a
 * default for list messages that copies the payload and passes it to pushOutgoingEvent.
 */
#include "TARQ_ParameterInterfaces.h"

#include <type_traits>
#include <variant>

namespace TARQ {

void dispatchToHandler(EventHandler& handler, const EventVariant& event)
{
    // The branch is chosen at compile time for each alternative, and a kind without one compiles
    // to nothing. A newly added event kind is therefore dropped silently until it gets a branch
    // here.
    std::visit([&handler](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same<E, ParameterEvent>::value) handler.handleParameterEvent(e);
        else if constexpr (std::is_same<E, MidiEvent>::value) handler.handleMidiEvent(e);
        else if constexpr (std::is_same<E, MessageEvent>::value) handler.handleMessageEvent(e);
        else if constexpr (std::is_same<E, PresetEvent>::value) handler.handlePresetEvent(e);
        else if constexpr (std::is_same<E, TempoEvent>::value) handler.handleTempoEvent(e);
        else if constexpr (std::is_same<E, TransportEvent>::value) handler.handleTransportEvent(e);
        else if constexpr (std::is_same<E, BeatTimeEvent>::value) handler.handleBeatTimeEvent(e);
        else if constexpr (std::is_same<E, TimeSignatureEvent>::value) handler.handleTimeSignatureEvent(e);
        else if constexpr (std::is_same<E, StartupEvent>::value) handler.handleStartupEvent(e);
        // clock, data-ref, outlet, universal, parameter-bang and empty events stay inside
    }, event.base());
}

void ParameterEventInterfaceImpl::pushOutgoingList(MessageTag tag, ObjectId objectId, MillisecondTime time,
                                                  const list& payload, EventTarget* target)
{
    // A class whose pushOutgoingEvent hands lists to pushOutgoingList must override this default
    // too, or the two would call each other without end.
    pushOutgoingEvent(MessageEvent(tag, objectId, time, MessageEvent::List, 0, std::make_shared<list>(payload), target));
}

} // namespace TARQ
