// The signal outlets of a session recorded as a 32-bit float WAV file.
#pragma once

#include <cstdint>
#include <cstddef>

#include "ring.h"
#include "zavo_api.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvsession {

// Every signal outlet of every object the session makes keeps one channel
// for the whole file, in creation order: silent before its object is made
// and after it is freed, whenever audio ran. How many channels there are is
// known only at the end, so blocks go to a spool file as they come and are
// interleaved into the WAV when the recording closes; memory stays at one
// block of all channels. The audio thread hands its blocks to the spool
// thread through a queue and never touches a file.
class WavWriter {
public:
    // `path` empty records nothing. `sample_rate` is the file's when audio
    // never starts. In real time a full queue loses the block (and fails the
    // recording); in virtual time the audio thread waits for room, as time
    // stands still meanwhile.
    WavWriter(std::string path, double sample_rate, bool realtime);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool enabled() const { return !path_.empty(); }

    // [main] Opens the file (emptying it) and starts the spool; false when
    // it cannot (error() says why).
    bool open();
    // [main] x was made: its signal outlets take the next channels.
    void add_object(object* x);
    // [main] Audio is off and about to start at `sr`. The first start fixes
    // the file's rate; a start at another rate is not recorded (false) until
    // audio starts at the file's rate again.
    bool audio_starting(double sr);
    double sample_rate() const { return rate_; }

    // [audio] The signal outlets of x for the block starting at `time`.
    void add(double time, object* x, long numouts, double** outs, long frames);

    // [any] Whether writing failed so far (the spool may fail mid-session).
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // [main] Audio has stopped for good: writes the WAV and closes it.
    // False when anything could not be written; error() says why.
    bool close();
    std::string error() const;

private:
    static constexpr uint32_t kChunkFrames = 256;
    // Up to kChunkFrames frames of one outlet in one block.
    struct Chunk {
        uint32_t run;     // which audio start the block belongs to
        uint32_t outlet;  // among the object's signal outlets
        uint32_t offset;  // of the chunk's first frame in the block
        uint32_t frames;
        double time;      // the block's start
        uint64_t object;  // zvhost_object_number
        float samples[kChunkFrames];
    };
    static constexpr size_t kChunkHead = offsetof(Chunk, samples);

    struct Channels {
        uint64_t object;
        long first;  // its first channel
        long count;
    };

    void spool_loop();     // [spool]
    bool spool(const Chunk& c);  // [spool]
    bool interleave();     // [main] spool → WAV
    void fail(const std::string& why);

    std::string path_;
    double rate_;
    bool realtime_;
    std::FILE* file_ = nullptr;
    std::FILE* spool_ = nullptr;
    std::vector<Channels> objects_;  // in creation order (main)
    long channels_ = 0;

    moodycamel::ReaderWriterQueue<Chunk> queue_;  // audio → spool
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> recording_{false};
    std::atomic<uint32_t> run_{0};
    std::atomic<uint64_t> lost_{0};  // chunks a full queue turned away (real time)
    bool started_ = false;           // audio started once: the rate is fixed (main)
    // Written by the spool thread before it ends.
    uint64_t frames_ = 0;  // frames of every block spooled
    std::atomic<bool> failed_{false};
    mutable std::mutex error_mutex_;
    std::string error_;  // the first failure (guarded by error_mutex_)
};

}  // namespace zvsession
