// One random sequence of messages rendered in different block sizes must give
// the same phasor, bit for bit, and the same edges at the same samples; and
// the patcher's fused block loop must agree with a plain per-sample model.
// QUIB_SLICING_SEED=N replays one seed.
#include "message_sequence.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quibtest;
using TARQ::tarqmatic;

namespace {

constexpr double kRate = 48000;
constexpr TARQ::Index kPrepared = 48;

double randomValue(std::mt19937_64& g, bool forRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    switch (g() % 16) {
    case 0: return nan;
    case 1: return (g() % 2) ? inf : -inf;
    case 2: return (g() % 2) ? 1e300 : 1e19;
    case 3: return -static_cast<double>(g() % 100);
    case 4: return 0;
    default:
        // Rates up to a count per sample, counts up to 12 (some fractional).
        if (forRate) return static_cast<double>(g() % 48001) * ((g() % 3) ? 1.0 : 0.37);
        return static_cast<double>(g() % 12) + ((g() % 4) ? 0.0 : 0.5);
    }
}

std::vector<Message> randomMessages(std::mt19937_64& g, std::int64_t length)
{
    std::vector<Message> out;
    std::int64_t at = 0;
    while (true) {
        // Clusters: often several messages in one block, some on one sample.
        const std::uint64_t gap = g() % 10;
        at += gap < 3 ? 0 : gap < 6 ? static_cast<std::int64_t>(g() % 8) : static_cast<std::int64_t>(g() % 900);
        if (at >= length) break;
        Message msg{at, static_cast<int>(g() % Kinds), {}};
        // Starts and controls carry the bursts, so they come more often.
        if (g() % 3 == 0) msg.kind = (g() % 2) ? Start : Toggle;
        const int values = msg.kind == Enable ? static_cast<int>(g() % 5)
                           : (msg.kind == CountList || msg.kind == RateList || msg.kind == ForeverList)
                               ? static_cast<int>(g() % 3)
                               : 1;
        for (int i = 0; i < values; i++) {
            double v = randomValue(g, msg.kind == Rate || msg.kind == RateList);
            if ((msg.kind == Forever || msg.kind == ForeverList || msg.kind == Toggle || msg.kind == Enable) && g() % 2)
                v = static_cast<double>(g() % 3);
            msg.values.push_back(v);
        }
        out.push_back(msg);
    }
    return out;
}

void deliver(ReferenceModel& model, const Message& msg, std::int64_t k)
{
    const double v = msg.values.empty() ? 0 : msg.values[0];
    switch (msg.kind) {
    case Start: model.start(k); break;
    case Count: model.count(v); break;
    case CountList: model.countList(msg.values); break;
    case CountBang: model.countBang(); break;
    case Rate: model.rate(v); break;
    case RateList: model.rateList(msg.values); break;
    case RateBang: model.rateBang(); break;
    case Enable: model.enableList(msg.values, k); break;
    case Forever:
    case ForeverList: model.forever(v, k); break;
    case Toggle: model.toggle(v, k); break;
    }
}

Rendering renderModel(const std::vector<Message>& messages, const std::vector<std::int64_t>& sizes)
{
    ReferenceModel model(kRate);
    Rendering r;
    std::vector<double> out;
    std::vector<ReferenceModel::Clock> clocks;
    slice(
        messages, sizes, [&](const Message& msg, std::int64_t at) { deliver(model, msg, msg.at - at); },
        [&](std::int64_t at, std::int64_t n) {
            model.block(n, out, clocks);
            r.phasor.insert(r.phasor.end(), out.begin(), out.end());
            for (const ReferenceModel::Clock& c : clocks) r.edges.push_back({c.kind, at + c.at});
        });
    return r;
}

} // namespace

TEST(PatcherSlicing, AnyBlockSizesGiveTheSameSignalAndEdges)
{
    const std::int64_t length = 30000;
    int bangs = 0, endBangs = 0;
    for (std::uint64_t seed : seeds("QUIB_SLICING_SEED")) {
        std::mt19937_64 g(seed);
        const std::vector<Message> messages = randomMessages(g, length);
        const std::vector<std::int64_t> sizes = randomSizes(g, length, kPrepared);
        const Rendering bySample = renderPatcher(messages, std::vector<std::int64_t>(length, 1), kPrepared, kRate);
        const Rendering sliced = renderPatcher(messages, sizes, kPrepared, kRate);
        EXPECT_EQ(firstDifference(bySample, sliced), "") << "QUIB_SLICING_SEED=" << seed;
        EXPECT_EQ(firstDifference(renderModel(messages, sizes), sliced), "")
            << "against the model, QUIB_SLICING_SEED=" << seed;
        bangs += bySample.bangs;
        endBangs += bySample.endBangs;
    }
    // The sequences must really burst, or nothing was compared.
    EXPECT_GT(bangs, 100);
    EXPECT_GT(endBangs, 10);
}

