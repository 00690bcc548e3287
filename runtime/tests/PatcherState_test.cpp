// Preset values: ValueHolder alternatives and type codes, PatcherState and
// the state that stores nothing.
#include "TARQ.h"
#include "RecordingPlatform.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>

using namespace TARQ;
using TARQ::test::RecordingPlatform;

namespace {

// Checks how preset values are stored, read back and released. A holder carries one alternative
// with its own type code, and a state maps names to holders; reading the wrong alternative throws
// instead of converting. Externals and data references are moved in, which leaves the caller's
// variable empty, and are released along with the holder or state. Non-const access may create or
// replace entries, while const access throws when something is absent. The struct here counts its
// own destruction through a caller's integer, so the tests can tell when ownership ends.
struct CountedExternal : ExternalBase {
    explicit CountedExternal(int* d) : deletions(d) {}
    ~CountedExternal() override { ++*deletions; }
    // Belongs to the test and must outlive the external, since the destructor writes through it;
    // the tests therefore declare the counter before the external.
    int* deletions;

    // These overrides just make the struct complete enough to create. They return zero, an empty
    // text or the value passed in, and the tests look at nothing but the destructor.
    ParameterIndex getNumParameters() const override { return 0; }
    ConstCharPointer getParameterName(ParameterIndex) const override { return ""; }
    ConstCharPointer getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 0; }
    void prepareToProcess(double, Index, bool) override {}
    void process(ConstSampleArray, Index, SampleArray, Index, Index) override {}
    void processMidiEvent(MillisecondTime, std::int32_t, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
};

} // namespace

TEST(ValueHolder, TypeCodesOfEveryAlternative)
{
    double samples[4] = {};
    int deletions = 0;
    HolderPtr<ExternalBase> external(new CountedExternal(&deletions));
    DataRef ref;
    MultiDataRef multi;
    list values{1, 2};

    struct Case { ValueHolder holder; std::int32_t code; };
    // The vector reallocates as it grows, so the single deletion counted at the end also shows
    // that moving holders around neither deletes nor duplicates the external.
    std::vector<Case> cases;
    cases.push_back({ValueHolder(), 0});
    cases.push_back({ValueHolder(1.5f), 1});
    cases.push_back({ValueHolder(2.5), 2});
    cases.push_back({ValueHolder(external), 3});
    cases.push_back({ValueHolder(std::make_shared<PatcherState>()), 4});
    cases.push_back({ValueHolder(values), 7});
    cases.push_back({ValueHolder(ref), 8});
    cases.push_back({ValueHolder(multi), 9});
    cases.push_back({ValueHolder(samples), 10});
    cases.push_back({ValueHolder("text"), 11});
    cases.push_back({ValueHolder(7u), 12});
    cases.push_back({ValueHolder(true), 13});
    cases.push_back({ValueHolder(-7LL), 14});
    cases.push_back({ValueHolder(7ULL), 15});
    // The cast selects the event target alternative; a bare nullptr would not say which pointer
    // type is meant. A null target still has its own code, 6, and differs from an empty holder
    // with code 0.
    cases.push_back({ValueHolder(static_cast<PatcherEventTarget*>(nullptr)), 6});
    for (const Case& c : cases) EXPECT_EQ(c.holder.getType(), c.code) << "alternative " << c.holder.index();

    ValueHolder array;
    // Code 5 is reached by allocating the array inside a holder, not through a constructor as in
    // the table. With it, codes 0 to 15 have all been checked.
    array.allocateSubStateMap();
    EXPECT_EQ(array.getType(), 5);
    EXPECT_EQ(external, nullptr) << "the holder took the external";
    cases.clear();
    EXPECT_EQ(deletions, 1) << "destroying the holder deletes the external";
}

