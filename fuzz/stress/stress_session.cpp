#include "stress_session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <sstream>

namespace quib_stress {

namespace {

constexpr int kBackground = 4;  // background objects o0 .. o3
constexpr int kInlets = 5;      // bang, number of bangs, bangs per second, enable, forever

const char* const kThreads[] = {"main", "scheduler", "audio"};

// Sample rate and vector size pairs the phases switch between: common ones,
// odd sizes and extremes with a bounded number of blocks per second.
const struct {
    long sr;
    long vs;
} kAudio[] = {{44100, 64}, {48000, 128}, {96000, 32}, {22050, 1000}, {8000, 1}, {44100, 4096},
              {11025, 3},  {192000, 256}, {32000, 8192}};
// Those with at most 1,500 blocks a second.
const int kWallClockAudio[] = {0, 1, 3, 5, 7, 8};

class Writer {
public:
    explicit Writer(uint64_t seed) : rng(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    std::string time(double t)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", t);
        return text;
    }

    // One argument word: numbers of every size, the inport tags and words
    // the wrapper must refuse.
    std::string word()
    {
        static const char* const words[] = {"in1", "in2", "in3", "in4", "in5", "in6", "in0", "bang", "foo", "out1"};
        static const char* const numbers[] = {"0", "1", "-1", "2", "3", "4", "7", "0.5", "2.5", "-0.25", "10",
                                              "50", "200", "1000", "1e9", "-1e9", "1e300", "-1e300", "4e-320",
                                              "9223372036854775807", "-9223372036854775808"};
        if (chance(0.25)) return words[pick(10)];
        return numbers[pick(21)];
    }

    // A message to a background object: selector and arguments of any kind
    // the host can deliver, also ones the wrapper must refuse.
    std::string message()
    {
        std::string line;
        switch (pick(6)) {
            case 0: line = "bang"; break;
            case 1: line = "int " + std::to_string(pick(12) - 2); break;
            case 2: {
                // A float of a word that is no number is a failed session
                // line (the host refuses it); the word goes in a list instead.
                const std::string w = word();
                line = (w[0] == '-' || std::isdigit(static_cast<unsigned char>(w[0])) ? "float " : "list ") + w;
                break;
            }
            case 3: {
                line = "list";
                for (int n = pick(4) + 1; n > 0; --n) line += " " + word();
                break;
            }
            case 4: {
                line = "message";
                for (int n = pick(4); n > 0; --n) line += " " + word();
                break;
            }
            default: line = std::string("message in") + std::to_string(pick(6) + 1) + " " + word(); break;
        }
        return line;
    }

    // A preset dictionary: the patch's id or another, numbers, texts,
    // lists and nested dictionaries.
    std::string presetJson()
    {
        std::string j = "{";
        j += chance(0.7) ? "\"__presetid\":\"tarq\"" : "\"__presetid\":\"other\"";
        static const char* const values[] = {"1", "-2.5", "\"text\"", "[1,2,3]", "{\"x\":1,\"y\":[{\"z\":2}]}",
                                             "[]", "{}", "1e300", "[{\"a\":1},{\"b\":\"c\"}]"};
        for (int n = pick(4); n > 0; --n) j += ",\"k" + std::to_string(pick(5)) + "\":" + values[pick(9)];
        return j + "}";
    }

    std::string transportLine();

