/*
 * Computes the digests and hashes by which storage data is named and checked. Md5 works as a
 * stream: update() takes pieces of whatever length and gathers them into 64-byte groups for
 * block(), then finish() pads and returns the digest; md5() runs that sequence over one buffer.
 * The lookup3 part walks its input in 12-byte groups through mix() and closes with final_mix(),
 * and both hashlittle() and name_hash() are thin layers over hashlittle2().
 */
#include "fs/casc/hash.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace vostrel::fs::casc {

namespace {

constexpr std::array<std::uint32_t, 64> md5_k = [] {
    // floor(abs(sin(i + 1)) * 2^32), tabulated to stay constexpr.
    return std::array<std::uint32_t, 64>{
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
}();

// Left rotation for each of the 64 steps, sixteen to a round. block() indexes this table and md5_k
// by the same step number, so the order of both matters.
constexpr std::array<std::uint8_t, 64> md5_r = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

Md5::Md5() noexcept : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// p must hold at least 64 bytes; its sixteen words are read as little-endian, as MD5 defines them.
void Md5::block(ByteSpan p) noexcept {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = load_le<std::uint32_t>(p, 4 * i);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The four words shift by one place per step. d is saved before it is overwritten, and a
        // is replaced last because the new b still needs the old a.
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + std::rotl(a + f + md5_k[i] + m[g], md5_r[i]);
        a = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(ByteSpan data) noexcept {
    // The number of bytes waiting in buffer_ is not stored: it is length_ mod 64, so it must be
    // taken before length_ grows. After 70 bytes, 6 are waiting.
    const std::size_t used = length_ & 63;
    length_ += data.size();
    if (used) {
        const std::size_t take = std::min<std::size_t>(64 - used, data.size());
        std::copy_n(data.begin(), take, buffer_.begin() + used);
        data = data.subspan(take);
        // Still short of a full group, which means data is used up; the bytes wait for the next
        // call.
        if (used + take < 64) return;
        block(buffer_);
    }
    for (; data.size() >= 64; data = data.subspan(64)) block(data.first(64));
    std::copy(data.begin(), data.end(), buffer_.begin());
}

// Call it once per object: the padding goes through update() and changes state_ and length_, so a
// second call would give another digest.
Md5Digest Md5::finish() noexcept {
    // Taken before the padding, which update() counts into length_ as well.
    const std::uint64_t bits = length_ * 8;
    static constexpr std::uint8_t pad[64] = {0x80};
    const std::size_t used = length_ & 63;
    // Pads with 0x80 and zeros to 56 mod 64, which leaves 8 bytes for the length. With 3 bytes
    // waiting that is 53; with 60 waiting it is 60, running into a further block.
    update(as_bytes(std::string_view(reinterpret_cast<const char*>(pad), used < 56 ? 56 - used : 120 - used)));
    const auto tail = std::bit_cast<std::array<std::byte, 8>>(bits);
    update(tail);
    return std::bit_cast<Md5Digest>(state_);
}

Md5Digest md5(ByteSpan data) noexcept {
    Md5 h;
    h.update(data);
    return h.finish();
}

namespace {

inline void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) noexcept {
    a -= c; a ^= std::rotl(c, 4);  c += b;
    b -= a; b ^= std::rotl(a, 6);  a += c;
    c -= b; c ^= std::rotl(b, 8);  b += a;
    a -= c; a ^= std::rotl(c, 16); c += b;
    b -= a; b ^= std::rotl(a, 19); a += c;
    c -= b; c ^= std::rotl(b, 4);  b += a;
}

inline void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) noexcept {
    c ^= b; c -= std::rotl(b, 14);
    a ^= c; a -= std::rotl(c, 11);
    b ^= a; b -= std::rotl(a, 25);
    c ^= b; c -= std::rotl(b, 16);
    a ^= c; a -= std::rotl(c, 4);
    b ^= a; b -= std::rotl(a, 14);
    c ^= b; c -= std::rotl(b, 24);
}

}  // namespace

JenkinsPair hashlittle2(ByteSpan data, std::uint32_t seed_primary, std::uint32_t seed_secondary) noexcept {
    std::uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(data.size()) + seed_primary;
    c += seed_secondary;
    // The test is > 12, not >=, so that a last full group is left for final_mix(): 24 bytes make
    // one mix() and a 12-byte tail, 25 make two and a tail of one.
    for (; data.size() > 12; data = data.subspan(12)) {
        a += load_le<std::uint32_t>(data, 0);
        b += load_le<std::uint32_t>(data, 4);
        c += load_le<std::uint32_t>(data, 8);
        mix(a, b, c);
    }
    // Reached with no data only when the input was empty, since the loop leaves 1 to 12 bytes
    // otherwise; lookup3 then skips the final mixing.
    if (data.empty()) return {c, b};
    std::array<std::byte, 12> tail{};
    std::copy(data.begin(), data.end(), tail.begin());
    a += load_le<std::uint32_t>(tail, 0);
    b += load_le<std::uint32_t>(tail, 4);
    c += load_le<std::uint32_t>(tail, 8);
    final_mix(a, b, c);
    return {c, b};
}

std::uint32_t hashlittle(ByteSpan data, std::uint32_t seed) noexcept { return hashlittle2(data, seed, 0).primary; }

std::uint64_t name_hash(std::string_view path) noexcept {
    // Folds a copy, ASCII letters only and regardless of the C locale, so "a/b.txt" and "A\B.TXT"
    // hash alike.
    std::string normal(path);
    for (char& ch : normal) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        else if (ch == '/') ch = '\\';
    }
    const auto h = hashlittle2(as_bytes(normal), 0, 0);
    return (std::uint64_t{h.primary} << 32) | h.secondary;
}

std::string to_hex(ByteSpan bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::byte b : bytes) {
        out.push_back(digits[std::to_integer<unsigned>(b) >> 4]);
        out.push_back(digits[std::to_integer<unsigned>(b) & 15]);
    }
    return out;
}

}  // namespace vostrel::fs::casc
