// The signal outlets of a session recorded as a 32-bit float WAV file.
#pragma once

#include <cstdint>
#include <cstddef>

#include <sndfile.h>

#include <functional>
#include <string>
#include <vector>

namespace zvsession {

// One channel per signal outlet of every signal object, in the order the
// host hands them over, from the first block on. The file is opened with the
// first block, at the host's sample rate then.
class WavWriter {
public:
    // `path` empty records nothing; `on_error` hears when the file cannot be
    // written.
    WavWriter(std::string path, std::function<void(const std::string&)> on_error);

    // The outlets of one object for the block at `time`; a block with a new
    // time writes the one collected before.
    void add(double time, long numouts, double** outs, long frames);
    // Writes the last block and closes the file; with no audio at all the
    // file is an empty recording.
    void close();

private:
    void flush();

    std::string path_;
    std::function<void(const std::string&)> on_error_;
    SNDFILE* file_ = nullptr;
    long channels_ = -1;
    double block_time_ = -1;
    std::vector<std::vector<double>> block_;  // channels of the block being collected
};

}  // namespace zvsession
