// TARQ::listbase: allocation rule, out-of-range access and its one-time warning.
#include "TARQ.h"
#include "RecordingPlatform.h"

#include <gtest/gtest.h>

#include <vector>

using namespace TARQ;
using TARQ::test::RecordingPlatform;

// Checks how list sizes, reuses, grows and hands over its storage, and what an index past its end
// yields. Tests that watch the platform create a RecordingPlatform before their lists, so the
// lists are destroyed first and release their buffers while it still exists. Building and
// reserving round up to a multiple of eight strictly above the length, whereas repeated push must
// grow geometrically.
TEST(List, BuiltOrCopiedListsHoldTheNextMultipleOfEightAbove)
{
    struct Case { Index n; Index allocated; };
    // An exact multiple still moves up: 8 / 8 + 1 = 2 blocks of eight give 16, while 7 gives 8.
    // Zero is the exception and holds no buffer.
    const Case cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 24}, {100, 104}};
    for (const Case& c : cases) {
        std::vector<double> v(c.n, 1.5);
        list built(v.data(), c.n);
        EXPECT_EQ(built.allocated, c.allocated) << c.n;
        EXPECT_EQ(built.length, c.n);
        list copy(built);
        EXPECT_EQ(copy.allocated, c.allocated) << "copy of " << c.n;
        EXPECT_EQ(copy.values == nullptr, c.n == 0);
    }
}

TEST(List, AssignmentAllocatesTheNewBufferBeforeFreeingTheOld)
{
    RecordingPlatform platform;
    list small{1, 2, 3};
    list large{1, 2, 3, 4, 5, 6, 7, 8, 9};
    platform.events.clear();
    small = large;
    // The order matters: the old values stay intact until the new buffer has been obtained.
    EXPECT_EQ(platform.events, (std::vector<std::string>{"malloc", "free"}));
    EXPECT_EQ(small.allocated, 16u);
    EXPECT_EQ(small[8], 9.0);

    platform.events.clear();
    const list two{4, 5};
    // Building two allocates as well, so the log is emptied again to leave only the assignment's
    // events.
    platform.events.clear();
    small = two;   // fits: the buffer is reused
    EXPECT_TRUE(platform.events.empty());
    EXPECT_EQ(small.allocated, 16u);
    EXPECT_EQ(small.length, 2u);
    EXPECT_EQ(small[1], 5.0);
}

TEST(List, StorageComesFromThePlatform)
{
    RecordingPlatform platform;
    {
        list l{1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(platform.mallocSizes.size(), 1u);
        EXPECT_EQ(platform.mallocSizes[0], 16 * sizeof(double));
    }
    EXPECT_EQ(platform.frees, 1);
}

TEST(List, PushGrowsGeometricallySoBuildingIsLinear)
{
    // Growing by a fixed step would allocate (and copy) n / 8 times.
    struct Case { Index n; int mostAllocations; };
    // Doubling from 8 just meets these limits: 1000 values take 8 buffers, ending at 1024, and
    // 100000 take 15, ending at 131072.
    const Case cases[] = {{1, 1}, {9, 2}, {1000, 8}, {100000, 15}};
    for (const Case& c : cases) {
        RecordingPlatform platform;
        list l;
        for (Index i = 0; i < c.n; ++i) l.push(static_cast<double>(i));
        EXPECT_EQ(l.length, c.n);
        EXPECT_LE(platform.mallocs, c.mostAllocations) << c.n;
        // The list is still alive here and owns its last buffer, hence one free fewer.
        EXPECT_EQ(platform.frees, platform.mallocs - 1) << "every old buffer freed, " << c.n;
        EXPECT_LT(l.allocated, 2 * c.n + 16) << c.n;
        EXPECT_EQ(l[c.n - 1], static_cast<double>(c.n - 1));
        EXPECT_EQ(l[0], 0.0);
    }
}

TEST(List, ReserveThenPushAllocatesOnceByTheBuildRule)
{
    const Index counts[] = {1, 8, 100, 1000000};
    for (Index n : counts) {
        RecordingPlatform platform;
        list l;
        l.reserve(n);
        for (Index i = 0; i < n; ++i) l.push(1.0);
        EXPECT_EQ(platform.mallocs, 1) << n;
        EXPECT_EQ(l.allocated, list::allocationFor(n)) << n;
        l.reserve(n / 2);   // never shrinks
        EXPECT_EQ(l.allocated, list::allocationFor(n)) << n;
        EXPECT_EQ(l.length, n);
    }
    list grown{1, 2, 3};
    grown.reserve(20);
    EXPECT_EQ(grown.allocated, 24u);
    EXPECT_EQ(grown.length, 3u);
    EXPECT_EQ(grown[2], 3.0);
}

TEST(List, OutOfRangeYieldsZeroAndWarnsOncePerPlatform)
{
    RecordingPlatform platform;
    list l{1, 2, 3, 4, 5, 6, 7, 8};
    const list& readOnly = l;
    EXPECT_EQ(readOnly[8], 0.0);
    EXPECT_EQ(readOnly[1000], 0.0);
    list other{3};
    other[5] = 42.0;   // writes the spare value, not the list
    EXPECT_EQ(other.length, 1u);
    EXPECT_EQ(other[0], 3.0);
    EXPECT_EQ(platform.errors, (std::vector<std::string>{"list index out of range"}));
    EXPECT_TRUE(platform.listIndexWarned);

    // The write to other[5] left 42 in the spare value, so reading 0 here proves that this access
    // reset it.
    double& spare = other[7];
    EXPECT_EQ(spare, 0.0) << "the spare value is reset on every out-of-range access";
    EXPECT_EQ(&spare, &other.spare);
}

TEST(List, MoveLeavesTheSourceEmpty)
{
    list a{1, 2};
    list b(std::move(a));
    EXPECT_EQ(a.values, nullptr);
    EXPECT_EQ(a.length, 0u);
    EXPECT_EQ(b[1], 2.0);
    a = std::move(b);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(b.values, nullptr);
}

TEST(List, SelfAssignmentKeepsTheValues)
{
    list a{1, 2, 3};
    list& alias = a;
    // Source and target share one buffer, so freeing it before copying would lose the values.
    a = alias;
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a[2], 3.0);
}
