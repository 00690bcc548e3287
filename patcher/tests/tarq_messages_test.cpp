// The patcher's message side, handler by handler: the dispatch table of the
// inports and user-interface objects, the clocks, and what unknown input does.
#include "recording_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using quibtest::Call;
using quibtest::Rig;
using TARQ::tarqmatic;

namespace {

// NaN compares unequal even to itself, so results that may be NaN go through same() rather than
// EXPECT_EQ. UserInterfaceObjects also uses it in its valout column to mean that no message is
// expected.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Send = std::function<void(tarqmatic&)>;

// The lambda captures by value, so a Send can sit in a case table and run later against a fresh
// patcher. The third argument is the event time, fixed at 0, which puts the event on the first
// sample of a new rig's block.
Send num(TARQ::MessageTag tag, double v, TARQ::ObjectId id = 0)
{
    return [=](tarqmatic& p) { p.processNumMessage(tag, id, 0, v); };
}
// The vector is held by the Send itself, so the pointer given to the list stays valid during the
// call. An empty vector gives a list of length 0, which several cases rely on.
Send lst(TARQ::MessageTag tag, std::vector<double> values, TARQ::ObjectId id = 0)
{
    return [=](tarqmatic& p) {
        TARQ::list l(values.data(), values.size());
        p.processListMessage(tag, id, 0, l);
    };
}
// Id 0 suits the inports; the toggle, button, number and loadmess objects react only when the
// message carries their own id, as the "without id" cases show.
Send bang(TARQ::MessageTag tag, TARQ::ObjectId id = 0)
{
    return [=](tarqmatic& p) { p.processBangMessage(tag, id, 0); };
}

// Copies the elements out, so the result no longer depends on the patcher's list. A register of
// length 0 gives an empty vector.
std::vector<double> contents(const TARQ::list& l) { return std::vector<double>(l.values, l.values + l.length); }

// Everything a handler may change that the tests can see.
struct Snapshot {
    // The order of these members is also the order of the initializer in of() and of the arrays in
    // expectSame; change the three together. The g members hold the phasor, end and counter gate
    // controls, in that order.
    double count, rate, loop, divisor, toggle, g1, g2, g3, sig, position;
    std::int64_t mode;
    // On a fresh rig this is -1, meaning that no start has been marked; a start at the beginning
    // of the block makes it 0.
    TARQ::SampleOffset lastMark;
    std::vector<double> countReg, rateReg;

