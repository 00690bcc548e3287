// Seeded stress sessions run by zavo-host with the quib~ plug-in. The host
// runs as its own process, so a crash, a sanitizer report or a leak shows as
// its exit status and its standard error. Seeds: QUIB_STRESS_SEEDS (comma
// separated) or a fixed set, plus one random seed when QUIB_STRESS_RANDOM is
// set; QUIB_STRESS_PHASES sets the length. Every seed is printed with the
// command that replays it.
#include "stress_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint64_t> seeds()
{
    std::vector<uint64_t> out;
    if (const char* list = std::getenv("QUIB_STRESS_SEEDS")) {
        std::stringstream s(list);
        std::string item;
        while (std::getline(s, item, ','))
            if (!item.empty()) out.push_back(std::strtoull(item.c_str(), nullptr, 10));
    } else {
        out = {1, 20261221, 424242};
    }
    if (std::getenv("QUIB_STRESS_RANDOM")) out.push_back(std::random_device{}());
    return out;
}

int phases()
{
    const char* p = std::getenv("QUIB_STRESS_PHASES");
    const int n = p ? std::atoi(p) : 16;
    return n > 0 ? n : 16;
}

struct Outcome {
    int status = -1;
    std::string output;  // JSON lines
    std::string errors;  // standard error
};

Outcome runHost(const std::string& dir, const std::string& sessionText, bool realtime)
{
    const std::string session = dir + "/stress.session";
    const std::string out = dir + "/stress.jsonl";
    const std::string err = dir + "/stress.err";
    std::ofstream(session, std::ios::binary) << sessionText;
    const std::string command = std::string("'") + ZAVO_HOST_PATH + "' --plugins '" + QUIB_PLUGIN_DIR +
                                "' --out '" + out + "' " + (realtime ? "--realtime " : "") + "'" + session + "' >/dev/null 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    o.output = readFile(out);
    o.errors = readFile(err);
    return o;
}

class StressDir {
public:
    StressDir()
    {
        char templ[] = "/tmp/quib-stress.XXXXXX";
        const char* made = mkdtemp(templ);
        if (made) path = made;
    }
    ~StressDir()
    {
        if (!path.empty() && !::testing::Test::HasFailure()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

void checkSeed(uint64_t seed, int phaseCount, bool realtime)
{
    // On the wall clock a loaded machine may deliver late: a wider window.
    const double slack = realtime ? 1500 : 0;
    std::cout << "stress seed " << seed << ", " << phaseCount << " phases; replay: " << STRESS_GEN_PATH << " " << seed
              << " " << phaseCount << " " << slack << (realtime ? " realtime" : "") << " > s.session && " << ZAVO_HOST_PATH
              << " --plugins " << QUIB_PLUGIN_DIR << (realtime ? " --realtime" : "") << " s.session" << std::endl;
    const quib_stress::Session session = quib_stress::generate(seed, phaseCount, slack, realtime);
    ASSERT_EQ(quib_stress::probesOf(session.text).size(), session.probes.size());

    StressDir dir;
    ASSERT_FALSE(dir.path.empty());
    const Outcome o = runHost(dir.path, session.text, realtime);
    // 0: every line ran; a crash, a sanitizer report or a leak ends the host
    // with another status.
    EXPECT_EQ(o.status, 0) << "files in " << dir.path << "\n" << o.errors.substr(0, 4000);
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer"})
        EXPECT_EQ(o.errors.find(report), std::string::npos) << report << ":\n" << o.errors.substr(0, 4000);

    struct Seen {
        long bangs = 0;
        long endBangs = 0;
    };
    std::map<std::string, Seen> seen;
    std::map<std::string, quib_stress::Probe> probes;
    for (const auto& p : session.probes) probes[p.name] = p;

    std::istringstream lines(o.output);
    std::string line;
    bool blockReport = false;
    while (std::getline(lines, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        if (j.contains("blocks")) {
            // The wall clock's last line: how every object's blocks went. No
            // block may be skipped or blanked; late ones (a loaded machine
            // falls behind now and then) are shown.
            blockReport = true;
            long late = 0;
            double worst = 0;
            for (const auto& [name, st] : j["blocks"].items()) {
                EXPECT_EQ(st["silent"].get<long>(), 0) << name << " had silent blocks: " << line;
                late += st["late"].get<long>();
                worst = std::max(worst, st["worst_late_ms"].get<double>());
            }
            std::cout << "late blocks: " << late << ", the latest by " << worst << " ms" << std::endl;
            continue;
        }
        EXPECT_FALSE(j.contains("error")) << "a session line failed: " << line;
        const std::string object = j.contains("object") && j["object"].is_string() ? j["object"].get<std::string>() : "";
        const auto probe = probes.find(object);
        if (j.contains("console") && j["console"] == "error") {
            EXPECT_TRUE(object.size() > 1 && object[0] == 'o') << "error line not from a background object: " << line;
        }
        if (probe == probes.end() || !j.contains("outlet")) continue;
        const double t = j["time"].get<double>();
        const long outlet = j["outlet"].get<long>();
        if (outlet == quib_stress::kBangsOutlet || outlet == quib_stress::kEndBangOutlet) {
            // What a block sends carries the block's start, which may lie up
            // to one block (256 ms at most here) before the bang's time.
            EXPECT_GE(t, probe->second.start - 300) << line;
            EXPECT_LE(t, probe->second.end) << line;
        }
        if (outlet == quib_stress::kBangsOutlet) ++seen[object].bangs;
        if (outlet == quib_stress::kEndBangOutlet) ++seen[object].endBangs;
    }
    EXPECT_EQ(blockReport, realtime);
    for (const auto& p : session.probes) {
        EXPECT_EQ(seen[p.name].bangs, p.bangs) << p.name << " bangs (seed " << seed << ")";
        EXPECT_EQ(seen[p.name].endBangs, 1) << p.name << " end bangs (seed " << seed << ")";
    }
}

TEST(QuibStress, SameSeedSameSession)
{
    EXPECT_EQ(quib_stress::generate(7, 5).text, quib_stress::generate(7, 5).text);
    EXPECT_NE(quib_stress::generate(7, 5).text, quib_stress::generate(8, 5).text);
}

TEST(QuibStress, SeededSessionsKeepEveryPromise)
{
    const int n = phases();
    for (uint64_t seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        checkSeed(seed, n, false);
    }
}

// The same promises with the host's threads running freely on the wall
// clock: main, scheduler and audio work overlap for real, the main thread
// also in the middle of each phase. A phase takes about 3 s:
// QUIB_STRESS_RT_PHASES sets how many (default 24, about a minute and a
// half).
TEST(QuibStress, SeededSessionInRealTime)
{
    const uint64_t seed = seeds().back();
    const char* p = std::getenv("QUIB_STRESS_RT_PHASES");
    const int n = p && std::atoi(p) > 0 ? std::atoi(p) : 24;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", real time");
    checkSeed(seed, n, true);
}

}  // namespace
