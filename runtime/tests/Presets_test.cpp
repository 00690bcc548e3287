// Presets from JSON, preset copies and lists of named presets.
#include "TARQ.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

using namespace TARQ;
using nlohmann::json;

TEST(ConvertJSONObjToPreset, EachKindOfMember)
{
    const json j = json::parse(R"({
        "number": 3, "unsigned": 4294967296, "float": -0.5, "text": "hi", "numbers": [1, 2.5, -3],
        "nested": {"inner": 1}, "objects": [{"a": 1}, {"b": 2}], "flag": true, "nothing": null,
        "empty": [], "texts": ["x", "y"]})");
    PatcherState s;
    convertJSONObjToPreset(j, s);
    EXPECT_EQ(s.getDouble("number"), 3.0);
    // 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold, so narrowing it on
    // the way would make this read 0.
    EXPECT_EQ(s.getDouble("unsigned"), 4294967296.0);
    EXPECT_EQ(s.getDouble("float"), -0.5);
    EXPECT_STREQ(s.getString("text"), "hi");
    list numbers = s.getList("numbers");
    ASSERT_EQ(numbers.length, 3u);
    EXPECT_EQ(numbers[1], 2.5);
    EXPECT_EQ(s.getSubState("nested").getDouble("inner"), 1.0);
    EXPECT_EQ(s["objects"].getType(), 5);
    EXPECT_EQ(s["objects"].getSubStateMapSize(), 2u);
    // The const and the non-const accessor are both exercised. The non-const one creates an
    // element that is absent, so the indices here must stay 0 and 1 for the size check below to
    // hold.
    const PatcherState& cs = s;
    EXPECT_TRUE(cs.getSubStateAt("objects", 0).containsValue("a"));
    EXPECT_EQ(s.getSubStateAt("objects", 0).getDouble("a"), 1.0);
    EXPECT_EQ(s.getSubStateAt("objects", 1).getDouble("b"), 2.0);
    EXPECT_EQ(s["objects"].getSubStateMapSize(), 2u) << "reading did not add elements";
    // A member of an unsupported kind leaves no key and raises nothing. An empty array and one of
    // texts count as unsupported too.
    for (const char* absent : {"flag", "nothing", "empty", "texts"}) EXPECT_FALSE(s.containsValue(absent)) << absent;
}

TEST(ConvertJSONObjToPreset, ValuesThatAreNotObjects)
{
    struct Case { const char* text; bool throws; };
    // In this library null and [] iterate over nothing, while 5 or [1] yields one element whose
    // iterator has no key; asking for that key raises invalid_iterator.
    const Case cases[] = {{"null", false}, {"[]", false}, {"5", true}, {"\"x\"", true}, {"[1]", true}, {"true", true}};
    for (const Case& c : cases) {
        PatcherState s;
        if (c.throws) {
            EXPECT_THROW(convertJSONObjToPreset(json::parse(c.text), s), json::invalid_iterator) << c.text;
        } else {
            EXPECT_NO_THROW(convertJSONObjToPreset(json::parse(c.text), s)) << c.text;
        }
        // Holds on both branches: a refused value leaves nothing behind in the state.
        EXPECT_TRUE(s.isEmpty());
    }
}

TEST(ConvertJSONObjToPreset, ANumberArrayWithAnythingElseThrowsTheTypeError)
{
    // The first element is a number in each text. That sets these apart from the array of texts
    // above, which is skipped without an exception.
    for (const char* text : {R"({"mixed": [1, "x"]})", R"({"mixed": [1, true]})", R"({"mixed": [1.5, null]})",
                             R"({"mixed": [1, [2]]})", R"({"mixed": [1, {"a": 2}]})"}) {
        PatcherState s;
        EXPECT_THROW(convertJSONObjToPreset(json::parse(text), s), json::type_error) << text;
        // The numbers read before the bad element must not be left behind as a shortened list.
        EXPECT_FALSE(s.containsValue("mixed")) << text;
    }
}