    // Goes through const getters, so taking a snapshot cannot disturb the state that is compared
    // afterwards. The patcher time and the sample offset are not included, because the handlers'
    // prologue may change them even for input that is otherwise ignored.
    static Snapshot of(const tarqmatic& p)
    {
        // Members are filled by position. Ten neighbours are plain doubles, so two swapped getters
        // would still compile and would only mislabel a failure.
        return {p.getCountInput(), p.getRateInput(), p.getLoopInput(), p.getCountDivisor(), p.getToggleValue(),
                p.getPhasorGateControl(), p.getEndGateControl(), p.getCounterGateControl(), p.getSigValue(),
                p.getAccumulator(), p.getNumberMode(), p.getTriggerLastIndex(), contents(p.getCountRegister()),
                contents(p.getRateRegister())};
    }
};

// Equal with NaN equal to NaN.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The doubles are compared with same(), but the registers with vector equality, under which a NaN
// element differs from itself. Snapshots passed here should therefore have no NaN in their
// registers.
void expectSame(const Snapshot& a, const Snapshot& b, const std::string& what)
{
    // The index printed on failure is the position in this array: 0 is count, 3 the divisor, 9 the
    // position. A new double has to be added to both arrays and to the loop bound.
    const double x[] = {a.count, a.rate, a.loop, a.divisor, a.toggle, a.g1, a.g2, a.g3, a.sig, a.position};
    const double y[] = {b.count, b.rate, b.loop, b.divisor, b.toggle, b.g1, b.g2, b.g3, b.sig, b.position};
    for (int i = 0; i < 10; i++) EXPECT_TRUE(same(x[i], y[i])) << what << " field " << i << ": " << x[i] << " vs " << y[i];
    EXPECT_EQ(a.mode, b.mode) << what;
    EXPECT_EQ(a.lastMark, b.lastMark) << what;
    EXPECT_EQ(a.countReg, b.countReg) << what;
    EXPECT_EQ(a.rateReg, b.rateReg) << what;
}

// A fresh counter holds count 4 and rate 2, but a start replaces them from the registers. Those
// are still empty here, so the count becomes 1 and the rate 0, and the position stands still.
TEST(PatcherMessages, StartBeforeAnyCountOrRateDoesNotMove)
{
    Rig rig(48000, 64);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    EXPECT_EQ(rig.patcher.getCountInput(), 1);
    EXPECT_EQ(rig.patcher.getRateInput(), 0);
    EXPECT_EQ(rig.patcher.getPhasorGateControl(), 1);
    EXPECT_EQ(rig.patcher.getEndGateControl(), 1);
    EXPECT_EQ(rig.patcher.getCounterGateControl(), 1);
    // The start opens the gates by way of the toggle, so the one message sent is the toggle
    // reporting its new value 1.
    ASSERT_EQ(rig.engine.calls.size(), 1u);
    EXPECT_EQ(rig.engine.calls[0].tag, tarqmatic::TAG_valout);
    EXPECT_EQ(rig.engine.calls[0].objectId, tarqmatic::TAG_toggle_obj_19);
    EXPECT_EQ(rig.engine.calls[0].value, 1);
    rig.engine.calls.clear();
    std::vector<double> out(64);
    // 200 blocks of 64 are 12800 samples, more than a quarter of a second at 48 kHz. At rate 0 no
    // whole count is reached in that time, so no clock or message may appear.
    for (int b = 0; b < 200; b++) rig.block(out.data(), 64);
    EXPECT_TRUE(rig.engine.calls.empty());
}

// A start ignores what it carries: 0, NaN, an empty list and an unrelated object id all act like a
// plain bang. At time 0 the mark lands on sample 0 of the trigger signal.
TEST(PatcherMessages, StartOfEveryKindAndValue)
{
    for (const Send& start : {bang(tarqmatic::TAG_in1), num(tarqmatic::TAG_in1, 0), num(tarqmatic::TAG_in1, kNaN),
                              lst(tarqmatic::TAG_in1, {}), lst(tarqmatic::TAG_in1, {3, 4}), bang(tarqmatic::TAG_in1, 99)}) {
        Rig rig(48000, 64);
        start(rig.patcher);
        EXPECT_EQ(rig.patcher.getToggleValue(), 1);
        EXPECT_EQ(rig.patcher.getTriggerLastIndex(), 0);
        EXPECT_EQ(rig.patcher.getTriggerSignal()[0], 1);
    }
}

// What a start takes from the registers after messages on "in2" and "in3".
TEST(PatcherMessages, CountAndRateRegisters)
{
    struct Case {
        const char* what;
        std::vector<Send> sends;
        // Count and rate are the counter's inputs after a start, with counts below 1 raised to 1
        // and NaN let through. The divisor is the unlimited sum of the count and an addend that
        // starts at 1: 0.5 gives 1.5 and -3 gives -2. A second list element replaces the addend
        // and stays, so {4, 2} gives 6 and a later 7 gives 9.
        double count, rate, divisor;
        std::vector<double> countReg, rateReg;
    } cases[] = {
        {"count 4, rate 2", {num(tarqmatic::TAG_in2, 4), num(tarqmatic::TAG_in3, 2)}, 4, 2, 5, {4}, {2}},
        {"count list", {lst(tarqmatic::TAG_in2, {4, 2})}, 4, 0, 6, {4, 2}, {}},
        {"count list then bang", {lst(tarqmatic::TAG_in2, {4, 2}), bang(tarqmatic::TAG_in2)}, 4, 0, 6, {4, 2}, {}},
        {"count list then number", {lst(tarqmatic::TAG_in2, {4, 2}), num(tarqmatic::TAG_in2, 7)}, 7, 0, 9, {7}, {}},
        {"empty count list", {lst(tarqmatic::TAG_in2, {})}, 1, 0, 1, {}, {}},
        {"count below 1", {num(tarqmatic::TAG_in2, 0.5)}, 1, 0, 1.5, {0.5}, {}},
        {"negative count", {num(tarqmatic::TAG_in2, -3)}, 1, 0, -2, {-3}, {}},
        {"minus infinite count", {num(tarqmatic::TAG_in2, -kInf)}, 1, 0, -kInf, {-kInf}, {}},
        {"infinite count", {num(tarqmatic::TAG_in2, kInf)}, kInf, 0, kInf, {kInf}, {}},
        {"NaN count", {num(tarqmatic::TAG_in2, kNaN)}, kNaN, 0, kNaN, {kNaN}, {}},
        {"count bang alone", {bang(tarqmatic::TAG_in2)}, 1, 0, 1, {}, {}},
        {"rate list", {lst(tarqmatic::TAG_in3, {3, 9})}, 1, 3, 1, {}, {3, 9}},
        {"empty rate list", {num(tarqmatic::TAG_in3, 5), lst(tarqmatic::TAG_in3, {})}, 1, 0, 1, {}, {}},
        {"rate bang re-stores", {num(tarqmatic::TAG_in3, 7), bang(tarqmatic::TAG_in3)}, 1, 7, 1, {}, {7}},
        {"negative rate", {num(tarqmatic::TAG_in3, -2)}, 1, -2, 1, {}, {-2}},
        {"NaN rate", {num(tarqmatic::TAG_in3, kNaN)}, 1, kNaN, 1, {}, {kNaN}},
    };
    for (const Case& c : cases) {
        Rig rig(48000, 64);
        for (const Send& s : c.sends) s(rig.patcher);
        // Checked before the start, because the divisor follows the count message at once while
        // the counter's inputs wait.
        EXPECT_TRUE(same(rig.patcher.getCountDivisor(), c.divisor)) << c.what;
        // Registers change, the counter's inputs only at the next start.
        EXPECT_EQ(rig.patcher.getCountInput(), 4) << c.what;
        rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
        EXPECT_TRUE(same(rig.patcher.getCountInput(), c.count)) << c.what;
        EXPECT_TRUE(same(rig.patcher.getRateInput(), c.rate)) << c.what;
        const std::vector<double> countReg = contents(rig.patcher.getCountRegister());
        const std::vector<double> rateReg = contents(rig.patcher.getRateRegister());
        // The sizes must agree before the loop indexes both vectors, so this stops the test
        // instead of carrying on. Elements are then compared one by one because the NaN cases
        // store NaN in the registers.
        ASSERT_EQ(countReg.size(), c.countReg.size()) << c.what;
        for (size_t i = 0; i < countReg.size(); i++) EXPECT_TRUE(same(countReg[i], c.countReg[i])) << c.what;
        ASSERT_EQ(rateReg.size(), c.rateReg.size()) << c.what;
        for (size_t i = 0; i < rateReg.size(); i++) EXPECT_TRUE(same(rateReg[i], c.rateReg[i])) << c.what;
    }
}

// On "in5" a number or a list's first element becomes the loop input, an empty list gives 0, and
// exactly 1 also restarts the run. On "in4" only the third list element counts; shorter lists,
// numbers and bangs leave the loop input alone.
TEST(PatcherMessages, ForeverAndEnable)
{
    struct Case {
        const char* what;
        Send send;
        double loop;
        bool restarts;
    } cases[] = {
        {"forever 1", num(tarqmatic::TAG_in5, 1), 1, true},
        {"forever 0", num(tarqmatic::TAG_in5, 0), 0, false},
        {"forever 2", num(tarqmatic::TAG_in5, 2), 2, false},
        {"forever list [1, 5]", lst(tarqmatic::TAG_in5, {1, 5}), 1, true},
        {"forever empty list", lst(tarqmatic::TAG_in5, {}), 0, false},
        {"forever NaN", num(tarqmatic::TAG_in5, kNaN), kNaN, false},
        {"forever bang", bang(tarqmatic::TAG_in5), 0.25, false},
        {"enable list of three", lst(tarqmatic::TAG_in4, {1, 2, 3}), 3, false},
        {"enable list of two", lst(tarqmatic::TAG_in4, {1, 2}), 0.25, false},
        {"enable number", num(tarqmatic::TAG_in4, 7), 0.25, false},
        {"enable empty list", lst(tarqmatic::TAG_in4, {}), 0.25, false},
        {"enable bang", bang(tarqmatic::TAG_in4), 0.25, false},
    };
    for (const Case& c : cases) {
        Rig rig(48000, 64);
        // Count 6 and rate 10 wait in the registers and differ from the fresh inputs 4 and 2, so
        // finding them in the counter proves that a restart took place.
        rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 6);
        rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 10);
        lst(tarqmatic::TAG_in4, {0, 0, 0.25})(rig.patcher);   // a loop input that shows when it is kept
        c.send(rig.patcher);
        EXPECT_TRUE(same(rig.patcher.getLoopInput(), c.loop)) << c.what;
        // No start was sent before the message under test, so a mark at 0 can only come from that
        // message, and -1 shows that it did not restart.
        EXPECT_EQ(rig.patcher.getTriggerLastIndex(), c.restarts ? 0 : -1) << c.what;
        EXPECT_EQ(rig.patcher.getCountInput(), c.restarts ? 6 : 4) << c.what;
        EXPECT_EQ(rig.patcher.getRateInput(), c.restarts ? 10 : 2) << c.what;
    }
}

