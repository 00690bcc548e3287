// The runtime unit: platform instance, logger, symbol registry and their
// static initialisation.
#include "TARQ.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "TARQ_ExternalLoader.h"

namespace TARQ {

// A const object at namespace scope has internal linkage by default; the extern declaration in
// TARQ_Types.h is what makes this one visible to other units.
const MessageInfo NullMessageInfo = {"", MessageNone};

// ---- PlatformInterfaceStdLib -------------------------------------------------

void PlatformInterfaceStdLib::printMessage(ConstCharPointer message)
{
    // Streaming a null character pointer is undefined, so null has to leave before the output.
    if (!message) return;
    std::cout << message << std::endl;
}

// The std:: prefix matters in these forwarding methods: without it the name would find the member
// itself and recurse.
void* PlatformInterfaceStdLib::malloc(std::size_t bytes) { return std::malloc(bytes); }
void* PlatformInterfaceStdLib::calloc(std::size_t count, std::size_t bytes) { return std::calloc(count, bytes); }

void* PlatformInterfaceStdLib::realloc(void* ptr, std::size_t bytes)
{
    // The result of std::realloc for size 0 depends on the library, so that case is settled here.
    // Null therefore means failure only for a non-zero size, and then the old block is still
    // allocated.
    if (bytes == 0) {
        if (ptr) std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, bytes);
}

void PlatformInterfaceStdLib::free(void* ptr) { std::free(ptr); }
// The standard functions require valid pointers even for zero bytes. Testing n first lets callers
// pass null with n == 0, and dest comes back unchanged.
void* PlatformInterfaceStdLib::memcpy(void* dest, const void* src, std::size_t n) { return n ? std::memcpy(dest, src, n) : dest; }
void* PlatformInterfaceStdLib::memmove(void* dest, const void* src, std::size_t n) { return n ? std::memmove(dest, src, n) : dest; }
void* PlatformInterfaceStdLib::memset(void* dest, int value, std::size_t n) { return n ? std::memset(dest, value, n) : dest; }
// This method, strcmp and strcpy pass their pointers straight on, so the texts must be non-null
// and zero-terminated; strcpy also needs room in dest for the terminator.
std::size_t PlatformInterfaceStdLib::strlen(ConstCharPointer s) { return std::strlen(s); }
int PlatformInterfaceStdLib::strcmp(ConstCharPointer s1, ConstCharPointer s2) { return std::strcmp(s1, s2); }
void PlatformInterfaceStdLib::strcpy(char* dest, ConstCharPointer src) { std::strcpy(dest, src); }

// In all these overloads snprintf cuts text that does not fit and still terminates it: 12345 with
// n == 4 leaves "123". Its return value is dropped, so the caller is not told about the cut.
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, double v) { std::snprintf(b, n, "%f", v); }
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, int v) { std::snprintf(b, n, "%d", v); }
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, unsigned int v) { std::snprintf(b, n, "%u", v); }
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, long v) { std::snprintf(b, n, "%ld", v); }
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, long long v) { std::snprintf(b, n, "%lld", v); }
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, unsigned long v) { std::snprintf(b, n, "%lu", v); }
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, unsigned long long v) { std::snprintf(b, n, "%llu", v); }
void PlatformInterfaceStdLib::toString(char* b, std::size_t n, void* v) { std::snprintf(b, n, "%p", v); }

void PlatformInterfaceStdLib::abort() { std::abort(); }

void PlatformInterfaceStdLib::error(RuntimeError kind, ConstCharPointer text)
{
    // The exception constructors take a text that must not be null, hence the empty replacement.
    const char* what = text ? text : "";
    // std::out_of_range derives from std::logic_error, so a handler for std::runtime_error does
    // not catch kind 0.
    if (kind == RuntimeErrorOutOfRange) throw std::out_of_range(what);
    throw std::runtime_error(what);
}

void PlatformInterfaceStdLib::assertTrue(bool condition, ConstCharPointer text)
{
    if (!condition) throw std::runtime_error(text ? text : "");
}

// ---- static objects, in initialisation order ---------------------------------
//
// Standard streams first (the default platform prints to standard output),
// then the default platform instance, the module table (defined with the
// loader), the registry entry of the loader factory, the logger and its
// registry entry. The platform pointer and the console pointer are constant
// initialised, so they are valid before any dynamic initialiser runs.

static std::ios_base::Init streamInit;

PlatformInterfaceStdLib platformInstance;
std::atomic<PlatformInterface*> Platform::pInstance{&platformInstance};

