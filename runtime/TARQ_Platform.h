// Platform abstraction: every allocation, copy, print and number formatting of
// the runtime and of generated patchers goes through the process-wide instance.
#pragma once

#include "TARQ_Types.h"

#include <atomic>
#include <vector>

namespace TARQ {

class PlatformInterface {
public:
    virtual ~PlatformInterface() = default;

    // [any] Print one line to the console; null prints nothing.
    virtual void printMessage(ConstCharPointer message) = 0;
    // [any] Print an error line; by default the same as printMessage.
    virtual void printErrorMessage(ConstCharPointer message) { printMessage(message); }

    // [any] Memory, as the standard library's functions.
    virtual void* malloc(std::size_t bytes) = 0;
    virtual void* calloc(std::size_t count, std::size_t bytes) = 0;
    // Size 0 frees a non-null pointer and returns null.
    virtual void* realloc(void* ptr, std::size_t bytes) = 0;
    virtual void free(void* ptr) = 0;
    virtual void* memcpy(void* dest, const void* src, std::size_t n) = 0;
    virtual void* memmove(void* dest, const void* src, std::size_t n) = 0;
    virtual void* memset(void* dest, int value, std::size_t n) = 0;
    virtual std::size_t strlen(ConstCharPointer s) = 0;
    virtual int strcmp(ConstCharPointer s1, ConstCharPointer s2) = 0;
    virtual void strcpy(char* dest, ConstCharPointer src) = 0;

    // [any] Bounded formatting into buffer (size bytes, terminator included).
    virtual void toString(char* buffer, std::size_t bufferSize, double value) = 0;             // "%f"
    virtual void toString(char* buffer, std::size_t bufferSize, int value) = 0;                // "%d"
    virtual void toString(char* buffer, std::size_t bufferSize, unsigned int value) = 0;       // "%u"
    virtual void toString(char* buffer, std::size_t bufferSize, long value) = 0;               // "%ld"
    virtual void toString(char* buffer, std::size_t bufferSize, long long value) = 0;          // "%lld"
    virtual void toString(char* buffer, std::size_t bufferSize, unsigned long value) = 0;      // "%lu"
    virtual void toString(char* buffer, std::size_t bufferSize, unsigned long long value) = 0; // "%llu"
    virtual void toString(char* buffer, std::size_t bufferSize, void* value) = 0;              // "%p"

    // Ends the process.
    virtual void abort() = 0;
    // Throws std::out_of_range(text) for kind 0, std::runtime_error(text) otherwise.
    virtual void error(RuntimeError kind, ConstCharPointer text) = 0;
    // Throws std::runtime_error(text) when condition is false.
    virtual void assertTrue(bool condition, ConstCharPointer text) = 0;

    // Set the first time a list access out of range is reported, so that the
    // warning is printed once per process. [any]
    std::atomic<bool> listIndexWarned{false};
};

// The standard-library implementation; the host wrapper derives from it.
class PlatformInterfaceStdLib : public PlatformInterface {
public:
    // Writes the text and a newline to standard output and flushes.
    void printMessage(ConstCharPointer message) override;
    void* malloc(std::size_t bytes) override;
    void* calloc(std::size_t count, std::size_t bytes) override;
    void* realloc(void* ptr, std::size_t bytes) override;
    void free(void* ptr) override;
    void* memcpy(void* dest, const void* src, std::size_t n) override;
    void* memmove(void* dest, const void* src, std::size_t n) override;
    void* memset(void* dest, int value, std::size_t n) override;
    std::size_t strlen(ConstCharPointer s) override;
    int strcmp(ConstCharPointer s1, ConstCharPointer s2) override;
    void strcpy(char* dest, ConstCharPointer src) override;
    void toString(char* buffer, std::size_t bufferSize, double value) override;
    void toString(char* buffer, std::size_t bufferSize, int value) override;
    void toString(char* buffer, std::size_t bufferSize, unsigned int value) override;
    void toString(char* buffer, std::size_t bufferSize, long value) override;
    void toString(char* buffer, std::size_t bufferSize, long long value) override;
    void toString(char* buffer, std::size_t bufferSize, unsigned long value) override;
    void toString(char* buffer, std::size_t bufferSize, unsigned long long value) override;
    void toString(char* buffer, std::size_t bufferSize, void* value) override;
    void abort() override;
    void error(RuntimeError kind, ConstCharPointer text) override;
    void assertTrue(bool condition, ConstCharPointer text) override;
};

// Holder of the process-wide platform instance. Assigned on the main thread
// during loading and class set-up (and again, with the same value, whenever a
// generated patcher is installed), read by every thread.
class Platform {
public:
    // [any] The current instance; never null.
    static PlatformInterface* instance() { return pInstance.load(std::memory_order_acquire); }
    // [main] Install another instance (not owned; must outlive its use).
    static void setInstance(PlatformInterface* instance) { pInstance.store(instance, std::memory_order_release); }

private:
    static std::atomic<PlatformInterface*> pInstance;
};

// The static default instance installed at static initialisation.
extern PlatformInterfaceStdLib platformInstance;

class LoggerInterface {
public:
    virtual ~LoggerInterface() = default;
    virtual void log(LogLevel level, ConstCharPointer message) = 0;
};

// The process-wide logger; its output function can be replaced by the host wrapper.
class Logger : public LoggerInterface {
public:
    using OutputCallback = void (*)(LogLevel level, ConstCharPointer message);

    Logger() = default;
    explicit Logger(OutputCallback output) : outputFunction(output) {}

    static Logger& getInstance();

    // [any] Hands both arguments to the output function.
    void log(LogLevel level, ConstCharPointer message) override;
    // [main] Null restores defaultLogOutputFunction.
    void setLoggerOutputCallback(OutputCallback callback);

    // "[INFO]", "[WARNING]" or "[ERROR]", a tab, the text and "\n" through
    // the platform's printMessage. Levels 0, 1 and 2 only.
    static void defaultLogOutputFunction(LogLevel level, ConstCharPointer message);

    OutputCallback outputFunction = &Logger::defaultLogOutputFunction;
};

extern Logger s_logger_instance;
extern LoggerInterface* console;            // points at s_logger_instance
void consolelog(LogLevel level, ConstCharPointer message);

// Process-wide registry of named addresses, appended to during static
// initialisation and class set-up only. Entries are never removed.
class DynamicSymbolRegistry {
public:
    struct DynamicSymbol {
        char name[256];     // zero-terminated, at most 255 characters (longer names are cut)
        void* address;
    };

    static std::vector<DynamicSymbol>& getRegisteredSymbols();
    static void registerSymbol(ConstCharPointer name, void* address);
};

// Per-channel sample buffers kept by the core object for sample formats other
// than double; nothing in this system fills them.
struct AudioBufferConverterData {
    Index count = 0;          // number of channel buffers
    Index size = 0;           // reserved second size word
    void** buffers = nullptr; // table of `count` buffers, each may be null; all through the platform malloc

    // Frees every present buffer, then the table; buffers becomes null.
    void deleteBuffers();
};

} // namespace TARQ