// Two counts at 6000 a second and 48 kHz: the position steps by 0.125, exact
// in binary, so every edge falls on a known sample. A run restarts on the
// sample that reaches the count (an end rise), its bangs rise one sample
// after the start and after each whole count: a period of 16 samples.
TEST(PatcherMessages, ForeverOneRepeatsAndZeroLetsTheRunEnd)
{
    // One block is 48 samples, exactly 1 ms. Ten blocks give 480 samples, or 30 whole periods of
    // 16, so the first batch stops right on a period boundary.
    constexpr TARQ::Index kBlock = 48;
    const double sampleMs = 1000.0 / 48000;
    auto times = [](const std::vector<Call>& calls) {
        std::vector<double> t;
        for (const Call& c : calls) t.push_back(c.time);
        return t;
    };
    // Times are in milliseconds, and a sample number times 1000/48000 is not exact in binary,
    // hence the small tolerance. The ASSERT leaves only this lambda, so the test goes on after a
    // size mismatch.
    auto expectTimes = [](const std::vector<double>& got, const std::vector<double>& expected, const char* what) {
        ASSERT_EQ(got.size(), expected.size()) << what;
        for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], expected[k], 1e-9) << what << " " << k;
    };
    Rig rig(48000, kBlock);
    rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 2);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 6000);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    // Sending 1 is itself a start. It falls on the same sample 0 as the bang before it, so there
    // is still a single run beginning there.
    rig.patcher.processNumMessage(tarqmatic::TAG_in5, 0, 0, 1);
    std::vector<double> out(kBlock);
    for (int b = 0; b < 10; b++) rig.block(out.data(), kBlock);
    std::vector<double> bangs, ends;
    // Runs 0 to 29 begin inside the 480 samples. Run 30 would begin at 480, so the end that falls
    // there belongs to the second batch of blocks.
    for (int run = 0; run * 16 < 10 * static_cast<int>(kBlock); run++) {
        // One count takes 1 / 0.125 = 8 samples, so the rises are 8 apart, each one sample late:
        // run 1 begins at 16 and gives bangs at 17 and 25.
        for (int s : {run * 16 + 1, run * 16 + 9})
            if (s < 10 * static_cast<int>(kBlock)) bangs.push_back(s * sampleMs);
        // Run 0 follows no earlier run, so there is no end at sample 0 and 30 runs give 29 ends.
        if (run > 0) ends.push_back(run * 16 * sampleMs);
    }
    ASSERT_EQ(bangs.size(), 60u);
    ASSERT_EQ(ends.size(), 29u);
    expectTimes(times(rig.engine.clocks(tarqmatic::bangsRiseClock)), bangs, "bangs");
    expectTimes(times(rig.engine.clocks(tarqmatic::endRiseClock)), ends, "ends");

    // Cleared at sample 480, the run that restarted at 464 ends on that very
    // sample and the counter rests at the count: no bang follows.
    rig.patcher.processNumMessage(tarqmatic::TAG_in5, 0, rig.engine.now, 0);
    // Drops the clocks of the first ten blocks, so the checks below see only what happens from
    // sample 480 on.
    rig.engine.calls.clear();
    for (int b = 0; b < 10; b++) rig.block(out.data(), kBlock);
    expectTimes(times(rig.engine.clocks(tarqmatic::endRiseClock)), {480 * sampleMs}, "end after clearing");
    EXPECT_TRUE(rig.engine.clocks(tarqmatic::bangsRiseClock).empty());
}

