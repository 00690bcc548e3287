// The patch running inside the runtime: messages go in through a parameter
// interface, the engine delivers them and the patcher's clocks, and the
// outport messages come back out with their times. Driven both by a bare
// engine core with a synchronous interface and by the core object with its
// asynchronous default interface (which installs the patcher itself).
#include "tarq_source.h"
#include "TARQ_CoreObject.h"
#include "TARQ_ParameterInterfaceSync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using TARQ::tarqmatic;

namespace {

constexpr double kRate = 48000;
// About 0.0208 ms, so a block of 64 samples lasts 1.333 ms and one of 512 lasts 10.667 ms. Message
// times are in milliseconds, and the tolerances below are built from this value.
constexpr double kMsPerSample = 1000 / kRate;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Flat copy of one outgoing message. A list is reduced to a single number, so it can be compared
// like the other kinds.
struct Received {
    TARQ::MessageTag tag;
    TARQ::ObjectId objectId;
    double time;
    std::int32_t type;
    double value;
};

// Keeps the messages in order of arrival, for the whole life of a session. Tests that look at a
// later phase therefore compare against a size taken earlier or index past the older entries.
class Collector : public TARQ::EventHandler {
public:
    // Nothing is fetched on this notification; CoreObjectDriver drains the queue itself after each
    // block.
    void eventsAvailable() override {}
    void handleMessageEvent(const TARQ::MessageEvent& e) override
    {
        double v = e.numValue;
        // A list {1, 2} is recorded as 1. A null or empty list has no first value and is recorded
        // as NaN, which no equality check can match by accident.
        if (e.type == TARQ::MessageEvent::List) v = (e.listValue && e.listValue->length) ? e.listValue->values[0] : kNaN;
        received.push_back({e.tag, e.objectId, e.time, e.type, v});
    }
    // Object id 0 selects the patcher's own outports. Messages of inner objects, such as the
    // toggle's valout, carry their own id and are left out. The result is a copy, so it stays
    // valid while later blocks add to the collector.
    std::vector<Received> of(TARQ::MessageTag tag) const
    {
        std::vector<Received> out;
        for (const Received& r : received)
            if (r.tag == tag && r.objectId == 0) out.push_back(r);
        return out;
    }
    std::vector<Received> received;
};

// One way of running the patch.
class Driver {
public:
    // Session deletes the drivers through a pointer to this base, which needs the virtual
    // destructor.
    virtual ~Driver() = default;
    virtual void schedule(TARQ::MessageEvent e) = 0;
    virtual void process(TARQ::SampleArray outs, TARQ::Index n) = 0;
    virtual void prepare(TARQ::Index block) = 0;
    // Lives in the base so that it is constructed before, and destroyed after, the engine objects
    // of the derived drivers that hold its address.
    Collector collector;
};

// Engine core with a synchronous interface: this driver has no drain step after processing.
class CoreDriver : public Driver {
public:
    // The interface is given the core, so core must stay declared before iface: members are
    // initialised in order of declaration, whatever the order written here.
    CoreDriver() : iface(core, &collector)
    {
        core.setPatcher(TARQ::UniquePtr<TARQ::PatcherInterface>(TARQ::createtarqmatic()));
    }
    void schedule(TARQ::MessageEvent e) override { iface.scheduleEvent(std::move(e)); }
    // No input channels and one output channel, the same layout as in the other driver.
    void process(TARQ::SampleArray outs, TARQ::Index n) override { core.process(nullptr, 0, outs, 1, n); }
    void prepare(TARQ::Index block) override { core.prepareToProcess(kRate, block, false); }
    TARQ::EngineCore core;
    TARQ::ParameterInterfaceSync iface;
};

class CoreObjectDriver : public Driver {
public:
    CoreObjectDriver() : core(&collector) {}
    void schedule(TARQ::MessageEvent e) override { core.scheduleEvent(std::move(e)); }
    void process(TARQ::SampleArray outs, TARQ::Index n) override
    {
        core.process(nullptr, 0, outs, 1, n);
        // The asynchronous interface holds outgoing messages until they are drained. Doing it here
        // means the collector is up to date when process returns, so the tests can read both
        // drivers alike.
        collector.parameterInterface->drainEvents();
    }
    void prepare(TARQ::Index block) override { core.prepareToProcess(kRate, block, false); }
    TARQ::CoreObject core;
};

// A running patch at 48 kHz with a fixed block size; time is kept in samples.
class Session {
public:
    // The output buffer holds exactly one block. The driver is prepared here, before a test can
    // schedule a message or process audio.
    Session(bool coreObject, TARQ::Index block) : block(block), out(block)
    {
        if (coreObject) driver.reset(new CoreObjectDriver());
        else driver.reset(new CoreDriver());
        driver->prepare(block);
    }
    // Derived from the integer sample count instead of adding up milliseconds, so rounding errors
    // don't accumulate. The result is the start of the next block to be processed.
    double now() const { return static_cast<double>(samples) * kMsPerSample; }
    // The message is stamped with the start of the next block. Calls made between two runs carry
    // the same time, so the tests send count and rate ahead of the start.
    void num(TARQ::MessageTag tag, double v, TARQ::ObjectId id = 0)
    {
        driver->schedule(TARQ::MessageEvent(tag, id, now(), TARQ::MessageEvent::Number, v));
    }
    void bang(TARQ::MessageTag tag, TARQ::ObjectId id = 0)
    {
        driver->schedule(TARQ::MessageEvent(tag, id, now(), TARQ::MessageEvent::Bang));
    }
    void lst(TARQ::MessageTag tag, std::vector<double> values, TARQ::ObjectId id = 0)
    {
        auto l = std::make_shared<const TARQ::list>(values.data(), values.size());
        driver->schedule(TARQ::MessageEvent(tag, id, now(), TARQ::MessageEvent::List, 0, l));
    }
    // Runs blocks for at least `ms` milliseconds.
    void run(double ms)
    {
        // Whole blocks are processed, so a run can overshoot: run(10) with a block of 512 ends at
        // 10.667 ms. A duration of zero or less processes nothing.
        const double until = now() + ms;
        TARQ::SampleValue* outs[1] = {out.data()};
        while (now() < until) {
            driver->process(outs, block);
            for (double v : out) {
                if (!std::isfinite(v)) nonFiniteSamples++;
                // NaN compares unequal to 0, so a NaN sample is counted by both counters.
                if (v != 0) nonZeroSamples++;
            }
            samples += block;
        }
    }
    const Collector& received() const { return driver->collector; }

