// The patcher's number rules: the float-safe modulo of the count output, the
// rounding and limiting of event offsets, the paired quicksort of the
// start-up parameter lists, and the bound on the ramp steps that need no test.
#include "tarq_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo63 = 9223372036854775808.0;

TEST(PatcherMath, SafeModulo)
{
    struct Case {
        double x, d, expected;
    } cases[] = {
        // whole operands: integer remainder with the sign of x
        {7, 3, 1}, {-7, 3, -1}, {7, -3, 1}, {-7, -3, -1}, {6, 3, 0},
        {-kTwo63, -1, 0}, {-kTwo63, 3, -2}, {5, 0, 0}, {0.5, 0, 0},
        // fractional operands
        {12.5, 5, 2.5}, {-12.5, 5, -2.5}, {5.5, 5, 0.5}, {-5.5, 5, -0.5},
        {7.5, -3, 1.5}, {4.5, 2.5, 2}, {2.5, 5, 2.5}, {-2.5, 5, -2.5}, {4.25, 5, 4.25},
        {5, 5, 0}, {-5, 5, 0},
        // the 2d boundary of fractional operands: at 2d the quotient's
        // remainder (0), just below it one subtraction of d
        {5, 2.5, 0}, {-5, 2.5, 0}, {5, -2.5, 0}, {-5, -2.5, 0}, {1.5, 0.75, 0}, {-1.5, 0.75, 0},
        {4.75, 2.5, 2.25}, {-4.75, 2.5, -2.25}, {6.25, 2.5, 1.25}, {-6.25, 2.5, -1.25},
        {2.5, 2.5, 0}, {-2.5, 2.5, 0}, {2.5, 1.25, 0}, {-2.5, 1.25, 0},
        // beyond a 64-bit quotient or operand: whole in double, remainder 0
        {1e30, 7, 0}, {-1e30, 7.5, 0}, {kTwo63, 3, 0}, {1e30, 0.5, 0},
        {3.5, 1e300, 3.5}, {-3.5, kTwo63 * 4, -3.5},
        // no meaning: a safe 0, except an infinite divisor which leaves x
        {kNaN, 5, 0}, {5, kNaN, 0}, {kInf, 5, 0}, {-kInf, 5, 0}, {kInf, kInf, 0},
        {5, kInf, 5}, {-5, -kInf, -5}, {kNaN, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TARQ::safemod(c.x, c.d), c.expected) << c.x << " mod " << c.d;
}

TEST(PatcherMath, RoundedSampleOffset)
{
    struct Case {
        double x;
        std::int64_t vectorSize;
        TARQ::SampleOffset expected;
    } cases[] = {
        {2.5, 12, 3}, {2.4, 12, 2}, {2.6, 12, 3}, {0.5, 12, 1}, {0.49999, 12, 0}, {0, 12, 0},
        {10.5, 12, 11}, {11.4, 12, 11}, {11.5, 12, 11}, {12, 12, 11}, {1e300, 12, 11},
        {-0.4, 12, 0}, {-0.5, 12, 0}, {-2.5, 12, 0}, {-1e300, 12, 0},
        {kNaN, 12, 0}, {kInf, 12, 11}, {-kInf, 12, 0},
        {3, 0, 0}, {kInf, 0, 0}, {0, 1, 0}, {5, 1, 0},
        {4503599627370497.0, std::numeric_limits<std::int64_t>::max(), 4503599627370497},
        {1e19, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TARQ::roundedSampleOffset(c.x, c.vectorSize), c.expected) << c.x << " in " << c.vectorSize;
}

// Steps of h from position, as the block loop takes them: how many stay
// below limit and rise, up to `most`.
TARQ::Index rampStepsTaken(double position, double limit, double h, TARQ::Index most)
{
    TARQ::Index j = 0;
    for (; j < most; j++) {
        const double next = position + h;
        if (!(next < limit && next > position)) break;
        position = next;
    }
    return j;
}

// The bound must never let a ramp pass its limit or stall untested, and
// should leave no more than its margin untaken. Ramps far from 0 (where a
// step rounds by a good part of itself), steps near a unit in the last place
// of the limit, limits at powers of two.
TEST(PatcherMath, RampStepsWithoutTestStayBelowTheLimitAndRise)
{
    std::mt19937_64 g(20270102);
    const double multiples[] = {0.25, 0.5, 0.999, 1, 1.0000001, 1.5, 2, 3.7, 64, 1e6};
    int checked = 0;
    for (int trial = 0; trial < 10000; trial++) {
        const int exponent = static_cast<int>(g() % 72) - 20;   // positions 2^-20 to 2^51
        double position = std::ldexp(1.0 + static_cast<double>(g() % 1000) / 1000, exponent);
        const double k = std::trunc(position);
        const double limit = (g() % 4 == 0 && k >= 1) ? k + (g() % 2) : k + 1;   // a count at or above k
        const double ulp = std::nextafter(limit, kInf) - limit;
        const double h = ulp * multiples[g() % (sizeof multiples / sizeof multiples[0])] *
                         (1 + static_cast<double>(g() % 1000) / 4000);
        // Most trials close enough to the limit to reach it.
        if (g() % 8 != 0 && k >= 1) position = std::fmax(k, limit - h * static_cast<double>(g() % 5000));
        const TARQ::Index most = (g() % 4 == 0) ? g() % 100 : 20000;
        const TARQ::Index steps = TARQ::rampStepsWithoutTest(position, limit, h, most);
        const TARQ::Index taken = rampStepsTaken(position, limit, h, most);
        const std::string what = "position " + std::to_string(position) + " limit " + std::to_string(limit) +
                                 " h/ulp " + std::to_string(h / ulp);
        ASSERT_LE(steps, taken) << what;
        // Left untaken: the step of margin and what the rounding allowance e
        // and the steps' own rounding (each at most e) cost, nothing more.
        if (taken < most && h >= ulp) {
            const double allowed = static_cast<double>(taken) * 2 * (limit * 0x1p-53) / h + 2;
            EXPECT_LE(static_cast<double>(taken - steps), allowed) << what;
        }
        if (h < ulp) {
            EXPECT_EQ(steps, 0u) << what;
        }
        checked += steps > 0;
    }
    EXPECT_GT(checked, 5000);   // most trials ran a ramp
    // A position or limit that is no ramp at all.
    EXPECT_EQ(TARQ::rampStepsWithoutTest(4, 4, 0.5, 100), 0u);
    EXPECT_EQ(TARQ::rampStepsWithoutTest(4.5, 4, 0.5, 100), 0u);
    EXPECT_EQ(TARQ::rampStepsWithoutTest(0, 1, kInf, 100), 0u);
    EXPECT_EQ(TARQ::rampStepsWithoutTest(0, 1, 1e-300, 100), 0u);
    EXPECT_EQ(TARQ::rampStepsWithoutTest(0, 1, 0.25, 0), 0u);
}

std::vector<TARQ::Index> values(const TARQ::listbase<TARQ::Index>& l)
{
    return std::vector<TARQ::Index>(l.values, l.values + l.length);
}

TEST(PatcherMath, ListQuicksortPermutesBothLists)
{
    struct Case {
        std::vector<TARQ::Index> keys, companion;
        bool ascending;
        std::vector<TARQ::Index> sortedKeys, sortedCompanion;
    } cases[] = {
        {{3, 1, 2}, {30, 10, 20}, true, {1, 2, 3}, {10, 20, 30}},
        {{3, 1, 2}, {30, 10, 20}, false, {3, 2, 1}, {30, 20, 10}},
        {{5, 9, 1, 7, 3, 8}, {50, 90, 10, 70, 30, 80}, true, {1, 3, 5, 7, 8, 9}, {10, 30, 50, 70, 80, 90}},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, false, {4, 3, 2, 1}, {4, 3, 2, 1}},
        {{42}, {7}, true, {42}, {7}},
        {{~0ull, 0, 1ull << 60}, {3, 1, 2}, true, {0, 1ull << 60, ~0ull}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        TARQ::listbase<TARQ::Index> keys(c.keys.data(), c.keys.size());
        TARQ::listbase<TARQ::Index> companion(c.companion.data(), c.companion.size());
        TARQ::listquicksort(keys, companion, 0, static_cast<std::int64_t>(c.keys.size()) - 1, c.ascending);
        EXPECT_EQ(values(keys), c.sortedKeys);
        EXPECT_EQ(values(companion), c.sortedCompanion);
    }
}

TEST(PatcherMath, ListQuicksortOfEmptyRangeTouchesNothing)
{
    TARQ::listbase<TARQ::Index> keys, companion;
    TARQ::listquicksort(keys, companion, 0, -1, true);
    EXPECT_EQ(keys.length, 0u);
    EXPECT_EQ(companion.length, 0u);
}

} // namespace