TEST(CopyPreset, CopiesNumbersListsAndNestedStates)
{
    PatcherState src;
    src.add("f", 1.5f);
    src.add("d", 2.5);
    src.add("u", 3u);
    src.add("U", 4ULL);
    src.add("l", list{1, 2});
    // The non-const accessors create the sub-state or array element on first use, so no separate
    // step adds them.
    src.getSubState("sub").add("x", 5.0);
    src.getSubStateAt("arr", 0).add("y", 6.0);
    src.getSubStateAt("arr", 1).add("y", 7.0);
    // These last three kinds (text, bool and signed integer) are the ones the copy leaves out; the
    // unsigned 4ULL above does go across.
    src.add("s", "skipped");
    src.add("b", true);
    src.add("i", -1LL);

    PatcherState dst;
    dst.add("d", 9.0);   // kept: add never replaces
    copyPreset(src, dst);
    EXPECT_EQ(dst.getFloat("f"), 1.5f);
    EXPECT_EQ(dst.getDouble("d"), 9.0);
    EXPECT_EQ(dst.getUInt32("u"), 3u);
    EXPECT_EQ(dst.getUInt64("U"), 4u);
    EXPECT_EQ(dst.getList("l")[1], 2.0);
    EXPECT_EQ(dst.getSubState("sub").getDouble("x"), 5.0);
    EXPECT_EQ(dst.getSubStateAt("arr", 1).getDouble("y"), 7.0);
    for (const char* skipped : {"s", "b", "i"}) EXPECT_FALSE(dst.containsValue(skipped)) << skipped;
}

TEST(CopyPreset, SkipsEverythingElse)
{
    PatcherState src;
    src.add("s", "text");
    src.add("b", false);
    src.add("i", 3LL);
    PatcherState dst;
    copyPreset(src, dst);
    EXPECT_TRUE(dst.isEmpty());
}

TEST(CopyPreset, ASparseArrayThrowsOutOfRange)
{
    PatcherState src;
    // Naming index 2 alone creates that element and leaves 0 and 1 absent. The copy throws at the
    // gap instead of filling or skipping it.
    src.getSubStateAt("arr", 2);
    PatcherState dst;
    EXPECT_THROW(copyPreset(src, dst), std::out_of_range);
}

TEST(PresetList, EntriesAndLookups)
{
    PresetList presets(R"([
        {"name": "A", "preset": {"gain": 0.25}},
        7,
        {"name": "A", "preset": {"gain": 0.75}},
        {"name": "B"}])");
    // Four array elements give three entries: the bare 7 is passed over and takes no index, so "B"
    // sits at 2.
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets.presetNameAtIndex(0), "A");
    EXPECT_EQ(presets.presetNameAtIndex(2), "B");
    EXPECT_EQ(presets.presetNameAtIndex(3), "");
    EXPECT_EQ(presets.presetAtIndex(3), nullptr);

    UniquePresetPtr a = presets.presetWithName("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getDouble("gain"), 0.25) << "the first entry of that name";
    // The caller owns the returned state, so this change must not show up in the list.
    a->add("extra", 1.0);
    EXPECT_FALSE(presets.presetWithName("A")->containsValue("extra")) << "every access is a fresh copy";
    EXPECT_TRUE(presets.presetAtIndex(2)->isEmpty()) << "a missing preset member gives an empty state";
    EXPECT_EQ(presets.presetWithName("a"), nullptr) << "names compare byte for byte";
}

TEST(PresetList, ObjectsOfPresetsAreWalkedToo)
{
    // The entry's name comes from its "name" member, not from the key "one"; the text under "skip"
    // is passed over like the 7 above.
    PresetList presets(R"({"one": {"name": "X", "preset": {}}, "skip": "text"})");
    EXPECT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets.presetNameAtIndex(0), "X");
}

