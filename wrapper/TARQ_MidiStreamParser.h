// Byte-stream MIDI parser with running status, one per MIDI inlet of the wrapper.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TARQ {

// Assembles complete MIDI messages from single bytes as they arrive on an
// inlet. Real-time bytes are passed through alone at once; system exclusive
// data leaves in chunks of up to three bytes (the first starting with 0xF0,
// the last ending with 0xF7). Stray data bytes with no status are dropped.
//
// No lock: the bytes of one inlet must arrive on one thread at a time.
struct MidiStreamParser {
    uint8_t midiBuffer[3] = {0, 0, 0};  // byte 0 is the status, kept for running status
    uint64_t midiLength = 0;            // valid bytes in midiBuffer, 0 to 3
    bool inSysex = false;

    // [any] One thread at a time. Feeds one byte. `callback(const uint8_t* data,
    // size_t length)` is called for every complete message; `data` is valid
    // only during the call.
    template <typename Callback>
    void process(uint8_t byte, Callback&& callback)
    {
        if (isRealTime(byte)) {
            const uint8_t single = byte;
            callback(&single, size_t(1));
            return;
        }
        if ((byte & 0x80) && byte != 0xF7) {
            midiBuffer[0] = byte;
            inSysex = false;
            midiLength = 1;
        } else {
            if (midiLength >= 3) midiLength = 0;
            midiBuffer[midiLength++] = byte;
        }
        const bool wasSysex = inSysex || midiBuffer[0] == 0xF0;
        if (ready()) {
            callback(static_cast<const uint8_t*>(midiBuffer), size_t(midiLength));
            // The status stays as running status, except after the end of a
            // system exclusive message: a short one keeps 0xF0 in byte 0, and
            // data bytes after it must not open a new exclusive message.
            if (!inSysex) midiLength = wasSysex ? 0 : 1;
        }
    }

    static constexpr bool isRealTime(uint8_t byte)
    {
        return byte == 0xF8 || byte == 0xFA || byte == 0xFB || byte == 0xFC || byte == 0xFE ||
               byte == 0xFF;
    }

private:
    bool ready()
    {
        const uint8_t last = midiBuffer[midiLength - 1];
        if (inSysex) {
            if (last == 0xF7) {
                inSysex = false;
                return true;
            }
            return midiLength == 3;
        }
        const uint8_t status = midiBuffer[0];
        if (status < 0x80) {
            midiLength = 0;
            return false;
        }
        if (status <= 0xBF || (status >= 0xE0 && status <= 0xEF)) {
            if (midiLength < 3) return false;
            midiBuffer[1] &= 0x7F;
            midiBuffer[2] &= 0x7F;
            return true;
        }
        if (status <= 0xDF) {
            if (midiLength < 2) return false;
            midiBuffer[1] &= 0x7F;
            return true;
        }
        switch (status) {
            case 0xF0:
                inSysex = true;
                if (last == 0xF7 && midiLength > 1) {
                    inSysex = false;
                    return true;
                }
                return false;
            case 0xF1:
            case 0xF3: return midiLength >= 2;
            case 0xF2: return midiLength >= 3;
            case 0xF7: midiLength = 0; return false;
            default: return true;  // 0xF4, 0xF5, 0xF6, 0xF9, 0xFD stand alone
        }
    }
};

}  // namespace TARQ
