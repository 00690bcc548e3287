// MIDI byte streams into the parser of a MIDI inlet. Besides the sanitizers,
// every message it hands out must be well formed.
#include "TARQ_MidiStreamParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

// Bytes a channel message carries, status included.
size_t channelMessageLength(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TARQ::MidiStreamParser parser;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        bool called = false;
        parser.process(byte, [&](const uint8_t* msg, size_t length) {
            check(!called || TARQ::MidiStreamParser::isRealTime(byte));
            called = true;
            check(msg != nullptr && length >= 1 && length <= 3);
            if (length == 1 && TARQ::MidiStreamParser::isRealTime(msg[0])) return;
            if (msg[0] >= 0x80 && msg[0] <= 0xEF) {
                check(length == channelMessageLength(msg[0]));
                for (size_t k = 1; k < length; ++k) check(msg[k] < 0x80);
            }
        });
        check(parser.midiLength <= 3);
        // A real-time byte goes out at once, alone, and leaves the message in
        // progress untouched.
        if (TARQ::MidiStreamParser::isRealTime(byte)) check(called);
    }
    return 0;
}