namespace {
struct RegisterLoaderFactory {
    RegisterLoaderFactory()
    {
        // Registration happens as a side effect of constructing the static object below. The
        // function's address is stored as void*, so a reader must cast it back to the exact
        // function type before calling it.
        DynamicSymbolRegistry::registerSymbol("ExternalLoaderFactory", reinterpret_cast<void*>(&ExternalLoaderFactory));
    }
};
RegisterLoaderFactory registerLoaderFactory;
} // namespace

Logger s_logger_instance(&Logger::defaultLogOutputFunction);
LoggerInterface* console = &s_logger_instance;

namespace {
struct RegisterConsole {
    // Registers the address of the pointer variable, not of the logger. A reader gets a
    // LoggerInterface** and so sees a later change of console.
    RegisterConsole() { DynamicSymbolRegistry::registerSymbol("console", reinterpret_cast<void*>(&console)); }
};
RegisterConsole registerConsole;
} // namespace

// ---- Logger ------------------------------------------------------------------

Logger& Logger::getInstance() { return s_logger_instance; }

void Logger::log(LogLevel level, ConstCharPointer message)
{
    // outputFunction is a public field and the constructor accepts null too, so it can be null
    // here; the message is then dropped.
    if (outputFunction) outputFunction(level, message);
}

void Logger::setLoggerOutputCallback(OutputCallback callback)
{
    outputFunction = callback ? callback : &Logger::defaultLogOutputFunction;
}

void Logger::defaultLogOutputFunction(LogLevel level, ConstCharPointer message)
{
    // The order of the labels must match the LogLevel values, which serve as the index.
    static const char* const levelStr[] = {"[INFO]", "[WARNING]", "[ERROR]"};
    // Only the three levels are defined; anything else is reported as an error
    // line rather than read past the table.
    const char* label = (level >= 0 && level <= 2) ? levelStr[level] : levelStr[2];
    // The line is assembled first so that it goes out in a single printMessage call. A null
    // message leaves only the label and the tab before the newline.
    String line;
    line.append(label);
    line.append("\t");
    line.append(message ? message : "");
    line.append("\n");
    Platform::instance()->printMessage(line.c_str());
}

// Goes through the console pointer, so pointing it elsewhere redirects these messages, whereas
// Logger::getInstance keeps returning s_logger_instance.
void consolelog(LogLevel level, ConstCharPointer message) { console->log(level, message); }

// ---- DynamicSymbolRegistry ---------------------------------------------------

std::vector<DynamicSymbolRegistry::DynamicSymbol>& DynamicSymbolRegistry::getRegisteredSymbols()
{
    // Being local to the function, the vector is built on the first call, so static initialisers
    // of other units can register symbols whatever order the units start in.
    static std::vector<DynamicSymbol> symbols;
    return symbols;
}

void DynamicSymbolRegistry::registerSymbol(ConstCharPointer name, void* address)
{
    // Zeroing the entry gives a null name an empty text; it is registered all the same.
    DynamicSymbol entry{};
    if (name) {
        std::size_t n = std::strlen(name);
        // Leaves the last byte for the terminator: a name of 300 characters keeps its first 255,
        // and the zero goes to index 255.
        if (n > sizeof(entry.name) - 1) n = sizeof(entry.name) - 1;
        std::memcpy(entry.name, name, n);
        entry.name[n] = 0;
    }
    entry.address = address;
    // There is no search for an equal name, so duplicates are appended as further entries. Growth
    // may move the vector's storage, so references to entries must not be kept across a
    // registration.
    getRegisteredSymbols().push_back(entry);
}

// ---- AudioBufferConverterData ------------------------------------------------

void AudioBufferConverterData::deleteBuffers()
{
    // Makes a repeated call harmless, since buffers is null after the first; count and size keep
    // their values.
    if (!buffers) return;
    for (Index i = 0; i < count; ++i)
        if (buffers[i]) Platform::instance()->free(buffers[i]);
    // The table goes last because the loop reads the buffer addresses from it.
    Platform::instance()->free(buffers);
    buffers = nullptr;
}

// ---- NullPatcher ---------------------------------------------------------------

void NullPatcher::prepareToProcess(double rate, Index blockSize, bool)
{
    sampleRate = rate;
    maxBlockSize = blockSize;
}

void NullPatcher::process(ConstSampleArray, Index, SampleArray outputs, Index numOutputs, Index frames)
{
    // Writes silence and ignores the inputs. A null table or null channel is skipped, and frames
    // is not compared with maxBlockSize, so each present channel must hold at least frames
    // samples.
    if (!outputs || frames == 0) return;
    for (Index c = 0; c < numOutputs; ++c)
        if (outputs[c])
            for (Index i = 0; i < frames; ++i) outputs[c][i] = 0;
}

} // namespace TARQ
