#pragma once
// The hashes a CASC storage is keyed and checked with: MD5 names content and
// configuration files, Jenkins lookup3 guards index files and names root entries.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace vostrel::fs::casc {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
public:
    Md5() noexcept;
    void update(ByteSpan data) noexcept;
    Md5Digest finish() noexcept;

private:
    void block(ByteSpan p) noexcept;  // 64 bytes

    std::array<std::uint32_t, 4> state_;
    std::array<std::byte, 64> buffer_{};
    std::uint64_t length_{0};
};

Md5Digest md5(ByteSpan data) noexcept;

struct JenkinsPair {
    std::uint32_t primary;
    std::uint32_t secondary;
};

// lookup3 hashlittle2 / hashlittle, byte-wise (alignment does not matter).
JenkinsPair hashlittle2(ByteSpan data, std::uint32_t seed_primary, std::uint32_t seed_secondary) noexcept;
std::uint32_t hashlittle(ByteSpan data, std::uint32_t seed) noexcept;

// The root manifest's hash of a client path: upper case, backslashes, lookup3.
std::uint64_t name_hash(std::string_view path) noexcept;

// Lower-case hex of bytes, and its inverse for exactly 2*N hex digits.
std::string to_hex(ByteSpan bytes);
template <std::size_t N>
bool parse_hex(std::string_view text, std::array<std::uint8_t, N>& out) noexcept {
    if (text.size() != 2 * N) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace vostrel::fs::casc
