// Block processing of the patcher, driven block by block through a
// recording engine: counter, phasor, end flag, edges, number box report, and
// the preparation that sizes its buffers.
#include "recording_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using quibtest::Call;
using quibtest::Rig;
using TARQ::tarqmatic;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Count 4, rate 24000 (h = 0.5 at 48 kHz), then a start at the block's first sample.
void startWorkedBurst(Rig& rig)
{
    rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, rig.engine.now, 4);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, rig.engine.now, 24000);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, rig.engine.now);
    rig.engine.calls.clear();
}

std::vector<double> offsetsOf(const std::vector<Call>& calls, double blockStart, double rate)
{
    std::vector<double> out;
    for (const Call& c : calls) out.push_back((c.time - blockStart) * rate / 1000.0);
    return out;
}

void expectOffsets(const std::vector<Call>& calls, double blockStart, double rate, std::vector<double> expected)
{
    std::vector<double> got = offsetsOf(calls, blockStart, rate);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], expected[i], 1e-6) << "clock " << i;
}

// Stable order by time, times within 1e-6 ms counting as equal.
std::vector<Call> byTime(std::vector<Call> calls)
{
    std::stable_sort(calls.begin(), calls.end(),
                     [](const Call& x, const Call& y) { return x.time < y.time - 1e-6; });
    return calls;
}

void expectSignal(const double* signal, std::vector<double> expected)
{
    for (size_t i = 0; i < expected.size(); i++) EXPECT_DOUBLE_EQ(signal[i], expected[i]) << "sample " << i;
}

// The gated counter sample by sample: the number box's input at the first
// sample of each of n one-sample blocks.
std::vector<double> gatedCounterBySample(Rig& rig, int n)
{
    std::vector<double> counter;
    double out = 0;
    for (int i = 0; i < n; i++) {
        rig.block(&out, 1);
        counter.push_back(rig.patcher.getNumberInput());
    }
    return counter;
}

} // namespace

TEST(PatcherBlock, DefaultsAfterStartupAreSilentAndQuiet)
{
    Rig rig(48000, 64);
    std::vector<double> out(64, 7.0);
    for (int b = 0; b < 3; b++) rig.block(out.data(), 64);
    for (double v : out) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(rig.engine.calls.empty());
}

TEST(PatcherBlock, WorkedBlockOneShot)
{
    Rig rig(48000, 12);
    startWorkedBurst(rig);
    std::vector<double> out(12, -1);
    const double t0 = rig.engine.now;
    rig.block(out.data(), 12);

    expectSignal(out.data(), {0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0, 0, 0});
    expectOffsets(rig.engine.clocks(tarqmatic::bangsRiseClock), t0, 48000, {1, 3, 5, 7});
    expectOffsets(rig.engine.clocks(tarqmatic::bangsFallClock), t0, 48000, {2, 4, 6, 8});
    expectOffsets(rig.engine.clocks(tarqmatic::endRiseClock), t0, 48000, {8});
    EXPECT_TRUE(rig.engine.clocks(tarqmatic::endFallClock).empty());
    // The number box saw 0.5 but its countdown only fell to 4788.
    EXPECT_TRUE(rig.engine.clocks(tarqmatic::countClock).empty());
    EXPECT_TRUE(rig.engine.messages(tarqmatic::TAG_monitor).empty());
    EXPECT_EQ(rig.patcher.getMonitorCountdown(), 4788);
    for (const Call& c : rig.engine.calls)
        EXPECT_EQ(c.target, static_cast<TARQ::EventTarget*>(static_cast<TARQ::PatcherEventTarget*>(&rig.patcher)));

    Rig bySample(48000, 12);
    startWorkedBurst(bySample);
    EXPECT_EQ(gatedCounterBySample(bySample, 12), std::vector<double>({0.5, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4, 4, 4}));
}

