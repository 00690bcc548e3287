// quib_stress_gen SEED [PHASES]: writes the stress session of SEED to
// standard output, for replaying a seed with zavo-host by hand.
#include "stress_session.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: quib_stress_gen SEED [PHASES]\n");
        return 1;
    }
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const int phases = argc == 3 ? std::atoi(argv[2]) : 12;
    if (phases < 1 || phases > 100000) {
        std::fprintf(stderr, "quib_stress_gen: PHASES must be 1 to 100000\n");
        return 1;
    }
    std::cout << quib_stress::generate(seed, phases).text;
    return 0;
}
