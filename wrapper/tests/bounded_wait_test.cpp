// The wrapper linked into the test program: how long its waits for another
// thread last. A preset read off the audio thread waits for a block to
// answer on the wall clock, also where a short sleep lasts a whole coarse
// timer tick; a block that finds the engine held by another thread gives up
// after a part of its period instead of spinning until the holder leaves.
// The host runs on the wall clock, except where a test needs exactly one
// block.
#include "host_harness.h"
#include "perform_probe.h"

#include "TARQ_ZavoPresetAdapter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

extern "C" void ext_main(void*);

using namespace harness;

namespace {

constexpr double kRate = 44100;
// A stock Windows timer: a sleep of 1 ms lasts this long.
constexpr double kCoarseTickMs = 15.625;
// What a read may take beyond its wait: the dictionary, the immediate read
// after a wait that no block answered, a thread switch on a busy machine.
// Far below the coarse tick, which a wait that sleeps too long adds.
constexpr double kSlackMs = 10;
// How far past its bound a single read may end: a thread switch on a loaded
// machine (tests run side by side) can take longer than kSlackMs. Still far
// below what a wait that counts each coarse sleep as 1 ms overshoots.
constexpr double kPastBoundMs = 40;

double msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double blockMs(long vectorSize) { return 1000.0 / kRate * static_cast<double>(vectorSize); }

// One real-time host per test, at the vector size the test needs.
class RealtimeWaits : public ::testing::Test {
protected:
    void startHost(long vectorSize, bool realtime = true)
    {
        zavo::zvhost_config cfg{};
        cfg.sample_rate = kRate;
        cfg.vector_size = vectorSize;
        cfg.realtime = realtime ? 1 : 0;
        ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
        static const bool registered = (ext_main(nullptr), true);
        (void)registered;
        zavo::zvhost_set_console_listener(&Recorder::onConsole, nullptr);
        Recorder::instance().clear();
    }
    void TearDown() override { stopHost(); }
    void stopHost()
    {
        perform_probe::coarseSleeps(0);
        perform_probe::claimAudio(false);
        if (!zavo::zvhost_is_running()) return;
        zavo::zvhost_dsp_stop();
        if (x) zavo::object_free(x);
        x = nullptr;
        zavo::zvhost_set_device_context(0, 0);
        zavo::zvhost_stop();
    }
    void waitMs(double ms) { zavo::zvhost_run_until(zavo::zvhost_now() + ms); }

    // Reads the preset attribute as the host does; the wall time it took.
    double timedRead()
    {
        long ac = 0;
        zavo::atom* av = nullptr;
        const auto t = std::chrono::steady_clock::now();
        const auto err = zavo::object_attr_getvalueof(x, S("value"), &ac, &av);
        const double ms = msSince(t);
        EXPECT_EQ(err, zavo::ERR_NONE);
        EXPECT_EQ(ac, 1);
        if (ac == 1) {
            auto* d = static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[0]));
            EXPECT_TRUE(zavo::dictionary_hasentry(d, S("__presetid")));
            zavo::object_free(d);
        }
        zavo::sysmem_freeptr(av);
        return ms;
    }

    zavo::object* x = nullptr;
};

// While audio runs, the next block answers each read: under coarse sleeps
// a read returns within about two block periods and never sleeps past its
// bound.
TEST_F(RealtimeWaits, PresetReadsThatBlocksAnswerUnderCoarseSleeps)
{
    startHost(64);
    x = zavo::zvhost_new_object(PERF_CLASS_NAME, 0, nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    waitMs(50);
    const double bound = ZavoPresetAdapter::asyncPresetWait(blockMs(64)).boundMs;
    perform_probe::coarseSleeps(kCoarseTickMs);
    std::vector<double> reads;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 100; ++k) reads.push_back(timedRead());
    const double total = msSince(start);
    perform_probe::coarseSleeps(0);
    std::sort(reads.begin(), reads.end());
    std::printf("100 reads under %.3f ms sleeps: %.1f ms in all, median %.2f ms, longest %.2f ms (bound %.1f ms)\n",
                kCoarseTickMs, total, reads[50], reads.back(), bound);
    EXPECT_LE(total, 600.0);
    EXPECT_LE(reads[50], 2 * blockMs(64) + kSlackMs);
    EXPECT_LE(reads.back(), bound + kPastBoundMs);
}

// Audio counts as running but no block comes (the host's audio stalled):
// the read waits its bound on the wall clock, then reads at once. With very
// long blocks the bound is at most a second.
TEST_F(RealtimeWaits, PresetReadThatNoBlockAnswersEndsAtItsBound)
{
    for (const long vectorSize : {64L, 16384L}) {
        SCOPED_TRACE(vectorSize);
        startHost(vectorSize);
        perform_probe::claimAudio(true);  // the object sees audio on; the host runs no blocks
        x = zavo::zvhost_new_object(PERF_CLASS_NAME, 0, nullptr);
        ASSERT_NE(x, nullptr);
        waitMs(20);  // the object polls the audio state
        const double bound = ZavoPresetAdapter::asyncPresetWait(blockMs(vectorSize)).boundMs;
        perform_probe::coarseSleeps(kCoarseTickMs);
        const double ms = timedRead();
        perform_probe::coarseSleeps(0);
        std::printf("vector size %ld, no block: the read took %.1f ms (bound %.1f ms)\n", vectorSize, ms, bound);
        EXPECT_GE(ms, bound);
        EXPECT_LE(ms, bound + kPastBoundMs);
        EXPECT_LE(bound, 1000.0);
        stopHost();
    }
}

