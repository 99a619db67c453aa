/*
 * Encrypts or decrypts a buffer in place by XORing it with a keystream made 64 bytes at a time.
 * For each block the counter goes into a 16-word state built from key and nonce, the state is
 * mixed, and the result is applied to the data. No state outlives a call, so each call starts
 * again at block 0.
 */
#include "fs/casc/salsa20.hpp"

#include <bit>
#include <cstring>

namespace vostrel::fs::casc {

namespace {

inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) noexcept {
    b ^= std::rotl(a + d, 7);
    c ^= std::rotl(b + a, 9);
    d ^= std::rotl(c + b, 13);
    a ^= std::rotl(d + c, 18);
}

void salsa_block(const std::uint32_t (&in)[16], std::uint8_t (&out)[64]) noexcept {
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    for (int i = 0; i < 10; ++i) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[5], x[9], x[13], x[1]);
        quarter(x[10], x[14], x[2], x[6]);
        quarter(x[15], x[3], x[7], x[11]);
        quarter(x[0], x[1], x[2], x[3]);
        quarter(x[5], x[6], x[7], x[4]);
        quarter(x[10], x[11], x[8], x[9]);
        quarter(x[15], x[12], x[13], x[14]);
    }
    // Adding the input words back keeps the mixing from being run backwards from the output.
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t v = x[i] + in[i];
        std::memcpy(out + 4 * i, &v, 4);
    }
}

}  // namespace

void salsa20_xor(const TactKey& key, std::uint64_t nonce, std::span<std::uint8_t> data) noexcept {
    std::uint32_t k[4];
    std::memcpy(k, key.data(), 16);
    // The 16-byte key fills both key slots of the state.
    std::uint32_t state[16] = {0x61707865, k[0], k[1], k[2], k[3], 0x3120646e,
                               static_cast<std::uint32_t>(nonce), static_cast<std::uint32_t>(nonce >> 32),
                               0, 0, 0x79622d36, k[0], k[1], k[2], k[3], 0x6b206574};
    std::uint64_t counter = 0;
    std::uint8_t stream[64];
    for (std::size_t pos = 0; pos < data.size(); pos += 64, ++counter) {
        state[8] = static_cast<std::uint32_t>(counter);
        state[9] = static_cast<std::uint32_t>(counter >> 32);
        salsa_block(state, stream);
        // The last block may be partial: 100 bytes take 64, then 36.
        const std::size_t n = std::min<std::size_t>(64, data.size() - pos);
        for (std::size_t i = 0; i < n; ++i) data[pos + i] ^= stream[i];
    }
}

}  // namespace vostrel::fs::casc
