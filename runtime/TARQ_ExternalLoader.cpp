/*
 * Bridges the engine and patch modules opened at run time, through two function tables that are
 * both searched by name. In one direction, ExternalLoader forwards its virtual calls through its
 * shared ExternalModule's slot table, passing the module's own handle. In the other, the module
 * looks up host functions with hostFunctionGetter and passes the loader back as `host`, which
 * leads to the loader's engine link. Construction comes first: find or open the module, fill its
 * table, create the external. The caller then calls initialize, which hands over that host
 * pointer. A module that fails to open still has a full table of dummies, so its loaders answer
 * zero results.
 */
#include "TARQ_ExternalLoader.h"

#include "TARQ_EngineInterface.h"

#include <utility>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace TARQ {

StringMap<std::shared_ptr<ExternalModule>> s_loadedExternals;

void dummyExtFunction() {}

namespace {

const ExtFunction kDummy = &dummyExtFunction;

// Indexed by FunctionSlot, so the order must match that enum exactly: CreateExternal is 1 and
// reads "createExternal". A name added, removed or moved here without the same change in the enum
// makes a slot hold a function of another signature.
const ConstCharPointer kFunctionNames[ExternalModule::NumFunctionSlots] = {
    "getInterfaceVersion",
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
    "processClockEvent",
};

// ---- host functions: what a module may call back ----
// `host` is the loader the module got in "initialize". A module that calls
// before the loader is linked to an engine reaches nothing.

EngineInterface* engineOf(void* host)
{
    // The cast must name ExternalLoader, the type initialize turned into void*. The loader has
    // several bases at different addresses, so casting straight to EngineLink would give a wrong
    // pointer.
    return host ? static_cast<ExternalLoader*>(host)->getEngine() : nullptr;
}

void hostGetInterfaceVersion(std::int32_t* major, std::int32_t* minor)
{
    if (major) *major = 1;
    if (minor) *minor = 0;
}

void hostScheduleClockEvent(void* host, ClockId index, MillisecondTime time)
{
    // The loader itself is passed as the event's target, so a clock the module schedules is
    // addressed to processClockEvent below, which leads back into the same module.
    if (EngineInterface* engine = engineOf(host))
        engine->scheduleClockEvent(static_cast<ExternalLoader*>(host)->getEventTarget(), index, time);
}

void hostScheduleClockEventWithValue(void* host, ClockId index, MillisecondTime time, ParameterValue value)
{
    if (EngineInterface* engine = engineOf(host))
        engine->scheduleClockEventWithValue(static_cast<ExternalLoader*>(host)->getEventTarget(), index, time, value);
}

void hostFlushClockEvents(void* host, ClockId index, bool execute)
{
    if (EngineInterface* engine = engineOf(host))
        engine->flushClockEvents(static_cast<ExternalLoader*>(host)->getEventTarget(), index, execute);
}

void hostFlushClockEventsWithValue(void* host, ClockId index, ParameterValue value, bool execute)
{
    if (EngineInterface* engine = engineOf(host))
        engine->flushClockEventsWithValue(static_cast<ExternalLoader*>(host)->getEventTarget(), index, value, execute);
}

void hostSendMidiEvent(void* host, std::int32_t port, std::int32_t b1, std::int32_t b2, std::int32_t b3,
                       MillisecondTime time)
{
    if (EngineInterface* engine = engineOf(host)) engine->sendMidiEvent(port, b1, b2, b3, time);
}

void hostSendMidiEventList(void* host, std::int32_t port, const list* bytes, MillisecondTime time)
{
    EngineInterface* engine = engineOf(host);
    if (engine && bytes) engine->sendMidiEventList(port, *bytes, time);
}

MillisecondTime hostGetCurrentTime(void* host)
{
    EngineInterface* engine = engineOf(host);
    return engine ? engine->getCurrentTime() : 0.0;
}

void hostSendOutlet(void* host, void* /*sender*/, OutletIndex index, ParameterValue value, SampleOffset offset)
{
    if (EngineInterface* engine = engineOf(host)) {
        // The conversion to EngineLink happens after the cast back to ExternalLoader, which lets
        // the compiler adjust the address. The loader is reported as the sender; the sender the
        // module passed is ignored.
        EngineLink* link = static_cast<ExternalLoader*>(host);
        engine->sendOutlet(link, index, value, offset);
    }
}

// Takes no host pointer, so a module can log even before initialize has given it one.
void hostLog(LogLevel level, ConstCharPointer text)
{
    consolelog(level, text);
}

PlatformInterface* hostGetPlatformInterface(PlatformInterface** out)
{
    PlatformInterface* platform = Platform::instance();
    if (out) *out = platform;
    return platform;
}

struct HostFunction {
    ConstCharPointer name;
    ExtFunction function;
};

// F is written out at each use in the table below, so a host function whose parameters differ from
// its ExtHostSignatures alias fails to compile. Casting the function directly would hide the
// mismatch until a module called it.
template <typename F>
ExtFunction erase(F function)
{
    return reinterpret_cast<ExtFunction>(function);
}

// The names are what modules ask for at run time, so renaming one makes the lookup answer null to
// modules that use the old name.
const HostFunction kHostFunctions[] = {
    {"getInterfaceVersion", erase<ExtHostSignatures::GetInterfaceVersion>(&hostGetInterfaceVersion)},
    {"scheduleClockEvent", erase<ExtHostSignatures::ScheduleClockEvent>(&hostScheduleClockEvent)},
    {"scheduleClockEventWithValue",
     erase<ExtHostSignatures::ScheduleClockEventWithValue>(&hostScheduleClockEventWithValue)},
    {"flushClockEvents", erase<ExtHostSignatures::FlushClockEvents>(&hostFlushClockEvents)},
    {"flushClockEventsWithValue", erase<ExtHostSignatures::FlushClockEventsWithValue>(&hostFlushClockEventsWithValue)},
    {"sendMidiEvent", erase<ExtHostSignatures::SendMidiEvent>(&hostSendMidiEvent)},
    {"sendMidiEventList", erase<ExtHostSignatures::SendMidiEventList>(&hostSendMidiEventList)},
    {"getCurrentTime", erase<ExtHostSignatures::GetCurrentTime>(&hostGetCurrentTime)},
    {"sendOutlet", erase<ExtHostSignatures::SendOutlet>(&hostSendOutlet)},
    {"log", erase<ExtHostSignatures::Log>(&hostLog)},
    {"getPlatformInterface", erase<ExtHostSignatures::GetPlatformInterface>(&hostGetPlatformInterface)},
};

} // namespace

