// A small patch module for the loader tests. Built in several variants:
//   EXTERNAL_TEST_MAJOR=<n>   interface major version it reports (default 1)
//   EXTERNAL_TEST_REFUSE      "ext_initialize" answers no lookup
//   EXTERNAL_TEST_NO_ENTRY    "ext_initialize" is not exported
//   EXTERNAL_TEST_SPARSE      the lookup knows only "getInterfaceVersion" and
//                             "getNumParameters"
// Two parameters, "gain" (range -1..10) and "pan" (range -2..20). Clocks and
// MIDI events it receives are sent back through the host functions.
#include "ExternalTestModule.h"
#include "TARQ_ExternalLoader.h"

#include <cstring>

#ifndef EXTERNAL_TEST_MAJOR
// Interface major number answered by getInterfaceVersion. The #ifndef lets a build variant set
// another one on the command line.
#define EXTERNAL_TEST_MAJOR 1
#endif

// C linkage keeps the name unmangled and default visibility keeps it in the dynamic symbol table,
// so dlsym can find it even when the build hides other symbols.
#define EXPORTED extern "C" __attribute__((visibility("default")))

using namespace TARQ;

extern "C" {
// Defined inside extern "C" so that the symbol is spelled exactly as
// EXTERNAL_TEST_COUNTERS_SYMBOL. One copy serves all instances of this module.
__attribute__((visibility("default"))) ExternalTestCounters externalTestCounters;
}