// The toggle turns any nonzero value, NaN and -inf included, into 1, sets the three gates to it
// and reports it. A message without the right object id, or of the wrong kind, changes nothing. A
// list to "sig" uses its first element.
TEST(PatcherMessages, UserInterfaceObjects)
{
    struct Case {
        const char* what;
        Send send;
        double gates;         // all three gate controls after the message
        double valout;        // value of the one "valout" sent, or NaN for none
        // A fresh rig is already in mode 1, so of these rows only "mode 1" shows a change, to 0.
        // The row that sends it to the toggle's id shows that the id is checked.
        std::int64_t mode;
        double sig;
    } cases[] = {
        {"valin 0.5", num(tarqmatic::TAG_valin, 0.5, tarqmatic::TAG_toggle_obj_19), 1, 1, 1, 0},
        {"valin 0", num(tarqmatic::TAG_valin, 0, tarqmatic::TAG_toggle_obj_19), 0, 0, 1, 0},
        {"valin NaN", num(tarqmatic::TAG_valin, kNaN, tarqmatic::TAG_toggle_obj_19), 1, 1, 1, 0},
        {"valin -inf", num(tarqmatic::TAG_valin, -kInf, tarqmatic::TAG_toggle_obj_19), 1, 1, 1, 0},
        {"valin without the toggle's id", num(tarqmatic::TAG_valin, 1), 0, kNaN, 1, 0},
        {"valin list", lst(tarqmatic::TAG_valin, {1}, tarqmatic::TAG_toggle_obj_19), 0, kNaN, 1, 0},
        {"startupbang", bang(tarqmatic::TAG_startupbang, tarqmatic::TAG_loadmess_obj_22), 0, 0, 1, 0},
        {"startupbang without id", bang(tarqmatic::TAG_startupbang), 0, kNaN, 1, 0},
        {"mode 1", num(tarqmatic::TAG_mode, 1, tarqmatic::TAG_number_obj_20), 0, kNaN, 0, 0},
        {"mode 2", num(tarqmatic::TAG_mode, 2, tarqmatic::TAG_number_obj_20), 0, kNaN, 1, 0},
        {"mode 3", num(tarqmatic::TAG_mode, 3, tarqmatic::TAG_number_obj_20), 0, kNaN, 1, 0},
        {"mode 1 to the toggle", num(tarqmatic::TAG_mode, 1, tarqmatic::TAG_toggle_obj_19), 0, kNaN, 1, 0},
        {"sig 3", num(tarqmatic::TAG_sig, 3, tarqmatic::TAG_number_obj_20), 0, kNaN, 1, 3},
        {"sig list", lst(tarqmatic::TAG_sig, {5, 6}, tarqmatic::TAG_number_obj_20), 0, kNaN, 1, 5},
        {"sig empty list", lst(tarqmatic::TAG_sig, {}, tarqmatic::TAG_number_obj_20), 0, kNaN, 1, 0},
        {"sig without id", num(tarqmatic::TAG_sig, 3), 0, kNaN, 1, 0},
    };
    for (const Case& c : cases) {
        Rig rig(48000, 64);
        // The sig value starts at 0, which is also the expected result, so it is first set to 9.
        // Otherwise a list that was simply ignored would pass as well.
        if (c.what == std::string("sig empty list")) num(tarqmatic::TAG_sig, 9, tarqmatic::TAG_number_obj_20)(rig.patcher);
        c.send(rig.patcher);
        EXPECT_EQ(rig.patcher.getPhasorGateControl(), c.gates) << c.what;
        EXPECT_EQ(rig.patcher.getEndGateControl(), c.gates) << c.what;
        EXPECT_EQ(rig.patcher.getCounterGateControl(), c.gates) << c.what;
        EXPECT_EQ(rig.patcher.getNumberMode(), c.mode) << c.what;
        EXPECT_EQ(rig.patcher.getSigValue(), c.sig) << c.what;
        if (std::isnan(c.valout)) {
            EXPECT_TRUE(rig.engine.calls.empty()) << c.what;
        } else {
            ASSERT_EQ(rig.engine.calls.size(), 1u) << c.what;
            EXPECT_EQ(rig.engine.calls[0].kind, Call::Num) << c.what;
            EXPECT_EQ(rig.engine.calls[0].tag, tarqmatic::TAG_valout) << c.what;
            EXPECT_EQ(rig.engine.calls[0].objectId, tarqmatic::TAG_toggle_obj_19) << c.what;
            EXPECT_EQ(rig.engine.calls[0].value, c.valout) << c.what;
            // The stored toggle value must equal the reported one: for an input of 0.5 both are 1,
            // not 0.5.
            EXPECT_EQ(rig.patcher.getToggleValue(), c.valout) << c.what;
        }
    }
}