TEST(ValueHolder, ConversionsAreStrictAboutTheAlternative)
{
    ValueHolder d(2.5);
    EXPECT_EQ(static_cast<double>(d), 2.5);
    EXPECT_THROW(static_cast<float>(d), std::bad_variant_access) << "no numeric widening";
    EXPECT_THROW(static_cast<long long>(d), std::bad_variant_access);
    EXPECT_THROW(static_cast<ConstCharPointer>(d), std::bad_variant_access);
    // The const reference matters: the same conversion on a non-const holder would replace the 2.5
    // with a new sub-state instead of throwing. The type code 2 checked afterwards shows that the
    // failed reads left the value alone.
    const ValueHolder& constD = d;
    EXPECT_THROW((void)static_cast<const PatcherState&>(constD), std::bad_variant_access);
    EXPECT_EQ(d.getType(), 2);

    ValueHolder s("abc");
    EXPECT_STREQ(static_cast<ConstCharPointer>(s), "abc");
    EXPECT_THROW(static_cast<bool>(s), std::bad_variant_access);

    ValueHolder l(list{1, 2, 3});
    EXPECT_EQ(static_cast<const list&>(l)[2], 3.0);
}

TEST(ValueHolder, ExternalIsMovedOutOnce)
{
    int deletions = 0;
    HolderPtr<ExternalBase> external(new CountedExternal(&deletions));
    ExternalBase* raw = external.get();
    ValueHolder h(external);
    // The conversion hands over ownership and leaves a null pointer in the holder, so a second
    // conversion succeeds but yields null.
    HolderPtr<ExternalBase> first = static_cast<HolderPtr<ExternalBase>>(h);
    EXPECT_EQ(first.get(), raw);
    HolderPtr<ExternalBase> second = static_cast<HolderPtr<ExternalBase>>(h);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(h.getType(), 3) << "the alternative stays, empty";
    first.reset();
    EXPECT_EQ(deletions, 1);
}

TEST(ValueHolder, NonConstSubStateReplacesTheValue)
{
    ValueHolder h(4.0);
    // Asking a non-const holder for a sub-state discards whatever else it held, here the 4.0, and
    // puts in an empty state.
    PatcherState& sub = static_cast<PatcherState&>(h);
    EXPECT_TRUE(sub.isEmpty());
    EXPECT_EQ(h.getType(), 4);
    sub.add("inner", 1.0);
    // This replaces the state that `sub` refers to, so the check below converts the holder again
    // instead of using the old reference.
    h.allocateSubState();   // always a new one
    EXPECT_TRUE(static_cast<PatcherState&>(h).isEmpty());
}

TEST(ValueHolder, SubStateArrayAccess)
{
    ValueHolder h(1.0);
    // Non-const indexing creates the entry it is asked for. The array is sparse: using index 3
    // gives a size of 1, not 4.
    h[3].add("x", 2.0);
    EXPECT_EQ(h.getType(), 5) << "the number was replaced by an array";
    EXPECT_EQ(h.getSubStateMapSize(), 1u);
    const ValueHolder& ch = h;
    EXPECT_EQ(ch[3].getDouble("x"), 2.0);
    // Const indexing cannot create entries, so an unused index throws std::out_of_range. A holder
    // that is no array at all throws std::bad_variant_access instead, though asking for its size
    // is allowed and gives 0.
    EXPECT_THROW(ch[0], std::out_of_range);
    const ValueHolder number(1.0);
    EXPECT_THROW(number[0], std::bad_variant_access);
    EXPECT_EQ(number.getSubStateMapSize(), 0u);
}

TEST(PatcherState, AddNeverReplaces)
{
    PatcherState s;
    s.add("gain", 0.5);
    // The first value under a name wins and the later one is dropped without an error, so code
    // that wants to overwrite a value cannot rely on add().
    s.add("gain", 0.75);
    EXPECT_EQ(s.getDouble("gain"), 0.5);
    s.add("name", "first");
    s.add("name", "second");
    EXPECT_STREQ(s.getString("name"), "first");
}

