// Loader for separately built patch modules: a module is opened once per name
// and process, an ExternalLoader creates one instance ("external") inside it and
// forwards every processing operation to the module's functions.
//
// A module is a bundle "<folder>/<name>.txo" whose executable sits at
// "Contents/MacOS/<name>". It exports "ext_initialize", which receives
// hostFunctionGetter and answers the module's own lookup function; every other
// function is found by name through that lookup. On Windows no module opens.
#pragma once

#include "TARQ_Interfaces.h"
#include "TARQ_Platform.h"
#include "TARQ_String.h"

#include <memory>

namespace TARQ {

// A function of unknown signature, as stored in a module's table and as handed
// out by hostFunctionGetter. It is cast back to its real signature (the
// signatures below) before it is called.
using ExtFunction = void (*)();
// Name -> function, or null for a name that is not known.
using ExtFunctionLookup = ExtFunction (*)(ConstCharPointer name);
// The module's entry point "ext_initialize": receives the host's lookup and
// answers the module's own, or null to refuse.
using ExtInitializeFunction = ExtFunctionLookup (*)(ExtFunctionLookup hostLookup);

// Signatures of the functions a module offers through its lookup. Every one
// but "getInterfaceVersion" takes the external handle first.
namespace ExtModuleSignatures {
using GetInterfaceVersion = void (*)(std::int32_t* major, std::int32_t* minor);
using CreateExternal = void (*)(void** handle);
using DeleteExternal = void (*)(void* handle);
// host: the pointer the module passes back as first argument of the host functions.
using Initialize = void (*)(void* handle, void* host);
using GetCount = Index (*)(void* handle);
using GetParameterText = ConstCharPointer (*)(void* handle, ParameterIndex index);
using GetParameterInfo = void (*)(void* handle, ParameterIndex index, ParameterInfo* info);
using GetParameterValue = ParameterValue (*)(void* handle, ParameterIndex index);
using SetParameterValue = void (*)(void* handle, ParameterIndex index, ParameterValue value, MillisecondTime time);
using ConvertParameterValue = ParameterValue (*)(void* handle, ParameterIndex index, ParameterValue value);
using PrepareToProcess = void (*)(void* handle, double sampleRate, Index maxBlockSize, bool force);
using Process = void (*)(void* handle, ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                         Index frames);
using ProcessMidiEvent = void (*)(void* handle, MillisecondTime time, std::int32_t port, const std::uint8_t* data,
                                  Index length);
using ProcessClockEvent = void (*)(void* handle, MillisecondTime time, ClockId index, bool hasValue,
                                   ParameterValue value);
} // namespace ExtModuleSignatures

// Signatures of the host functions that hostFunctionGetter hands out. `host` is
// the pointer the module received in "initialize" (its ExternalLoader). A call
// before the loader's engine link is set does nothing and answers 0.
namespace ExtHostSignatures {
using GetInterfaceVersion = void (*)(std::int32_t* major, std::int32_t* minor);           // writes 1 and 0
using ScheduleClockEvent = void (*)(void* host, ClockId index, MillisecondTime time);
using ScheduleClockEventWithValue = void (*)(void* host, ClockId index, MillisecondTime time, ParameterValue value);
using FlushClockEvents = void (*)(void* host, ClockId index, bool execute);
using FlushClockEventsWithValue = void (*)(void* host, ClockId index, ParameterValue value, bool execute);
using SendMidiEvent = void (*)(void* host, std::int32_t port, std::int32_t b1, std::int32_t b2, std::int32_t b3,
                               MillisecondTime time);
// bytes: owned by the caller for the call; null sends nothing.
using SendMidiEventList = void (*)(void* host, std::int32_t port, const list* bytes, MillisecondTime time);
using GetCurrentTime = MillisecondTime (*)(void* host);
using SendOutlet = void (*)(void* host, void* sender, OutletIndex index, ParameterValue value, SampleOffset offset);
using Log = void (*)(LogLevel level, ConstCharPointer text);
// Writes the current platform instance to *out (when out is non-null) and answers it.
using GetPlatformInterface = PlatformInterface* (*)(PlatformInterface** out);
} // namespace ExtHostSignatures

// Stands in for every function a module does not offer. It does nothing; the
// loader recognises it and answers zero (null, false, 0) without calling it.
void dummyExtFunction();

// [any] The host function of that name, or null for any other name.
ExtFunction hostFunctionGetter(ConstCharPointer name);

// One opened patch module. Shared by s_loadedExternals and every loader that
// uses it. Not thread-safe: modules are opened on one thread at a time.
class ExternalModule {
public:
    // Slots of the function table, in lookup order.
    enum FunctionSlot : Index {
        GetInterfaceVersion,
        CreateExternal,
        DeleteExternal,
        Initialize,
        GetNumMidiInputPorts,
        GetNumMidiOutputPorts,
        GetNumParameters,
        GetParameterName,
        GetParameterId,
        GetParameterInfo,
        GetParameterValue,
        SetParameterValue,
        ConvertToNormalizedParameterValue,
        ConvertFromNormalizedParameterValue,
        ConstrainParameterValue,
        PrepareToProcess,
        Process,
        GetNumInputChannels,
        GetNumOutputChannels,
        ProcessMidiEvent,
        ProcessClockEvent,
        NumFunctionSlots
    };