// A button press and the matching rise clock have the same effect: first a "bangout" for the
// button object, then a bang on the outport with id 0. The calls are compared by index, so that
// order is part of the rule. Fall clocks and unknown clocks send nothing.
TEST(PatcherMessages, ButtonsAndClocks)
{
    struct Sent {
        TARQ::MessageTag tag;
        TARQ::ObjectId id;
    };
    struct Case {
        const char* what;
        Send send;
        std::vector<Sent> bangs;
    } cases[] = {
        {"bangs button", bang(tarqmatic::TAG_bangin, tarqmatic::TAG_button_obj_23),
         {{tarqmatic::TAG_bangout, tarqmatic::TAG_button_obj_23}, {tarqmatic::TAG_out2, 0}}},
        {"end button", bang(tarqmatic::TAG_bangin, tarqmatic::TAG_button_obj_16),
         {{tarqmatic::TAG_bangout, tarqmatic::TAG_button_obj_16}, {tarqmatic::TAG_out3, 0}}},
        {"button without id", bang(tarqmatic::TAG_bangin), {}},
        {"button number", num(tarqmatic::TAG_bangin, 1, tarqmatic::TAG_button_obj_23), {}},
        {"bangs rise clock", [](tarqmatic& p) { p.processClockEvent(0, tarqmatic::bangsRiseClock, false, 0); },
         {{tarqmatic::TAG_bangout, tarqmatic::TAG_button_obj_23}, {tarqmatic::TAG_out2, 0}}},
        {"end rise clock", [](tarqmatic& p) { p.processClockEvent(0, tarqmatic::endRiseClock, false, 0); },
         {{tarqmatic::TAG_bangout, tarqmatic::TAG_button_obj_16}, {tarqmatic::TAG_out3, 0}}},
        {"bangs fall clock", [](tarqmatic& p) { p.processClockEvent(0, tarqmatic::bangsFallClock, false, 0); }, {}},
        {"end fall clock", [](tarqmatic& p) { p.processClockEvent(0, tarqmatic::endFallClock, true, 1); }, {}},
        {"unknown clock", [](tarqmatic& p) { p.processClockEvent(0, 12345, true, 1); }, {}},
    };
    for (const Case& c : cases) {
        Rig rig(48000, 64);
        c.send(rig.patcher);
        ASSERT_EQ(rig.engine.calls.size(), c.bangs.size()) << c.what;
        for (size_t i = 0; i < c.bangs.size(); i++) {
            EXPECT_EQ(rig.engine.calls[i].kind, Call::Bang) << c.what;
            EXPECT_EQ(rig.engine.calls[i].tag, c.bangs[i].tag) << c.what;
            EXPECT_EQ(rig.engine.calls[i].objectId, c.bangs[i].id) << c.what;
        }
    }
}