// Linear search by exact name. Unlike ExternalModule::getExtFunction, it answers null rather than
// the dummy for an unknown name, so a module can tell that a host function is absent.
ExtFunction hostFunctionGetter(ConstCharPointer name)
{
    if (!name) return nullptr;
    PlatformInterface* platform = Platform::instance();
    for (const HostFunction& entry : kHostFunctions)
        if (platform->strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

// ---- ExternalModule ----

ConstCharPointer ExternalModule::functionName(Index slot)
{
    return slot < NumFunctionSlots ? kFunctionNames[slot] : "";
}

ExternalModule::ExternalModule(ConstCharPointer moduleName, ConstCharPointer folder)
    : name(moduleName), path(folder)
{
    // Filled before open, which can return early without touching the table. Other code compares
    // slots with kDummy and does not test for null, so no slot may stay unset.
    for (ExtFunction& entry : functions) entry = kDummy;
    valid = open();
    // Must follow open, which sets the lookup. It also runs after a failed open: the lookup is
    // null then, and slots from CreateExternal on get the dummy.
    getExtFunctions();
}

#ifdef _WIN32

bool ExternalModule::open()
{
    // Modules are not supported here: the path is formed, nothing is loaded.
    String modulePath(path.c_str());
    modulePath.append("/");
    modulePath.append(name.c_str());
    (void)modulePath;
    return false;
}

#else

bool ExternalModule::open()
{
    // <folder>/<name>.txo/Contents/MacOS/<name>
    String modulePath(path.c_str());
    modulePath.append("/");
    modulePath.append(name.c_str());
    modulePath.append(".txo");
    modulePath.append("/Contents/MacOS/");
    modulePath.append(name.c_str());

    // The library handle is kept open for the life of the process.
    void* library = dlopen(modulePath.c_str(), RTLD_LAZY);
    if (!library) return false;

    void* entry = dlsym(library, "ext_initialize");
    if (!entry) return false;

    // The module receives the host lookup here, before its version is known, so it can already
    // fetch host functions while it initialises.
    lookup = reinterpret_cast<ExtInitializeFunction>(entry)(&hostFunctionGetter);
    if (!lookup) return false;

    functions[GetInterfaceVersion] = getExtFunction(kFunctionNames[GetInterfaceVersion]);
    // Starting from zero makes a module without "getInterfaceVersion" fail the check below. A
    // module that writes 1 and 7 is accepted; one that writes 2 and 0 is refused.
    std::int32_t major = 0;
    std::int32_t minor = 0;
    if (functions[GetInterfaceVersion] != kDummy)
        reinterpret_cast<ExtModuleSignatures::GetInterfaceVersion>(functions[GetInterfaceVersion])(&major, &minor);
    if (major == 1) return true;   // the minor version is not checked
    // Dropping the lookup makes the following getExtFunctions store only dummies, so no loader
    // calls into a module of another major version.
    lookup = nullptr;
    return false;
}

#endif

ExtFunction ExternalModule::getExtFunction(ConstCharPointer functionName) const
{
    if (!lookup) return kDummy;
    ExtFunction function = lookup(functionName);
    // Turns a null answer into the dummy, so callers have a single value to test for.
    return function ? function : kDummy;
}

void ExternalModule::getExtFunctions()
{
    // Starts at slot 1 because open has already dealt with GetInterfaceVersion, slot 0.
    for (Index slot = CreateExternal; slot < NumFunctionSlots; ++slot)
        functions[slot] = getExtFunction(kFunctionNames[slot]);
}

void* ExternalModule::createExternal()
{
    // Stays null if the module has no such function or writes nothing; the loader's destructor
    // then skips the delete call.
    void* handle = nullptr;
    if (functions[CreateExternal] != kDummy)
        reinterpret_cast<ExtModuleSignatures::CreateExternal>(functions[CreateExternal])(&handle);
    return handle;
}

// ---- ExternalLoader ----

// Calls the module's function of `slot` with the handle first. A slot the
// module does not fill holds dummyExtFunction, whose signature differs from
// Function; it is never called through Function but answers a zero result.
template <typename Function, typename... Args>
auto ExternalLoader::call(Index slot, Args... args) const
{
    using Result = decltype(std::declval<Function>()(nullptr, args...));
    // Since call returns auto, its definition must stay above the methods that use it.
    const ExtFunction function = module->function(slot);
    // Result() gives 0 or a null pointer, and is also valid when Result is void, so one template
    // serves both kinds. For example, getNumInputChannels on a module that did not open answers 0,
    // and process returns without writing to the outputs.
    if (function == kDummy) return Result();
    return reinterpret_cast<Function>(function)(handle, args...);
}

ExternalLoader::ExternalLoader(ConstCharPointer /*text*/, ConstCharPointer moduleName, ConstCharPointer path)
{
    auto found = s_loadedExternals.find(moduleName);
    if (found != s_loadedExternals.end()) {
        module = found->second;
    } else {
        module = std::make_shared<ExternalModule>(moduleName, path);
        // Entered whether or not the module opened, so a failure is remembered too: later loaders
        // of that name share the same dummy table and no second attempt is made.
        s_loadedExternals[moduleName] = module;
    }
    // Each loader gets its own external, even when the module is shared.
    handle = module->createExternal();
}

// The delete call runs in the body, while the `module` member still holds its share and the
// function table is alive.
ExternalLoader::~ExternalLoader()
{
    // The external belongs to the module; give it back so it is not leaked.
    if (handle) call<ExtModuleSignatures::DeleteExternal>(ExternalModule::DeleteExternal);
}

ParameterIndex ExternalLoader::getNumParameters() const
{
    return call<ExtModuleSignatures::GetCount>(ExternalModule::GetNumParameters);
}

ConstCharPointer ExternalLoader::getParameterName(ParameterIndex index) const
{
    return call<ExtModuleSignatures::GetParameterText>(ExternalModule::GetParameterName, index);
}

ConstCharPointer ExternalLoader::getParameterId(ParameterIndex index) const
{
    return call<ExtModuleSignatures::GetParameterText>(ExternalModule::GetParameterId, index);
}

// If the module lacks the function, `info` is left exactly as the caller passed it.
void ExternalLoader::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    call<ExtModuleSignatures::GetParameterInfo>(ExternalModule::GetParameterInfo, index, info);
}

ParameterValue ExternalLoader::getParameterValue(ParameterIndex index)
{
    return call<ExtModuleSignatures::GetParameterValue>(ExternalModule::GetParameterValue, index);
}

void ExternalLoader::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    call<ExtModuleSignatures::SetParameterValue>(ExternalModule::SetParameterValue, index, value, time);
}

