/*
 * Records blocks of samples from the audio thread into a WAV file in two passes. add cuts each
 * block into chunks and queues them, and the spool thread writes them to a temporary file. close
 * joins that thread, and interleave then reads the file back and writes the header and the
 * samples. The header needs the channel and frame totals, which are final only by then. A failure
 * noted in either thread makes close return false.
 */
#include "session/wav_writer.h"

#include "zavo_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace zvsession {
namespace {

// About 4 MB: a few hundred blocks of a dozen outlets at 64 frames.
constexpr size_t kQueueChunks = 4096;

void put16(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

// put16 keeps only the low 16 bits, so v needs no mask: 0x12345678 is stored as 78 56 34 12.
void put32(unsigned char* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// The 44-byte header of a 32-bit float WAV file (samples in the machine's
// little-endian order).
void wav_header(unsigned char* h, uint32_t channels, uint32_t rate, uint32_t data_bytes) {
    const uint32_t frame = channels * 4u;
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count.
    put32(h + 4, 36u + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16u);
    put16(h + 20, 3u);  // IEEE float
    put16(h + 22, channels);
    put32(h + 24, rate);
    put32(h + 28, rate * frame);
    put16(h + 32, frame);
    put16(h + 34, 32u);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

// Callers set errno to 0 before the file call; otherwise an older error could be named as the
// reason.
std::string why() { return errno ? std::strerror(errno) : "write error"; }

}  // namespace

WavWriter::WavWriter(std::string path, double sample_rate, bool realtime)
    : path_(std::move(path)), rate_(sample_rate), realtime_(realtime), queue_(path_.empty() ? 1 : kQueueChunks) {}

WavWriter::~WavWriter() {
    stopping_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    if (spool_) std::fclose(spool_);
    if (file_) std::fclose(file_);
}

// The first text is kept. The flag is raised after the text is stored, so a caller that sees
// failed() finds a reason in error().
void WavWriter::fail(const std::string& text) {
    std::lock_guard<std::mutex> lock(error_mutex_);
    if (error_.empty()) error_ = "cannot write " + path_ + ": " + text;
    failed_.store(true, std::memory_order_release);
}

std::string WavWriter::error() const {
    std::lock_guard<std::mutex> lock(error_mutex_);
    return error_;
}

bool WavWriter::open() {
    if (!enabled()) return true;
    errno = 0;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
        fail(why());
        return false;
    }
    errno = 0;
    spool_ = std::tmpfile();
    if (!spool_) {
        fail("no temporary file for the recording: " + why());
        return false;
    }
    // Started last, since spool_loop writes to spool_ without checking that it is open.
    thread_ = std::thread([this] { spool_loop(); });
    return true;
}

void WavWriter::add_object(object* x) {
    if (!enabled()) return;
    long n = zvhost_signal_outlet_count(x);
    if (n <= 0) return;
    // Objects with 2 and then 3 outlets get first channels 0 and 2, and channels_ becomes 5.
    objects_.push_back(Channels{zvhost_object_number(x), channels_, n});
    channels_ += n;
}

bool WavWriter::audio_starting(double sr) {
    if (!enabled()) return true;
    if (!started_) {
        started_ = true;
        rate_ = sr;
    }
    const bool same = sr == rate_;
    // A new number for each start keeps blocks of two starts apart even when their times are
    // equal. It is raised before recording_ is released, so add reads the new number once it sees
    // recording on.
    run_.fetch_add(1, std::memory_order_relaxed);
    recording_.store(same, std::memory_order_release);
    return same;
}

void WavWriter::add(double time, object* x, long numouts, double** outs, long frames) {
    if (!enabled() || !recording_.load(std::memory_order_acquire) || failed()) return;
    Chunk c;
    c.run = run_.load(std::memory_order_relaxed);
    c.time = time;
    // Without outlets the block's frames still count: they are silence for
    // every channel (object 0 has none).
    c.object = numouts > 0 ? zvhost_object_number(x) : 0;
    for (long o = 0; o < std::max(numouts, 1L); ++o) {
        c.outlet = (uint32_t)o;
        // A block of 600 frames becomes chunks of 256, 256 and 88 frames at offsets 0, 256 and
        // 512.
        for (long from = 0; from < frames; from += kChunkFrames) {
            c.offset = (uint32_t)from;
            c.frames = (uint32_t)std::min<long>(kChunkFrames, frames - from);
            for (uint32_t f = 0; f < c.frames; ++f) c.samples[f] = numouts > 0 ? (float)outs[o][from + f] : 0.0f;
            while (!queue_.try_enqueue(c)) {
                if (realtime_) {
                    // The remaining chunks of this call are given up too, yet lost_ grows by one
                    // only.
                    lost_.fetch_add(1, std::memory_order_relaxed);
                    return;
                }
                std::this_thread::yield();
            }
        }
    }
}

// [spool] Writes the chunks as they come, each as its head and its frames,
// and counts the frames of the blocks they make up.
void WavWriter::spool_loop() {
    bool any = false;
    uint32_t run = 0;
    double time = 0;
    uint64_t block_frames = 0;
    for (;;) {
        Chunk* c = queue_.peek();
        if (!c) {
            // The second look catches a chunk queued between the first look and the stop flag;
            // without it the end of the recording could be lost.
            if (stopping_.load(std::memory_order_acquire) && !queue_.peek()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (!any || c->run != run || c->time != time) {
            frames_ += block_frames;
            block_frames = 0;
            any = true;
            run = c->run;
            time = c->time;
        }
        // A block is as long as its furthest chunk end, not the sum: two outlets of 600 frames
        // send six chunks but count 600 frames.
        block_frames = std::max<uint64_t>(block_frames, (uint64_t)c->offset + c->frames);
        // After a failure chunks are still popped, so an audio thread already waiting for room
        // gets on.
        if (!failed() && !spool(*c)) fail("the recording's temporary file: " + why());
        queue_.pop();
    }
    frames_ += block_frames;
}

bool WavWriter::spool(const Chunk& c) {
    errno = 0;
    return std::fwrite(&c, kChunkHead, 1, spool_) == 1 &&
           std::fwrite(c.samples, sizeof(float), c.frames, spool_) == c.frames;
}

bool WavWriter::close() {
    if (!enabled()) return true;
    stopping_.store(true, std::memory_order_release);
    // frames_ is a plain integer written by the spool thread, so it may be read only after this
    // join.
    if (thread_.joinable()) thread_.join();
    if (uint64_t lost = lost_.load()) fail("the recording fell behind the audio and lost " + std::to_string(lost) + " pieces of blocks");
    if (!failed() && file_ && spool_ && !interleave() && !failed()) fail(why());
    bool ok = !failed();
    errno = 0;
    if (file_ && std::fclose(file_) != 0 && ok) fail(why());
    file_ = nullptr;
    if (spool_) std::fclose(spool_);
    spool_ = nullptr;
    return !failed();
}

// [main] Reads the spool block by block and writes each block once with
// every channel, zeros where no object had samples.
bool WavWriter::interleave() {
    const uint64_t channels = channels_ > 0 ? (uint64_t)channels_ : 1;
    if (channels > 65535) {
        fail(std::to_string(channels) + " channels, more than a WAV file holds (65535)");
        return false;
    }
    const uint64_t data = frames_ * channels * 4u;
    const double rate = std::round(rate_);
    // The RIFF size and the byte rate are both 32-bit fields. The rate is checked as a double,
    // before the casts below could cut it.
    if (data > 0xFFFFFFFFull - 36u || rate * (double)channels * 4.0 > 4294967295.0) {
        fail("the recording is too large for a WAV file (4 GiB)");
        return false;
    }
    unsigned char head[44];
    wav_header(head, (uint32_t)channels, (uint32_t)rate, (uint32_t)data);
    errno = 0;
    if (std::fwrite(head, sizeof head, 1, file_) != 1) return false;

    std::unordered_map<uint64_t, const Channels*> by_object;
    for (const Channels& ch : objects_) by_object[ch.object] = &ch;
    std::rewind(spool_);
    std::vector<float> block;
    uint64_t block_frames = 0;
    auto write_block = [&] {
        errno = 0;
        bool ok = block_frames == 0 || std::fwrite(block.data(), sizeof(float) * channels, block_frames, file_) ==
                                           block_frames;
        block_frames = 0;
        return ok;
    };
    Chunk c;
    bool any = false;
    uint32_t run = 0;
    double time = 0;
    while (std::fread(&c, kChunkHead, 1, spool_) == 1) {
        if (c.frames > kChunkFrames || std::fread(c.samples, sizeof(float), c.frames, spool_) != c.frames) {
            fail("the recording's temporary file cannot be read back");
            return false;
        }
        if (!any || c.run != run || c.time != time) {
            if (!write_block()) return false;
            any = true;
            run = c.run;
            time = c.time;
        }
        const uint64_t end = (uint64_t)c.offset + c.frames;
        // block still holds the previous block's samples, and resize clears only elements it adds.
        // Zeroing from block_frames on removes the old samples but keeps what other outlets
        // already wrote to this block.
        if (end > block_frames) {
            block.resize((size_t)(end * channels));
            std::fill(block.begin() + (ptrdiff_t)(block_frames * channels), block.end(), 0.0f);
            block_frames = end;
        }
        auto it = by_object.find(c.object);
        // A chunk without a channel has already lengthened the block above, so its frames stay in
        // the file as silence.
        if (it == by_object.end() || (long)c.outlet >= it->second->count) continue;
        // With 5 channels, outlet 1 of an object whose first channel is 2 goes to channel 3, and
        // its frame 10 to index 53.
        const uint64_t channel = (uint64_t)(it->second->first + (long)c.outlet);
        for (uint32_t f = 0; f < c.frames; ++f) block[(size_t)((c.offset + f) * channels + channel)] = c.samples[f];
    }
    if (std::ferror(spool_)) {
        fail("the recording's temporary file cannot be read back");
        return false;
    }
    // Blocks are written when the next one begins, so the last is still waiting here.
    if (!write_block()) return false;
    errno = 0;
    return std::fflush(file_) == 0;
}

}  // namespace zvsession