TEST(PatcherBlock, WorkedBlockLooping)
{
    Rig rig(48000, 12);
    rig.patcher.processNumMessage(tarqmatic::TAG_in5, 0, rig.engine.now, 2);   // loop without restart
    startWorkedBurst(rig);
    std::vector<double> out(12);
    const double t0 = rig.engine.now;
    rig.block(out.data(), 12);

    expectSignal(out.data(), {0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5});
    expectOffsets(rig.engine.clocks(tarqmatic::bangsRiseClock), t0, 48000, {1, 3, 5, 7, 9, 11});
    expectOffsets(rig.engine.clocks(tarqmatic::endRiseClock), t0, 48000, {8});
    expectOffsets(rig.engine.clocks(tarqmatic::endFallClock), t0, 48000, {9});

    Rig bySample(48000, 12);
    bySample.patcher.processNumMessage(tarqmatic::TAG_in5, 0, 0, 2);
    startWorkedBurst(bySample);
    EXPECT_EQ(gatedCounterBySample(bySample, 12), std::vector<double>({0.5, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 0.5, 1, 1.5}));
}

TEST(PatcherBlock, RunEndingOnTheSampleOfARestartStillSendsItsEnd)
{
    // The worked block with a second start at sample 8, where the first run
    // reaches its count: that end rises at 8 and the new run starts there.
    for (bool looping : {false, true}) {
        Rig rig(48000, 16);
        if (looping) rig.patcher.processNumMessage(tarqmatic::TAG_in5, 0, 0, 2);
        startWorkedBurst(rig);
        rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, rig.engine.now + 8 / 48.0);
        rig.engine.calls.clear();
        std::vector<double> out(16);
        const double t0 = rig.engine.now;
        rig.block(out.data(), 16);
        expectSignal(out.data(), {0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5});
        expectOffsets(rig.engine.clocks(tarqmatic::endRiseClock), t0, 48000, {8});
        expectOffsets(rig.engine.clocks(tarqmatic::endFallClock), t0, 48000, {9});
        expectOffsets(rig.engine.clocks(tarqmatic::bangsRiseClock), t0, 48000, {1, 3, 5, 7, 9, 11, 13, 15});
    }
    // A run that already rested at its count before the restart has no end
    // on the restart's sample.
    Rig rig(48000, 16);
    startWorkedBurst(rig);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, rig.engine.now + 10 / 48.0);
    rig.engine.calls.clear();
    std::vector<double> out(16);
    const double t0 = rig.engine.now;
    rig.block(out.data(), 16);
    expectOffsets(rig.engine.clocks(tarqmatic::endRiseClock), t0, 48000, {8});
    expectOffsets(rig.engine.clocks(tarqmatic::endFallClock), t0, 48000, {10});
}

TEST(PatcherBlock, NumberBoxReportsAtNextBlockStartOnceCountdownRanOut)
{
    Rig rig(48000, 12);
    std::vector<double> out(12);
    // A held position of 0 (rate 0) for 4800 samples: the countdown runs out
    // while the number box sees no change.
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 0);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    rig.engine.calls.clear();
    for (int b = 0; b < 400; b++) rig.block(out.data(), 12);
    ASSERT_LT(rig.patcher.getMonitorCountdown(), 1);
    ASSERT_TRUE(rig.engine.calls.empty());
    ASSERT_EQ(rig.patcher.getAccumulator(), 0);

    startWorkedBurst(rig);
    const double t0 = rig.engine.now;
    rig.block(out.data(), 12);
    std::vector<Call> report = rig.engine.clocks(tarqmatic::countClock);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].kind, Call::ClockWithValue);
    EXPECT_EQ(report[0].value, 0.5);
    EXPECT_NEAR(report[0].time, t0 + 0.25, 1e-9);
    std::vector<Call> monitor = rig.engine.messages(tarqmatic::TAG_monitor);
    ASSERT_EQ(monitor.size(), 1u);
    EXPECT_EQ(monitor[0].objectId, tarqmatic::TAG_number_obj_20);
    EXPECT_EQ(monitor[0].list, std::vector<double>({0.5}));
    EXPECT_EQ(monitor[0].time, t0);
    EXPECT_EQ(rig.patcher.getMonitorCountdown(), 4800);
}

