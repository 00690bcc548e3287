// External data: the engine's records, the handler's bracket, queued set and
// release, carry-over at a swap; and the small data utilities.
#include "EngineTestPatcher.h"
#include "RecordingPlatform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace TARQ {
namespace test {
namespace {

// A block of 64 frames at 64000 Hz lasts exactly 1 ms, which keeps the expected event times whole
// numbers.
constexpr double SampleRate = 64000;
constexpr Index Frames = 64;

// Records the bracket and can act through the update and release functions.
class TestDataHandler : public ExternalDataHandler {
public:
    // Notes the block and the offered ids, then runs the pending action, if any, while the
    // engine's two functions are at hand.
    void processBeginCallback(DataRefIndex numRefs, ConstRefList refList, const UpdateRefCallback& update,
                              const ReleaseRefCallback& release) override
    {
        calls.push_back("begin " + std::to_string(numRefs));
        for (DataRefIndex i = 0; i < numRefs; ++i) ids.push_back(refList[i]->getId());
        if (onBegin) {
            // The action is taken out before it is called, so it runs for one block only. The
            // explicit reset is needed because a moved-from std::function is not guaranteed to be
            // empty.
            auto action = std::move(onBegin);
            onBegin = nullptr;
            action(update, release);
        }
    }
    void processEndCallback(DataRefIndex numRefs, ConstRefList refList) override
    {
        calls.push_back("end " + std::to_string(numRefs));
        // Read the flag inside the callback, because the engine clears it afterwards. The count is
        // checked first so that an empty list is not indexed.
        touchedAtEnd = numRefs > 0 && refList[0]->getDataRef()->touched;
    }

    std::vector<std::string> calls;
    std::vector<std::string> ids;
    bool touchedAtEnd = false;
    std::function<void(const UpdateRefCallback&, const ReleaseRefCallback&)> onBegin;   // next block only
};

// Every release callback call, as (id, data).
struct Releases {
    std::vector<std::pair<std::string, char*>> calls;
    ExternalDataReleaseCallback callback()
    {
        // The lambda keeps a pointer to this object, so the object must stay in place for as long
        // as the callback can be called.
        return [this](ConstCharPointer id, char* data) { calls.emplace_back(id, data); };
    }
};

char hostA[64];
char hostB[64];
char hostC[64];

class ExternalDataTest : public ::testing::Test {
protected:
    // The engine takes ownership of the patcher, and the fixture keeps a plain pointer to inspect
    // it. A test that swaps patchers must update that pointer, or ref() would look into the old
    // one.
    void SetUp() override
    {
        patcher = makePatcher();
        engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
        engine.setExternalDataHandler(&handler);
        runner = std::make_unique<BlockRunner>(engine, SampleRate, Frames);
    }

    // "a": 32-bit audio from a file, "b": 64-bit audio from a url, plus two
    // references the host never sees.
    static TestPatcher* makePatcher()
    {
        auto* p = new TestPatcher(0);
        DataRef& a = p->addDataRef("a", DataType::Float32AudioBuffer);
        a.setFile("a.wav");
        DataRef& b = p->addDataRef("b", DataType::Float64AudioBuffer);
        b.setUrl("http://host/b.wav");
        p->addDataRef("private", DataType::Float32AudioBuffer, true);
        p->addDataRef("", DataType::Float32AudioBuffer);
        return p;
    }

    // Searches the patcher's own list, so it also finds the references that are hidden from the
    // host. An unknown name throws, which fails the test instead of handing out a null reference.
    DataRef& ref(const char* name)
    {
        for (auto& r : patcher->dataRefs)
            if (std::string(r->name) == name) return *r;
        throw std::out_of_range(name);
    }

