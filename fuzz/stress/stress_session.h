// Seeded stress sessions for "quib~" in the headless host.
//
// A session is a row of phases. Each phase may switch audio (with a new
// sample rate and vector size) or the device context, frees and makes
// background objects, registers preset dictionaries, and then sends random
// messages from the main, scheduler and (while audio runs) audio threads to
// every inlet of the background objects, reads and restores their presets
// and moves the host transport, all at random times within the phase. Alongside, one probe
// object of the phase gets a burst of k bangs at rate r and nothing else;
// its k "bangs" and one "end bang" must come out exactly once each, whatever
// the rest of the session does. The same seed always gives the same text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quib_stress {

constexpr long kBangsOutlet = 1;
constexpr long kEndBangOutlet = 2;

struct Probe {
    std::string name;  // the probe object's session name
    long bangs = 0;    // "bangs" outlet messages it must send
    double start = 0;  // host time of the bang
    double end = 0;    // every message is out by then
};

struct Session {
    std::string text;
    std::vector<Probe> probes;
};

// [any] The session for a seed; `phases` bounds its length (host time grows
// by at most about 2 s per phase, plus `slackMs`, which widens every probe's
// window for hosts that run on the wall clock under load). With `wallClock`
// the session is made for zavo-host --realtime: the main thread also works
// in the middle of each phase while the other threads run, presets are read
// from every thread, and audio set-ups stay within what a loaded machine
// keeps up with.
Session generate(uint64_t seed, int phases, double slackMs = 0, bool wallClock = false);

// Parses the expectations that generate() writes into the session text as
// comment lines ("# probe NAME BANGS START END"), so a session file alone
// can be checked again.
std::vector<Probe> probesOf(const std::string& text);

}  // namespace quib_stress