namespace {

// Host functions shared by all instances of the module. The slots are null until the entry point
// binds them, and the processing functions call them unchecked, so the entry point must have run
// with a host that knows all five names.
struct Host {
    ExtHostSignatures::ScheduleClockEvent scheduleClockEvent = nullptr;
    ExtHostSignatures::ScheduleClockEventWithValue scheduleClockEventWithValue = nullptr;
    ExtHostSignatures::SendMidiEvent sendMidiEvent = nullptr;
    ExtHostSignatures::GetCurrentTime getCurrentTime = nullptr;
    ExtHostSignatures::SendOutlet sendOutlet = nullptr;
} host;

// Unchecked cast: the handle must be one that createExternal handed out.
ExternalTestInstance* self(void* handle) { return static_cast<ExternalTestInstance*>(handle); }

const char* const kNames[2] = {"gain", "pan"};
const char* const kIds[2] = {"gainId", "panId"};
// Gives -1 for index 0 and -2 for index 1. The cast comes before the minus, so the negation
// happens in double even if Index is unsigned.
double minimumOf(Index i) { return -static_cast<double>(i + 1); }
double maximumOf(Index i) { return 10.0 * static_cast<double>(i + 1); }

void getInterfaceVersion(std::int32_t* major, std::int32_t* minor)
{
    *major = EXTERNAL_TEST_MAJOR;
    *minor = 7;
}

void createExternal(void** handle)
{
    *handle = new ExternalTestInstance;
    // Pairs with the decrement in deleteExternal: a count back at 0 shows that the loader deleted
    // what it created.
    ++externalTestCounters.liveExternals;
}

void deleteExternal(void* handle)
{
    delete self(handle);
    --externalTestCounters.liveExternals;
}

// Keeps the host pointer without owning it. It must arrive before any processing call, because it
// is passed back as the first argument of the host functions.
void initialize(void* handle, void* hostPointer) { self(handle)->host = hostPointer; }

Index getNumMidiInputPorts(void*) { return 1; }
Index getNumMidiOutputPorts(void*) { return 2; }
Index getNumParameters(void*) { return 2; }
Index getNumInputChannels(void*) { return 3; }
Index getNumOutputChannels(void*) { return 4; }

const char* getParameterName(void*, Index i) { return i < 2 ? kNames[i] : nullptr; }
const char* getParameterId(void*, Index i) { return i < 2 ? kIds[i] : nullptr; }

// An index past the last parameter leaves *info as the caller filled it.
void getParameterInfo(void*, Index i, ParameterInfo* info)
{
    if (i >= 2) return;
    info->minimum = minimumOf(i);
    info->maximum = maximumOf(i);
    info->initialValue = 0.25;
    info->steps = 7;
    info->visible = true;
    info->displayName = kNames[i];
}

double getParameterValue(void* handle, Index i) { return i < 2 ? self(handle)->values[i] : 0.0; }

// The value is stored as given, without constraining it to the range. An unknown index changes
// nothing, so lastSetTime stays at -1 until a set is accepted.
void setParameterValue(void* handle, Index i, double value, double time)
{
    if (i >= 2) return;
    self(handle)->values[i] = value;
    self(handle)->lastSetTime = time;
}

// Linear map of the range onto 0..1. For "gain", 4.5 gives (4.5 + 1) / (10 + 1) = 0.5. Values
// outside the range are not clamped.
double toNormalized(void*, Index i, double value) { return (value - minimumOf(i)) / (maximumOf(i) - minimumOf(i)); }
double fromNormalized(void*, Index i, double normalized)
{
    // Inverse of toNormalized: for "pan", 0.5 gives -2 + 0.5 * 22 = 9.
    return minimumOf(i) + normalized * (maximumOf(i) - minimumOf(i));
}
double constrain(void*, Index i, double value)
{
    return value < minimumOf(i) ? minimumOf(i) : value > maximumOf(i) ? maximumOf(i) : value;
}

void prepareToProcess(void* handle, double sampleRate, Index maxBlockSize, bool force)
{
    self(handle)->sampleRate = sampleRate;
    self(handle)->maxBlockSize = maxBlockSize;
    self(handle)->force = force;
}

// Output channel c, frame f: first input times gain, plus c. Reports the frame
// count on outlet 2 at offset 3.
void process(void* handle, ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
             Index frames)
{
    ExternalTestInstance* s = self(handle);
    // With no inputs the sample counts as 0, so channel c holds just c. With gain 2 and an input
    // of 0.5, channel 1 gets 0.5 * 2 + 1 = 2.
    for (Index c = 0; c < numOutputs; ++c)
        for (Index f = 0; f < frames; ++f)
            outputs[c][f] = (numInputs > 0 ? inputs[0][f] : 0.0) * s->values[0] + static_cast<double>(c);
    s->hostTimeAtProcess = host.getCurrentTime(s->host);
    host.sendOutlet(s->host, handle, 2, static_cast<double>(frames), 3);
}

void processMidiEvent(void* handle, double time, std::int32_t port, const std::uint8_t* data, Index length)
{
    // The host function takes exactly three bytes, so missing ones are sent as 0 and bytes past
    // the third are dropped: C0 05 goes back as C0 05 00.
    host.sendMidiEvent(self(handle)->host, port, length > 0 ? data[0] : 0, length > 1 ? data[1] : 0,
                       length > 2 ? data[2] : 0, time);
}

// A clock comes back 5 ms later with the same index (and value).
void processClockEvent(void* handle, double time, ClockId index, bool hasValue, double value)
{
    if (hasValue)
        host.scheduleClockEventWithValue(self(handle)->host, index, time + 5.0, value);
    else
        host.scheduleClockEvent(self(handle)->host, index, time + 5.0);
}

// Gives functions of different signatures one common type for the table. The caller must cast back
// to the true signature before calling, since a call through the wrong type is undefined.
template <typename F>
ExtFunction erase(F function)
{
    return reinterpret_cast<ExtFunction>(function);
}

struct Entry {
    const char* name;
    ExtFunction function;
};

// The strings are the names the loader asks for and may differ from the function names here, as
// with the conversions. The first two entries must keep their place, because the sparse variant
// offers entries by position.
const Entry kEntries[] = {
    {"getInterfaceVersion", erase(&getInterfaceVersion)},
    {"getNumParameters", erase(&getNumParameters)},
    {"createExternal", erase(&createExternal)},
    {"deleteExternal", erase(&deleteExternal)},
    {"initialize", erase(&initialize)},
    {"getNumMidiInputPorts", erase(&getNumMidiInputPorts)},
    {"getNumMidiOutputPorts", erase(&getNumMidiOutputPorts)},
    {"getParameterName", erase(&getParameterName)},
    {"getParameterId", erase(&getParameterId)},
    {"getParameterInfo", erase(&getParameterInfo)},
    {"getParameterValue", erase(&getParameterValue)},
    {"setParameterValue", erase(&setParameterValue)},
    {"convertToNormalizedParameterValue", erase(&toNormalized)},
    {"convertFromNormalizedParameterValue", erase(&fromNormalized)},
    {"constrainParameterValue", erase(&constrain)},
    {"prepareToProcess", erase(&prepareToProcess)},
    {"process", erase(&process)},
    {"getNumInputChannels", erase(&getNumInputChannels)},
    {"getNumOutputChannels", erase(&getNumOutputChannels)},
    {"processMidiEvent", erase(&processMidiEvent)},
    {"processClockEvent", erase(&processClockEvent)},
};

#ifdef EXTERNAL_TEST_SPARSE
// The first two entries only: a module that leaves most of the interface out.
constexpr std::size_t kOffered = 2;
#else
constexpr std::size_t kOffered = sizeof kEntries / sizeof kEntries[0];
#endif

// Linear search by exact name. A null result is how the loader learns that a function is not
// offered.
ExtFunction lookup(const char* name)
{
    for (std::size_t i = 0; i < kOffered; ++i)
        if (std::strcmp(kEntries[i].name, name) == 0) return kEntries[i].function;
    return nullptr;
}

// F is deduced from the slot, so the cast always matches the type of the slot. A name the host
// does not know stores whatever its lookup answers.
template <typename F>
void bind(ExtFunctionLookup hostLookup, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(hostLookup(name));
}

} // namespace

#ifdef EXTERNAL_TEST_NO_ENTRY
// The entry point under another name: the loader finds none.
#define EXTERNAL_TEST_ENTRY ext_initialize_elsewhere
#else
#define EXTERNAL_TEST_ENTRY ext_initialize
#endif
#ifdef EXTERNAL_TEST_REFUSE
constexpr bool kRefuse = true;
#else
constexpr bool kRefuse = false;
#endif

// Trades lookups with the loader: takes the host's and returns this module's. Counting and binding
// happen even in the refusing variant, so a test can tell a refusal from an entry point that was
// not called. A further call binds the shared slots again.
EXPORTED ExtFunctionLookup EXTERNAL_TEST_ENTRY(ExtFunctionLookup hostLookup)
{
    ++externalTestCounters.initializeCalls;
    bind(hostLookup, "scheduleClockEvent", host.scheduleClockEvent);
    bind(hostLookup, "scheduleClockEventWithValue", host.scheduleClockEventWithValue);
    bind(hostLookup, "sendMidiEvent", host.sendMidiEvent);
    bind(hostLookup, "getCurrentTime", host.getCurrentTime);
    bind(hostLookup, "sendOutlet", host.sendOutlet);
    return kRefuse ? nullptr : &lookup;
}