    Engine engine;
    TestDataHandler handler;
    TestPatcher* patcher = nullptr;
    // Declared last, so it is destroyed before the engine it was built on.
    std::unique_ptr<BlockRunner> runner;
};

TEST_F(ExternalDataTest, RecordsOfNamedPublicReferences)
{
    // Four references were declared, but the private one and the one with an empty name get no
    // record. That leaves \"a\" as 0 and \"b\" as 1.
    ASSERT_EQ(engine.getNumExternalDataRefs(), 2);
    EXPECT_STREQ(engine.getExternalDataId(0), "a");
    EXPECT_STREQ(engine.getExternalDataId(1), "b");
    struct Case {
        DataRefIndex index;
        std::int32_t type;
        const char* file;
        const char* url;
        const char* id;
    } cases[] = {
        {0, DataType::Float32AudioBuffer, "a.wav", "", "a"},
        {1, DataType::Float64AudioBuffer, "", "http://host/b.wav", "b"},
        {-1, 0, "", "", ""},
        {2, 0, "", "", ""},
        {1000, 0, "", "", ""},
    };
    // An index outside 0 to 1 is answered with type 0 and empty strings, not null pointers, so a
    // caller can read the result without a check.
    for (const auto& c : cases) {
        ExternalDataInfo info = engine.getExternalDataInfo(c.index);
        EXPECT_EQ(info.type, c.type) << c.index;
        EXPECT_STREQ(info.file, c.file) << c.index;
        EXPECT_STREQ(info.url, c.url) << c.index;
        EXPECT_STREQ(engine.getExternalDataId(c.index), c.id) << c.index;
    }
}

TEST_F(ExternalDataTest, HandlerBracketsEveryBlockAndTouchedFlagsAreCleared)
{
    // The patcher marks \"a\" while it renders. The flag must still be set when the end callback
    // runs and be cleared before run returns.
    patcher->onProcess = [](TestPatcher& p) { p.dataRefs[0]->touched = true; };
    runner->run(2);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 2", "end 2", "begin 2", "end 2"}));
    EXPECT_EQ(handler.ids, (std::vector<std::string>{"a", "b", "a", "b"}));
    EXPECT_TRUE(handler.touchedAtEnd);
    EXPECT_FALSE(ref("a").touched);
    // Without a handler the flags stay as the patcher left them.
    engine.setExternalDataHandler(nullptr);
    runner->run();
    EXPECT_TRUE(ref("a").touched);
    EXPECT_EQ(handler.calls.size(), 4u);
}

TEST_F(ExternalDataTest, HandlerUpdateAndRelease)
{
    Releases releases;
    // This set supplies the release callback for the whole table below. The updates made by the
    // handler carry none of their own, so the record goes on using this one.
    engine.setExternalData("a", hostA, 64, DataType{DataType::Float32AudioBuffer, 1, 44100}, releases.callback());
    runner->run();
    ASSERT_EQ(ref("a").data, hostA);

    // The rows build on each other: each starts from the state the previous one left, and
    // expectReleases is a running total. hostA goes back in the second row, hostB in the third
    // although the new data is refused, and hostC in the fifth. The rows that start from an empty
    // reference add nothing.
    struct Case {
        const char* what;
        char* data;
        DataType::Type type;
        bool release;
        char* expectData;
        Index expectSize;
        std::size_t expectReleases;
    } cases[] = {
        {"same pointer keeps the data", hostA, DataType::Float32AudioBuffer, false, hostA, 32, 0},
        {"new data releases the old", hostB, DataType::Float32AudioBuffer, false, hostB, 32, 1},
        {"wrong type empties", hostC, DataType::Float64AudioBuffer, false, nullptr, 0, 2},
        {"update of an empty reference", hostC, DataType::Float32AudioBuffer, false, hostC, 32, 2},
        {"release empties", nullptr, DataType::Untyped, true, nullptr, 0, 3},
        {"release of an empty reference", nullptr, DataType::Untyped, true, nullptr, 0, 3},
    };
    for (const auto& c : cases) {
        // Forget earlier deliveries, so that the single view expected below belongs to this block.
        patcher->log.clear();
        handler.onBegin = [&c](const UpdateRefCallback& update, const ReleaseRefCallback& release) {
            if (c.release) release(0);
            else update(0, c.data, 32, DataType{c.type, 2, 48000});
            update(7, hostC, 32, DataType{c.type, 2, 48000});   // past the list: ignored
            release(-1);
        };
        runner->run();
        EXPECT_EQ(ref("a").data, c.expectData) << c.what;
        EXPECT_EQ(ref("a").sizeInBytes, c.expectSize) << c.what;
        EXPECT_FALSE(ref("a").ownsMemory) << c.what;
        EXPECT_EQ(releases.calls.size(), c.expectReleases) << c.what;
        // The patcher hears of the change before it renders the block.
        auto views = patcher->deliveredOf(Delivered::DataView);
        // One view arrives per block even when the pointer stays the same or the reference was
        // already empty.
        ASSERT_EQ(views.size(), 1u) << c.what;
        EXPECT_EQ(views[0].tag, 0u) << c.what;
        // The clock has moved on by the block's 1 ms when run returns, so subtracting 1.0 gives
        // the start of the block.
        EXPECT_EQ(views[0].time, runner->now - 1.0) << c.what;
    }
    EXPECT_EQ(releases.calls[0], std::make_pair(std::string("a"), hostA));
    EXPECT_EQ(releases.calls[1], std::make_pair(std::string("a"), hostB));
    EXPECT_EQ(releases.calls[2], std::make_pair(std::string("a"), hostC));
    // Releasing empties the data but leaves the format of the last accepted update in place.
    EXPECT_EQ(ref("a").type.channels, 2u);
    EXPECT_EQ(ref("a").type.samplerate, 48000);
}

TEST_F(ExternalDataTest, QueuedSetsAndReleases)
{
    Releases first, second;
    engine.setExternalData("b", hostA, 16, DataType{DataType::Float64AudioBuffer, 2, 44100}, first.callback());
    EXPECT_EQ(ref("b").data, nullptr);   // takes effect at the next block
    runner->run();
    EXPECT_EQ(ref("b").data, hostA);
    EXPECT_EQ(ref("b").sizeInBytes, 16u);
    EXPECT_EQ(ref("b").type.channels, 2u);
    engine.setExternalData("b", hostB, 8, DataType{DataType::Float64AudioBuffer, 1, 44100}, second.callback());
    runner->run();
    // The old data goes to the callback that came with it. The callback of the new set has to wait
    // until its own data is replaced or released.
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].second, hostA);
    EXPECT_TRUE(second.calls.empty());
    engine.releaseExternalData("b");
    runner->run();
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0].second, hostB);
    EXPECT_EQ(ref("b").data, nullptr);
    // After a release no callback is left: a new set releases nothing.
    engine.setExternalData("b", hostC, 8, DataType{DataType::Float64AudioBuffer, 1, 44100}, nullptr);
    runner->run();
    EXPECT_EQ(ref("b").data, hostC);
    EXPECT_EQ(second.calls.size(), 1u);
    // Four blocks each applied one request, three sets and a release, and each told the patcher
    // once.
    EXPECT_EQ(patcher->deliveredOf(Delivered::DataView).size(), 4u);
}

