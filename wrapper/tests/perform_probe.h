// Counts heap allocations, frees and mutex locks made by the calling thread
// between begin() and end(), leaving out the host's own functions (the
// stand-in host's clocks and time queries are not part of the wrapper's
// audio path). Works by replacing malloc and pthread_mutex_lock in the test
// program, so it is off under sanitizers, which replace them themselves.
// Also stands in for host behaviour the stand-in host does not have, by
// replacing host functions in the test program (in every build).
#pragma once

#include <cstddef>
#include <cstdint>

namespace perform_probe {
bool available();
void reset();
void begin();
void end();
uint64_t allocations();
uint64_t frees();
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
// While tickMs > 0, a host sleep (systhread_sleep) of a positive length
// lasts whole timer ticks of tickMs, at least one, as on a machine whose
// timer ticks that coarsely (15.625 ms on a stock Windows timer); it then
// only sleeps, so it is for a host on the wall clock. 0 restores the host's.
void coarseSleeps(double tickMs);
// A thread held up, or preempted, inside whatever section it is in: the
// calling thread's next dictionary write (dictionary_appendstring) waits
// there until released. One such hold at a time.
void holdNextDictionaryWrite();
// [any] Whether a held write is waiting, waiting up to timeoutMs for one.
bool dictionaryWriteHeld(double timeoutMs);
// [any] Lets the held write (or the next one to be held) go on.
void releaseDictionaryWrite();
// While set, the calling thread answers the thread queries as the host's
// audio thread (and not as main), for a test that calls the perform routine
// on its own thread.
void actAsAudioThread(bool on);
}  // namespace perform_probe
