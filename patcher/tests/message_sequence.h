// A sequence of messages to the patcher at absolute samples, rendered in
// given block sizes: the phasor and the edge clocks, for tests that compare
// one rendering with another.
#pragma once

#include "recording_engine.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quibtest {

// One message, held until the block that covers its sample. Scalar kinds read only the first value
// and list kinds the whole vector. A sequence must be ascending by sample.
struct Message {
    std::int64_t at;    // absolute sample
    int kind;
    std::vector<double> values;
};

// Kinds is the count of the kinds before it, not a message: deliver has no case for it and would
// send nothing.
enum Kind { Start, Count, CountList, CountBang, Rate, RateList, RateBang, Enable, Forever, ForeverList, Toggle, Kinds };

inline void deliver(TARQ::tarqmatic& p, const Message& msg, double time)
{
    // Empty values become a zero-length list for the list kinds and the number 0 for the scalar
    // kinds.
    const TARQ::list l(msg.values.empty() ? nullptr : msg.values.data(), msg.values.size());
    const double v = msg.values.empty() ? 0 : msg.values[0];
    switch (msg.kind) {
    case Start: p.processBangMessage(TARQ::tarqmatic::TAG_in1, 0, time); break;
    case Count: p.processNumMessage(TARQ::tarqmatic::TAG_in2, 0, time, v); break;
    case CountList: p.processListMessage(TARQ::tarqmatic::TAG_in2, 0, time, l); break;
    case CountBang: p.processBangMessage(TARQ::tarqmatic::TAG_in2, 0, time); break;
    case Rate: p.processNumMessage(TARQ::tarqmatic::TAG_in3, 0, time, v); break;
    case RateList: p.processListMessage(TARQ::tarqmatic::TAG_in3, 0, time, l); break;
    case RateBang: p.processBangMessage(TARQ::tarqmatic::TAG_in3, 0, time); break;
    case Enable: p.processListMessage(TARQ::tarqmatic::TAG_in4, 0, time, l); break;
    case Forever: p.processNumMessage(TARQ::tarqmatic::TAG_in5, 0, time, v); break;
    case ForeverList: p.processListMessage(TARQ::tarqmatic::TAG_in5, 0, time, l); break;
    // The toggle is addressed by its object id as well as its tag, while the inport messages pass
    // 0.
    case Toggle: p.processNumMessage(TARQ::tarqmatic::TAG_valin, TARQ::tarqmatic::TAG_toggle_obj_19, time, v); break;
    }
}

struct Edge {
    int kind;
    std::int64_t at;
    bool operator==(const Edge& o) const { return kind == o.kind && at == o.at; }
};

// Result of all blocks joined end to end. Edges keep the order in which the engine received them,
// with samples counted from the start of the sequence.
struct Rendering {
    std::vector<double> phasor;
    std::vector<Edge> edges;
    int bangs = 0, endBangs = 0;
};

// Even kinds are rises and odd kinds falls. Any other clock, such as the number box report, gives
// -1 and is dropped by renderPatcher.
inline int edgeKind(TARQ::ClockId id)
{
    if (id == TARQ::tarqmatic::bangsRiseClock) return 0;
    if (id == TARQ::tarqmatic::bangsFallClock) return 1;
    if (id == TARQ::tarqmatic::endRiseClock) return 2;
    if (id == TARQ::tarqmatic::endFallClock) return 3;
    return -1;
}

// Messages go in just before the block that holds their sample.
template <typename Deliver, typename Block>
void slice(const std::vector<Message>& messages, const std::vector<std::int64_t>& sizes, Deliver deliverAt, Block block)
{
    // This cursor only moves forward, so a message out of order holds back those after it, and one
    // at or past the sum of the sizes is never delivered.
    size_t next = 0;
    std::int64_t at = 0;
    for (std::int64_t n : sizes) {
        // An empty block takes no messages. With sizes 64, 0, 3, a message at sample 64 goes in
        // before the third block.
        if (n > 0)
            for (; next < messages.size() && messages[next].at < at + n; next++) deliverAt(messages[next], at);
        block(at, n);
        at += n;
    }
}

