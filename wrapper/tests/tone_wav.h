// A small sound file for the loader tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// A stereo float WAV of 10 frames at 22050 Hz: left i/10, right -i/10.
inline std::string toneWav()
{
    auto u32 = [](std::string& s, uint32_t v) {
        for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    auto u16 = [](std::string& s, uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    std::string data;
    for (int i = 0; i < 10; ++i)
        for (float v : {i / 10.0f, -i / 10.0f}) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            u32(data, bits);
        }
    std::string fmt;
    u16(fmt, 3);
    u16(fmt, 2);
    u32(fmt, 22050);
    u32(fmt, 22050 * 8);
    u16(fmt, 8);
    u16(fmt, 32);
    std::string wav = "RIFF";
    u32(wav, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    wav += "WAVEfmt ";
    u32(wav, static_cast<uint32_t>(fmt.size()));
    wav += fmt + "data";
    u32(wav, static_cast<uint32_t>(data.size()));
    return wav + data;
}