TEST(PatcherState, MovedInArgumentsAreLeftEmptyEvenWhenTheNameExists)
{
    RecordingPlatform platform;
    int deletions = 0;
    PatcherState s;
    s.add("taken", 1.0);

    HolderPtr<ExternalBase> external(new CountedExternal(&deletions));
    // The argument is moved from before it is known whether the name is free. A caller therefore
    // loses the external even when the state refuses it, and cannot retry under another name.
    s.add("taken", external);
    EXPECT_EQ(external, nullptr);
    EXPECT_EQ(deletions, 1) << "the refused external is deleted";

    DataRef ref;
    ref.setName("buffer");
    s.add("taken", ref);
    EXPECT_EQ(ref.name, nullptr);
    EXPECT_EQ(ref.patcherIndex, -1);

    MultiDataRef multi;
    multi.data = static_cast<char*>(platform.malloc(8));
    s.add("taken", multi);
    EXPECT_EQ(multi.data, nullptr);
    // The state is still alive here, so the name text and the 8 bytes must have been freed by
    // add() itself, not later by the state's destructor.
    EXPECT_EQ(platform.mallocs, platform.frees) << "refused values are released";
}

TEST(PatcherState, TypedReadsEnterMissingNames)
{
    PatcherState s;
    s.add("d", 2.0);
    EXPECT_THROW(s.getFloat("d"), std::bad_variant_access);
    EXPECT_EQ(s.getDouble("d"), 2.0);
    // The lookup enters the missing name with an empty holder first, and reading a double from
    // that holder then throws. A failed read thus changes the state: the name exists afterwards
    // with type code 0.
    EXPECT_THROW(s.getDouble("missing"), std::bad_variant_access);
    EXPECT_TRUE(s.containsValue("missing"));
    EXPECT_FALSE(s.isEmpty());
    EXPECT_EQ(s["missing"].getType(), 0);
}

TEST(PatcherState, EveryTypedReadReturnsItsOwnAlternative)
{
    double samples[2] = {};
    PatcherState s;
    s.add("f", 1.5f);
    s.add("i", -3LL);
    s.add("u", 4u);
    s.add("U", 5ULL);
    s.add("b", true);
    s.add("t", static_cast<PatcherEventTarget*>(nullptr));
    s.add("l", list{1, 2});
    s.add("sig", samples);
    s.add("s", "text");
    EXPECT_EQ(s.getFloat("f"), 1.5f);
    EXPECT_EQ(s.getInt("i"), -3);
    EXPECT_EQ(s.getUInt32("u"), 4u);
    EXPECT_EQ(s.getUInt64("U"), 5u);
    EXPECT_TRUE(s.getBool("b"));
    EXPECT_EQ(s.getEventTarget("t"), nullptr);
    list copy = s.getList("l");
    EXPECT_EQ(copy.length, 2u);
    // Writes to the copy alone; the list inside the state keeps 1.0 as its first element.
    copy[0] = 9;
    EXPECT_EQ(s.getList("l")[0], 1.0) << "getList returns a copy";
    // The same address comes back, so the state holds a pointer to the samples and not a copy of
    // them; the array has to outlive its use through the state.
    EXPECT_EQ(s.getSignal("sig"), samples);
    EXPECT_STREQ(s.getString("s"), "text");
    // The value 4 would fit, but a 32-bit unsigned value is a different alternative from the
    // signed 64-bit one, and no conversion is made.
    EXPECT_THROW(s.getInt("u"), std::bad_variant_access);
}

TEST(PatcherState, SubStates)
{
    PatcherState s;
    PatcherState& sub = s.getSubState("child");
    EXPECT_TRUE(s.containsValue("child"));
    EXPECT_EQ(s["child"].getType(), 4);
    sub.add("v", 1.0);
    EXPECT_EQ(s.getSubState("child").getDouble("v"), 1.0) << "asking again returns the same sub-state";

    s.add("number", 3.0);
    // Asking for a sub-state under a name that holds a number replaces the number, so the 3.0 is
    // gone after this line.
    EXPECT_TRUE(s.getSubState("number").isEmpty());
    EXPECT_EQ(s["number"].getType(), 4);

    const PatcherState& cs = s;
    // Const lookups tell two failures apart: an absent name throws std::out_of_range, while a name
    // that holds some other kind of value throws std::bad_variant_access.
    EXPECT_THROW(cs.getSubState("absent"), std::out_of_range);
    s.add("n2", 1.0);
    EXPECT_THROW(cs.getSubState("n2"), std::bad_variant_access);
    EXPECT_THROW(cs.getSubStateAt("absent", 0), std::out_of_range);
}