    // The module's name for each slot.
    static ConstCharPointer functionName(Index slot);

    // Opens the module `name` from the folder `path` and fills the table.
    ExternalModule(ConstCharPointer name, ConstCharPointer path);
    ExternalModule(const ExternalModule&) = delete;
    ExternalModule& operator=(const ExternalModule&) = delete;

    // Opens the module and checks its interface version (major 1). False when
    // the module is missing, lacks "ext_initialize", refuses to initialise or
    // has another major version; the lookup is then dropped.
    bool open();
    bool isValid() const { return valid; }

    // The module's function of that name; dummyExtFunction when the module has
    // no lookup or does not know the name.
    ExtFunction getExtFunction(ConstCharPointer name) const;
    // Fills slots CreateExternal..ProcessClockEvent through getExtFunction.
    void getExtFunctions();
    // The handle "createExternal" writes; null when the module lacks it.
    void* createExternal();

    // Table entry of a slot (dummyExtFunction for a slot past the table).
    ExtFunction function(Index slot) const { return slot < NumFunctionSlots ? functions[slot] : &dummyExtFunction; }
    const String& getName() const { return name; }
    const String& getPath() const { return path; }

private:
    ExtFunction functions[NumFunctionSlots];
    String name;
    String path;                         // folder that holds the module's bundle
    ExtFunctionLookup lookup = nullptr;  // what "ext_initialize" answered, while valid
    bool valid = false;
};

// Modules opened in this process, by name. Entries are never removed, so a
// module stays open for the life of the process. No lock: loaders are
// constructed on one thread at a time.
extern StringMap<std::shared_ptr<ExternalModule>> s_loadedExternals;

// A processing unit that lives in a patch module. Every operation is forwarded
// to the module's function of the same name with the external handle first;
// a function the module lacks answers zero. The engine link must be set before
// the module calls the host functions.
class ExternalLoader : public ExternalBase {
public:
    // [any] One thread at a time. `text` is not used. The module is taken from
    // s_loadedExternals, or opened from `path` and entered there when this is
    // the first loader naming it (later paths are ignored).
    ExternalLoader(ConstCharPointer text, ConstCharPointer moduleName, ConstCharPointer path);
    ExternalLoader(const ExternalLoader&) = delete;
    ExternalLoader& operator=(const ExternalLoader&) = delete;

    ParameterIndex getNumParameters() const override;
    ConstCharPointer getParameterName(ParameterIndex index) const override;
    ConstCharPointer getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // Hands the module this loader as its host pointer.
    void initialize() override;
    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;

    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force = false) override;
    void process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                 Index frames) override;

    // Hands the external back to the module's "deleteExternal" (when it has
    // one) and drops this loader's share of the module.
    ~ExternalLoader() override;

    void processMidiEvent(MillisecondTime time, std::int32_t port, const std::uint8_t* data, Index length) override;
    void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) override;

    // The target of the clocks this loader's module schedules.
    EventTarget* getEventTarget() { return this; }
    const std::shared_ptr<ExternalModule>& getModule() const { return module; }
    void* getExternalHandle() const { return handle; }

private:
    template <typename Function, typename... Args>
    auto call(Index slot, Args... args) const;

    std::shared_ptr<ExternalModule> module;
    void* handle = nullptr;   // owned by the module
};

} // namespace TARQ

// Found by name through the runtime's symbol registry, hence the plain C name.
// The caller owns the new loader.
extern "C" TARQ::ExternalLoader* ExternalLoaderFactory(TARQ::ConstCharPointer text, TARQ::ConstCharPointer moduleName,
                                                       TARQ::ConstCharPointer path);
