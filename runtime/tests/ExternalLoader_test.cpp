// The patch-module loader against small modules built with the tests (see
// tests/modules): opening and version checks, forwarding of every operation,
// the host functions a module calls back, and the process-wide module table.
#include "TARQ.h"
#include "TARQ_ExternalLoader.h"

#include "ExternalTestModule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

using namespace TARQ;

namespace {

const char* const kBundles = EXTERNAL_TEST_BUNDLE_DIR;

// Builds the path of the binary inside a bundle: \"ext_valid\" becomes
// ext_valid.txo/Contents/MacOS/ext_valid below the bundle folder.
std::string executablePath(const std::string& name)
{
    return std::string(kBundles) + "/" + name + ".txo/Contents/MacOS/" + name;
}

// The counters of an already opened module, or null when it is not open.
ExternalTestCounters* countersOf(const std::string& name)
{
    // RTLD_NOLOAD finds a library only if it is already in the process. The helper can therefore
    // show whether the loader opened a module without opening it itself. A successful call still
    // adds a reference, which the dlclose below gives back.
    void* library = dlopen(executablePath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto* counters = static_cast<ExternalTestCounters*>(dlsym(library, EXTERNAL_TEST_COUNTERS_SYMBOL));
    dlclose(library);   // the loader keeps its own reference
    return counters;
}

// The handle is the object the test module created for this loader, so a test can look directly at
// what arrived there. It is null when no external was created, so check it before use.
ExternalTestInstance* instanceOf(const ExternalLoader& loader)
{
    return static_cast<ExternalTestInstance*>(loader.getExternalHandle());
}

// The cast is unchecked: the caller must give the signature that belongs to the name. An unknown
// name yields a null pointer of that type.
template <typename F>
F hostFunction(const char* name)
{
    return reinterpret_cast<F>(hostFunctionGetter(name));
}

// One call a loader made on its engine.
struct EngineCall {
    std::string op;
    const void* target = nullptr;   // clock target or outlet sender
    std::int64_t index = 0;         // clock index, outlet index or MIDI port
    double time = 0.0;
    double value = 0.0;
    bool flag = false;              // has value / deliver
    std::vector<double> bytes;      // MIDI bytes, outlet offset

    // Doubles are compared exactly, because the values should pass from the module to the engine
    // without any arithmetic on the way.
    bool operator==(const EngineCall& o) const
    {
        return op == o.op && target == o.target && index == o.index && time == o.time && value == o.value &&
               flag == o.flag && bytes == o.bytes;
    }
};

// gtest uses this to print both sides when a comparison of calls fails.
std::ostream& operator<<(std::ostream& os, const EngineCall& c)
{
    os << c.op << "(target " << c.target << ", index " << c.index << ", time " << c.time << ", value " << c.value
       << ", flag " << c.flag << ", bytes";
    for (double b : c.bytes) os << ' ' << b;
    return os << ')';
}

// Records the operations that modules can reach through host functions. The others report a test
// failure if they are called, so a wrongly wired host function cannot go unnoticed.
class RecordingEngine : public EngineInterface {
public:
    std::vector<EngineCall> calls;
    // The answer to getCurrentTime, which a test can set before the module asks.
    double now = 0.0;

    void scheduleClockEvent(EventTarget* t, ClockId i, MillisecondTime time) override
    {
        calls.push_back({"scheduleClockEvent", t, i, time, 0.0, false, {}});
    }
    void scheduleClockEventWithValue(EventTarget* t, ClockId i, MillisecondTime time, ParameterValue v) override
    {
        calls.push_back({"scheduleClockEventWithValue", t, i, time, v, true, {}});
    }
    void flushClockEvents(EventTarget* t, ClockId i, bool deliver) override
    {
        calls.push_back({"flushClockEvents", t, i, 0.0, 0.0, deliver, {}});
    }
    void flushClockEventsWithValue(EventTarget* t, ClockId i, ParameterValue v, bool deliver) override
    {
        calls.push_back({"flushClockEventsWithValue", t, i, 0.0, v, deliver, {}});
    }
    void sendMidiEvent(std::int32_t port, std::int32_t b1, std::int32_t b2, std::int32_t b3,
                       MillisecondTime time) override
    {
        // The three bytes are widened to double so that short messages and lists can share one
        // field.
        calls.push_back({"sendMidiEvent", nullptr, port, time, 0.0, false, {double(b1), double(b2), double(b3)}});
    }
    void sendMidiEventList(std::int32_t port, const list& bytes, MillisecondTime time) override
    {
        EngineCall c{"sendMidiEventList", nullptr, port, time, 0.0, false, {}};
        for (Index i = 0; i < bytes.length; ++i) c.bytes.push_back(bytes.values[i]);
        calls.push_back(c);
    }
    void sendOutlet(EngineLink* sender, OutletIndex i, ParameterValue v, SampleOffset offset) override
    {
        // The sample offset goes into bytes because the record has no field of its own for it;
        // time stays 0.
        calls.push_back({"sendOutlet", sender, static_cast<std::int64_t>(i), 0.0, v, false, {double(offset)}});
    }
    MillisecondTime getCurrentTime() override { return now; }

    void sendDataRefUpdated(DataRefIndex) override { unexpected(); }
    void sendTempoEvent(double) override { unexpected(); }
    void sendTransportEvent(TransportState) override { unexpected(); }
    void sendBeatTimeEvent(double) override { unexpected(); }
    void sendTimeSignatureEvent(std::int32_t, std::int32_t) override { unexpected(); }
    void sendNumMessage(MessageTag, ObjectId, Number, MillisecondTime) override { unexpected(); }
    void sendListMessage(MessageTag, ObjectId, const list&, MillisecondTime) override { unexpected(); }
    void sendBangMessage(MessageTag, ObjectId, MillisecondTime) override { unexpected(); }
    void notifyParameterValueChanged(ParameterIndex, ParameterValue, bool) override { unexpected(); }
    void scheduleParameterChange(ParameterIndex, ParameterValue, MillisecondTime) override { unexpected(); }
    void scheduleParameterBang(ParameterIndex, MillisecondTime) override { unexpected(); }
    void updatePatcherEventTarget(const EventTarget*, PatcherEventTarget*) override { unexpected(); }
    void rescheduleEventTarget(const EventTarget*) override { unexpected(); }
    void presetTouched() override { unexpected(); }

private:
    // ADD_FAILURE marks the test as failed but lets it run on, so the later checks still report.
    static void unexpected() { ADD_FAILURE() << "the loader reached an engine operation it has no host function for"; }
};

// ---- opening a module ----

struct OpenCase {
    const char* name;
    const char* folder;          // null: the bundles folder of the build
    bool valid;
    bool versionEntry;           // table entry 0 is the module's own function
    std::vector<Index> present;  // slots 1..20 filled by the module; others are the dummy
};

// Starts at CreateExternal and so leaves out slot 0, the version function, which OpenCase tracks
// with a flag of its own.
std::vector<Index> allSlots()
{
    std::vector<Index> slots;
    for (Index s = ExternalModule::CreateExternal; s < ExternalModule::NumFunctionSlots; ++s) slots.push_back(s);
    return slots;
}

// gtest finds this by argument type and uses it to print the parameter. The folder may be null and
// must not be streamed as it is.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name << " in " << (c.folder ? c.folder : "the build"); }

class ModuleOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ModuleOpenTest, ValidityAndFunctionTable)
{
    const OpenCase& c = GetParam();
    // The module is built directly and not through a loader, so each case opens from its own
    // folder whatever the process-wide table holds.
    ExternalModule module(c.name, c.folder ? c.folder : kBundles);