TEST(PatcherState, SubStateAtCreatesSparseArrays)
{
    PatcherState s;
    // Creates the array and its entry 2 in one step, without filling in 0 and 1; the const lookup
    // of index 0 below therefore throws.
    s.getSubStateAt("voices", 2).add("x", 1.0);
    EXPECT_EQ(s["voices"].getType(), 5);
    EXPECT_EQ(s["voices"].getSubStateMapSize(), 1u);
    const PatcherState& cs = s;
    EXPECT_TRUE(cs.getSubStateAt("voices", 2).containsValue("x"));
    EXPECT_THROW(cs.getSubStateAt("voices", 0), std::out_of_range);
}

TEST(PatcherState, DataRefsAreMovedInAndReleasedWithTheState)
{
    RecordingPlatform platform;
    {
        // The inner scope ends the lives of both the state and the emptied reference before the
        // counts are compared, while the platform that counts them is still in place.
        PatcherState s;
        DataRef ref;
        ref.setName("table");
        ref.setFile("a.wav");
        // Allocated through the platform because the state will free it through the platform; with
        // ownsMemory set, that duty moves into the state together with the pointer.
        ref.data = static_cast<char*>(platform.malloc(64));
        ref.sizeInBytes = 64;
        ref.ownsMemory = true;
        s.add("ref", ref);
        // The source must give up pointer, size and ownership together, or its destructor would
        // free the block a second time.
        EXPECT_EQ(ref.data, nullptr);
        EXPECT_EQ(ref.sizeInBytes, 0u);
        EXPECT_FALSE(ref.ownsMemory);
        DataRef& stored = s.getDataRef("ref");
        EXPECT_STREQ(stored.name, "table");
        EXPECT_EQ(stored.sizeInBytes, 64u);
        EXPECT_THROW(s.getMultiDataRef("ref"), std::bad_variant_access);
    }
    EXPECT_EQ(platform.mallocs, platform.frees) << "the state freed the texts and the owned data";
}

// Runs `work` on a thread whose stack holds a few hundred frames at most.
void onSmallStack(void (*work)(void*), void* arg)
{
    pthread_attr_t attr;
    // A failing ASSERT returns from this helper alone, and the calling test carries on with its
    // own checks.
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // At 100,000 levels, even 16 bytes of stack per nested call would need 1,600,000 bytes, while
    // 256 * 1024 is 262,144. Recursive destruction would overflow this stack and crash the test.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    // Lives on the caller's stack and is handed to the thread by address, which holds because the
    // function joins the thread before returning.
    struct Call { void (*work)(void*); void* arg; } call{work, arg};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* c) -> void* {
        auto* self = static_cast<Call*>(c);
        self->work(self->arg);
        return nullptr;
    }, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(PatcherState, DestroyingADeepTreeDoesNotRecurse)
{
    // 100,000 levels, through sub-states and sub-state arrays in turn, with a
    // counted external at the bottom and a sub-state that is shared outside.
    int deletions = 0;
    std::shared_ptr<PatcherState> kept;
    // Held as a raw pointer so that the delete can take place on the small stack and not at the
    // end of the test.
    auto* root = new PatcherState();
    PatcherState* level = root;
    for (int i = 0; i < 100000; ++i) {
        level->add("n", static_cast<double>(i));
        PatcherState* parent = level;
        // Odd steps go through a plain sub-state and even steps through a sub-state array, so both
        // kinds of nesting have to be taken apart without recursion.
        level = i % 2 ? &level->getSubState("sub") : &level->getSubStateAt("voices", 1);
        if (i == 501) {
            // Step 501 is odd, so the new level sits under "sub" and its shared pointer can be
            // copied from there. The next step writes 502 into that level, which is the number
            // checked after the tree is gone.
            kept = std::get<std::shared_ptr<PatcherState>>(parent->map["sub"].value);
            ASSERT_EQ(kept.get(), level);
        }
    }
    HolderPtr<ExternalBase> external(new CountedExternal(&deletions));
    level->add("external", external);

    onSmallStack([](void* state) { delete static_cast<PatcherState*>(state); }, root);
    ASSERT_EQ(kept.use_count(), 1);
    EXPECT_EQ(kept->getDouble("n"), 502.0) << "the shared sub-state outlived the tree";
    // The external hangs at the bottom, below the level that is still shared, so deleting the root
    // must stop at that level and leave the rest intact.
    EXPECT_EQ(deletions, 0);
    // Dropping the last reference frees the 99,498 levels below the kept one, so this route
    // through the shared pointer must avoid recursion as well.
    onSmallStack([](void* state) { static_cast<std::shared_ptr<PatcherState>*>(state)->reset(); }, &kept);
    EXPECT_EQ(deletions, 1);
}

