// Patcher descriptions given to the wrapper's iolet reader. The reader never
// throws; the layout it plans must be one the wrapper can build.
#include "tarq_iolet_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

const std::regex& inportRegex()
{
    static const std::regex r("^in[[:digit:]]+$", std::regex::ECMAScript);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Four bytes of channel and MIDI port counts, then the description text.
    if (size < 4) return 0;
    tarq_wrapper::PatcherPortCounts counts;
    counts.inputChannels = data[0] % 17;
    counts.outputChannels = data[1] % 17;
    counts.midiInputPorts = data[2] % 5;
    counts.midiOutputPorts = data[3] % 5;
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    const nlohmann::json description = nlohmann::json::parse(text, nullptr, false);
    if (description.is_discarded()) return 0;

    const tarq_wrapper::IoletLayout layout = tarq_wrapper::planIoletLayout(description, counts, inportRegex());
    check(layout.midiInlets <= layout.inlets.size());
    check(layout.firstMidiInlet >= 0);
    if (layout.midiInlets > 0) {
        check(uint64_t(layout.firstMidiInlet) + layout.midiInlets <= layout.inlets.size());
        for (uint64_t i = 0; i < layout.midiInlets; ++i)
            check(layout.inlets[size_t(layout.firstMidiInlet) + i].role == tarq_wrapper::InletRole::Midi);
    }

    // The index reader on any value: a number, a type error, nothing else.
    const auto readIndex = [](const nlohmann::json& value) {
        try {
            (void)tarq_wrapper::readIoletIndex(value);
        } catch (const nlohmann::json::type_error&) {
        }
    };
    readIndex(description);
    if (description.is_structured())
        for (const auto& element : description) readIndex(element);
    return 0;
}