    std::unique_ptr<Driver> driver;
    TARQ::Index block;
    std::vector<double> out;
    std::uint64_t samples = 0;
    std::uint64_t nonFiniteSamples = 0;
    std::uint64_t nonZeroSamples = 0;
};

struct Setup {
    bool coreObject;
    TARQ::Index block;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Setup.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Setup& s, std::ostream* os) { *os << (s.coreObject ? "core object" : "engine core") << ", block " << s.block; }

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the text of PrintTo won't do. Setup{true, 512} becomes CoreObjectBlock512.
std::string setupName(const testing::TestParamInfo<Setup>& info)
{
    return std::string(info.param.coreObject ? "CoreObject" : "EngineCore") + "Block" + std::to_string(info.param.block);
}

class PatcherRunning : public testing::TestWithParam<Setup> {
protected:
    // GoogleTest builds a new fixture for each test and parameter, so each run starts with a fresh
    // patch at sample 0.
    Session session{GetParam().coreObject, GetParam().block};
    // Delivery lags the scheduled clock by at most one block (times before
    // the block being walked are raised to its start).
    double lag() const { return static_cast<double>(GetParam().block) * kMsPerSample + 1e-6; }
};

TEST_P(PatcherRunning, StartupSetsUpNumberBoxAndClosesToggle)
{
    session.run(10);
    const auto& all = session.received().received;
    // Stops the test before all[0] and all[1] could be read out of range. The exact count is
    // checked further down, after the contents, so a surplus message doesn't hide what the first
    // two were.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].tag, TARQ::TAG("setup"));
    EXPECT_EQ(all[0].objectId, TARQ::TAG("number~_obj-20"));
    EXPECT_EQ(all[0].value, 1);
    EXPECT_EQ(all[1].tag, TARQ::TAG("valout"));
    EXPECT_EQ(all[1].objectId, TARQ::TAG("toggle_obj-19"));
    EXPECT_EQ(all[1].value, 0);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(session.nonZeroSamples, 0u);
}

// Count 4 at 2 per second: bangs 500 ms apart, then one end message 2000 ms after the start.
TEST_P(PatcherRunning, BurstOfFourAtTwoPerSecond)
{
    session.run(10);
    const double t0 = session.now();
    session.num(tarqmatic::TAG_in2, 4);
    session.num(tarqmatic::TAG_in3, 2);
    session.bang(tarqmatic::TAG_in1);
    session.run(3000);

    const std::vector<Received> bangs = session.received().of(tarqmatic::TAG_out2);
    ASSERT_EQ(bangs.size(), 4u);
    for (size_t k = 0; k < 4; k++) {
        // The first bang is expected one sample after the start and the others 24000 samples (500
        // ms) apart, so k = 1 falls on sample 24001. The window opens one sample early and closes
        // a block late.
        const double expected = t0 + (1 + 24000.0 * k) * kMsPerSample;
        EXPECT_GE(bangs[k].time, expected - kMsPerSample - 1e-6) << k;
        EXPECT_LE(bangs[k].time, expected + lag()) << k;
        EXPECT_EQ(bangs[k].type, TARQ::MessageEvent::Bang);
    }
    const std::vector<Received> ends = session.received().of(tarqmatic::TAG_out3);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_GE(ends[0].time, t0 + 2000 - kMsPerSample - 1e-6);
    EXPECT_LE(ends[0].time, t0 + 2000 + lag());

    const std::vector<Received> counts = session.received().of(tarqmatic::TAG_out4);
    // Reports are checked below to be at least 100 ms apart and to stop by about 2100 ms, which
    // leaves room for some 21. The bound of 19 allows for reports pushed later by block
    // boundaries.
    ASSERT_GE(counts.size(), 19u);
    for (size_t k = 0; k < counts.size(); k++) {
        EXPECT_GE(counts[k].value, 0) << k;
        EXPECT_LT(counts[k].value, 5) << k;
        if (k > 0) {
            EXPECT_GE(counts[k].time - counts[k - 1].time, 100 - 1e-6) << k;
        }
    }
    // The count rests at 4 after the end: its last report is (4 + 1) mod 5.
    EXPECT_EQ(counts.back().value, 0);
    // The last report may come up to one 100 ms interval after the end at 2000 ms.
    EXPECT_LE(counts.back().time, t0 + 2100 + lag());
    EXPECT_EQ(session.nonFiniteSamples, 0u);

    // A second start runs the same burst again.
    const double t1 = session.now();
    // Count and rate aren't sent again: the patch must have kept 4 and 2 from the first burst.
    session.bang(tarqmatic::TAG_in1);
    session.run(2100);
    const std::vector<Received> again = session.received().of(tarqmatic::TAG_out2);
    // The collector still holds the first burst, so the total is 8 and index 4 is the first bang
    // of the second one.
    ASSERT_EQ(again.size(), 8u);
    EXPECT_NEAR(again[4].time, t1 + kMsPerSample, lag());
    EXPECT_EQ(session.received().of(tarqmatic::TAG_out3).size(), 2u);
}

TEST_P(PatcherRunning, StartInsideABlockGivesExactlyTheCount)
{
    session.run(30);
    // 0.3 ms is 14.4 samples, which lies inside a block of 64 or 512 and between two samples.
    const double t0 = session.now() + 0.3;   // between block starts
    session.driver->schedule(TARQ::MessageEvent(tarqmatic::TAG_in2, 0, session.now(), TARQ::MessageEvent::Number, 4));
    session.driver->schedule(TARQ::MessageEvent(tarqmatic::TAG_in3, 0, session.now(), TARQ::MessageEvent::Number, 2));
    session.driver->schedule(TARQ::MessageEvent(tarqmatic::TAG_in1, 0, t0, TARQ::MessageEvent::Bang));
    // Runs well past the end at 2000 ms, so a surplus fifth bang would be caught by the exact
    // count.
    session.run(2600);
    const std::vector<Received> bangs = session.received().of(tarqmatic::TAG_out2);
    ASSERT_EQ(bangs.size(), 4u);
    for (size_t k = 0; k < 4; k++) EXPECT_NEAR(bangs[k].time, t0 + 500.0 * k, lag() + 2 * kMsPerSample) << k;
    ASSERT_EQ(session.received().of(tarqmatic::TAG_out3).size(), 1u);
}

// Hosts send blocks of 0 samples to flush parameters: a start delivered in
// one runs its burst from the next block's first sample.
TEST_P(PatcherRunning, StartInABlockOfNoSamplesRunsItsBurst)
{
    session.run(2100);   // the unheard run at the defaults has ended
    const double t0 = session.now();
    // Timed a little before the block start, so that the empty block finds
    // them due whatever the rounding of the engine's time.
    const double due = t0 - kMsPerSample / 2;
    using TARQ::MessageEvent;
    session.driver->schedule(MessageEvent(tarqmatic::TAG_in2, 0, due, MessageEvent::Number, 3));
    session.driver->schedule(MessageEvent(tarqmatic::TAG_in3, 0, due, MessageEvent::Number, 10));
    session.driver->schedule(MessageEvent(tarqmatic::TAG_in1, 0, due, MessageEvent::Bang));
    TARQ::SampleValue* outs[1] = {session.out.data()};
    // Called on the driver directly, so the session's sample count stays put and t0 is still the
    // start of the next real block. The second empty block must neither lose nor repeat the start
    // taken by the first.
    session.driver->process(outs, 0);
    session.driver->process(outs, 0);
    session.run(400);
    const std::vector<Received> bangs = session.received().of(tarqmatic::TAG_out2);
    ASSERT_EQ(bangs.size(), 3u);
    // 10 per second is one bang per 4800 samples, or 100 ms, so three counts end 300 ms after the
    // start.
    for (size_t k = 0; k < 3; k++) EXPECT_NEAR(bangs[k].time, t0 + (1 + 4800.0 * k) * kMsPerSample, lag()) << k;
    const std::vector<Received> ends = session.received().of(tarqmatic::TAG_out3);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(ends[0].time, t0 + 300, lag() + kMsPerSample);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PatcherRunning,
                         testing::Values(Setup{false, 64}, Setup{true, 64}, Setup{false, 1}, Setup{true, 512}),
                         setupName);

// Long blocks: a start well inside a block of 1024 samples and more, after
// the unheard run had ended or while it runs, gives its bangs and one end.
TEST(PatcherLongBlocks, OneEndAfterTheBangs)
{
    // startAt is in milliseconds from the start of the session, rate in counts per second.
    struct Case {
        TARQ::Index block;
        double startAt, count, rate;
    } cases[] = {
        {1024, 600, 2, 50}, {2048, 600, 2, 50}, {4096, 600, 2, 50}, {8192, 600, 2, 50},
        {1000, 600, 1, 50}, {1024, 2500, 3, 40}, {64, 2500, 3, 40}, {4096, 2500, 1, 1000},
    };
    for (const Case& c : cases) {
        Session session(false, c.block);
        session.run(300);
        session.num(tarqmatic::TAG_in2, c.count);
        session.num(tarqmatic::TAG_in3, c.rate);
        // Reaches the first block boundary at or after startAt. With blocks of 8192 the session is
        // at 341.33 ms here and stops at 682.67 ms, not 600, which is why t0 is taken from now()
        // afterwards.
        session.run(c.startAt - session.now());
        // For a block of 1024 this is about 379 samples in. With 8192 samples, a burst of 2 at 50
        // per second (40 ms) starts 63 ms into a block of 171 ms, so all its bangs and its end
        // fall within one block.
        const double t0 = session.now() + 0.37 * c.block * kMsPerSample;   // inside the coming block
        session.driver->schedule(TARQ::MessageEvent(tarqmatic::TAG_in1, 0, t0, TARQ::MessageEvent::Bang));
        session.run(c.count * 1000 / c.rate + 500);
        const std::vector<Received> bangs = session.received().of(tarqmatic::TAG_out2);
        const std::vector<Received> ends = session.received().of(tarqmatic::TAG_out3);
        const std::string what = "block " + std::to_string(c.block) + " count " + std::to_string(c.count);
        // Besides checking the count, this keeps bangs.back() below from being called on an empty
        // vector. A failure leaves the whole test, so the remaining cases are not run.
        ASSERT_EQ(bangs.size(), static_cast<size_t>(c.count)) << what;
        ASSERT_EQ(ends.size(), 1u) << what;
        EXPECT_GE(ends[0].time, bangs.back().time) << what;
        EXPECT_NEAR(ends[0].time, t0 + c.count * 1000 / c.rate, c.block * kMsPerSample + 1e-6) << what;
    }
}

// Scenarios of the dispatch table, through the engine core.
class PatcherScenario : public testing::Test {
protected:
    Session session{false, 64};
    void startBurst(double count, double rate)
    {
        session.num(tarqmatic::TAG_in2, count);
        session.num(tarqmatic::TAG_in3, rate);
        session.bang(tarqmatic::TAG_in1);
    }
    // Total since the session began, not since the last run.
    size_t count(TARQ::MessageTag tag) const { return session.received().of(tag).size(); }
};

TEST_F(PatcherScenario, ForeverRepeatsUntilCleared)
{
    session.run(10);
    startBurst(2, 10);   // a run of 2 counts takes 200 ms
    session.num(tarqmatic::TAG_in5, 1);
    session.run(1000);
    // 1000 ms has room for five runs of 200 ms; four ends, and so eight bangs, are enough to show
    // that it repeats.
    EXPECT_GE(count(tarqmatic::TAG_out3), 4u);
    EXPECT_GE(count(tarqmatic::TAG_out2), 8u);
    session.num(tarqmatic::TAG_in5, 0);   // the current run ends at its count
    const size_t ends = count(tarqmatic::TAG_out3), bangs = count(tarqmatic::TAG_out2);
    session.run(1000);
    EXPECT_EQ(count(tarqmatic::TAG_out3), ends + 1);
    // The run in progress may still have up to both of its bangs to send.
    EXPECT_LE(count(tarqmatic::TAG_out2), bangs + 2);
}

TEST_F(PatcherScenario, EnableListOfThreeMakesItLoop)
{
    session.run(10);
    // No number is sent to in5 here, so the repetition comes from this list alone.
    session.lst(tarqmatic::TAG_in4, {1, 2, 3});
    startBurst(2, 10);
    session.run(1000);
    EXPECT_GE(count(tarqmatic::TAG_out3), 4u);
}

TEST_F(PatcherScenario, ToggleOffSilencesAndReportsCountOfZero)
{
    session.run(10);
    startBurst(4, 2);
    // Bangs fall near 0 and 500 ms, and the third is due at 1000 ms, so 700 ms stops the patch
    // between two bangs.
    session.run(700);
    ASSERT_EQ(count(tarqmatic::TAG_out2), 2u);
    // Addressed to the toggle by its object id; the same tag with id 0 has no effect, as the next
    // test checks.
    session.num(tarqmatic::TAG_valin, 0, tarqmatic::TAG_toggle_obj_19);
    const size_t reports = count(tarqmatic::TAG_out4);
    const std::uint64_t loud = session.nonZeroSamples;
    session.run(3000);
    EXPECT_EQ(count(tarqmatic::TAG_out2), 2u);
    // A run cut short by the toggle sends no end message.
    EXPECT_EQ(count(tarqmatic::TAG_out3), 0u);
    EXPECT_LE(session.nonZeroSamples, loud + 64);   // at most the block that was running
    const std::vector<Received> counts = session.received().of(tarqmatic::TAG_out4);
    ASSERT_EQ(counts.size(), reports + 1);
    EXPECT_EQ(counts.back().value, 1);   // (0 + 1) mod 5
}

TEST_F(PatcherScenario, LoadMessageAndUnknownInput)
{
    session.run(10);
    // Counts messages from all objects, inner ones included, so a stray toggle message would show
    // up as well as an outport one.
    const size_t before = session.received().received.size();
    session.num(TARQ::TAG("assign"), 1);
    session.bang(TARQ::TAG("nonsense"));
    // The tag of an outport, used as input, must be ignored like an unknown one.
    session.lst(TARQ::TAG("out1"), {1, 2});
    session.bang(tarqmatic::TAG_in4);
    session.bang(tarqmatic::TAG_in5);
    session.lst(tarqmatic::TAG_valin, {1}, tarqmatic::TAG_toggle_obj_19);
    session.num(tarqmatic::TAG_valin, 1);   // the toggle's messages need its id
    session.run(500);
    EXPECT_EQ(session.received().received.size(), before);

    // Triggers the load message by hand. It gives the same toggle message of 0 that startup sends.
    session.bang(tarqmatic::TAG_startupbang, tarqmatic::TAG_loadmess_obj_22);
    session.run(5);
    ASSERT_EQ(session.received().received.size(), before + 1);
    EXPECT_EQ(session.received().received.back().tag, tarqmatic::TAG_valout);
    EXPECT_EQ(session.received().received.back().value, 0);
}

TEST_F(PatcherScenario, EmptyListsOnEveryInportStartNothingAudible)
{
    session.run(10);
    for (TARQ::MessageTag tag : {tarqmatic::TAG_in2, tarqmatic::TAG_in3, tarqmatic::TAG_in4, tarqmatic::TAG_in5})
        session.lst(tag, {});
    session.lst(tarqmatic::TAG_in1, {});   // a start: count 1, rate 0
    session.run(1000);
    EXPECT_EQ(count(tarqmatic::TAG_out2), 0u);
    EXPECT_EQ(count(tarqmatic::TAG_out3), 0u);
    EXPECT_EQ(count(tarqmatic::TAG_out4), 0u);
    EXPECT_EQ(session.nonZeroSamples, 0u);
}

// Values without meaning on every inport: the patch keeps running, its signal
// stays finite and every message it sends carries a finite time.
TEST_F(PatcherScenario, NonFiniteAndNegativeValuesStaySafe)
{
    const double values[] = {kNaN, kInf, -kInf, -5, 1e300, -1e300, 0};
    session.run(10);
    // The session is shared by all the values, so each one also meets whatever state the previous
    // ones left behind.
    for (double v : values) {
        for (TARQ::MessageTag tag : {tarqmatic::TAG_in2, tarqmatic::TAG_in3, tarqmatic::TAG_in4, tarqmatic::TAG_in5})
            session.num(tag, v);
        // in1 is started in two ways per value, by the number here and by a bang after the lists,
        // with 300 ms of audio after each.
        session.num(tarqmatic::TAG_in1, v);
        session.run(300);
        session.lst(tarqmatic::TAG_in2, {v, v});
        session.lst(tarqmatic::TAG_in3, {v});
        session.lst(tarqmatic::TAG_in4, {v, v, v});
        session.lst(tarqmatic::TAG_in5, {v});
        session.bang(tarqmatic::TAG_in1);
        session.run(300);
    }
    EXPECT_EQ(session.nonFiniteSamples, 0u);
    for (const Received& r : session.received().received) EXPECT_TRUE(std::isfinite(r.time)) << r.tag;
    for (const Received& r : session.received().of(tarqmatic::TAG_out4)) EXPECT_TRUE(std::isfinite(r.value));

    // Messages with times that are not finite are delivered at once and start at the block start.
    const size_t bangs = count(tarqmatic::TAG_out2);
    // -1e300 is finite, but lies far before any block.
    for (double t : {kNaN, -kInf, -1e300}) {
        // The loop above left zeros on the inports, so usable settings are sent again. One count
        // at 100 per second takes 10 ms, and 0 on in5 keeps it from repeating. Each start is thus
        // over within the 50 ms run and adds exactly one bang.
        session.num(tarqmatic::TAG_in2, 1);
        session.num(tarqmatic::TAG_in3, 100);
        session.num(tarqmatic::TAG_in5, 0);
        session.driver->schedule(TARQ::MessageEvent(tarqmatic::TAG_in1, 0, t, TARQ::MessageEvent::Bang));
        session.run(50);
    }
    EXPECT_EQ(count(tarqmatic::TAG_out2), bangs + 3);
}

} // namespace
