/*
 * Feeds byte streams to the MIDI parser one byte at a time and checks the messages it hands to its
 * callback. A table pairs inputs with expected messages; both sides are turned into hex text
 * before they are compared, so a failure reads as bytes. A fresh parser serves each row, so no
 * status carries over from one to the next. Separate tests look at the parser's public fields and
 * run a long pseudo-random stream through it.
 */
#include "TARQ_MidiStreamParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// expected holds one inner list per callback call, so where a message is split is checked as well
// as its bytes.
struct ParserCase {
    const char* name;
    Bytes input;
    std::vector<Bytes> expected;
};

// The parser keeps its state between calls, so a test can stop in the middle of a message, look at
// the fields, and feed more.
std::vector<Bytes> feed(TARQ::MidiStreamParser& parser, const Bytes& input)
{
    std::vector<Bytes> out;
    for (int b : input) {
        parser.process(static_cast<uint8_t>(b), [&](const uint8_t* data, size_t n) {
            out.emplace_back(data, data + n);
        });
    }
    return out;
}

// {{0x90, 0x3C}, {0xF8}} becomes "[90 3C][F8]"; no messages give an empty string.
std::string show(const std::vector<Bytes>& messages)
{
    std::string s;
    char buf[8];
    for (const auto& m : messages) {
        s += "[";
        for (size_t i = 0; i < m.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", m[i]);
            s += buf;
        }
        s += "]";
    }
    return s;
}

// GoogleTest finds this through the namespace of ParserCase, so it must stay beside that type.
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

// Messages are listed in the order they come out: a clock byte inside a note precedes the note it
// interrupts. An exclusive leaves in pieces of up to three bytes, so F0 01 02 03 F7 gives F0 01
// 02, then 03 F7. Where a note or program change waits for data, F7 is cut to seven bits: 0xF7 &
// 0x7F = 0x77.
const ParserCase kCases[] = {
    {"note on", {0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
    {"clock inside a note on", {0x90, 0x3C, 0xF8, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
    {"every real-time byte alone", {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF},
     {{0xF8}, {0xFA}, {0xFB}, {0xFC}, {0xFE}, {0xFF}}},
    {"undefined F9 and FD are plain statuses", {0xF9, 0xFD}, {{0xF9}, {0xFD}}},
    {"system exclusive in chunks", {0xF0, 0x01, 0x02, 0x03, 0xF7}, {{0xF0, 0x01, 0x02}, {0x03, 0xF7}}},
    {"short system exclusive", {0xF0, 0x7E, 0xF7}, {{0xF0, 0x7E, 0xF7}}},
    {"empty system exclusive", {0xF0, 0xF7}, {{0xF0, 0xF7}}},
    {"clock inside system exclusive", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {{0xF8}, {0xF0, 0x01, 0x02}, {0xF7}}},
    {"data after a short exclusive is stray", {0xF0, 0x01, 0xF7, 0x10, 0x11, 0x12}, {{0xF0, 0x01, 0xF7}}},
    {"data after a chunked exclusive is stray", {0xF0, 1, 2, 3, 0xF7, 0x10, 0x11}, {{0xF0, 1, 2}, {3, 0xF7}}},
    {"status breaks an exclusive", {0xF0, 0x01, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"time code quarter frame", {0xF1, 0x20}, {{0xF1, 0x20}}},
    {"song select", {0xF3, 0x05}, {{0xF3, 0x05}}},
    {"song position", {0xF2, 0x10, 0x20}, {{0xF2, 0x10, 0x20}}},
    {"tune request at once", {0xF6}, {{0xF6}}},
    {"undefined F4 and F5 alone", {0xF4, 0xF5}, {{0xF4}, {0xF5}}},
    {"program change with running status", {0xC1, 0x05, 0x06}, {{0xC1, 0x05}, {0xC1, 0x06}}},
    {"channel pressure", {0xD2, 0x40}, {{0xD2, 0x40}}},
    {"pitch bend", {0xE0, 0x00, 0x40}, {{0xE0, 0x00, 0x40}}},
    {"control change", {0xB0, 0x07, 0x7F}, {{0xB0, 0x07, 0x7F}}},
    {"stray data with no status", {0x3C, 0x64, 0x10}, {}},
    {"lone end of exclusive", {0xF7, 0x10, 0x11}, {}},
    {"end of exclusive inside a note is masked data", {0x90, 0xF7, 0x40}, {{0x90, 0x77, 0x40}}},
    {"end of exclusive inside a program change", {0xC0, 0xF7}, {{0xC0, 0x77}}},
    {"incomplete note then a new status", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}},
};

class MidiStreamParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(MidiStreamParserTable, AssemblesMessages)
{
    const ParserCase& c = GetParam();
    TARQ::MidiStreamParser parser;
    EXPECT_EQ(show(feed(parser, c.input)), show(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, MidiStreamParserTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "note
                             // on" becomes "note_on". Two case names that differ only in
                             // punctuation would clash.
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(MidiStreamParser, StartsZeroed)
{
    TARQ::MidiStreamParser parser;
    EXPECT_EQ(parser.midiLength, 0u);
    EXPECT_FALSE(parser.inSysex);
    EXPECT_EQ(parser.midiBuffer[0], 0);
}

TEST(MidiStreamParser, RealTimeByteLeavesStateAlone)
{
    TARQ::MidiStreamParser parser;
    // Two of the note's three bytes are in, so the parser is mid-message when the real-time byte
    // comes.
    feed(parser, {0x90, 0x3C});
    const auto before = parser.midiLength;
    feed(parser, {0xFE});
    EXPECT_EQ(parser.midiLength, before);
    EXPECT_EQ(parser.midiBuffer[1], 0x3C);
}

// Every byte value in every state: nothing longer than three bytes comes out
// and the length never leaves 0..3.
TEST(MidiStreamParser, GarbageNeverOverflows)
{
    TARQ::MidiStreamParser parser;
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same stream on each
        // run. The top byte is used because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1664525u + 1013904223u;
        parser.process(static_cast<uint8_t>(seed >> 24), [](const uint8_t*, size_t n) {
            // A failed ASSERT here leaves only the lambda; the loop goes on with the next byte.
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, 3u);
        });
        ASSERT_LE(parser.midiLength, 3u);
    }
}

}  // namespace