TEST(PatcherBlock, MissingOutputGoesToNumberBoxBufferOnly)
{
    Rig withOutput(48000, 12);
    Rig nullChannel(48000, 12);
    Rig noOutputs(48000, 12);
    for (Rig* r : {&withOutput, &nullChannel, &noOutputs}) startWorkedBurst(*r);
    std::vector<double> out(12);
    withOutput.block(out.data(), 12);
    nullChannel.block(nullptr, 12);
    noOutputs.patcher.process(nullptr, 0, nullptr, 0, 12);
    for (Rig* r : {&nullChannel, &noOutputs}) {
        ASSERT_EQ(r->engine.calls.size(), withOutput.engine.calls.size());
        for (size_t i = 0; i < withOutput.engine.calls.size(); i++) {
            EXPECT_EQ(r->engine.calls[i].clock, withOutput.engine.calls[i].clock);
            EXPECT_EQ(r->engine.calls[i].time, withOutput.engine.calls[i].time);
        }
        EXPECT_EQ(r->patcher.getAccumulator(), withOutput.patcher.getAccumulator());
    }
}

TEST(PatcherBlock, ZeroSampleRateKeepsCounterStillAndTimesFinite)
{
    Rig rig(0, 12);
    EXPECT_EQ(rig.patcher.getInvSampleRate(), 0);
    startWorkedBurst(rig);
    std::vector<double> out(12, 1);
    double* outs[1] = {out.data()};
    rig.patcher.process(nullptr, 0, outs, 1, 12);
    EXPECT_EQ(rig.patcher.getAccumulator(), 0.0);
    EXPECT_EQ(rig.patcher.getNumberInput(), 0.0);
    for (double v : out) EXPECT_EQ(v, 0.0);
    for (const Call& c : rig.engine.calls) EXPECT_TRUE(std::isfinite(c.time));
}

// Hosts send blocks of 0 samples to flush parameters. What such a block
// delivers has no sample of its own: it must act at the first sample of the
// next block exactly as if it had been delivered there.
TEST(PatcherBlock, ZeroSampleBlockHoldsWhatItDeliveredForTheNextBlock)
{
    enum Step { StartNow, StartLater, GatesClosed, Loop, Empty };
    struct Case {
        const char* name;
        std::vector<Step> steps;   // Empty: a block of 0 samples
    } cases[] = {
        {"a start", {StartNow, Empty}},
        {"a start, two empty blocks", {StartNow, Empty, Empty}},
        {"a start, then the gates closed", {StartNow, GatesClosed, Empty}},
        {"a start, an empty block, the gates closed", {StartNow, Empty, GatesClosed, Empty}},
        {"the gates closed, then a start", {GatesClosed, StartNow, Empty}},
        {"a loop and a start", {Loop, StartNow, Empty}},
        {"a start timed inside the next block", {StartLater, Empty}},
    };
    for (const Case& c : cases) {
        auto deliver = [](Rig& rig, Step step) {
            const double now = rig.engine.now;
            switch (step) {
            case StartNow: rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, now); break;
            case StartLater: rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, now + 5 / 48.0); break;
            case GatesClosed:
                rig.patcher.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, now, 0);
                break;
            case Loop: rig.patcher.processListMessage(tarqmatic::TAG_in4, 0, now, TARQ::list({0, 0, 1})); break;
            case Empty: break;
            }
        };
        // Both rest at 4 after a worked burst; the steps come in 0-sample
        // blocks on one side, at the next block's start on the other.
        Rig held(48000, 12), direct(48000, 12);
        std::vector<double> out(12), expected(12);
        for (Rig* rig : {&held, &direct}) {
            startWorkedBurst(*rig);
            rig->block(out.data(), 12);
            rig->engine.calls.clear();
        }
        const double position = held.patcher.getAccumulator(), deltaState = held.patcher.getPhasorDeltaState();
        for (Step step : c.steps) {
            deliver(held, step);
            deliver(direct, step);
            if (step == Empty) held.block(out.data(), 0);
        }
        // The empty blocks change nothing of the chain and schedule nothing.
        EXPECT_EQ(held.patcher.getAccumulator(), position) << c.name;
        EXPECT_EQ(held.patcher.getPhasorDeltaState(), deltaState) << c.name;
        EXPECT_TRUE(held.engine.of(Call::Clock).empty()) << c.name;
        EXPECT_EQ(held.patcher.getMonitorCountdown(), 4788) << c.name;   // the report check ran with n = 0
        held.engine.calls.clear();
        direct.engine.calls.clear();

        held.block(out.data(), 12);
        direct.block(expected.data(), 12);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), sizeof(double) * 12), 0) << c.name;
        const std::vector<Call> a = held.engine.of(Call::Clock), b = direct.engine.of(Call::Clock);
        ASSERT_EQ(a.size(), b.size()) << c.name;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].clock, b[i].clock) << c.name << ", clock " << i;
            EXPECT_EQ(a[i].time, b[i].time) << c.name << ", clock " << i;
        }
        EXPECT_EQ(held.patcher.getAccumulator(), direct.patcher.getAccumulator()) << c.name;
    }
    // The start restarts the counter: the worked block again.
    Rig rig(48000, 12);
    startWorkedBurst(rig);
    std::vector<double> out(12);
    rig.block(out.data(), 12);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, rig.engine.now);
    rig.block(out.data(), 0);
    rig.engine.calls.clear();
    const double t0 = rig.engine.now;
    rig.block(out.data(), 12);
    expectSignal(out.data(), {0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0, 0, 0});
    expectOffsets(rig.engine.clocks(tarqmatic::bangsRiseClock), t0, 48000, {1, 3, 5, 7});
}

