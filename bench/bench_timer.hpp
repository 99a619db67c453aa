#pragma once
// Timing for the benchmarks: the best of several runs, in seconds.

#include <algorithm>
#include <chrono>

namespace vostrel::bench {

template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace vostrel::bench