// This and the next two methods share one signature and differ only in the slot, so the compiler
// would not notice a swapped slot. When the function is missing the answer is 0, not the value
// passed in.
ParameterValue ExternalLoader::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return call<ExtModuleSignatures::ConvertParameterValue>(ExternalModule::ConvertToNormalizedParameterValue, index,
                                                            value);
}

ParameterValue ExternalLoader::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                   ParameterValue normalized) const
{
    return call<ExtModuleSignatures::ConvertParameterValue>(ExternalModule::ConvertFromNormalizedParameterValue,
                                                            index, normalized);
}

ParameterValue ExternalLoader::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return call<ExtModuleSignatures::ConvertParameterValue>(ExternalModule::ConstrainParameterValue, index, value);
}

// The constructor does not do this; the caller must. The module gets a raw pointer to this loader,
// so it may use it only while the loader lives.
void ExternalLoader::initialize()
{
    call<ExtModuleSignatures::Initialize>(ExternalModule::Initialize, static_cast<void*>(this));
}

Index ExternalLoader::getNumMidiInputPorts() const
{
    return call<ExtModuleSignatures::GetCount>(ExternalModule::GetNumMidiInputPorts);
}

Index ExternalLoader::getNumMidiOutputPorts() const
{
    return call<ExtModuleSignatures::GetCount>(ExternalModule::GetNumMidiOutputPorts);
}