TEST(PatcherStateDummy, StoresNothing)
{
    PatcherStateDummy d;
    d.add("x", 1.0);
    d.add("s", "text");
    EXPECT_FALSE(d.containsValue("x"));
    EXPECT_TRUE(d.isEmpty());
    // Unlike a real state, which throws for a missing name, the sink answers with zero, false, an
    // empty text or null.
    EXPECT_EQ(d.getDouble("x"), 0);
    EXPECT_EQ(d.getInt("x"), 0);
    EXPECT_FALSE(d.getBool("x"));
    EXPECT_STREQ(d.getString("x"), "");
    EXPECT_EQ(d.getSignal("x"), nullptr);
    EXPECT_EQ(d.getExternalPtr("x"), nullptr);
    EXPECT_EQ(d.getList("x").length, 0u);
    // Sub-states are the sink itself, so nested writes to any depth also store nothing and
    // allocate no further states.
    EXPECT_EQ(&d.getSubState("a"), &d);
    EXPECT_EQ(&d.getSubStateAt("a", 3), &d);
    // One reference object serves both names, so its contents say nothing about the name asked
    // for.
    EXPECT_EQ(&d.getDataRef("a"), &d.getDataRef("b"));
    int deletions = 0;
    HolderPtr<ExternalBase> external(new CountedExternal(&deletions));
    // The pointer is left with the caller, which remains responsible for deleting the external; a
    // real state would have emptied it.
    d.add("e", external);
    EXPECT_NE(external, nullptr) << "the sink does not take what it does not store";
}

TEST(ValueHolder, AValuelessHolderThrowsOnEveryRead)
{
    struct FailingPlatform : RecordingPlatform {
        // Building a String measures its text through the platform, so throwing here makes the
        // construction fail partway.
        std::size_t strlen(ConstCharPointer) override { throw std::runtime_error("no lengths today"); }
    };
    PatcherState state;
    ValueHolder& holder = state["broken"];
    holder.value.emplace<double>(1.0);
    {
        FailingPlatform platform;
        // emplace destroys the old double before it builds the String. When that construction
        // throws, neither value is left and the variant is valueless.
        EXPECT_THROW(holder.value.emplace<String>("text"), std::runtime_error);
    }
    ASSERT_TRUE(holder.value.valueless_by_exception());
    EXPECT_THROW(holder.getType(), std::bad_variant_access);
    EXPECT_THROW(static_cast<double>(holder), std::bad_variant_access);
    EXPECT_THROW(state.getDouble("broken"), std::bad_variant_access);
    // The size query is the exception among the reads: it answers 0 for anything that is not an
    // array, a valueless holder included.
    EXPECT_EQ(holder.getSubStateMapSize(), 0u);
    PatcherState copy;
    EXPECT_THROW(copyPreset(state, copy), std::bad_variant_access);
    holder.allocateSubState();   // a new value repairs it
    EXPECT_EQ(holder.getType(), 4);
}