inline Rendering renderPatcher(const std::vector<Message>& messages, const std::vector<std::int64_t>& sizes,
                               TARQ::Index prepared, double kRate = 48000)
{
    // Declared before the patcher so that it is destroyed after it, as the patcher holds a pointer
    // to it.
    RecordingEngine engine;
    TARQ::tarqmatic p;
    p.engine = &engine;
    p.initialize();
    p.processClockEvent(0, TARQ::tarqmatic::startupClock, false, 0);
    p.prepareToProcess(kRate, prepared, false);
    Rendering r;
    std::vector<double> out;
    slice(
        messages, sizes,
        [&](const Message& msg, std::int64_t at) {
            // The engine stands at the block start while the message carries its own time; the
            // difference gives its offset. At 48000 Hz, a block at 480 is 10 ms and a message at
            // 528 is 11 ms, so 48 samples in.
            engine.now = static_cast<double>(at) * 1000 / kRate;
            deliver(p, msg, static_cast<double>(msg.at) * 1000 / kRate);
        },
        [&](std::int64_t at, std::int64_t n) {
            // Drops what start-up and message delivery recorded, so only calls made during process
            // count as edges.
            engine.calls.clear();
            engine.now = static_cast<double>(at) * 1000 / kRate;
            // The extra element keeps the pointer valid for an empty block, and the -1 fill
            // exposes samples that process leaves unwritten.
            out.assign(static_cast<size_t>(n) + 1, -1);
            double* outs[1] = {out.data()};
            p.process(nullptr, 0, outs, 1, static_cast<TARQ::Index>(n));
            r.phasor.insert(r.phasor.end(), out.begin(), out.begin() + n);
            for (const Call& c : engine.calls) {
                const int kind = edgeKind(c.clock);
                if (c.kind != Call::Clock || kind < 0) continue;
                // Rounding absorbs the error of the trip through milliseconds. In a block at 480,
                // a clock at 11 ms gives 480 + 48 = 528.
                r.edges.push_back({kind, at + std::llround((c.time - engine.now) * kRate / 1000)});
                r.bangs += kind == 0;
                r.endBangs += kind == 2;
            }
        });
    return r;
}

// First difference of two renderings, or "" when they agree.
inline std::string firstDifference(const Rendering& a, const Rendering& b)
{
    if (a.phasor.size() != b.phasor.size()) return "lengths differ";
    // Compares bits, so 0 and -0 differ and identical NaNs agree. The printed values have six
    // decimals and may look equal.
    for (size_t i = 0; i < a.phasor.size(); i++)
        if (std::memcmp(&a.phasor[i], &b.phasor[i], sizeof(double)) != 0)
            return "phasor at sample " + std::to_string(i) + ": " + std::to_string(a.phasor[i]) + " vs " +
                   std::to_string(b.phasor[i]);
    // Checks the shared length first, so a shifted edge is reported before a mere difference in
    // count.
    for (size_t i = 0; i < a.edges.size() && i < b.edges.size(); i++)
        if (!(a.edges[i] == b.edges[i]))
            return "edge " + std::to_string(i) + ": kind " + std::to_string(a.edges[i].kind) + " at " +
                   std::to_string(a.edges[i].at) + " vs kind " + std::to_string(b.edges[i].kind) + " at " +
                   std::to_string(b.edges[i].at);
    if (a.edges.size() != b.edges.size())
        return "edge counts " + std::to_string(a.edges.size()) + " vs " + std::to_string(b.edges.size());
    return "";
}

// Eight fixed seeds and eight fresh ones, or the one seed in the variable
// named (to replay a failure).
inline std::vector<std::uint64_t> seeds(const char* variable)
{
    if (const char* s = std::getenv(variable)) return {std::strtoull(s, nullptr, 10)};
    std::vector<std::uint64_t> out = {1, 2, 3, 4, 5, 6, 7, 8};
    std::random_device device;
    // Each draw from the device supplies 32 bits, so two make one seed.
    for (int i = 0; i < 8; i++) out.push_back((static_cast<std::uint64_t>(device()) << 32) | device());
    return out;
}

// Block sizes that add up to length: 0, 1, 3, 17, 64, the prepared size,
// beyond it.
inline std::vector<std::int64_t> randomSizes(std::mt19937_64& g, std::int64_t length, std::int64_t prepared)
{
    const std::int64_t choices[] = {0, 1, 3, 17, 64, prepared, prepared + 1, 3 * prepared + 5, 700};
    std::vector<std::int64_t> out;
    std::int64_t total = 0;
    while (total < length) {
        std::int64_t n = choices[g() % (sizeof choices / sizeof choices[0])];
        // Trims the last block to fit: with length 100 and 64 already covered, a draw of 64
        // becomes 36. A draw of 0 is kept as an empty block and the loop goes on.
        if (total + n > length) n = length - total;
        out.push_back(n);
        total += n;
    }
    return out;
}

} // namespace quibtest
