// The Windows forms of the runtime, run as a Windows program (under wine64
// on the build machine): patch modules never open there, whatever the folder
// holds, and a loader then answers zero for everything it forwards; the
// engine knows its processing thread by the operating system's thread id.
//
// Prints one line per failed check and exits with the number of failures.
#include "TARQ.h"

#include <cstdio>
#include <string>
#include <thread>

// After the runtime's headers: its macros (such as "interface") must not
// reach them.
#include <windows.h>

namespace {

int failures = 0;

void expect(bool ok, const std::string& what)
{
    if (ok) return;
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
}

// The folder and file name of this program: a module path formed on Windows
// ("<folder>/<name>") then names a file that exists and can be loaded.
void splitSelf(const char* argv0, std::string& folder, std::string& name)
{
    const std::string self(argv0);
    const std::size_t cut = self.find_last_of("/\\");
    folder = cut == std::string::npos ? "." : self.substr(0, cut);
    name = cut == std::string::npos ? self : self.substr(cut + 1);
}

void checkLoader(const char* label, const char* moduleName, const char* folder)
{
    TARQ::ExternalLoader loader("", moduleName, folder);
    const std::string at = std::string(label) + " (" + moduleName + " in " + folder + ")";
    const auto& module = loader.getModule();
    expect(module != nullptr, at + ": the loader holds a module");
    if (!module) return;
    expect(!module->isValid(), at + ": the module is not valid");
    for (TARQ::Index slot = 0; slot < TARQ::ExternalModule::NumFunctionSlots; ++slot)
        expect(module->function(slot) == &TARQ::dummyExtFunction,
               at + ": slot " + TARQ::ExternalModule::functionName(slot) + " is the stand-in function");
    expect(loader.getExternalHandle() == nullptr, at + ": no external handle");

    struct Count {
        const char* what;
        TARQ::Index value;
    } const counts[] = {
        {"getNumParameters", loader.getNumParameters()},
        {"getNumInputChannels", loader.getNumInputChannels()},
        {"getNumOutputChannels", loader.getNumOutputChannels()},
        {"getNumMidiInputPorts", loader.getNumMidiInputPorts()},
        {"getNumMidiOutputPorts", loader.getNumMidiOutputPorts()},
    };
    for (const Count& c : counts) expect(c.value == 0, at + ": " + c.what + " answers 0");
    expect(loader.getParameterValue(0) == 0, at + ": getParameterValue answers 0");
    expect(loader.constrainParameterValue(0, 0.5) == 0, at + ": constrainParameterValue answers 0");

    // Processing through a module without functions leaves the outputs alone
    // and must not crash.
    double out[4] = {1, 2, 3, 4};
    double* outs[1] = {out};
    loader.prepareToProcess(44100, 4);
    loader.process(nullptr, 0, outs, 1, 4);
    expect(out[0] == 1 && out[3] == 4, at + ": process leaves the outputs untouched");
}

// Records, inside a block, what the engine tells about the calling thread.
class ThreadProbe : public TARQ::NullPatcher {
public:
    explicit ThreadProbe(TARQ::Engine& e) : engine(e) {}
    void process(TARQ::ConstSampleArray, TARQ::Index, TARQ::SampleArray, TARQ::Index, TARQ::Index) override
    {
        insideDuringBlock = engine.insideProcessThread();
        idDuringBlock = TARQ::currentThreadIdentity();
    }
    TARQ::Engine& engine;
    bool insideDuringBlock = false;
    TARQ::ThreadIdentity idDuringBlock{};
};

void checkThreadIdentity()
{
    static_assert(sizeof(TARQ::ThreadIdentity) == sizeof(DWORD), "the identity is a Windows thread id");
    const TARQ::ThreadIdentity self = TARQ::currentThreadIdentity();
    expect(self == GetCurrentThreadId(), "the identity is GetCurrentThreadId's");
    expect(self != TARQ::ThreadIdentity{}, "no thread has the identity meaning none");

    TARQ::ThreadIdentity other{};
    DWORD otherOs = 0;
    std::thread([&] {
        other = TARQ::currentThreadIdentity();
        otherOs = GetCurrentThreadId();
    }).join();
    expect(other == otherOs, "another thread's identity is its own GetCurrentThreadId");
    expect(other != self, "two threads have different identities");

    TARQ::Engine engine;
    auto* probe = new ThreadProbe(engine);
    engine.setPatcher(TARQ::UniquePtr<TARQ::PatcherInterface>(probe));
    engine.prepareToProcess(44100, 64);
    double left[64] = {};
    double right[64] = {};
    double* outs[2] = {left, right};
    expect(!engine.insideProcessThread(), "no processing thread before a block");
    DWORD blockThread = 0;
    std::thread([&] {
        blockThread = GetCurrentThreadId();
        engine.process(nullptr, 0, outs, 2, 64);
    }).join();
    expect(probe->insideDuringBlock, "inside a block its thread is the processing thread");
    expect(probe->idDuringBlock == blockThread, "inside a block the identity is the block thread's id");
    expect(!engine.insideProcessThread(), "no processing thread after the block");
}

}  // namespace

int main(int argc, char** argv)
{
    (void)argc;
    std::string folder;
    std::string name;
    splitSelf(argv[0], folder, name);

    struct Case {
        const char* label;
        std::string module;
        std::string folder;
    } const cases[] = {
        {"a file that exists at the formed path", name, folder},
        {"a bundle-style name", "quib_module", folder},
        {"a folder that does not exist", "missing", folder + "/no-such-folder"},
        {"an empty folder text", "empty_folder", ""},
    };
    for (const Case& c : cases) checkLoader(c.label, c.module.c_str(), c.folder.c_str());

    // A module is opened once per name: a later loader with another folder
    // shares the first one.
    TARQ::ExternalLoader first("", "shared_module", folder.c_str());
    TARQ::ExternalLoader second("", "shared_module", "elsewhere");
    expect(first.getModule() == second.getModule(), "loaders of one module name share the module");
    expect(second.getModule() && std::string(second.getModule()->getPath().c_str()) == folder,
           "the shared module keeps the first loader's folder");

    checkThreadIdentity();

    if (failures == 0) std::printf("OK: Windows module loader forms and thread identity\n");
    return failures;
}