TEST(PatcherBlock, PhasorIsFractionOfLargePositions)
{
    // h = 3e9 + 0.25 per sample: the sample after the reset sits at that position.
    Rig rig(48000, 12);
    rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 4e9);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 3000000000.25 * 48000);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    std::vector<double> out(12);
    rig.block(out.data(), 1);
    rig.block(out.data(), 1);
    EXPECT_EQ(rig.patcher.getNumberInput(), 3000000000.25);
    EXPECT_EQ(out[0], 0.25);
}

TEST(PatcherBlock, EventsTakeEffectAtTheirSampleWhateverTheLastBlocksLength)
{
    // A start (the ramp's first rise follows it) and a toggle closing (the
    // rising phasor falls there) at offset k of a block of n samples after a
    // block of `previous` samples; one beyond the block lands on its last sample.
    struct Case {
        TARQ::Index prepared, previous, n;
        int k, expected;
    } cases[] = {
        {64, 64, 128, 100, 100}, {64, 32, 64, 50, 50}, {64, 64, 64, 63, 63}, {64, 16, 300, 250, 250},
        {12, 12, 6, 10, 5}, {12, 1, 40, 39, 39}, {12, 12, 12, 12, 11},
    };
    for (const Case& c : cases) {
        for (bool start : {true, false}) {
            Rig rig(48000, c.prepared);
            rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, start ? 4 : 1e6);
            rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, start ? 24000 : 48);
            rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
            std::vector<double> out(400);
            // The start's run (8 samples) has ended by now; the toggle's ramps on.
            for (TARQ::Index done = 0; done < 16; done += c.previous) rig.block(out.data(), c.previous);
            const double t0 = rig.engine.now;
            if (start) rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, t0 + c.k / 48.0);
            else rig.patcher.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, t0 + c.k / 48.0, 0);
            rig.engine.calls.clear();
            rig.block(out.data(), c.n);
            rig.block(out.data(), 4);
            const std::vector<Call> edges = rig.engine.clocks(start ? tarqmatic::bangsRiseClock : tarqmatic::bangsFallClock);
            ASSERT_FALSE(edges.empty()) << c.k;
            EXPECT_NEAR((edges[0].time - t0) * 48, c.expected + (start ? 1 : 0), 1e-6)
                << "prepared " << c.prepared << " previous " << c.previous << " n " << c.n << " k " << c.k
                << (start ? " start" : " toggle");
        }
    }
}

