// TARQ::String growth, tag ids and the String-keyed map.
#include "TARQ.h"
#include "RecordingPlatform.h"

#include <gtest/gtest.h>

#include <string>

using namespace TARQ;
using TARQ::test::RecordingPlatform;

// Pins down the tag hash, String's buffer handling and the map keyed by String. The hash is
// compared with fixed ids at run time and once at compile time. The String tests follow capacity,
// ownership and platform calls through append, copy and move, and the last test relies on hash and
// equality together to find keys.
TEST(StringHasher, TagIds)
{
    struct Case { const char* text; std::uint32_t id; };
    // The last text is split in two because a hex escape swallows every hex digit that follows:
    // "\xffb" would be a single escape.
    const Case cases[] = {
        {"", 0u},
        {"in1", 0x3422772cu},
        {"out4", 0x6685b586u},
        {"startupbang", 0xf18a7415u},
        {"\xe9", 0xffffffe9u},           // a byte of 0x80 and above counts as negative
        {"a\xff" "b", 0x2fc2e004u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringHasher::hash(c.text), c.id) << c.text;
        EXPECT_EQ(StringHasher()(String(c.text)), static_cast<std::size_t>(c.id)) << "zero-extended: " << c.text;
    }
    static_assert(TAG("in1") == 0x3422772cu, "tag ids are usable at compile time");
    // Null hashes like the empty text.
    EXPECT_EQ(StringHasher::hash(nullptr), 0u);
}

TEST(String, DefaultIsAllZero)
{
    String s;
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_STREQ(s.c_str(), "");
}

TEST(String, CapacityGrowsFrom16ByDoubling)
{
    struct Case { std::size_t chars; Index capacity; };
    // The terminator needs room too: 15 characters plus one fill 16 exactly, while 16 plus one
    // make 17 and double it to 32. Appending an empty text still allocates the first 16.
    const Case cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 64}, {63, 64}, {64, 128}};
    for (const Case& c : cases) {
        String s;
        s.append(std::string(c.chars, 'k').c_str());
        EXPECT_EQ(s.capacity, c.capacity) << c.chars << " characters";
        EXPECT_EQ(s.length, c.chars);
        EXPECT_EQ(s.buffer[c.chars], '\0');
    }
}

TEST(String, AppendingGrowsFromTheOldCapacity)
{
    String s;
    s.append("0123456789");      // 16
    s.append("0123456789");      // 20 needed -> 32
    EXPECT_EQ(s.capacity, 32u);
    s.append("0123456789abc");   // 33 needed -> 64
    EXPECT_EQ(s.capacity, 64u);
    EXPECT_STREQ(s.c_str(), "01234567890123456789" "0123456789abc");
}

TEST(String, LengthsAndCopiesGoThroughThePlatform)
{
    RecordingPlatform platform;
    String s;
    s.append("abc");
    EXPECT_EQ(platform.strlens, 1);
    EXPECT_GE(platform.memcpys, 1);
    EXPECT_EQ(platform.mallocs, 0) << "the buffer comes from new[], not the platform";
}

TEST(String, AppendingItsOwnTextWhileGrowing)
{
    String s("0123456789abcde");   // 15 characters, capacity 16
    // Needs 15 + 15 + 1 = 31, so the buffer grows to 32; the old one must stay alive until its
    // text has been copied.
    s.append(s.buffer);            // the source lives in the buffer being replaced
    EXPECT_STREQ(s.c_str(), "0123456789abcde0123456789abcde");
}

TEST(String, CopyMoveAndEquality)
{
    String a("tag");
    String b(a);
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.buffer, b.buffer);
    String c(std::move(b));
    // The moved-from String gives up its buffer, so only one of the two deletes it.
    EXPECT_EQ(b.buffer, nullptr);
    EXPECT_TRUE(c == a);
    c = String("other");
    EXPECT_TRUE(c != a);
    c = a;
    EXPECT_STREQ(c.c_str(), "tag");
}

TEST(StringMap, SubscriptInsertsAFreshKey)
{
    StringMap<int> map;
    map["alpha"] = 3;
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map["alpha"], 3);
    EXPECT_EQ(map["beta"], 0) << "a missing key is entered with a default value";
    EXPECT_EQ(map.size(), 2u);
    // count, unlike the subscript, leaves a missing key out of the map.
    EXPECT_EQ(map.count("gamma"), 0u);
    ASSERT_NE(map.find("alpha"), map.end());
    EXPECT_STREQ(map.find("alpha")->first.c_str(), "alpha");
}
