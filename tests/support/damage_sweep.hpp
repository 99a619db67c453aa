#pragma once
// The damage every reader of hostile input is swept with: every prefix of a
// good image, and seeded corruptions of it. Each damaged image goes to a
// check that asserts what the outcome must be; a fatal failure in the check
// ends the sweep, as it would end a loop written in the test.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/bytes.hpp"

namespace vostrel::testing {

// A damaged image and a name for it in failure messages ("prefix of 12",
// "trial 7").
using DamageCheck = std::function<void(ByteSpan damaged, const std::string& what)>;

struct Prefixes {
    std::size_t from{0};
    bool whole{true};  // the undamaged image too, as its longest prefix
    // How far apart the cuts are: 1 + n / spread past n (0: every length).
    std::size_t spread{0};
    std::size_t step{1};
};

// `image.first(n)` for n = from, ... up to the whole image (or one short of
// it), named "prefix of n".
void for_each_prefix(ByteSpan image, const DamageCheck& check, Prefixes prefixes = {});

// Corruptions of a chunked file, where sizes and codes are the interesting
// targets: each trial sets one to four bytes anywhere (a third of them to
// 0xFF), and every fifth trial also cuts the copy short; named "trial n".
void for_each_chunk_damage(ByteSpan image, std::uint32_t seed, int trials, const DamageCheck& check);

// Corruptions of an offset image, where counts and offsets sit in the first
// bytes: each round sets `writes` bytes among the first `window` (0: all) to
// random values, and every `cut_every`-th round (0: none) cuts the copy
// short; named "round n".
struct ByteWrites {
    std::uint32_t seed;
    int rounds;
    int writes;
    std::size_t window{0};
    int cut_every{0};
};
void for_each_byte_writes(ByteSpan image, const ByteWrites& writes, const DamageCheck& check);

}  // namespace vostrel::testing