TEST(PatcherBlock, AnyNumberOfEventsInOneBlockEachAtItsSample)
{
    // Gates opened and closed on every third sample, many more changes than
    // a block used to hold; and starts on every other sample far beyond the
    // prepared size: each shows at its sample.
    for (TARQ::Index n : {16, 64, 200}) {
        Rig rig(48000, 16);
        rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 1e6);
        rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 4800);
        rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
        std::vector<double> out(n);
        rig.block(out.data(), 16);
        const double t0 = rig.engine.now;
        for (TARQ::Index k = 0; k < n; k += 3) {
            // Messages that change nothing must not crowd out the ones that do.
            const double nothing[3] = {0, 0, 0};
            rig.patcher.processListMessage(tarqmatic::TAG_in4, 0, t0 + k / 48.0, TARQ::list(nothing, 3));
            rig.patcher.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, t0 + k / 48.0,
                                          (k / 3) % 2 ? 1 : 0);
        }
        rig.block(out.data(), n);
        for (TARQ::Index i = 0; i < n; i++) EXPECT_EQ(out[i] > 0, ((i / 3) % 2) == 1) << n << " sample " << i;

        rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 480);
        const double t1 = rig.engine.now;
        for (TARQ::Index k = 0; k < n; k += 2) rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, t1 + k / 48.0);
        rig.engine.calls.clear();
        rig.block(out.data(), n);
        // Each start resets the phasor to 0 and the next sample rises again.
        for (TARQ::Index i = 0; i < n; i++) EXPECT_EQ(out[i] == 0, i % 2 == 0) << n << " sample " << i;
        EXPECT_EQ(rig.engine.clocks(tarqmatic::bangsRiseClock).size(), static_cast<size_t>(n / 2)) << n;
    }
}

TEST(PatcherBlock, BlocksLongerThanPreparedRenderLikePreparedOnes)
{
    // A patcher prepared for 12 samples renders 40- and 100-sample blocks in
    // pieces; a patcher prepared for 128 renders them whole. Outputs, clocks
    // and a start mark beyond the small buffers agree to the sample.
    Rig small(48000, 12);
    Rig large(48000, 128);
    for (Rig* r : {&small, &large}) {
        r->patcher.processNumMessage(tarqmatic::TAG_in5, 0, 0, 2);
        r->patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 3);
        r->patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 9000);
        r->patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    }
    std::vector<double> outSmall(100), outLarge(100);
    small.block(outSmall.data(), 40);
    large.block(outLarge.data(), 40);
    for (TARQ::Index n : {100, 100, 40}) {
        for (Rig* r : {&small, &large}) {
            r->engine.calls.clear();
            // A start 70 samples into the coming block.
            r->patcher.processBangMessage(tarqmatic::TAG_in1, 0, r->engine.now + 70 / 48.0);
        }
        EXPECT_EQ(small.patcher.getSampleOffset(), large.patcher.getSampleOffset());
        small.block(outSmall.data(), n);
        large.block(outLarge.data(), n);
        for (TARQ::Index i = 0; i < n; i++) ASSERT_EQ(outSmall[i], outLarge[i]) << "block " << n << " sample " << i;
        // Pieces interleave the two detectors' clocks differently; the engine
        // orders them by time, so compare them in time order.
        std::vector<Call> a = byTime(small.engine.calls), b = byTime(large.engine.calls);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].clock, b[i].clock);
            EXPECT_NEAR(a[i].time, b[i].time, 1e-9);
        }
    }
    EXPECT_EQ(small.patcher.getAccumulator(), large.patcher.getAccumulator());
    EXPECT_EQ(small.patcher.getBufferCapacity(), 12u);
}

