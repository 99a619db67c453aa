#pragma once
// Values whose every byte holds something, so that unnamed stretches and flag
// bits nobody names carry nonzero bytes through a round trip too.

#include <cstdint>
#include <span>

namespace vostrel::testing {

// Fills `bytes` with a pattern from `seed`; a clear bit 30 in every 4-byte
// word keeps floats from being NaN, which would make a value unequal to its
// own copy.
void scribble_bytes(std::span<std::byte> bytes, unsigned seed);

template <class T>
void scribble(T& value, unsigned seed) {
    scribble_bytes(std::as_writable_bytes(std::span{&value, 1}), seed);
}

template <class T>
T scribbled(unsigned seed) {
    T value;
    scribble(value, seed);
    return value;
}

}  // namespace vostrel::testing
