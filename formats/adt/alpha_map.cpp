#include "formats/adt/alpha_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vostrel::formats::adt {

namespace {

constexpr std::size_t row_end = alpha_map_side;

std::uint8_t byte_at(ByteSpan data, std::size_t at) noexcept { return std::to_integer<std::uint8_t>(data[at]); }


// Runs fill the map from its first texel on, regardless of rows; decoding
// stops at the 4096th texel, at the end of the input, or at a fill run whose
// value byte is missing.
//
// Runs are written a whole block at a time into a surface with room past its
// end, the excess overwritten by the next run: a copy of a run's own length
// (at most 127) compiles to string instructions whose start-up costs more
// than the run, a fixed-size one to a few vector moves.
void decode_runs(ByteSpan data, std::span<std::uint8_t> map) {
    constexpr std::size_t block = 128;
    std::array<std::uint8_t, alpha_map_texels + block> surface;
    std::size_t in = 0;
    std::size_t texel = 0;
    const std::size_t texels = std::min(map.size(), alpha_map_texels);
    while (in < data.size() && texel < texels) {
        const std::uint8_t control = byte_at(data, in);
        const std::size_t count = std::min<std::size_t>(control & 0x7F, texels - texel);
        if (control & 0x80) {
            if (in + 1 == data.size()) break;
            std::memset(surface.data() + texel, byte_at(data, in + 1), block);
            texel += count;
            in += 2;
        } else {
            ++in;
            const std::size_t take = std::min(count, data.size() - in);
            if (data.size() - in >= block)
                std::memcpy(surface.data() + texel, data.data() + in, block);
            else
                std::memcpy(surface.data() + texel, data.data() + in, take);
            texel += take;
            in += take;
        }
    }
    std::copy_n(surface.begin(), texel, map.begin());
}

// The most one row can take: 64 literal texels behind one control byte.
// Splitting a copy run costs a control byte, but only around a fill run,
// which saves at least one byte more.
constexpr std::size_t max_row_bytes = row_end + 1;

// Literal texels move 16 at a time, so a copy may write up to 15 bytes past
// its run and read up to 15 past its row: the output keeps that much room
// behind the last row, and the map is encoded from a copy with room behind
// its last row (the bytes there are never part of a run).
constexpr std::size_t block = 16;
constexpr std::size_t slack = block;
using PaddedMap = std::array<std::uint8_t, alpha_map_texels + slack>;

// Bit k says texel k equals texel k + 1 (bit 63 clear: the last texel has
// no neighbour in the row). Texels are compared with their right
// neighbours 16 at a time (8 without SSE2), each equal byte becoming a bit;
// the compare of the last texel reads one byte past the row.
std::uint64_t next_equal_mask(const std::uint8_t* row) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    for (std::size_t k = 0; k < row_end; k += block) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k + 1));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        mask |= std::uint64_t{bits} << k;
    }
#else
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    for (std::size_t k = 0; k < row_end; k += 8) {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, row + k, 8);
        std::memcpy(&b, row + k + 1, 8);
        const std::uint64_t x = a ^ b;
        const std::uint64_t zero_bytes = ~(((x & low7) + low7) | x | low7);  // 0x80 where a byte of x is 0
        mask |= pack_byte_bits(zero_bytes >> 7) << k;
    }
#endif
    return mask & ~(std::uint64_t{1} << (row_end - 1));
}

