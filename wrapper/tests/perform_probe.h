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
// Of those, the copies the engine makes of every outgoing list message,
// one per active parameter interface (its design: each interface gets a
// list of its own); allocations() counts the others.
uint64_t listCopies();
uint64_t locks();
uint64_t blocks();
// Host timers armed so far (clock_fdelay and schedulef), on every thread and
// at all times; available in every build.
uint64_t timerArms();

// While enabled, the transport queries answer these values instead of the
// host's (for transports that report what the stand-in host cannot).
struct FakeTransport {
    bool enabled = false;
    double tempo = 120;
    long state = 0;
    double ticks = 0;
    long numerator = 4;
    long denominator = 4;
};
FakeTransport& fakeTransport();

// While set, the host reports every object's audio as running, so a test
// that calls the perform routine itself gets no no-audio ticks besides.
void claimAudio(bool on);
// While set, the calling thread answers the thread queries as the host's
// audio thread (and not as main), for a test that calls the perform routine
// on its own thread.
void actAsAudioThread(bool on);
}  // namespace perform_probe
