#pragma once
// Timing for the benchmarks: the best of several runs, in seconds.

#include <algorithm>
#include <chrono>
#include <utility>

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

// The best times of a baseline and of the work measured against it, taken in
// turn a few runs at a time so that both see the same load of a shared
// machine (timed one after the other, a change of load between them moves the
// ratio) while each still finds the caches as its own previous run left them.
template <class Base, class F>
std::pair<double, double> best_seconds_beside(int rounds, Base&& base, F&& f) {
    constexpr int runs_each = 3;
    double best_base = 1e30, best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        best_base = std::min(best_base, best_seconds(runs_each, base));
        best = std::min(best, best_seconds(runs_each, f));
    }
    return {best_base, best};
}

}  // namespace vostrel::bench