TEST(PatcherBlock, GatesSwitchAtTheSampleOfTheirMessage)
{
    // The counter runs unheard from start-up (count 4, 2 per second), so its
    // phasor is above 0 when a start opens the gates 5 samples into a block:
    // the samples before stay silent and the only rise follows the restart.
    Rig rig(48000, 12);
    rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 4);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 2);
    std::vector<double> out(12, -1);
    for (int b = 0; b < 100; b++) rig.block(out.data(), 12);
    ASSERT_GT(rig.patcher.getAccumulator(), 0);
    const double t0 = rig.engine.now;
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, t0 + 5 / 48.0);
    rig.engine.calls.clear();
    rig.block(out.data(), 12);
    for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], 0.0) << i;
    for (int i = 6; i < 12; i++) EXPECT_GT(out[i], 0.0) << i;
    expectOffsets(rig.engine.clocks(tarqmatic::bangsRiseClock), t0, 48000, {6});
    EXPECT_TRUE(rig.engine.clocks(tarqmatic::bangsFallClock).empty());

    // Closing the toggle 3 samples into the next block silences it from there.
    const double t1 = rig.engine.now;
    rig.patcher.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, t1 + 3 / 48.0, 0);
    rig.engine.calls.clear();
    rig.block(out.data(), 12);
    for (int i = 0; i < 3; i++) EXPECT_GT(out[i], 0.0) << i;
    for (int i = 3; i < 12; i++) EXPECT_EQ(out[i], 0.0) << i;
    expectOffsets(rig.engine.clocks(tarqmatic::bangsFallClock), t1, 48000, {3});

    // Changes at later offsets that a later message overrides: open at 2,
    // closed at 8, then a message at 4 (open) replaces the change at 8.
    const double t2 = rig.engine.now;
    rig.patcher.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, t2 + 2 / 48.0, 1);
    rig.patcher.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, t2 + 8 / 48.0, 0);
    rig.patcher.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, t2 + 4 / 48.0, 1);
    rig.block(out.data(), 12);
    for (int i = 0; i < 2; i++) EXPECT_EQ(out[i], 0.0) << i;
    for (int i = 2; i < 12; i++) EXPECT_GT(out[i], 0.0) << i;
}

TEST(PatcherBlock, StartAfterTheUnheardRunEndedGivesNoEarlyEnd)
{
    // The counter rests at its count (4, reached after 2 s) while the gates
    // are closed; a start then must not report that old end.
    for (double startOffset : {0.0, 5.0}) {
        Rig rig(48000, 64);
        std::vector<double> out(64);
        for (int b = 0; b < 1600; b++) rig.block(out.data(), 64);   // 2.13 s
        ASSERT_EQ(rig.patcher.getAccumulator(), 4);
        rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, rig.engine.now, 2);
        rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, rig.engine.now, 6000);   // 8 samples a count
        rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, rig.engine.now + startOffset / 48.0);
        rig.engine.calls.clear();
        const double t0 = rig.engine.now;
        rig.block(out.data(), 64);
        expectOffsets(rig.engine.clocks(tarqmatic::bangsRiseClock), t0, 48000, {startOffset + 1, startOffset + 9});
        expectOffsets(rig.engine.clocks(tarqmatic::endRiseClock), t0, 48000, {startOffset + 16});
    }
}

TEST(PatcherBlock, CountAndRateTakeEffectAtTheStartsSample)
{
    // A running burst (count 100, a count per 8 samples) restarted 15
    // samples into a block with count 1 at a count per 16 samples: the
    // samples before the restart keep the old run (its slope, no early end).
    Rig rig(48000, 64);
    rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 100);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 6000);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    std::vector<double> out(64);
    rig.block(out.data(), 64);   // position 7.875
    rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, rig.engine.now, 1);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, rig.engine.now, 3000);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, rig.engine.now + 15 / 48.0);
    rig.engine.calls.clear();
    const double t0 = rig.engine.now;
    rig.block(out.data(), 64);
    // The old slope up to the restart, the new one after it.
    for (int i = 0; i < 15; i++) EXPECT_EQ(out[i], std::fmod(0.125 * i, 1.0)) << i;
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(out[16], 0.0625);
    expectOffsets(rig.engine.clocks(tarqmatic::bangsRiseClock), t0, 48000, {1, 9, 16});
    expectOffsets(rig.engine.clocks(tarqmatic::endRiseClock), t0, 48000, {31});
}

TEST(PatcherBlock, ProcessBeforePrepareIsSilent)
{
    quibtest::RecordingEngine engine;
    tarqmatic p;
    p.engine = &engine;
    p.initialize();
    p.processBangMessage(tarqmatic::TAG_in1, 0, 0);   // no buffer for the mark: dropped
    std::vector<double> out(16, 3);
    double* outs[1] = {out.data()};
    p.process(nullptr, 0, outs, 1, 16);
    for (double v : out) EXPECT_EQ(v, 0.0);
}

