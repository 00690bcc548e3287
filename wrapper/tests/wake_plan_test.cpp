// When the send timer wakes the engine in the device context: once per block
// at most, at the earliest time the engine's clocks want, each later clock
// in turn.
#include "tarq_wake_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr double kNone = WakePlan::kNone;

TEST(WakePlan, OneArmAfterABlockAtTheEarliestWantedTime)
{
    struct Case {
        const char* what;
        std::vector<double> clocks;  // set during the block [10, 11)
        bool outputHeld;
        double arm;
    };
    const Case cases[] = {
        {"nothing wanted", {}, false, kNone},
        {"clocks the block passed: from the earliest", {10.5, 10.25, 10.75}, false, 10.25},
        {"a clock set for a time before the block: at once", {3}, false, 10},
        {"a clock set for the block's end is passed too", {11}, false, 11},
        {"held output goes at once", {10.5}, true, 10},
        {"a later clock: at its time", {14, 12}, false, 12},
        {"a passed clock before a later one", {12, 10.5}, false, 10.5},
    };
    for (const Case& c : cases) {
        WakePlan plan;
        plan.blockBegins(11);
        for (double t : c.clocks) plan.clockSet(t);
        EXPECT_EQ(plan.armAfterBlock(10, c.outputHeld), c.arm) << c.what;
        // Until the timer fires, the next block arms only for an earlier time.
        plan.blockBegins(12);
        plan.clockSet(11.5);
        EXPECT_EQ(plan.armAfterBlock(11, false), c.arm > 11.5 ? 11.5 : kNone) << c.what;
    }
}

TEST(WakePlan, LaterClocksEachGetTheirWakeUp)
{
    WakePlan plan;
    plan.blockBegins(1);
    for (double t : {9.75, 5.5, 7.25}) plan.clockSet(t);
    std::vector<double> wakes;
    // Blocks of 1 ms; the timer fires at the time it was armed for, before
    // the block that holds that time.
    double armedFor = kNone;
    for (double now = 0; now < 12; now += 1) {
        if (armedFor < now + 1) {
            EXPECT_TRUE(plan.timerFired(armedFor));
            plan.served(armedFor);
            wakes.push_back(armedFor);
            armedFor = kNone;
        }
        plan.blockBegins(now + 1);
        const double arm = plan.armAfterBlock(now, false);
        if (arm != kNone) armedFor = arm;
    }
    EXPECT_EQ(wakes, (std::vector<double>{5.5, 7.25, 9.75}));
}

TEST(WakePlan, TimerFiredForHeldOutputRunsTheEngineOnlyWhenAClockIsDue)
{
    WakePlan plan;
    plan.blockBegins(1);
    plan.clockSet(5);
    ASSERT_EQ(plan.armAfterBlock(0, true), 0);
    EXPECT_FALSE(plan.timerFired(0.5));
    plan.blockBegins(2);
    EXPECT_EQ(plan.armAfterBlock(1, false), 5);  // the later clock again
    plan.clockSet(1.5);
    EXPECT_TRUE(plan.timerFired(1.5));
}

TEST(WakePlan, BeyondEightLaterClocksTheEarliestAreKept)
{
    WakePlan plan;
    plan.blockBegins(1);
    for (int k = 11; k >= 0; --k) plan.clockSet(20 + k);
    std::vector<double> arms;
    for (int k = 0; k < 10; ++k) {
        const double arm = plan.armAfterBlock(0, false);
        if (arm == kNone) break;
        arms.push_back(arm);
        ASSERT_TRUE(plan.timerFired(arm));
        plan.served(arm);
    }
    EXPECT_EQ(arms, (std::vector<double>{20, 21, 22, 23, 24, 25, 26, 27}));
}

}  // namespace