TEST(PresetList, MalformedInputRaisesTheLibrarysErrors)
{
    EXPECT_THROW(PresetList("[{\"name\": "), json::parse_error);
    EXPECT_THROW(PresetList("not json"), json::parse_error);
    EXPECT_THROW(PresetList(R"([{"preset": {}}])"), json::type_error) << "missing name";
    EXPECT_THROW(PresetList(R"([{"name": 3}])"), json::type_error) << "name not a text";
    // A preset that is not an object fails just as a bare 5 does in the conversion test above.
    EXPECT_THROW(PresetList(R"([{"name": "A", "preset": 5}])"), json::invalid_iterator);
    // Valid JSON without any entry is an empty list, not an error.
    EXPECT_EQ(PresetList("[]").size(), 0u);
    EXPECT_EQ(PresetList("5").size(), 0u);
}

TEST(PresetList, ANumberBeyondADoublesRangeIsTheLibrarysOutOfRange)
{
    // The largest double is about 1.8e308, so the parser rejects this number before any preset is
    // built.
    EXPECT_THROW(PresetList("[{\"name\": \"a\", \"preset\": {\"x\": 2e0477}}]"), json::out_of_range);
}

namespace {

// `levels` objects, each the next one's holder under "sub" or, through arrays,
// as the one element of an array "arr"; the innermost holds "leaf": 1 or nothing.
std::string nestedPreset(int levels, bool throughArrays, bool emptyInnermost)
{
    std::string open = throughArrays ? "{\"arr\":[" : "{\"sub\":";
    std::string close = throughArrays ? "]}" : "}";
    std::string text;
    // Runs levels - 1 times because the innermost object is a level itself: 3 gives
    // {"sub":{"sub":{"leaf":1}}}, and 1 gives just {"leaf":1}. An array in between adds no level.
    for (int i = 1; i < levels; ++i) text += open;
    text += emptyInnermost ? "{}" : "{\"leaf\":1}";
    for (int i = 1; i < levels; ++i) text += close;
    return text;
}

} // namespace

TEST(ConvertJSONObjToPreset, NestingIsBoundedAtEveryShape)
{
    struct Case { int levels; bool accepted; bool everyShape; };
    // Far past the bound, one shape stands for all: each costs a long parse.
    const Case cases[] = {{kMaxPresetDepth, true, true}, {kMaxPresetDepth + 1, false, true}, {100000, false, false}};
    for (const Case& c : cases) {
        for (bool throughArrays : {false, true}) {
            // An innermost {} has no member to visit but still counts as a level, so one level too
            // many is refused with or without a leaf.
            for (bool empty : {false, true}) {
                if (!c.everyShape && (throughArrays || empty)) continue;
                SCOPED_TRACE(std::to_string(c.levels) + (throughArrays ? " through arrays" : "") +
                             (empty ? ", empty innermost" : ""));
                const std::string text = nestedPreset(c.levels, throughArrays, empty);
                PatcherState s;
                if (!c.accepted) {
                    // The length_error comes from the conversion; the parser reports its failures
                    // with the library's own exception types.
                    EXPECT_THROW(convertJSONObjToPreset(json::parse(text), s), std::length_error);
                    EXPECT_THROW(PresetList("[{\"name\": \"p\", \"preset\": " + text + "}]"), std::length_error);
                    continue;
                }
                convertJSONObjToPreset(json::parse(text), s);
                PatcherState* level = &s;
                // Takes levels - 1 steps to the innermost state. A level lost in conversion would
                // be created empty by the accessor, so it is the leaf check afterwards that shows
                // the full depth arrived.
                for (int i = 1; i < c.levels; ++i)
                    level = throughArrays ? &level->getSubStateAt("arr", 0) : &level->getSubState("sub");
                EXPECT_EQ(level->containsValue("leaf"), !empty);
                // The list and the entry around the preset do not count towards the bound: a
                // preset of exactly kMaxPresetDepth levels still loads.
                EXPECT_EQ(PresetList("[{\"name\": \"p\", \"preset\": " + text + "}]").size(), 1u);
            }
        }
    }
}
