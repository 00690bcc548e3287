// quib_stress_gen SEED [PHASES [SLACK_MS [realtime]]]: writes the stress
// session of SEED to standard output, for replaying a seed with zavo-host by
// hand ("realtime": the session made for zavo-host --realtime).
#include "stress_session.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 5 || (argc == 5 && std::string(argv[4]) != "realtime")) {
        std::fprintf(stderr, "usage: quib_stress_gen SEED [PHASES [SLACK_MS [realtime]]]\n");
        return 1;
    }
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const int phases = argc >= 3 ? std::atoi(argv[2]) : 16;
    const double slack = argc >= 4 ? std::atof(argv[3]) : 0;
    if (phases < 1 || phases > 100000) {
        std::fprintf(stderr, "quib_stress_gen: PHASES must be 1 to 100000\n");
        return 1;
    }
    if (!(slack >= 0 && slack <= 60000)) {
        std::fprintf(stderr, "quib_stress_gen: SLACK_MS must be 0 to 60000\n");
        return 1;
    }
    std::cout << quib_stress::generate(seed, phases, slack, argc == 5).text;
    return 0;
}