// One row on its own, left to right, into `dst` (room for max_row_bytes
// and the slack); a run of three or more equal texels is a fill run,
// shorter runs gather into a copy run, and the last texel always closes the
// row with a copy run. No run crosses into the next row, so a fill run holds
// 3 to 64 texels and a copy run 1 to 64. Returns the bytes written.
//
// The runs are found from bit masks rather than texel by texel: a fill run
// starts at the first bit of `fill_starts` (three equal texels from there)
// and lasts as long as `next_equal` stays set. A fill run can only start at
// texel 61 or before, which leaves the last texel to a copy run otherwise.
std::size_t encode_row(const std::uint8_t* row, std::byte* dst) {
    const std::uint64_t next_equal = next_equal_mask(row);
    const std::uint64_t fill_starts = next_equal & (next_equal >> 1);

    std::size_t n = 0;
    auto copy_run = [&](std::size_t from, std::size_t to) {
        dst[n] = static_cast<std::byte>(to - from);
        for (std::size_t k = from; k < to; k += block) std::memcpy(dst + n + 1 + (k - from), row + k, block);
        n += 1 + (to - from);
    };
    std::size_t i = 0;
    while (i < row_end) {
        const std::uint64_t ahead = fill_starts >> i;
        if (ahead == 0) {
            copy_run(i, row_end);
            break;
        }
        const std::size_t start = i + static_cast<std::size_t>(std::countr_zero(ahead));
        if (start > i) copy_run(i, start);
        const std::size_t run = static_cast<std::size_t>(std::countr_one(next_equal >> start)) + 1;
        dst[n] = static_cast<std::byte>(0x80 | run);
        dst[n + 1] = static_cast<std::byte>(row[start]);
        n += 2;
        i = start + run;
    }
    return n;
}

}  // namespace

void repair_map_edge(std::span<std::uint8_t> map) noexcept {
    assert(map.size() >= alpha_map_texels);
    for (std::size_t r = 0; r < alpha_map_side; ++r) map[r * row_end + 63] = map[r * row_end + 62];
    std::copy_n(map.begin() + 62 * row_end, row_end, map.begin() + 63 * row_end);
}

std::vector<std::uint8_t> decode_alpha_map(AlphaFormat format, ByteSpan data, bool compressed, bool repair) {
    std::vector<std::uint8_t> map(alpha_map_texels, 0);
    if (compressed) {
        decode_runs(data, map);
    } else if (format == AlphaFormat::highres_8bit) {
        const std::size_t n = std::min(data.size(), alpha_map_texels);
        for (std::size_t k = 0; k < n; ++k) map[k] = byte_at(data, k);
    } else {
        // Two texels a byte, the low nibble first; a nibble n stands for n * 17
        // so that 15 reaches 255.
        const std::size_t n = std::min(data.size(), alpha_map_texels / 2);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t b = byte_at(data, k);
            map[2 * k] = static_cast<std::uint8_t>((b & 0xF) * 17);
            map[2 * k + 1] = static_cast<std::uint8_t>((b >> 4) * 17);
        }
    }
    if (repair) repair_map_edge(map);
    return map;
}

void encode_alpha_map(AlphaFormat format, std::span<const std::uint8_t> map, bool compressed, Bytes& out) {
    if (!compressed && format == AlphaFormat::highres_8bit) {
        append_bytes(out, std::as_bytes(map));
        return;
    }
    // A map of another size is read as far as it goes and padded with 0.
    PaddedMap surface;
    const std::size_t held = std::min(map.size(), alpha_map_texels);
    if (held != 0) std::memcpy(surface.data(), map.data(), held);
    std::memset(surface.data() + held, 0, surface.size() - held);
    // The output is sized once for the most it can take and cut back after:
    // no growth check per byte.
    const std::size_t start = out.size();
    if (compressed) {
        out.resize(start + alpha_map_side * max_row_bytes + slack);
        std::byte* dst = out.data() + start;
        std::size_t n = 0;
        for (std::size_t r = 0; r < alpha_map_side; ++r) n += encode_row(surface.data() + r * row_end, dst + n);
        out.resize(start + n);
        return;
    }
    // Each texel keeps its high nibble, truncated rather than rounded.
    out.resize(start + alpha_map_texels / 2);
    for (std::size_t k = 0; k < alpha_map_texels / 2; ++k)
        out[start + k] = static_cast<std::byte>((surface[2 * k + 1] & 0xF0) | (surface[2 * k] >> 4));
}

}  // namespace vostrel::formats::adt