TEST_F(ExternalDataTest, RequestsThatCannotApplyAreDropped)
{
    // A refused set does not call its release callback, so the host still has to look after the
    // buffer it passed.
    Releases releases;
    struct Case {
        const char* id;
        DataType::Type type;
    } cases[] = {
        {"a", DataType::Float64AudioBuffer},   // type differs
        {"a", DataType::Untyped},
        {"private", DataType::Float32AudioBuffer},   // never offered
        {"nope", DataType::Float32AudioBuffer},
        {nullptr, DataType::Float32AudioBuffer},
    };
    for (const auto& c : cases) engine.setExternalData(c.id, hostA, 8, DataType{c.type, 1, 44100}, releases.callback());
    // Releases with an unknown or null id must be ignored as well, without an error.
    engine.releaseExternalData("nope");
    engine.releaseExternalData(nullptr);
    runner->run();
    EXPECT_EQ(ref("a").data, nullptr);
    EXPECT_EQ(ref("private").data, nullptr);
    EXPECT_TRUE(releases.calls.empty());
    EXPECT_TRUE(patcher->deliveredOf(Delivered::DataView).empty());
}

TEST_F(ExternalDataTest, OwnedMemoryIsFreedWhenReplaced)
{
    RecordingPlatform platform;
    DataRef& a = ref("a");
    // The block has to come from the platform, because that is where the engine gives it back and
    // where the test counts the frees.
    a.data = static_cast<char*>(Platform::instance()->malloc(32));
    a.sizeInBytes = 32;
    a.ownsMemory = true;
    // Only the difference counts, since the platform may have freed other memory before this
    // point.
    const int freesBefore = platform.frees;
    engine.setExternalData("a", hostA, 8, DataType{DataType::Float32AudioBuffer, 1, 44100}, nullptr);
    runner->run();
    EXPECT_EQ(platform.frees, freesBefore + 1);
    EXPECT_EQ(a.data, hostA);
    // Host memory must not be marked as owned, or the next replacement would free a buffer that
    // the platform did not allocate.
    EXPECT_FALSE(a.ownsMemory);
}

