// The state of one instance of the test patch module. The loader tests read it
// through the external handle (the module lives in the same process).
#pragma once

#include <cstdint>

struct ExternalTestInstance {
    void* host = nullptr;               // what "initialize" received
    double values[2] = {0.0, 0.0};      // parameters "gain" and "pan"
    double lastSetTime = -1.0;
    double sampleRate = 0.0;
    std::uint64_t maxBlockSize = 0;
    bool force = false;
    double hostTimeAtProcess = -1.0;    // the host's getCurrentTime during process
};

// Process-wide counters of a module, found with dlsym under this name.
struct ExternalTestCounters {
    int initializeCalls = 0;            // calls of "ext_initialize"
    int liveExternals = 0;              // created and not yet deleted
};
#define EXTERNAL_TEST_COUNTERS_SYMBOL "externalTestCounters"
