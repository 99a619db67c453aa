#pragma once
// Timing for the benchmarks: the best of several runs, in seconds.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// The best time of a memcpy of `file` into a buffer that is already mapped.
template <class Buffer>
double memcpy_seconds(int runs, const Buffer& file) {
    Buffer copy(file.size());
    const double s = best_seconds(runs, [&] { std::memcpy(copy.data(), file.data(), file.size()); });
    if (copy != file) std::abort();
    return s;
}

// The best time of copying `file` into a fresh buffer, as a writer that
// returns a new vector must.
template <class Buffer>
double fresh_copy_seconds(int runs, const Buffer& file) {
    return best_seconds(runs, [&] {
        Buffer fresh;
        fresh.reserve(file.size());
        fresh.insert(fresh.end(), file.begin(), file.end());
        if (fresh.size() != file.size()) std::abort();
    });
}

// Whether two images hold the same bytes, compared in one block. A vector of
// std::byte compares element by element (the library's block compare takes
// integers, and std::byte is none): milliseconds over a large image between
// two timed runs, long enough on a shared machine for other work to evict
// what the next run would find cached as its own previous run left it.
template <class Buffer>
bool same_bytes(const Buffer& a, const Buffer& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The best times of reading `file` into a new Entity and of writing it back;
// `ok` holds only when every read succeeded and every write gave the file back.
struct RoundTripTimes {
    double parse{1e30}, write{1e30}, total{1e30};
    bool ok{true};
};

template <class Entity, class Buffer>
RoundTripTimes time_round_trip(int runs, const Buffer& file) {
    RoundTripTimes t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        Entity entity;
        t.ok = t.ok && entity.read(file).has_value();
        const auto t1 = std::chrono::steady_clock::now();
        auto out = entity.write();
        const auto t2 = std::chrono::steady_clock::now();
        t.ok = t.ok && out && same_bytes(*out, file);
        t.parse = std::min(t.parse, std::chrono::duration<double>(t1 - t0).count());
        t.write = std::min(t.write, std::chrono::duration<double>(t2 - t1).count());
        t.total = std::min(t.total, std::chrono::duration<double>(t2 - t0).count());
    }
    return t;
}

}  // namespace vostrel::bench
