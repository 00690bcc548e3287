// One random sequence of messages rendered in different block sizes must give
// the same phasor, bit for bit, and the same edges at the same samples; and
// the patcher's fused block loop must agree with a plain per-sample model.
// QUIB_SLICING_SEED=N replays one seed.
#include "recording_engine.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using quibtest::Call;
using quibtest::RecordingEngine;
using quibtest::ReferenceModel;
using TARQ::tarqmatic;

namespace {

constexpr double kRate = 48000;
constexpr TARQ::Index kPrepared = 48;

struct Message {
    std::int64_t at;    // absolute sample
    int kind;
    std::vector<double> values;
};

enum Kind { Start, Count, CountList, CountBang, Rate, RateList, RateBang, Enable, Forever, ForeverList, Toggle, Kinds };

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

void deliver(tarqmatic& p, const Message& msg, double time)
{
    const TARQ::list l(msg.values.empty() ? nullptr : msg.values.data(), msg.values.size());
    const double v = msg.values.empty() ? 0 : msg.values[0];
    switch (msg.kind) {
    case Start: p.processBangMessage(tarqmatic::TAG_in1, 0, time); break;
    case Count: p.processNumMessage(tarqmatic::TAG_in2, 0, time, v); break;
    case CountList: p.processListMessage(tarqmatic::TAG_in2, 0, time, l); break;
    case CountBang: p.processBangMessage(tarqmatic::TAG_in2, 0, time); break;
    case Rate: p.processNumMessage(tarqmatic::TAG_in3, 0, time, v); break;
    case RateList: p.processListMessage(tarqmatic::TAG_in3, 0, time, l); break;
    case RateBang: p.processBangMessage(tarqmatic::TAG_in3, 0, time); break;
    case Enable: p.processListMessage(tarqmatic::TAG_in4, 0, time, l); break;
    case Forever: p.processNumMessage(tarqmatic::TAG_in5, 0, time, v); break;
    case ForeverList: p.processListMessage(tarqmatic::TAG_in5, 0, time, l); break;
    case Toggle: p.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, time, v); break;
    }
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

struct Edge {
    int kind;
    std::int64_t at;
    bool operator==(const Edge& o) const { return kind == o.kind && at == o.at; }
};

struct Rendering {
    std::vector<double> phasor;
    std::vector<Edge> edges;
    int bangs = 0, endBangs = 0;
};

int edgeKind(TARQ::ClockId id)
{
    if (id == tarqmatic::bangsRiseClock) return 0;
    if (id == tarqmatic::bangsFallClock) return 1;
    if (id == tarqmatic::endRiseClock) return 2;
    if (id == tarqmatic::endFallClock) return 3;
    return -1;
}

// Messages go in just before the block that holds their sample.
template <typename Deliver, typename Block>
void slice(const std::vector<Message>& messages, const std::vector<std::int64_t>& sizes, Deliver deliverAt, Block block)
{
    size_t next = 0;
    std::int64_t at = 0;
    for (std::int64_t n : sizes) {
        if (n > 0)
            for (; next < messages.size() && messages[next].at < at + n; next++) deliverAt(messages[next], at);
        block(at, n);
        at += n;
    }
}

Rendering renderPatcher(const std::vector<Message>& messages, const std::vector<std::int64_t>& sizes)
{
    RecordingEngine engine;
    tarqmatic p;
    p.engine = &engine;
    p.initialize();
    p.processClockEvent(0, tarqmatic::startupClock, false, 0);
    p.prepareToProcess(kRate, kPrepared, false);
    Rendering r;
    std::vector<double> out;
    slice(
        messages, sizes,
        [&](const Message& msg, std::int64_t at) {
            engine.now = static_cast<double>(at) * 1000 / kRate;
            deliver(p, msg, static_cast<double>(msg.at) * 1000 / kRate);
        },
        [&](std::int64_t at, std::int64_t n) {
            engine.calls.clear();
            engine.now = static_cast<double>(at) * 1000 / kRate;
            out.assign(static_cast<size_t>(n) + 1, -1);
            double* outs[1] = {out.data()};
            p.process(nullptr, 0, outs, 1, static_cast<TARQ::Index>(n));
            r.phasor.insert(r.phasor.end(), out.begin(), out.begin() + n);
            for (const Call& c : engine.calls) {
                const int kind = edgeKind(c.clock);
                if (c.kind != Call::Clock || kind < 0) continue;
                r.edges.push_back({kind, at + std::llround((c.time - engine.now) * kRate / 1000)});
                r.bangs += kind == 0;
                r.endBangs += kind == 2;
            }
        });
    return r;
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

std::vector<std::int64_t> randomSizes(std::mt19937_64& g, std::int64_t length)
{
    const std::int64_t choices[] = {0, 1, 3, 17, 64, kPrepared, kPrepared + 1, 3 * kPrepared + 5, 700};
    std::vector<std::int64_t> out;
    std::int64_t total = 0;
    while (total < length) {
        std::int64_t n = choices[g() % (sizeof choices / sizeof choices[0])];
        if (total + n > length) n = length - total;
        out.push_back(n);
        total += n;
    }
    return out;
}

// First difference of two renderings, or "" when they agree.
std::string firstDifference(const Rendering& a, const Rendering& b)
{
    if (a.phasor.size() != b.phasor.size()) return "lengths differ";
    for (size_t i = 0; i < a.phasor.size(); i++)
        if (std::memcmp(&a.phasor[i], &b.phasor[i], sizeof(double)) != 0)
            return "phasor at sample " + std::to_string(i) + ": " + std::to_string(a.phasor[i]) + " vs " +
                   std::to_string(b.phasor[i]);
    for (size_t i = 0; i < a.edges.size() && i < b.edges.size(); i++)
        if (!(a.edges[i] == b.edges[i]))
            return "edge " + std::to_string(i) + ": kind " + std::to_string(a.edges[i].kind) + " at " +
                   std::to_string(a.edges[i].at) + " vs kind " + std::to_string(b.edges[i].kind) + " at " +
                   std::to_string(b.edges[i].at);
    if (a.edges.size() != b.edges.size())
        return "edge counts " + std::to_string(a.edges.size()) + " vs " + std::to_string(b.edges.size());
    return "";
}

std::vector<std::uint64_t> seeds()
{
    if (const char* s = std::getenv("QUIB_SLICING_SEED")) return {std::strtoull(s, nullptr, 10)};
    std::vector<std::uint64_t> out = {1, 2, 3, 4, 5, 6, 7, 8};
    std::random_device device;
    for (int i = 0; i < 8; i++) out.push_back((static_cast<std::uint64_t>(device()) << 32) | device());
    return out;
}

} // namespace

TEST(PatcherSlicing, AnyBlockSizesGiveTheSameSignalAndEdges)
{
    const std::int64_t length = 30000;
    int bangs = 0, endBangs = 0;
    for (std::uint64_t seed : seeds()) {
        std::mt19937_64 g(seed);
        const std::vector<Message> messages = randomMessages(g, length);
        const std::vector<std::int64_t> sizes = randomSizes(g, length);
        const Rendering bySample = renderPatcher(messages, std::vector<std::int64_t>(length, 1));
        const Rendering sliced = renderPatcher(messages, sizes);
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
