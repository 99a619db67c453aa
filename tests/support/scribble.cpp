/*
 * Fills the span with a repeatable pattern, then clears bit 6 of each fourth byte, starting at
 * index 3.
 */
#include "scribble.hpp"

namespace vostrel::testing {

void scribble_bytes(std::span<std::byte> bytes, unsigned seed) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(seed * 37 + i * 11 + 1);
    for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] &= std::byte{0xBF};
}

}  // namespace vostrel::testing
