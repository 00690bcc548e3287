// The inlets, outlets and inport messages of one wrapper instance, read from
// the patcher description or derived from the patcher's channel and MIDI
// port counts. Pure data: the wrapper constructor turns it into framework
// inlets, outlets and messages.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace tarq_wrapper {

struct PatcherPortCounts {
    uint64_t inputChannels = 0;
    uint64_t outputChannels = 0;
    uint64_t midiInputPorts = 0;
    uint64_t midiOutputPorts = 0;
};

enum class InletRole { Signal, Event, Attribute, Midi };
enum class OutletRole { Signal, Event, Midi };

struct InletSpec {
    InletRole role;
    std::string description;
    std::string tag;  // inport tag of an event inlet, else empty
};

struct OutletSpec {
    OutletRole role;
    std::string description;
    std::string tag;  // outport tag of an event outlet, else empty
};

struct IoletLayout {
    std::vector<InletSpec> inlets;    // host inlet order
    std::vector<OutletSpec> outlets;  // host outlet order, without the Port Messages Outlet
    bool portMessagesOutlet = false;  // one more outlet after all the others
    std::vector<std::string> inportMessages;  // inport tags that need a message of their own
    int32_t firstMidiInlet = 0;
    uint64_t midiInlets = 0;
    std::vector<std::string> errors;  // lines for the object's error logger, in order
};

// [main] Reads `description` (any JSON value; one that is not an object
// counts as absent) against the patcher's counts. Never throws for a
// malformed description: every reading failure becomes one line in `errors`.
IoletLayout planIoletLayout(const nlohmann::json& description, const PatcherPortCounts& counts,
                            const std::regex& inportEventInRegex);

// Names of default iolets: the label alone for one, "label 1" .. "label n" for
// more, none for a count of 0.
std::vector<std::string> defaultIoletNames(uint64_t count, const std::string& label);

// The index of a description entry as a 32-bit integer: fractions truncated,
// booleans as 1 and 0, values beyond the 32-bit range saturated. Throws the
// JSON library's type error for anything else.
int32_t readIoletIndex(const nlohmann::json& index);

}  // namespace tarq_wrapper