TEST_F(ExternalDataTest, SwapCarriesRecordsOverByName)
{
    Releases releases;
    engine.setExternalData("a", hostA, 8, DataType{DataType::Float32AudioBuffer, 1, 44100}, releases.callback());
    engine.setExternalData("b", hostB, 8, DataType{DataType::Float64AudioBuffer, 1, 44100}, releases.callback());
    runner->run();

    // The replacement keeps "a" (with data of its own) and a new "c"; "b" is gone.
    auto* next = new TestPatcher(0);
    DataRef& a = next->addDataRef("a", DataType::Float32AudioBuffer);
    // This data is put straight into the reference, without a callback. It still reaches the
    // carried-over callback of \"a\" further down.
    a.data = hostC;
    a.setFile("other.wav");
    next->addDataRef("c", DataType::Float32AudioBuffer);
    engine.setPatcher(UniquePtr<PatcherInterface>(next));
    // The fixture's pointer must follow the swap, because the engine now holds the new patcher.
    patcher = next;

    // No block has run since the swap, so both releases were made during setPatcher.
    ASSERT_EQ(releases.calls.size(), 2u);
    EXPECT_EQ(releases.calls[0], std::make_pair(std::string("a"), hostA));   // host data replaced by the patcher's
    EXPECT_EQ(releases.calls[1], std::make_pair(std::string("b"), hostB));   // record removed
    ASSERT_EQ(engine.getNumExternalDataRefs(), 2);
    EXPECT_STREQ(engine.getExternalDataId(0), "a");
    EXPECT_STREQ(engine.getExternalDataInfo(0).file, "other.wav");
    EXPECT_STREQ(engine.getExternalDataId(1), "c");
    // "a" kept its callback: the next set hands it the data the reference holds.
    engine.setExternalData("a", hostB, 8, DataType{DataType::Float32AudioBuffer, 1, 44100}, nullptr);
    runner->run();
    ASSERT_EQ(releases.calls.size(), 3u);
    EXPECT_EQ(releases.calls[2].second, hostC);

    // A second replacement lists "b" again and drops "a" (whose last set
    // came without a callback) and "c": "b" is a new record, so the host data
    // its removed record gave back is not given back twice.
    auto* third = new TestPatcher(0);
    third->addDataRef("b", DataType::Float64AudioBuffer);
    engine.setPatcher(UniquePtr<PatcherInterface>(third));
    patcher = third;
    // Nothing is added to the three earlier releases: \"a\" has no callback any more, and \"c\"
    // was never given host data.
    EXPECT_EQ(releases.calls.size(), 3u);
    ASSERT_EQ(engine.getNumExternalDataRefs(), 1);
    EXPECT_STREQ(engine.getExternalDataId(0), "b");
    engine.setExternalData("b", hostA, 8, DataType{DataType::Float64AudioBuffer, 1, 44100}, nullptr);
    runner->run();
    EXPECT_EQ(ref("b").data, hostA);
    EXPECT_EQ(releases.calls.size(), 3u);
}