TEST(PatcherMessages, CountOutputIsFloatSafeModuloOfValuePlusOne)
{
    struct Case {
        double divisorFromCount;   // "in2" value; the divisor is 1 + it
        double clockValue;
        double sent;
    } cases[] = {
        {4, 3.25, 4.25}, {4, 4, 0}, {4, -1, 0}, {4, 0.5, 1.5}, {4, 11.5, 2.5},
        {-1, 3, 0},                // divisor 0
        {kNaN, 2, 0}, {4, kNaN, 0}, {4, kInf, 0}, {kInf, 2, 3},
    };
    for (const Case& c : cases) {
        Rig rig(48000, 64);
        rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, c.divisorFromCount);
        rig.engine.calls.clear();
        rig.patcher.processClockEvent(5, tarqmatic::countClock, true, c.clockValue);
        ASSERT_EQ(rig.engine.calls.size(), 1u);
        EXPECT_EQ(rig.engine.calls[0].tag, tarqmatic::TAG_out4);
        EXPECT_EQ(rig.engine.calls[0].objectId, 0u);
        // The message carries the clock event's own time, 5, and not the start of the block.
        EXPECT_EQ(rig.engine.calls[0].time, 5);
        EXPECT_EQ(rig.engine.calls[0].value, c.sent) << c.clockValue << " mod " << 1 + c.divisorFromCount;
    }
}

