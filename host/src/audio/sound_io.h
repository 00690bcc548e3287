// Reading sound files into interleaved 32-bit floats.
#pragma once

#include <string>
#include <vector>

namespace zvh {

struct SoundData {
    long frames = 0;
    long channels = 0;
    double sr = 0.0;
    std::vector<float> samples;  // interleaved
};

// Reads a whole file; false with a reason when it cannot.
bool read_sound_file(const std::string& path, SoundData& out, std::string& why);

// Absolute path of a sound file found through the host's search path (or
// given absolutely); empty when not found.
std::string find_sound_file(const char* name);

}  // namespace zvh
