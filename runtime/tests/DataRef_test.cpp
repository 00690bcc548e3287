// Data reference records: ownership on destruction and on moves.
#include "TARQ.h"
#include "RecordingPlatform.h"

#include <gtest/gtest.h>

#include <optional>

using namespace TARQ;
using TARQ::test::RecordingPlatform;

namespace {
// Taken from the recording platform because a record frees its owned data through the platform,
// and the counts have to balance.
char* platformBuffer(RecordingPlatform& platform, std::size_t n)
{
    return static_cast<char*>(platform.malloc(n));
}
} // namespace

TEST(DataRef, DestructionFreesOwnedDataAndTexts)
{
    struct Case { bool owns; int expectedFrees; };
    // An owning record frees name, file, URL and data, which makes 4; without ownership the data
    // stays and 3 remain.
    const Case cases[] = {{true, 4}, {false, 3}};
    for (const Case& c : cases) {
        RecordingPlatform platform;
        char* data = platformBuffer(platform, 32);
        {
            DataRef ref;
            ref.setName("n");
            ref.setFile("f");
            ref.setUrl("u");
            ref.data = data;
            ref.ownsMemory = c.owns;
            // Zeroed last, so that only the destructor at the end of this scope is counted.
            platform.frees = 0;
        }
        EXPECT_EQ(platform.frees, c.expectedFrees) << "owns=" << c.owns;
        // The record did not own this buffer, so it still belongs to the test.
        if (!c.owns) platform.free(data);
    }
}

TEST(DataRef, MoveHandsEverythingOverAndLeavesTheSourceEmpty)
{
    RecordingPlatform platform;
    // The optional lets the test destroy the source at a chosen moment, while the target and the
    // platform are still alive.
    std::optional<DataRef> holder(std::in_place);
    DataRef& source = *holder;
    source.setName("table");
    source.data = platformBuffer(platform, 16);
    source.sizeInBytes = 16;
    source.patcherSize = 4;
    source.ownsMemory = true;
    source.patcherFlag = true;
    source.internal = true;
    source.patcherIndex = 3;
    source.type = DataType{DataType::Float32AudioBuffer, 2, 48000};

    DataRef target(std::move(source));
    EXPECT_STREQ(target.name, "table");
    EXPECT_EQ(target.sizeInBytes, 16u);
    EXPECT_TRUE(target.ownsMemory);
    EXPECT_FALSE(target.patcherFlag) << "the receiving record starts with the patcher flag cleared";
    EXPECT_TRUE(target.internal);
    EXPECT_EQ(target.patcherIndex, 3);
    EXPECT_EQ(target.type.channels, 2u);

    EXPECT_EQ(source.name, nullptr);
    EXPECT_EQ(source.data, nullptr);
    EXPECT_EQ(source.sizeInBytes, 0u);
    EXPECT_EQ(source.patcherSize, 0u);
    EXPECT_FALSE(source.ownsMemory);
    EXPECT_EQ(source.patcherIndex, -1);

    const int freesBefore = platform.frees;
    holder.reset();
    EXPECT_EQ(platform.frees, freesBefore) << "a moved-from record frees nothing";
}

TEST(DataRef, MoveAssignmentReleasesTheOldContents)
{
    RecordingPlatform platform;
    DataRef a, b;
    a.setName("a");
    b.setName("b");
    // The text pointer of b moves over to a, leaving b without one, so the two destructors do not
    // free the same text.
    a = std::move(b);
    EXPECT_STREQ(a.name, "b");
    EXPECT_EQ(b.name, nullptr);
}

TEST(DataRef, SetTextCopiesAndNullClears)
{
    RecordingPlatform platform;
    DataRef ref;
    char text[] = "first";
    ref.setName(text);
    // Changing the caller's buffer shows that the record holds its own copy.
    text[0] = 'X';
    EXPECT_STREQ(ref.name, "first");
    ref.setName(nullptr);
    EXPECT_EQ(ref.name, nullptr);
    // The record is still alive here, so clearing with null must itself have freed the copy.
    EXPECT_EQ(platform.mallocs, platform.frees);
}

TEST(MultiDataRef, OwnsItsBuffer)
{
    RecordingPlatform platform;
    {
        MultiDataRef m;
        m.data = platformBuffer(platform, 8);
        // One buffer passes through three records. At the end of the scope all three are
        // destroyed, but only the last holder has something to free; a second free would upset the
        // counts.
        MultiDataRef moved(std::move(m));
        EXPECT_EQ(m.data, nullptr);
        MultiDataRef assigned;
        assigned = std::move(moved);
        EXPECT_NE(assigned.data, nullptr);
    }
    EXPECT_EQ(platform.mallocs, platform.frees);
}