// Three kinds of input must have no effect: tags that are no input of the patcher, such as "out1"
// or "in6"; known tags in a form their object does not take, such as a bang to "mode"; and an
// outlet event.
TEST(PatcherMessages, UnknownInputOnlyRunsThePrologue)
{
    const Send sends[] = {
        num(tarqmatic::TAG_assign, 1), lst(tarqmatic::TAG_assign, {1}), bang(tarqmatic::TAG_assign),
        num(TARQ::TAG("out1"), 1), num(TARQ::TAG("in6"), 1), bang(tarqmatic::TAG_out2),
        num(tarqmatic::TAG_valout, 1, tarqmatic::TAG_toggle_obj_19), bang(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19),
        bang(tarqmatic::TAG_mode, tarqmatic::TAG_number_obj_20), bang(tarqmatic::TAG_sig, tarqmatic::TAG_number_obj_20),
        lst(tarqmatic::TAG_mode, {1}, tarqmatic::TAG_number_obj_20), num(tarqmatic::TAG_startupbang, 1, tarqmatic::TAG_loadmess_obj_22),
        lst(tarqmatic::TAG_bangin, {1}, tarqmatic::TAG_button_obj_16),
        [](tarqmatic& p) { p.processOutletEvent(nullptr, 0, 1, 0); },
    };
    // A new rig for every send keeps an effect of one from hiding or faking that of the next. The
    // index in the failure text is the position in the array above.
    for (size_t k = 0; k < std::size(sends); k++) {
        Rig rig(48000, 64);
        const Snapshot before = Snapshot::of(rig.patcher);
        sends[k](rig.patcher);
        expectSame(before, Snapshot::of(rig.patcher), "send " + std::to_string(k));
        EXPECT_TRUE(rig.engine.calls.empty()) << k;
    }
}

