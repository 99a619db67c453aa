#pragma once
// Salsa20/20 with a 16-byte key, the cipher of encrypted BLTE frames.

#include <array>
#include <cstdint>
#include <span>

namespace vostrel::fs::casc {

using TactKey = std::array<std::uint8_t, 16>;

// XORs `data` in place with the keystream of (key, nonce) from block 0 on;
// encryption and decryption are the same operation.
void salsa20_xor(const TactKey& key, std::uint64_t nonce, std::span<std::uint8_t> data) noexcept;

}  // namespace vostrel::fs::casc