Index ExternalLoader::getNumInputChannels() const
{
    return call<ExtModuleSignatures::GetCount>(ExternalModule::GetNumInputChannels);
}

Index ExternalLoader::getNumOutputChannels() const
{
    return call<ExtModuleSignatures::GetCount>(ExternalModule::GetNumOutputChannels);
}

void ExternalLoader::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    call<ExtModuleSignatures::PrepareToProcess>(ExternalModule::PrepareToProcess, sampleRate, maxBlockSize, force);
}

// The channel arrays are passed on without copying, so the module reads and writes the caller's
// buffers directly.
void ExternalLoader::process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                             Index frames)
{
    call<ExtModuleSignatures::Process>(ExternalModule::Process, inputs, numInputs, outputs, numOutputs, frames);
}

void ExternalLoader::processMidiEvent(MillisecondTime time, std::int32_t port, const std::uint8_t* data, Index length)
{
    call<ExtModuleSignatures::ProcessMidiEvent>(ExternalModule::ProcessMidiEvent, time, port, data, length);
}

void ExternalLoader::processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value)
{
    call<ExtModuleSignatures::ProcessClockEvent>(ExternalModule::ProcessClockEvent, time, index, hasValue, value);
}

} // namespace TARQ

// Returns a loader even when the module could not be opened; getModule()->isValid() tells the two
// cases apart.
extern "C" TARQ::ExternalLoader* ExternalLoaderFactory(TARQ::ConstCharPointer text, TARQ::ConstCharPointer moduleName,
                                                       TARQ::ConstCharPointer path)
{
    return new TARQ::ExternalLoader(text, moduleName, path);
}