// The prologue of every handler: patcherTime and the event's sample offset.
TEST(PatcherMessages, EventTimesBecomeSampleOffsets)
{
    struct Case {
        // At 48 kHz a millisecond is 48 samples, so 2.5 / 48 ms is 2.5 samples and rounds up to 3,
        // while 2.4 rounds down to 2. Times before the block, NaN and -inf fall on sample 0.
        double time;          // relative to the block start, ms
        TARQ::SampleOffset offset;
    } cases[] = {
        {0, 0}, {1.0 / 48, 1}, {2.5 / 48, 3}, {2.4 / 48, 2}, {11.0 / 48, 11}, {-1, 0}, {-2.5 / 48, 0},
        {kNaN, 0}, {-kInf, 0},
    };
    for (const Case& c : cases) {
        Rig rig(48000, 12);
        // A block start away from zero shows that the offset is measured from the block and not
        // from time 0.
        rig.engine.now = 1000;
        // The fall clock sends nothing and marks nothing, so what is seen here comes from the
        // prologue alone.
        rig.patcher.processClockEvent(1000 + c.time, tarqmatic::bangsFallClock, false, 0);
        EXPECT_EQ(rig.patcher.getSampleOffset(), c.offset) << c.time;
        EXPECT_TRUE(same(rig.patcher.getPatcherTime(), 1000 + c.time)) << c.time;
        // A start at the same time must put its mark on the very offset the prologue worked out.
        rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 1000 + c.time);
        EXPECT_EQ(rig.patcher.getTriggerLastIndex(), c.offset) << c.time;
    }
    // Past the last block's end: the coming block may be longer, so the offset
    // is kept (the block places what lies beyond its own end on its last sample).
    struct Far {
        // The last block had 12 samples, 0 to 11. 0.25 ms is sample 12, the first one past it, and
        // 100 ms is sample 4800. An infinite time is limited to one below the largest 64-bit
        // value.
        double time;
        TARQ::SampleOffset offset;
    } far[] = {{0.25, 12}, {100, 4800}, {kInf, std::numeric_limits<std::int64_t>::max() - 1}};
    for (const Far& c : far) {
        Rig rig(48000, 12);
        rig.engine.now = 1000;
        rig.patcher.processClockEvent(1000 + c.time, tarqmatic::bangsFallClock, false, 0);
        EXPECT_EQ(rig.patcher.getSampleOffset(), c.offset) << c.time;
    }
}

// Marks sent in rising order stand side by side in the trigger signal, here at samples 5 and 9.
// The NaN time then counts as offset 0, and the last index goes back from 9 to 0: it follows the
// newest start, not the highest offset.
TEST(PatcherMessages, LaterMarkAtEarlierOffsetDropsTheMarksAfterIt)
{
    Rig rig(48000, 12);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 5 / 48.0);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 9 / 48.0);
    EXPECT_EQ(rig.patcher.getTriggerLastIndex(), 9);
    for (int i = 0; i < 10; i++) EXPECT_EQ(rig.patcher.getTriggerSignal()[i], (i == 5 || i == 9) ? 1 : 0) << i;
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, kNaN);   // offset 0
    EXPECT_EQ(rig.patcher.getTriggerLastIndex(), 0);
}

} // namespace