    std::mt19937_64 rng;
    std::ostringstream out;
};

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string Writer::transportLine()
{
    switch (pick(5)) {
        case 0: return "transport tempo " + number(uniform(1, 999));
        case 1: return "transport start";
        case 2: return "transport stop";
        case 3: return "transport seek " + std::to_string(pick(100000));
        default: return "transport timesig " + std::to_string(pick(64) + 1) + " " + std::to_string(pick(64) + 1);
    }
}

}  // namespace

Session generate(uint64_t seed, int phases, double slackMs, bool wallClock)
{
    Writer w(seed);
    Session session;
    std::ostringstream& out = w.out;
    out << "# quib~ stress session, seed " << seed << ", " << phases << " phases\n";
    bool alive[kBackground] = {};
    bool audio = false;
    int dicts = 0;
    double now = 0;

    for (int phase = 0; phase < phases; ++phase) {
        out << "\n# phase " << phase << "\n";
        // Between phases only: the probe of the last phase is done by now.
        if (w.chance(0.4)) {
            if (audio && w.chance(0.3)) {
                out << "dsp off\n";
                audio = false;
            } else {
                // On the wall clock only set-ups whose blocks a loaded (or
                // sanitized) machine keeps up with: 1,500 blocks a second at most.
                const auto& a = wallClock ? kAudio[kWallClockAudio[w.pick(6)]]
                                          : kAudio[w.pick(int(sizeof kAudio / sizeof kAudio[0]))];
                out << "dsp on " << a.sr << " " << a.vs << "\n";
                audio = true;
            }
        }
        if (w.chance(wallClock ? 0.4 : 0.15)) {
            static const char* const contexts[] = {"context none", "context device", "context device qod"};
            out << contexts[w.pick(3)] << "\n";
        }
        for (int i = 0; i < kBackground; ++i) {
            const std::string name = "o" + std::to_string(i);
            if (alive[i] && w.chance(0.2)) {
                out << "free " << name << "\n";
                alive[i] = false;
            } else if (!alive[i] && w.chance(0.7)) {
                out << "new " << name << " quib~\n";
                alive[i] = true;
            }
        }
        if (w.chance(0.3)) out << "dict p" << dicts++ << " " << w.presetJson() << "\n";

        // The audio thread sends only while audio runs: a host has none
        // otherwise.
        const int threads = audio ? 3 : 2;

        // The probe: a burst nobody else touches.
        Probe probe;
        probe.name = "p" + std::to_string(phase);
        probe.bangs = w.pick(4) + 1;
        static const double rates[] = {20, 40, 50, 100};
        const double rate = rates[w.pick(4)];
        const double t0 = now + 1 + w.uniform(0, 20);
        // Count, rate and bang come from one thread, so they reach the patch
        // in that order; the bang waits out the longest block, so count and
        // rate are in the patch by then in every set-up.
        probe.start = t0 + 300;
        // The first bang comes at once and the end bang one period after
        // the last. On top, two periods of the slowest set-up (256 ms): the
        // bang waits for the next block or no-audio tick, and what the patch
        // sends leaves after the block that made it.
        probe.end = probe.start + 1000.0 * probe.bangs / rate + 700 + slackMs;
        const std::string thread = kThreads[w.pick(threads)];
        out << "# probe " << probe.name << " " << probe.bangs << " " << w.time(probe.start) << " "
            << w.time(probe.end) << "\n";
        out << "new " << probe.name << " quib~\n";
        const std::string at = "at " + w.time(t0) + " " + thread + " " + probe.name;
        switch (w.pick(3)) {
            case 0: out << at << " 1 int " << probe.bangs << "\n"; break;
            case 1: out << at << " 0 message in2 " << probe.bangs << "\n"; break;
            default: out << at << " 1 float " << probe.bangs << "\n"; break;
        }
        out << at << (w.chance(0.5) ? " 2 float " : " 3 message in3 ") << number(rate) << "\n";
        const std::string bangAt = "at " + w.time(probe.start) + " " + thread + " " + probe.name;
        out << bangAt << (w.chance(0.5) ? " 0 bang\n" : " 4 message in1 bang\n");

        // Background traffic within the probe's window. On the wall clock
        // the window is cut in parts, and between them the main thread works
        // while the other threads run on: it moves the transport, reads and
        // sets presets, and frees and makes background objects that are
        // being sent to and sending.
        const int parts = wallClock ? 3 : 1;
        const double from = now;
        for (int part = 0; part < parts; ++part) {
            const double lo = from + (probe.end - from) * part / parts;
            const double hi = from + (probe.end - from) * (part + 1) / parts;
            const int steps = (wallClock ? 30 + w.pick(60) : 10 + w.pick(30)) / parts;
            for (int s = 0; s < steps; ++s) {
                const double t = lo + w.uniform(0, hi - lo);
                const int target = w.pick(kBackground);
                const std::string name = "o" + std::to_string(target);
                if (!alive[target]) continue;
                const int kind = w.pick(20);
                if (kind < 15) {
                    out << "at " << w.time(t) << " " << kThreads[w.pick(threads)] << " " << name << " " << w.pick(kInlets)
                        << " " << w.message() << "\n";
                } else if (kind < 17 && dicts > 0) {
                    out << "at " << w.time(t) << " main " << name << " 0 value dict:p" << w.pick(dicts) << "\n";
                } else if (kind < 18) {
                    out << "at " << w.time(t) << " main " << name << " 0 value " << w.word() << "\n";
                } else if (kind < 19) {
                    // The host's preset store asks the object for its preset:
                    // on the wall clock from any thread.
                    out << "at " << w.time(t) << " " << (wallClock ? kThreads[w.pick(threads)] : "main") << " " << name
                        << " 0 preset\n";
                } else {
                    // The transport and presets are read and written on the
                    // main thread at the current time, between the runs.
                }
            }
            if (part + 1 == parts) break;
            out << "run " << w.time(hi) << "\n";
            if (w.chance(0.6)) out << w.transportLine() << "\n";
            for (int i = 0; i < kBackground; ++i) {
                const std::string name = "o" + std::to_string(i);
                if (alive[i] && w.chance(0.2)) out << "get " << name << " value\n";
                if (alive[i] && dicts > 0 && w.chance(0.1)) out << "attr " << name << " value dict:p" << w.pick(dicts) << "\n";
                if (alive[i] && w.chance(0.1)) {
                    out << "free " << name << "\n";
                    alive[i] = false;
                } else if (!alive[i] && w.chance(0.3)) {
                    out << "new " << name << " quib~\n";
                    alive[i] = true;
                }
            }
        }
        session.probes.push_back(probe);
        out << "run " << w.time(probe.end) << "\n";
        now = probe.end;
        int reads = 0;
        for (int i = 0; i < kBackground; ++i)
            if (alive[i] && w.chance(0.3)) {
                out << "get o" << i << " value\n";
                ++reads;
            }
        if (reads > 0 && audio) {
            // With audio on a preset is read by the next block, which the
            // host runs on the way: time moves on by up to a block (256 ms
            // at most here) per read.
            now += 300.0 * (reads + 1);
            out << "run " << w.time(now) << "\n";
        }
        if (w.chance(0.3)) out << w.transportLine() << "\n";
        for (int i = 0; i < kBackground; ++i)
            if (alive[i] && dicts > 0 && w.chance(0.1)) out << "attr o" << i << " value dict:p" << w.pick(dicts) << "\n";
        out << "free " << probe.name << "\n";
    }
    out << "\ndsp off\nrun " << w.time(now + 600) << "\n";
    session.text = out.str();
    return session;
}

std::vector<Probe> probesOf(const std::string& text)
{
    std::vector<Probe> probes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string hash, key;
        Probe p;
        if (words >> hash >> key && hash == "#" && key == "probe" && words >> p.name >> p.bangs >> p.start >> p.end)
            probes.push_back(p);
    }
    return probes;
}

}  // namespace quib_stress