    EXPECT_EQ(module.isValid(), c.valid);
    EXPECT_STREQ(module.getName().c_str(), c.name);
    // Slot 0 and validity are separate facts. A module with the wrong major version keeps its
    // version function here although it is not valid, and its other slots all hold the dummy.
    EXPECT_EQ(module.function(ExternalModule::GetInterfaceVersion) != &dummyExtFunction, c.versionEntry);
    for (Index slot = ExternalModule::CreateExternal; slot < ExternalModule::NumFunctionSlots; ++slot) {
        // Comparing with the address of the dummy tells a real function from a filler. A slot that
        // is filled but not listed fails just as a missing one does.
        const bool expected = std::find(c.present.begin(), c.present.end(), slot) != c.present.end();
        EXPECT_EQ(module.function(slot) != &dummyExtFunction, expected) << ExternalModule::functionName(slot);
    }
    // Lookups by name answer the dummy, never null, for anything the module lacks.
    EXPECT_EQ(module.getExtFunction("noSuchFunction"), &dummyExtFunction);
    // The lookup by name has to agree with the table slot for the same function.
    EXPECT_EQ(module.getExtFunction("getNumParameters") != &dummyExtFunction,
              std::find(c.present.begin(), c.present.end(), Index(ExternalModule::GetNumParameters)) !=
                  c.present.end());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleOpenTest,
    ::testing::Values(OpenCase{"ext_valid", nullptr, true, true, allSlots()},
                      OpenCase{"ext_sparse", nullptr, true, true, {ExternalModule::GetNumParameters}},
                      OpenCase{"ext_major2", nullptr, false, true, {}},
                      OpenCase{"ext_major0", nullptr, false, true, {}},
                      OpenCase{"ext_refuse", nullptr, false, false, {}},
                      OpenCase{"ext_noentry", nullptr, false, false, {}},
                      OpenCase{"ext_missing", nullptr, false, false, {}},
                      OpenCase{"ext_valid", "/nonexistent/folder", false, false, {}}),
    [](const ::testing::TestParamInfo<OpenCase>& info) {
        // Test names must be unique, and \"ext_valid\" appears twice, so the row with a folder of
        // its own gets a suffix.
        return std::string(info.param.name) + (info.param.folder ? "_elsewhere" : "");
    });

TEST(ExternalModule, FunctionNamesFollowTheTableOrder)
{
    // The position in this array is the slot number. Inserting a function in the middle moves the
    // later ones, so the array and the enum have to change together.
    const char* expected[] = {"getInterfaceVersion",
                              "createExternal",
                              "deleteExternal",
                              "initialize",
                              "getNumMidiInputPorts",
                              "getNumMidiOutputPorts",
                              "getNumParameters",
                              "getParameterName",
                              "getParameterId",
                              "getParameterInfo",
                              "getParameterValue",
                              "setParameterValue",
                              "convertToNormalizedParameterValue",
                              "convertFromNormalizedParameterValue",
                              "constrainParameterValue",
                              "prepareToProcess",
                              "process",
                              "getNumInputChannels",
                              "getNumOutputChannels",
                              "processMidiEvent",
                              "processClockEvent"};
    // The sizes are checked first, so that the loop cannot run past the end of the expected names.
    ASSERT_EQ(std::size(expected), std::size_t(ExternalModule::NumFunctionSlots));
    for (Index slot = 0; slot < ExternalModule::NumFunctionSlots; ++slot)
        EXPECT_STREQ(ExternalModule::functionName(slot), expected[slot]);
}

TEST(ExternalModule, RefusingModuleIsInitialisedOnceAndStaysInvalid)
{
    ExternalModule module("ext_refuse", kBundles);
    ExternalTestCounters* counters = countersOf("ext_refuse");
    ASSERT_NE(counters, nullptr) << "the library stays open even when it refuses";
    // Other tests in this process open the same library, and the counter lives inside it, so only
    // a lower bound can be checked.
    EXPECT_GE(counters->initializeCalls, 1);
    EXPECT_FALSE(module.isValid());
    // An invalid module gives no external, so a caller must expect a null handle.
    EXPECT_EQ(module.createExternal(), nullptr);
}

// ---- forwarding through a loader ----

struct ForwardCase {
    const char* what;
    std::function<double(ExternalLoader&)> query;
    double valid;   // answer through ext_valid
};

// Maps a value linearly so that lo gives 0 and hi gives 1. For example, 9 in the range -2 to 20 is
// 11 / 22 = 0.5.
double normalisedOf(double v, double lo, double hi) { return (v - lo) / (hi - lo); }

const std::vector<ForwardCase>& forwardCases()
{
    // Parameter 0 ranges from -1 to 10 and parameter 1 from -2 to 20. Normalised 0.5 of parameter
    // 0 is therefore -1 + 5.5 = 4.5, 99 is limited to 10, and -5 is limited to -2. The order of
    // the rows does not matter, because no query changes the module.
    static const std::vector<ForwardCase> cases = {
        {"getNumMidiInputPorts", [](ExternalLoader& l) { return double(l.getNumMidiInputPorts()); }, 1},
        {"getNumMidiOutputPorts", [](ExternalLoader& l) { return double(l.getNumMidiOutputPorts()); }, 2},
        {"getNumParameters", [](ExternalLoader& l) { return double(l.getNumParameters()); }, 2},
        {"getNumInputChannels", [](ExternalLoader& l) { return double(l.getNumInputChannels()); }, 3},
        {"getNumOutputChannels", [](ExternalLoader& l) { return double(l.getNumOutputChannels()); }, 4},
        {"getParameterValue", [](ExternalLoader& l) { return l.getParameterValue(1); }, 0.0},
        {"convertToNormalizedParameterValue",
         [](ExternalLoader& l) { return l.convertToNormalizedParameterValue(1, 9.0); }, normalisedOf(9.0, -2, 20)},
        {"convertFromNormalizedParameterValue",
         [](ExternalLoader& l) { return l.convertFromNormalizedParameterValue(0, 0.5); }, -1.0 + 0.5 * 11.0},
        {"constrainParameterValue", [](ExternalLoader& l) { return l.constrainParameterValue(0, 99.0); }, 10.0},
        {"constrainParameterValue below", [](ExternalLoader& l) { return l.constrainParameterValue(1, -5.0); },
         -2.0},
        {"getParameterNormalized default", [](ExternalLoader& l) { return l.getParameterNormalized(0); },
         normalisedOf(0.0, -1, 10)},
    };
    return cases;
}

TEST(ExternalLoader, ForwardsEveryQueryToTheModule)
{
    ExternalLoader loader("unused", "ext_valid", kBundles);
    ASSERT_TRUE(loader.getModule()->isValid());
    ASSERT_NE(instanceOf(loader), nullptr);
    for (const ForwardCase& c : forwardCases()) EXPECT_DOUBLE_EQ(c.query(loader), c.valid) << c.what;

    EXPECT_STREQ(loader.getParameterName(0), "gain");
    EXPECT_STREQ(loader.getParameterName(1), "pan");
    // The module has two parameters, so index 2 is the first one past the end, and its null name
    // comes through unchanged.
    EXPECT_EQ(loader.getParameterName(2), nullptr);
    EXPECT_STREQ(loader.getParameterId(1), "panId");

    // The caller provides the structure and the module fills it in through the pointer.
    ParameterInfo info;
    loader.getParameterInfo(1, &info);
    EXPECT_EQ(info.minimum, -2.0);
    EXPECT_EQ(info.maximum, 20.0);
    EXPECT_EQ(info.steps, 7);
    EXPECT_TRUE(info.visible);
    EXPECT_STREQ(info.displayName, "pan");
}

TEST(ExternalLoader, ForwardsOperationsWithTheirArguments)
{
    ExternalLoader loader("unused", "ext_valid", kBundles);
    ExternalTestInstance* instance = instanceOf(loader);
    ASSERT_NE(instance, nullptr);

    loader.initialize();
    // The module hands this pointer back as untyped host data. It must be the address of the
    // loader object itself and not of one of its bases, which can lie at a different address.
    EXPECT_EQ(instance->host, static_cast<void*>(&loader)) << "the host pointer is the loader itself";

    loader.setParameterValue(0, 2.5, 40.0);
    EXPECT_EQ(instance->values[0], 2.5);
    EXPECT_EQ(instance->lastSetTime, 40.0);
    // The default of 0 would give 1 / 11. With the value now at 2.5, the result is 3.5 / 11.
    EXPECT_DOUBLE_EQ(loader.getParameterNormalized(0), normalisedOf(2.5, -1, 10));
    loader.setParameterValueNormalized(1, 0.25, 41.0);
    // The normalised value is converted before it is set: a quarter of the range of 22 above -2 is
    // 3.5. The time is passed on as given.
    EXPECT_DOUBLE_EQ(instance->values[1], -2.0 + 0.25 * 22.0);
    EXPECT_EQ(instance->lastSetTime, 41.0);

    loader.prepareToProcess(48000.0, 128, true);
    EXPECT_EQ(instance->sampleRate, 48000.0);
    EXPECT_EQ(instance->maxBlockSize, 128u);
    EXPECT_TRUE(instance->force);

    // Output c, frame f = input[0][f] * gain + c.
    double in0[3] = {1.0, 2.0, 3.0};
    // One input and two outputs are passed although the module reports three and four, so the
    // counts of the call must reach it, not the reported ones.
    const SampleValue* inputs[1] = {in0};
    double out0[3] = {}, out1[3] = {};
    SampleValue* outputs[2] = {out0, out1};
    loader.process(inputs, 1, outputs, 2, 3);
    for (int f = 0; f < 3; ++f) {
        // The gain is the 2.5 set on parameter 0 above. The first output becomes 2.5, 5 and 7.5,
        // and the second is 1 higher in each frame.
        EXPECT_EQ(out0[f], in0[f] * 2.5);
        EXPECT_EQ(out1[f], in0[f] * 2.5 + 1.0);
    }
}

// The folder is always given here, because these cases go through a loader, which needs a name and
// a path.
struct DeadModuleCase {
    const char* name;
    const char* folder;
};

void PrintTo(const DeadModuleCase& c, std::ostream* os) { *os << c.name; }

class DeadModuleTest : public ::testing::TestWithParam<DeadModuleCase> {};

// A module that is missing, refuses or has the wrong version (and every module
// on a platform without module support) works against dummy functions only.
TEST_P(DeadModuleTest, EveryForwardedQueryAnswersZero)
{
    RecordingEngine engine;
    ExternalLoader loader("unused", GetParam().name, GetParam().folder);
    // The link is set on purpose. Without it, an empty call list at the end could simply mean that
    // the calls had nowhere to go.
    loader.engine = &engine;
    EXPECT_FALSE(loader.getModule()->isValid());
    EXPECT_EQ(loader.getExternalHandle(), nullptr);
    for (const ForwardCase& c : forwardCases()) EXPECT_EQ(c.query(loader), 0.0) << c.what;
    EXPECT_EQ(loader.getParameterName(0), nullptr);
    EXPECT_EQ(loader.getParameterId(0), nullptr);

    ParameterInfo info;
    // A marker value: if the dummy wrote to the structure, the 3 would be gone.
    info.steps = 3;
    loader.getParameterInfo(0, &info);
    EXPECT_EQ(info.steps, 3) << "the info is left as it was";

    loader.initialize();
    loader.setParameterValue(0, 1.0, 0.0);
    loader.prepareToProcess(44100.0, 64, false);
    // Filled with 7 to show that process leaves the buffer alone. It does not clear it either, so
    // a dead module does not produce silence by itself.
    double out[2] = {7.0, 7.0};
    SampleValue* outputs[1] = {out};
    loader.process(nullptr, 0, outputs, 1, 2);
    EXPECT_EQ(out[0], 7.0) << "outputs are not touched";
    const std::uint8_t note[3] = {0x90, 60, 100};
    loader.processMidiEvent(0.0, 0, note, 3);
    loader.processClockEvent(0.0, 1, false, 0.0);
    EXPECT_TRUE(engine.calls.empty());
}

// The name \"ext_missing_too\" differs from the one used earlier because loaders share one table
// by module name.
INSTANTIATE_TEST_SUITE_P(Modules, DeadModuleTest,
                         ::testing::Values(DeadModuleCase{"ext_missing_too", kBundles},
                                           DeadModuleCase{"ext_major2", kBundles},
                                           DeadModuleCase{"ext_refuse", kBundles},
                                           DeadModuleCase{"ext_noentry", kBundles}),
                         [](const ::testing::TestParamInfo<DeadModuleCase>& info) { return info.param.name; });

TEST(ExternalLoader, SparseModuleServesWhatItHasAndZeroForTheRest)
{
    ExternalLoader loader("unused", "ext_sparse", kBundles);
    EXPECT_TRUE(loader.getModule()->isValid());
    // The missing external does not stop other calls: the module's getNumParameters still runs and
    // answers 2, while the functions it lacks go to the dummy and give 0 or null.
    EXPECT_EQ(loader.getExternalHandle(), nullptr) << "no createExternal: no handle";
    EXPECT_EQ(loader.getNumParameters(), 2u);
    EXPECT_EQ(loader.getNumOutputChannels(), 0u);
    EXPECT_EQ(loader.getParameterName(0), nullptr);
}

// ---- the module table ----

TEST(ExternalLoader, TwoLoadersShareOneModuleOpenedFromTheFirstPath)
{
    // The table belongs to the process and keeps its entries, so this test needs a module name
    // that no earlier test has loaded.
    ASSERT_EQ(s_loadedExternals.count("ext_shared"), 0u);
    {
        ExternalLoader first("a", "ext_shared", kBundles);
        ExternalTestCounters* counters = countersOf("ext_shared");
        ASSERT_NE(counters, nullptr);
        // The folder does not exist, but the name is already in the table, so the path is not
        // used.
        ExternalLoader second("b", "ext_shared", "/some/other/folder");

        EXPECT_EQ(first.getModule(), second.getModule());
        EXPECT_EQ(s_loadedExternals["ext_shared"], first.getModule());
        EXPECT_STREQ(second.getModule()->getPath().c_str(), kBundles);
        EXPECT_TRUE(second.getModule()->isValid());
        // The library is initialised once per module, while an external is created for each
        // loader. Sharing the module must not mean sharing the parameters.
        EXPECT_EQ(counters->initializeCalls, 1) << "opened once";
        EXPECT_EQ(counters->liveExternals, 2) << "one external per loader";
        EXPECT_NE(first.getExternalHandle(), second.getExternalHandle());

        // The two externals keep their own state.
        first.setParameterValue(0, 3.0, 0.0);
        second.setParameterValue(0, 4.0, 0.0);
        EXPECT_EQ(first.getParameterValue(0), 3.0);
        EXPECT_EQ(second.getParameterValue(0), 4.0);
    }
    // Fetch the counters again, which also proves that the library is still loaded after both
    // loaders are gone.
    ExternalTestCounters* counters = countersOf("ext_shared");
    ASSERT_NE(counters, nullptr) << "the module stays open after its loaders are gone";
    EXPECT_EQ(counters->liveExternals, 0) << "each loader handed its external back";
    ASSERT_EQ(s_loadedExternals.count("ext_shared"), 1u);

    // A later loader reuses the entry without opening the module again.
    ExternalLoader third("c", "ext_shared", "/ignored");
    EXPECT_EQ(third.getNumParameters(), 2u);
    EXPECT_EQ(counters->initializeCalls, 1);
}

TEST(ExternalLoader, FirstPathDecidesEvenWhenItIsWrong)
{
    // A failed open is stored in the table too. Any later loader of this name gets the same
    // invalid module, even with the right folder, so the first path given has to be correct.
    ExternalLoader first("a", "ext_late", "/nonexistent");
    ExternalLoader second("b", "ext_late", kBundles);
    EXPECT_EQ(first.getModule(), second.getModule());
    EXPECT_FALSE(second.getModule()->isValid());
    EXPECT_EQ(second.getNumParameters(), 0u);
    EXPECT_EQ(countersOf("ext_late"), nullptr) << "never opened from the later path";
}

TEST(ExternalLoader, FactoryIsRegisteredAndItsLoaderIsOwnedByTheCaller)
{
    bool registered = false;
    // Name and address are both compared, because an entry with the right name could still lead to
    // another function.
    for (const auto& symbol : DynamicSymbolRegistry::getRegisteredSymbols())
        if (std::strcmp(symbol.name, "ExternalLoaderFactory") == 0)
            registered = symbol.address == reinterpret_cast<void*>(&ExternalLoaderFactory);
    EXPECT_TRUE(registered);

    // A preset value owns an external and deletes it through the base.
    HolderPtr<ExternalBase> external(ExternalLoaderFactory("x", "ext_valid", kBundles));
    ExternalTestCounters* counters = countersOf("ext_valid");
    ASSERT_NE(counters, nullptr);
    // Only the change is checked, because the counter covers every external of this library in the
    // process.
    const int live = counters->liveExternals;
    EXPECT_EQ(external->getNumOutputChannels(), 4u);
    external.reset();
    EXPECT_EQ(counters->liveExternals, live - 1);
}

// ---- host functions ----

TEST(HostFunctions, KnownNamesOnly)
{
    const char* known[] = {"getInterfaceVersion", "scheduleClockEvent", "scheduleClockEventWithValue",
                           "flushClockEvents",    "flushClockEventsWithValue", "sendMidiEvent",
                           "sendMidiEventList",   "getCurrentTime", "sendOutlet",
                           "log",                 "getPlatformInterface"};
    for (const char* name : known) EXPECT_NE(hostFunctionGetter(name), nullptr) << name;
    // Names must match in full, including case and spaces. An engine operation without a host
    // function and a function of the module's own side are refused as well.
    const char* unknown[] = {"", "sendBangMessage", "getinterfaceversion", "log ", "createExternal"};
    for (const char* name : unknown) EXPECT_EQ(hostFunctionGetter(name), nullptr) << '"' << name << '"';
    // A null name is accepted and gives null, like an unknown one.
    EXPECT_EQ(hostFunctionGetter(nullptr), nullptr);
}

TEST(HostFunctions, VersionPlatformAndLog)
{
    // Starting from -1 shows that the function wrote both numbers.
    std::int32_t major = -1, minor = -1;
    hostFunction<ExtHostSignatures::GetInterfaceVersion>("getInterfaceVersion")(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);

    PlatformInterface* written = nullptr;
    auto getPlatform = hostFunction<ExtHostSignatures::GetPlatformInterface>("getPlatformInterface");
    // The platform comes back in two ways, as the return value and through the pointer argument,
    // and both must agree.
    EXPECT_EQ(getPlatform(&written), Platform::instance());
    EXPECT_EQ(written, Platform::instance());

    // The callback captures nothing, so it can only reach storage that is static. The list
    // outlives the test for the same reason and is cleared first in case the test is repeated.
    static std::vector<std::pair<LogLevel, std::string>> logged;
    logged.clear();
    Logger::getInstance().setLoggerOutputCallback(
        [](LogLevel level, ConstCharPointer text) { logged.emplace_back(level, text); });
    hostFunction<ExtHostSignatures::Log>("log")(LogWarning, "from a module");
    // Removed before the checks, because a failing ASSERT returns at once and would leave the
    // callback installed for later tests.
    Logger::getInstance().setLoggerOutputCallback(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, LogWarning);
    EXPECT_EQ(logged[0].second, "from a module");
}

// A module's clocks, MIDI and outlets reach the engine with the loader as
// clock target and outlet sender.
TEST(HostFunctions, ModuleCallsReachTheLoadersEngine)
{
    // Declared before the loader, so it is still alive when the loader is destroyed.
    RecordingEngine engine;
    engine.now = 123.0;
    ExternalLoader loader("unused", "ext_valid", kBundles);
    loader.initialize();
    // The link is set after initialize, and the module's calls still arrive. The host functions
    // therefore take the engine from the loader at the time of each call.
    loader.engine = &engine;
    const void* target = loader.getEventTarget();
    // The event target and the engine link are different bases of the loader and can have
    // different addresses. Each needs its own cast before it is compared as an untyped pointer.
    const void* sender = static_cast<EngineLink*>(&loader);
    ASSERT_EQ(target, static_cast<EventTarget*>(&loader));

    // The test module answers a clock by scheduling the same one 5 ms later, so 10 becomes 15 and
    // 20 becomes 25. Only the clock that came with a value is scheduled with one.
    loader.processClockEvent(10.0, 3, false, 0.0);
    loader.processClockEvent(20.0, 4, true, 0.5);
    const std::uint8_t note[3] = {0x90, 60, 100};
    loader.processMidiEvent(2.0, 1, note, 3);
    double out[4] = {};
    SampleValue* outputs[1] = {out};
    loader.process(nullptr, 0, outputs, 1, 4);
    // The module asked for the time during process and got the engine's, which shows that answers
    // travel back as well.
    EXPECT_EQ(instanceOf(loader)->hostTimeAtProcess, 123.0);

    const std::vector<EngineCall> expected = {
        {"scheduleClockEvent", target, 3, 15.0, 0.0, false, {}},
        {"scheduleClockEventWithValue", target, 4, 25.0, 0.5, true, {}},
        {"sendMidiEvent", nullptr, 1, 2.0, 0.0, false, {0x90, 60, 100}},
        {"sendOutlet", sender, 2, 0.0, 4.0, false, {3.0}},
    };
    // The comparison covers the order too: both clocks, the MIDI message, and then the outlet at
    // offset 3, the last of the four frames.
    EXPECT_EQ(engine.calls, expected);
}

struct HostCallCase {
    const char* name;
    std::function<void(void* host)> invoke;
    // The record has a single pointer for targets and senders, so at most one of the two flags
    // below may be set.
    EngineCall expected;   // target/sender filled in by the test when marked
    bool targetIsLoader;
    bool senderIsLoader;
};

TEST(HostFunctions, EachForwardsToTheEngineOperationOfItsName)
{
    // One of the functions captures this list by reference, so it has to outlive the table.
    const list bytes{0x80, 61, 0, 0xC0};
    // Negative numbers are included on purpose: the clock index -2 and the sample offset -1 must
    // arrive as they are and not wrap into large unsigned values.
    const std::vector<HostCallCase> cases = {
        {"flushClockEvents",
         [](void* h) { hostFunction<ExtHostSignatures::FlushClockEvents>("flushClockEvents")(h, 7, true); },
         {"flushClockEvents", nullptr, 7, 0.0, 0.0, true, {}}, true, false},
        {"flushClockEventsWithValue",
         [](void* h) {
             hostFunction<ExtHostSignatures::FlushClockEventsWithValue>("flushClockEventsWithValue")(h, 8, 0.75,
                                                                                                     false);
         },
         {"flushClockEventsWithValue", nullptr, 8, 0.0, 0.75, false, {}}, true, false},
        {"scheduleClockEvent",
         [](void* h) { hostFunction<ExtHostSignatures::ScheduleClockEvent>("scheduleClockEvent")(h, -2, 3.5); },
         {"scheduleClockEvent", nullptr, -2, 3.5, 0.0, false, {}}, true, false},
        {"sendMidiEventList",
         [&bytes](void* h) {
             hostFunction<ExtHostSignatures::SendMidiEventList>("sendMidiEventList")(h, 2, &bytes, 9.0);
         },
         {"sendMidiEventList", nullptr, 2, 9.0, 0.0, false, {0x80, 61, 0, 0xC0}}, false, false},
        {"sendOutlet ignores the module's sender",
         [](void* h) {
             // Any address that is not the loader will do here. The engine must still see the
             // loader as the sender.
             int other = 0;
             hostFunction<ExtHostSignatures::SendOutlet>("sendOutlet")(h, &other, 5, 1.5, -1);
         },
         {"sendOutlet", nullptr, 5, 0.0, 1.5, false, {-1.0}}, false, true},
    };
    for (const HostCallCase& c : cases) {
        // Each row gets a new engine, so that exactly one call can be expected and nothing is left
        // over from the row before.
        RecordingEngine engine;
        ExternalLoader loader("unused", "ext_valid", kBundles);
        loader.engine = &engine;
        EngineCall expected = c.expected;
        // The loader's addresses exist only inside the loop, so the expected pointer is filled in
        // here and not in the table.
        if (c.targetIsLoader) expected.target = loader.getEventTarget();
        if (c.senderIsLoader) expected.target = static_cast<EngineLink*>(&loader);
        c.invoke(&loader);
        ASSERT_EQ(engine.calls.size(), 1u) << c.name;
        EXPECT_EQ(engine.calls[0], expected) << c.name;
    }
}

// Nothing installs a loader into an engine by itself; a module that calls back
// before the link is set must not crash the process.
TEST(HostFunctions, CallsBeforeTheEngineLinkIsSetDoNothing)
{
    ExternalLoader loader("unused", "ext_valid", kBundles);
    // This gives the module its host pointer, so its callbacks at the end of the test do go
    // through the host functions.
    loader.initialize();
    void* host = &loader;
    const list bytes{1, 2, 3};
    hostFunction<ExtHostSignatures::ScheduleClockEvent>("scheduleClockEvent")(host, 1, 1.0);
    hostFunction<ExtHostSignatures::ScheduleClockEventWithValue>("scheduleClockEventWithValue")(host, 1, 1.0, 2.0);
    hostFunction<ExtHostSignatures::FlushClockEvents>("flushClockEvents")(host, 1, true);
    hostFunction<ExtHostSignatures::FlushClockEventsWithValue>("flushClockEventsWithValue")(host, 1, 2.0, true);
    hostFunction<ExtHostSignatures::SendMidiEvent>("sendMidiEvent")(host, 0, 0x90, 1, 2, 0.0);
    hostFunction<ExtHostSignatures::SendMidiEventList>("sendMidiEventList")(host, 0, &bytes, 0.0);
    hostFunction<ExtHostSignatures::SendOutlet>("sendOutlet")(host, nullptr, 0, 1.0, 0);
    // With no engine to ask, the time is 0. A null host gives the same answer, so a module may ask
    // before it has been told its host.
    EXPECT_EQ(hostFunction<ExtHostSignatures::GetCurrentTime>("getCurrentTime")(host), 0.0);
    EXPECT_EQ(hostFunction<ExtHostSignatures::GetCurrentTime>("getCurrentTime")(nullptr), 0.0);

    // The module's own callbacks take the same road.
    double out[2] = {};
    SampleValue* outputs[1] = {out};
    // In this module, process asks for the time and sends to an outlet, and a clock event
    // schedules another clock. All of these must stop quietly at the missing link.
    loader.process(nullptr, 0, outputs, 1, 2);
    loader.processClockEvent(0.0, 1, false, 0.0);
    EXPECT_EQ(instanceOf(loader)->hostTimeAtProcess, 0.0);
}

} // namespace