// A quib~ ramping without pause: four bangs a burst, forever.
void startEndlessRamp(zavo::object* q)
{
    send(q, 4, "int", {L(1)});
    send(q, 1, "int", {L(4)});
    send(q, 2, "int", {L(40)});
    send(q, 0, "bang");
}

// Another thread holds the engine: an immediate preset read held up inside,
// where it writes the dictionary. Reads are immediate in the device
// context, and elsewhere after a wait that no block answers.
class HeldEngine : public RealtimeWaits {
protected:
    void makeRampingObject(long vectorSize, bool realtime, bool device)
    {
        startHost(vectorSize, realtime);
        zavo::zvhost_set_device_context(device ? 1 : 0, 0);
        x = zavo::zvhost_new_object(PERF_CLASS_NAME, 0, nullptr);
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
        startEndlessRamp(x);
        waitMs(100);
    }
    void holdEngine()
    {
        holder = std::thread([this] {
            perform_probe::holdNextDictionaryWrite();
            timedRead();
        });
        ASSERT_TRUE(perform_probe::dictionaryWriteHeld(5000));
    }
    void leaveEngine()
    {
        perform_probe::releaseDictionaryWrite();
        if (holder.joinable()) holder.join();
    }
    void TearDown() override
    {
        leaveEngine();
        RealtimeWaits::TearDown();
    }
    zavo::zvhost_block_stats stats()
    {
        zavo::zvhost_block_stats s{};
        EXPECT_EQ(zavo::zvhost_object_block_stats(x, &s), zavo::ERR_NONE);
        return s;
    }

    std::thread holder;
};

// For a second the holder does not leave: every block meanwhile gives up
// after a part of its period, so the blocks keep coming and none waits for
// the holder (a busy machine may still make some late, by far less).
TEST_F(HeldEngine, BlocksKeepTheirPaceWhileTheHolderStays)
{
    makeRampingObject(64, true, true);
    const zavo::zvhost_block_stats before = stats();
    constexpr double kHoldMs = 1000;
    holdEngine();
    const auto held = std::chrono::steady_clock::now();
    waitMs(kHoldMs);
    const zavo::zvhost_block_stats during = stats();
    const double heldMs = msSince(held);
    leaveEngine();
    waitMs(50);
    const zavo::zvhost_block_stats after = stats();
    std::printf("engine held %.0f ms: %ld blocks meanwhile, %ld late, latest by %.1f ms\n", heldMs,
                during.blocks - before.blocks, after.late - before.late, after.worst_late_ms);
    // Waiting for the holder would stop the blocks for the whole hold;
    // a loaded machine (or a sanitizer) holds them up a few hundred ms.
    EXPECT_GE(static_cast<double>(during.blocks - before.blocks), 0.3 * heldMs / blockMs(64));
    EXPECT_LT(after.worst_late_ms, kHoldMs / 2);
}

// One block that meets the held engine: it is given up at once, goes out
// silent between blocks that ramp, and the host counts it. A preset read on
// the audio thread meanwhile gives up as soon and says so. (On the virtual
// clock, so that exactly one block runs while the engine is held; outside
// the device context, so that no wake-up of the scheduler thread waits for
// the holder meanwhile.)
TEST_F(HeldEngine, AGivenUpBlockIsCountedSilent)
{
    makeRampingObject(64, false, false);
    const zavo::zvhost_block_stats before = stats();
    holdEngine();
    sendAt(zavo::zvhost_now() + 0.1, zavo::ZVHOST_AUDIO, x, 0, "preset");
    // A block that waited for the holder would wait for this.
    std::atomic<bool> blockDone{false};
    std::thread watchdog([&blockDone] {
        const auto t = std::chrono::steady_clock::now();
        while (!blockDone && msSince(t) < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        perform_probe::releaseDictionaryWrite();
    });
    const auto t = std::chrono::steady_clock::now();
    waitMs(blockMs(64));  // exactly one block
    const double blockWallMs = msSince(t);
    blockDone = true;
    watchdog.join();
    leaveEngine();
    waitMs(50);
    const zavo::zvhost_block_stats after = stats();
    std::printf("a block and a preset read on the audio thread, on the held engine: %.2f ms of wall time\n", blockWallMs);
    EXPECT_LT(blockWallMs, 250.0);
    EXPECT_EQ(after.silent - before.silent, 1);
    EXPECT_EQ(consoleTexts(zavo::ZVHOST_ERROR),
              std::vector<std::string>{"preset not read: the engine is busy on another thread"});
}

}  // namespace
