// The benchmark's two hand-written loops, plain and fused, and the patcher
// must give the same phasor, bit for bit, and the same bangs and end bangs at
// the same samples, over random sequences of starts, counts, rates, loop and
// gate changes, with the patcher in random block sizes and the loops one
// block per change. QUIB_HAND_LOOP_SEED=N replays one seed.
#include "message_sequence.h"
#include "../../bench/patcher/fused_loop.h"
#include "../../bench/patcher/hand_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace quibtest;
using quibbench::HandControls;

namespace {

constexpr double kRate = 48000;
constexpr TARQ::Index kPrepared = 64;

struct Segment {
    std::int64_t at, length;
    HandControls controls;
    bool start;
};

// Ordinary controls only (what the hand loop covers): counts of at least 1
// below 2^63, finite rates, some negative, some above a count per sample.
std::vector<Segment> randomSegments(std::mt19937_64& g, std::int64_t length)
{
    const double counts[] = {1, 1.5, 2, 3, 4, 8, 12.7, 1e6, 4611686018427387904.0};
    const std::int64_t lengths[] = {1, 2, 7, 64, 65, 300, 2000};
    std::vector<Segment> out;
    HandControls c = {4, 2, 0, 0};
    for (std::int64_t at = 0; at < length;) {
        bool start = false;
        switch (g() % 4) {
        case 0:
        case 1:
            start = true;
            c.count = counts[g() % (sizeof counts / sizeof counts[0])];
            c.rate = static_cast<double>(g() % 48001) * ((g() % 3) ? 1.0 : 0.37);
            if (g() % 8 == 0) c.rate = -c.rate;
            if (g() % 8 == 0) c.rate *= 2.5;
            c.gate = 1;
            break;
        case 2: c.gate = static_cast<double>(g() % 2); break;
        case 3: c.loop = static_cast<double>(g() % 3); break;
        }
        std::int64_t n = lengths[g() % (sizeof lengths / sizeof lengths[0])];
        if (at + n > length) n = length - at;
        out.push_back({at, n, c, start});
        at += n;
    }
    return out;
}

// The messages that set each segment's controls at its first sample.
std::vector<Message> messagesOf(const std::vector<Segment>& segments)
{
    std::vector<Message> out;
    HandControls was = {4, 2, 0, 0};
    for (const Segment& s : segments) {
        if (s.start) {
            out.push_back({s.at, Count, {s.controls.count}});
            out.push_back({s.at, Rate, {s.controls.rate}});
            out.push_back({s.at, Start, {}});
        }
        if (s.controls.loop != was.loop) out.push_back({s.at, Enable, {0, 0, s.controls.loop}});
        if (!s.start && s.controls.gate != was.gate) out.push_back({s.at, Toggle, {s.controls.gate}});
        was = s.controls;
    }
    return out;
}

struct RecordedEdges {
    void edge(int kind, std::int64_t i, double) { edges.push_back({kind, base + i}); }
    void report(double, double) {}
    std::int64_t base = 0;
    std::vector<Edge> edges;
};

template <template <typename> class Loop>
Rendering renderHand(const std::vector<Segment>& segments)
{
    Loop<RecordedEdges> loop(kRate);
    Rendering r;
    std::vector<double> out;
    for (const Segment& s : segments) {
        loop.set(s.controls, s.start);
        out.assign(static_cast<size_t>(s.length), -1);
        loop.edges.base = s.at;
        loop.block(out.data(), s.length);
        r.phasor.insert(r.phasor.end(), out.begin(), out.end());
    }
    r.edges = loop.edges.edges;
    for (const Edge& e : r.edges) {
        r.bangs += e.kind == 0;
        r.endBangs += e.kind == 2;
    }
    return r;
}

} // namespace

TEST(HandLoop, PlainAndFusedGiveThePatchersPhasorAndEdgesOverRandomSequences)
{
    const std::int64_t length = 40000;
    int bangs = 0, endBangs = 0;
    for (std::uint64_t seed : seeds("QUIB_HAND_LOOP_SEED")) {
        std::mt19937_64 g(seed);
        const std::vector<Segment> segments = randomSegments(g, length);
        const Rendering hand = renderHand<quibbench::HandLoop>(segments);
        const Rendering fused = renderHand<quibbench::FusedLoop>(segments);
        const Rendering patcher =
            renderPatcher(messagesOf(segments), randomSizes(g, length, kPrepared), kPrepared, kRate);
        EXPECT_EQ(firstDifference(hand, patcher), "") << "plain loop, QUIB_HAND_LOOP_SEED=" << seed;
        EXPECT_EQ(firstDifference(fused, patcher), "") << "fused loop, QUIB_HAND_LOOP_SEED=" << seed;
        bangs += hand.bangs;
        endBangs += hand.endBangs;
    }
    // The sequences must really burst, or nothing was compared.
    EXPECT_GT(bangs, 1000);
    EXPECT_GT(endBangs, 50);
}
