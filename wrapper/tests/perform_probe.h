// Counts heap allocations and mutex locks made by the calling thread
// between begin() and end(), leaving out the host's own functions (the
// stand-in host's clocks and time queries are not part of the wrapper's
// audio path). Works by replacing malloc and pthread_mutex_lock in the test
// program, so it is off under sanitizers, which replace them themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace perform_probe {
bool available();
void reset();
void begin();
void end();
uint64_t allocations();
uint64_t locks();
uint64_t blocks();
}  // namespace perform_probe