// Rates and counts without meaning: the signal stays finite, every clock
// time is finite, and a count that is not a number never ends.
TEST(PatcherBlock, NonFiniteRatesAndCountsStaySafe)
{
    struct Case {
        const char* what;
        double sampleRate, count, rate;
        bool ends;
    } cases[] = {
        {"NaN rate", 48000, 4, kNaN, false},
        {"infinite rate", 48000, 4, kInf, true},
        {"minus infinite rate", 48000, 4, -kInf, false},
        {"negative rate", 48000, 4, -24000, false},
        {"huge rate", 48000, 4, 1e308, true},
        {"NaN count", 48000, kNaN, 24000, false},
        {"infinite count", 48000, kInf, 24000, false},
        {"count beyond 2^63, reached at once", 48000, 1e19, 1e300, true},
        {"count beyond 2^63, running", 48000, 1e19, 24000, false},
        {"NaN sample rate", kNaN, 4, 24000, false},
        {"infinite sample rate", kInf, 4, 24000, false},
        {"negative sample rate", -48000, 4, 24000, false},
        {"tiny sample rate", 1e-300, 4, 24000, true},
    };
    for (const Case& c : cases) {
        Rig rig(c.sampleRate, 16);
        rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, c.count);
        rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, c.rate);
        rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
        rig.engine.calls.clear();
        std::vector<double> out(16);
        for (int b = 0; b < 50; b++) {
            double* outs[1] = {out.data()};
            rig.patcher.process(nullptr, 0, outs, 1, 16);
            rig.engine.now += 1;
            for (double v : out) ASSERT_TRUE(std::isfinite(v)) << c.what;
        }
        for (const Call& call : rig.engine.calls) EXPECT_TRUE(std::isfinite(call.time)) << c.what;
        EXPECT_EQ(!rig.engine.clocks(tarqmatic::endRiseClock).empty(), c.ends) << c.what;
    }
}

// ---------------------------------------------------------------- preparation

TEST(PatcherPrepare, FirstPreparationSizesAndZeroes)
{
    Rig rig(48000, 64);
    EXPECT_EQ(rig.patcher.getBufferCapacity(), 64u);
    EXPECT_EQ(rig.patcher.getMaxBlockSize(), 64u);
    EXPECT_EQ(rig.patcher.getSampleRate(), 48000);
    EXPECT_EQ(rig.patcher.getInvSampleRate(), 1 / 48000.0);
    EXPECT_EQ(rig.patcher.getPhasorDeltaState(), 0);
    EXPECT_EQ(rig.patcher.getMonitorInterval(), 4800);
    EXPECT_EQ(rig.patcher.getMonitorCountdown(), 4800);
    EXPECT_GE(rig.patcher.getFarControlCapacity(), 64u);
    EXPECT_EQ(rig.patcher.getStartSpan(), 16384u);
    EXPECT_EQ(rig.patcher.getNumberInput(), 0.0);
    for (const double* b : {rig.patcher.getNumberOutSignal(), rig.patcher.getTriggerSignal()})
        for (int i = 0; i < 64; i++) EXPECT_EQ(b[i], 0.0);
}

TEST(PatcherPrepare, RepeatWithoutForceChangesNothingWithForceResets)
{
    Rig rig(48000, 64);
    startWorkedBurst(rig);
    std::vector<double> out(64);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 1000);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    rig.block(out.data(), 40);   // phasor mid-ramp, countdown 4760
    const double* buffer = rig.patcher.getTriggerSignal();
    const double delta = rig.patcher.getPhasorDeltaState();
    ASSERT_NE(delta, 0);

    rig.patcher.prepareToProcess(48000, 64, false);
    EXPECT_EQ(rig.patcher.getMonitorCountdown(), 4760);
    EXPECT_EQ(rig.patcher.getPhasorDeltaState(), delta);

    rig.patcher.prepareToProcess(48000, 64, true);
    EXPECT_EQ(rig.patcher.getMonitorCountdown(), 4800);
    EXPECT_EQ(rig.patcher.getPhasorDeltaState(), 0);
    EXPECT_EQ(rig.patcher.getTriggerSignal(), buffer);
    EXPECT_EQ(rig.patcher.getBufferCapacity(), 64u);
}