TEST(ExternalDataWithoutReferences, HandlerNeverCalledAndRequestsDropped)
{
    // The fixture's patcher always has references, so this test builds an engine whose patcher has
    // none.
    Engine engine;
    engine.setPatcher(UniquePtr<PatcherInterface>(new TestPatcher(0)));
    TestDataHandler handler;
    engine.setExternalDataHandler(&handler);
    BlockRunner runner(engine, SampleRate, Frames);
    engine.setExternalData("a", hostA, 8, DataType{DataType::Float32AudioBuffer, 1, 44100}, nullptr);
    engine.releaseExternalData("a");
    runner.run(2);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(engine.getNumExternalDataRefs(), 0);
}

TEST(DataRefList, ReadsIdsAndLocations)
{
    // Seven entries go in and three come out. An entry needs both an id and a location, and values
    // that are not objects are skipped. When a file and a url are both given, as in \"three\", the
    // file wins.
    DataRefList refs(R"([
        {"id": "one", "file": "one.wav"},
        {"id": "two", "url": "http://x/two.wav"},
        {"id": "three", "file": "f.wav", "url": "http://x/u.wav"},
        {"id": "no location"},
        {"file": "no id"},
        42,
        "text"
    ])");
    ASSERT_EQ(refs.size(), 3u);
    struct Case {
        Index i;
        const char* id;
        const char* location;
        DataRefType type;
    } cases[] = {
        {0, "one", "one.wav", DataRefTypeFile},
        {1, "two", "http://x/two.wav", DataRefTypeUrl},
        {2, "three", "f.wav", DataRefTypeFile},
        {3, "", "", DataRefTypeFile},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(refs.datarefIdAtIndex(c.i), c.id) << c.i;
        EXPECT_STREQ(refs.datarefLocationAtIndex(c.i), c.location) << c.i;
        EXPECT_EQ(refs.datarefTypeAtIndex(c.i), c.type) << c.i;
    }
    EXPECT_EQ(DataRefList(R"({"x": {"id": "m", "url": "u"}})").size(), 1u);   // object members count too
    EXPECT_EQ(DataRefList("[]").size(), 0u);
    // Malformed input throws instead of giving an empty list. Truncated text and a null pointer
    // are parse errors, a number as id is a type error, and 60e882 is too large for a double.
    EXPECT_THROW(DataRefList("[{"), nlohmann::json::parse_error);
    EXPECT_THROW(DataRefList(R"([{"id": 3, "file": "f"}])"), nlohmann::json::type_error);
    EXPECT_THROW(DataRefList(nullptr), nlohmann::json::parse_error);
    EXPECT_THROW(DataRefList("60e882"), nlohmann::json::out_of_range);
}

TEST(DataBuffer, SizesCopiesAndResizes)
{
    DataBuffer zeros(5);
    ASSERT_EQ(zeros.size(), 5u);
    for (Index i = 0; i < 5; ++i) EXPECT_EQ(zeros.data()[i], 0);
    const char bytes[] = {1, 2, 3};
    DataBuffer copy(bytes, 3);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_NE(copy.data(), bytes);
    // The terminating zero is part of the buffer, so two characters make a size of 3.
    DataBuffer text("hi");
    ASSERT_EQ(text.size(), 3u);
    EXPECT_STREQ(text.data(), "hi");
    // Growing keeps the content and fills the rest with zeros: 1, 2, 3 becomes 1, 2, 3, 0, 0.
    // Shrinking to 1 then keeps the first byte.
    copy.resize(5);
    EXPECT_EQ(copy.data()[2], 3);
    EXPECT_EQ(copy.data()[4], 0);
    copy.resize(1);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.data()[0], 1);
    // Without a source there is nothing to copy, so the requested size of 4 is ignored.
    EXPECT_EQ(DataBuffer(nullptr, 4).size(), 0u);
}

} // namespace
} // namespace test
} // namespace TARQ
