// A platform instance for tests: counts the calls the runtime makes through
// it and keeps every printed line. Installed for the lifetime of a scope.
#pragma once

#include "TARQ_Platform.h"

#include <string>
#include <vector>

namespace TARQ {
namespace test {

// Installs itself as the platform instance on construction and puts the former one back on
// destruction, so nested scopes must end in reverse order. Calls are counted and then forwarded to
// PlatformInterfaceStdLib, while printed text is only stored. The records are plain members
// without locking, meant for one thread at a time.
class RecordingPlatform : public PlatformInterfaceStdLib {
public:
    RecordingPlatform() : previous(Platform::instance()) { Platform::setInstance(this); }
    ~RecordingPlatform() override { Platform::setInstance(previous); }
    // A copy's destructor would restore the former instance a second time, possibly while this one
    // is still in use.
    RecordingPlatform(const RecordingPlatform&) = delete;
    RecordingPlatform& operator=(const RecordingPlatform&) = delete;

    void printMessage(ConstCharPointer message) override { printed.emplace_back(message ? message : "<null>"); }
    void printErrorMessage(ConstCharPointer message) override { errors.emplace_back(message ? message : "<null>"); }
    void* malloc(std::size_t bytes) override
    {
        ++mallocs;
        mallocSizes.push_back(bytes);
        events.push_back("malloc");
        return PlatformInterfaceStdLib::malloc(bytes);
    }
    void free(void* p) override
    {
        ++frees;
        // Freeing null gets its own label, so the event order tells it from a real release.
        events.push_back(p ? "free" : "free(null)");
        PlatformInterfaceStdLib::free(p);
    }
    void* memcpy(void* d, const void* s, std::size_t n) override
    {
        ++memcpys;
        return PlatformInterfaceStdLib::memcpy(d, s, n);
    }
    std::size_t strlen(ConstCharPointer s) override
    {
        ++strlens;
        return PlatformInterfaceStdLib::strlen(s);
    }

    // Not owned; it must outlive this object.
    PlatformInterface* previous;
    std::vector<std::string> printed;
    std::vector<std::string> errors;
    std::vector<std::string> events;
    std::vector<std::size_t> mallocSizes;
    int mallocs = 0;
    int frees = 0;
    int memcpys = 0;
    int strlens = 0;
};

} // namespace test
} // namespace TARQ