TEST(PatcherPrepare, SmallerSizeNeverShrinksAndGrowingBackZeroesTheTail)
{
    Rig rig(48000, 64);
    for (int k = 0; k < 64; k++) rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, k / 48.0);
    const double* marks = rig.patcher.getTriggerSignal();

    rig.patcher.prepareToProcess(48000, 32, false);
    EXPECT_EQ(rig.patcher.getMaxBlockSize(), 32u);
    EXPECT_EQ(rig.patcher.getBufferCapacity(), 64u);
    EXPECT_EQ(rig.patcher.getTriggerSignal()[63], 1.0);

    rig.patcher.prepareToProcess(48000, 64, false);
    EXPECT_EQ(rig.patcher.getMaxBlockSize(), 64u);
    EXPECT_EQ(rig.patcher.getTriggerSignal(), marks);
    for (int i = 0; i < 32; i++) EXPECT_EQ(rig.patcher.getTriggerSignal()[i], 1.0) << i;
    for (int i = 32; i < 64; i++) EXPECT_EQ(rig.patcher.getTriggerSignal()[i], 0.0) << i;

    rig.patcher.prepareToProcess(48000, 256, false);
    EXPECT_EQ(rig.patcher.getBufferCapacity(), 256u);
    EXPECT_EQ(rig.patcher.getFarControlCapacity(), 256u);
    EXPECT_EQ(rig.patcher.getStartSpan(), 256u * 64);
    for (int i = 64; i < 256; i++) EXPECT_EQ(rig.patcher.getTriggerSignal()[i], 0.0) << i;
}

TEST(PatcherPrepare, BlockSizeBeyondMemoryKeepsWorkingBuffers)
{
    Rig rig(48000, 64);
    rig.patcher.prepareToProcess(48000, TARQ::Index(1) << 62, false);   // no such allocation
    EXPECT_EQ(rig.patcher.getBufferCapacity(), 64u);
    EXPECT_EQ(rig.patcher.getMaxBlockSize(), TARQ::Index(1) << 62);
    startWorkedBurst(rig);
    std::vector<double> out(200);
    rig.block(out.data(), 200);   // rendered in pieces of 64
    EXPECT_EQ(out[1], 0.5);
    rig.patcher.prepareToProcess(48000, 128, false);
    EXPECT_EQ(rig.patcher.getBufferCapacity(), 128u);

    quibtest::RecordingEngine engine;
    tarqmatic fresh;
    fresh.engine = &engine;
    fresh.initialize();
    fresh.prepareToProcess(48000, ~TARQ::Index(0), false);   // first growth fails: stays unprepared
    EXPECT_EQ(fresh.getBufferCapacity(), 0u);
    double* outs[1] = {out.data()};
    fresh.process(nullptr, 0, outs, 1, 200);
    EXPECT_EQ(out[1], 0.0);
}

TEST(PatcherPrepare, MonitorIntervalFromRate)
{
    struct Case {
        double rate;
        std::int64_t interval;
    } cases[] = {
        {44100, 4410}, {48000, 4800}, {11025, 1102}, {9, 0}, {0, 0}, {-48000, -4800},
        {kNaN, 0}, {kInf, std::numeric_limits<std::int64_t>::max()},
        {-kInf, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        Rig rig(c.rate, 16);
        EXPECT_EQ(rig.patcher.getMonitorInterval(), c.interval) << c.rate;
        EXPECT_EQ(rig.patcher.getMonitorCountdown(), c.interval) << c.rate;
    }
}

TEST(PatcherPrepare, ZeroBlockSizeStillLeavesAReadableFirstSample)
{
    Rig rig(48000, 0);
    EXPECT_EQ(rig.patcher.getMaxBlockSize(), 0u);
    EXPECT_EQ(rig.patcher.getBufferCapacity(), 1u);
    rig.patcher.process(nullptr, 0, nullptr, 0, 0);
    std::vector<double> out(8);
    rig.block(out.data(), 8);   // longer than prepared: rendered sample by sample
    for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST(PatcherPrepare, UnchangedRateIsNaNAwareAndRepreparesEachTime)
{
    Rig rig(kNaN, 16);
    std::vector<double> out(16);
    rig.block(out.data(), 16);
    // NaN never equals itself: every preparation counts as a change.
    rig.patcher.prepareToProcess(kNaN, 16, false);
    EXPECT_EQ(rig.patcher.getMonitorCountdown(), 0);
    for (double v : out) EXPECT_TRUE(std::isfinite(v));
}
