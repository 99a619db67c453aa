/*
 * Hands damaged copies of an image to a check, one after another, and stops once the running test
 * has a fatal failure. The random sweeps draw from a generator with a given seed, so a failing
 * trial can be repeated; adding or reordering draws changes every later trial.
 */
#include "damage_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vostrel::testing {

namespace {

// Whether the check asked to stop, with a fatal failure of its own.
bool stopped() { return ::testing::Test::HasFatalFailure(); }

}  // namespace

void for_each_prefix(ByteSpan image, const DamageCheck& check, Prefixes prefixes) {
    const std::size_t end = prefixes.whole ? image.size() + 1 : image.size();
    // With a spread of 64 the cuts are 1 apart below 64, 2 apart from there and 4 apart at 200;
    // `step` is then ignored and otherwise must not be zero.
    for (std::size_t n = prefixes.from; n < end; n += prefixes.spread ? 1 + n / prefixes.spread : prefixes.step) {
        check(image.first(n), "prefix of " + std::to_string(n));
        if (stopped()) return;
    }
}

void for_each_chunk_damage(ByteSpan image, std::uint32_t seed, int trials, const DamageCheck& check) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < trials; ++trial) {
        Bytes damaged(image.begin(), image.end());
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            // Positions may repeat, so fewer bytes than `flips` can change. The image must not be
            // empty.
            const std::size_t at = rng() % damaged.size();
            damaged[at] = static_cast<std::byte>(rng() % 3 == 0 ? 0xFF : rng() & 0xFF);
        }
        if (trial % 5 == 0) damaged.resize(rng() % damaged.size());
        check(damaged, "trial " + std::to_string(trial));
        if (stopped()) return;
    }
}

void for_each_byte_writes(ByteSpan image, const ByteWrites& w, const DamageCheck& check) {
    std::mt19937 rng(w.seed);
    const std::size_t window = w.window ? std::min(w.window, image.size()) : image.size();
    for (int round = 0; round < w.rounds; ++round) {
        Bytes damaged(image.begin(), image.end());
        // The value is drawn before the position, as `b[rng() % n] = rng()` orders them.
        for (int i = 0; i < w.writes; ++i) damaged[rng() % window] = std::byte(rng() & 0xFF);
        // Round 0 is cut too, and the new length is always below the old one.
        if (w.cut_every && round % w.cut_every == 0) damaged.resize(rng() % damaged.size());
        check(damaged, "round " + std::to_string(round));
        if (stopped()) return;
    }
}

}  // namespace vostrel::testing