TEST(PatcherSlicing, AChangeOnEverySampleOfTheLongestBlockTheRecordsHold)
{
    // The records hold a control change for every sample of a block up to
    // the prepared size and past it by the far capacity: gate, loop, count
    // and rate changing on every sample of one such block must render as in
    // 1-sample blocks.
    for (TARQ::Index prepared : {TARQ::Index(16), TARQ::Index(64), TARQ::Index(300)}) {
        RecordingEngine engine;
        tarqmatic probe;
        probe.engine = &engine;
        probe.initialize();
        probe.prepareToProcess(kRate, prepared, false);
        const std::int64_t n = static_cast<std::int64_t>(prepared + probe.getFarControlCapacity()) - 1;
        std::vector<Message> messages;
        for (std::int64_t k = 0; k < n; k++) {
            if (k % 7 == 0) {
                messages.push_back({k, Count, {static_cast<double>(2 + k % 5)}});
                messages.push_back({k, Rate, {static_cast<double>(1000 + 37 * k)}});
                messages.push_back({k, Start, {}});
            }
            if (k % 5 == 0) messages.push_back({k, Enable, {0, 0, static_cast<double>(k % 3)}});
            messages.push_back({k, Toggle, {k % 2 ? 1.0 : 0.0}});
        }
        const Rendering bySample = renderPatcher(messages, std::vector<std::int64_t>(n, 1), prepared, kRate);
        const Rendering whole = renderPatcher(messages, {n}, prepared, kRate);
        EXPECT_EQ(firstDifference(bySample, whole), "") << "prepared " << prepared << ", block " << n;
        EXPECT_GT(bySample.bangs, n / 8) << prepared;
    }
}

TEST(PatcherSlicing, RampsFarFromZeroGiveTheSameSignalInAnyBlockSize)
{
    // A ramp far from 0 whose step is a few units in the last place of the
    // position rounds by a good part of each step: long blocks take most of
    // it without a test per sample, 1-sample blocks test every sample, and
    // both must give the same samples and edges. The position is reached
    // with one step at a sample rate of 1 Hz; a second preparation then
    // sets the small step, a few hundred steps below the next whole position.
    struct Case {
        double whole, ulps;
    } cases[] = {
        {0x1p20, 1.5}, {0x1p30, 1.0001}, {0x1p40, 3.7}, {0x1p40, 1.25}, {0x1p46, 2}, {0x1p51, 1.1},
        {0x1p49, 1.3}, {1, 1.5}, {12345, 64},
    };
    for (const Case& c : cases) {
        const double ulp = std::nextafter(c.whole + 1, 2 * c.whole + 4) - (c.whole + 1);
        const double h = ulp * c.ulps;
        const double start = c.whole + 1 - 300 * h;
        auto render = [&](TARQ::Index block) {
            RecordingEngine engine;
            tarqmatic p;
            p.engine = &engine;
            p.initialize();
            p.processClockEvent(0, tarqmatic::startupClock, false, 0);
            p.prepareToProcess(1, 512, false);
            p.processNumMessage(tarqmatic::TAG_in2, 0, 0, 0x1p60);
            p.processNumMessage(tarqmatic::TAG_in3, 0, 0, start);
            p.processBangMessage(tarqmatic::TAG_in1, 0, 0);
            std::vector<double> out(512);
            double* outs[1] = {out.data()};
            p.process(nullptr, 0, outs, 1, 2);   // the reset, then one step to the start position
            const double rate = start / h;        // h per sample from here on
            p.prepareToProcess(rate, 512, false);
            engine.calls.clear();
            Rendering r;
            for (std::int64_t at = 0; at < 3000; at += static_cast<std::int64_t>(block)) {
                engine.now = static_cast<double>(at) * 1000 / rate;
                p.process(nullptr, 0, outs, 1, block);
                r.phasor.insert(r.phasor.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(block));
                for (const Call& call : engine.calls) {
                    const std::int64_t k = std::llround((call.time - engine.now) * rate / 1000);
                    if (edgeKind(call.clock) >= 0) r.edges.push_back({edgeKind(call.clock), at + k});
                }
                engine.calls.clear();
            }
            return r;
        };
        const Rendering bySample = render(1), long500 = render(500);
        EXPECT_EQ(firstDifference(bySample, long500), "") << "whole " << c.whole << ", " << c.ulps << " ulps";
        // The ramp reached its whole position (a wrap: a fall, then a rise).
        EXPECT_GE(bySample.edges.size(), 2u) << "whole " << c.whole;
    }
}
