/*
 * Gathers the signal channels of one block at a time and writes them out interleaved through
 * libsndfile. Each add() appends an object's channels; a change of block time, or close(), makes
 * flush() write what has been gathered. Because a block goes out when the next one begins, the
 * last one reaches the file through close(), which has to be called.
 */
#include "session/wav_writer.h"

#include "zavo_audio.h"

#include <cmath>
#include <utility>

namespace zvsession {

WavWriter::WavWriter(std::string path, std::function<void(const std::string&)> on_error)
    : path_(std::move(path)), on_error_(std::move(on_error)) {}

void WavWriter::add(double time, long numouts, double** outs, long frames) {
    if (path_.empty()) return;
    if (time != block_time_) {
        flush();
        block_time_ = time;
    }
    // The samples are copied, so the caller's buffers need not outlive the call.
    for (long c = 0; c < numouts; ++c) block_.emplace_back(outs[c], outs[c] + frames);
}

void WavWriter::flush() {
    if (block_.empty()) return;
    // The first block fixes the channel count: later extra channels are dropped and absent ones
    // stay silent. It is set before the file is opened, so a failed open is reported once and not
    // retried.
    if (channels_ < 0) {
        channels_ = (long)block_.size();
        SF_INFO info{};
        info.samplerate = (int)std::lround(sys_getsr());
        info.channels = (int)channels_;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (!file_) on_error_(std::string("cannot write ") + path_ + ": " + sf_strerror(nullptr));
    }
    size_t frames = block_[0].size();
    std::vector<float> inter(frames * (size_t)channels_, 0.0f);
    // With 2 channels, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
    for (size_t c = 0; c < (size_t)channels_ && c < block_.size(); ++c)
        for (size_t f = 0; f < frames && f < block_[c].size(); ++f)
            inter[f * (size_t)channels_ + c] = (float)block_[c][f];
    if (file_) sf_writef_float(file_, inter.data(), (sf_count_t)frames);
    block_.clear();
}

void WavWriter::close() {
    if (path_.empty()) return;
    flush();
    if (!file_ && channels_ < 0) {
        // No audio ran: an empty file still says so.
        SF_INFO info{};
        info.samplerate = (int)std::lround(sys_getsr());
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
    }
    if (file_) sf_close(file_);
    file_ = nullptr;
}

}  // namespace zvsession
