// How often one benchmark iteration repeats its operation: once, unless
// TAMSIL_BENCH_PASSES says otherwise. bench/guest/count_guest_instructions.py
// runs one iteration with two pass counts: the difference is the cost of the
// operation alone, without the set-up around the loop.
#pragma once

#include <cstdlib>

inline int bench_passes()
{
    static const int n = [] {
        const char *text = std::getenv("TAMSIL_BENCH_PASSES");
        int v = text != nullptr ? std::atoi(text) : 1;
        return v > 0 ? v : 1;
    }();
    return n;
}
