#include "formats/adt/alpha_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vostrel::formats::adt {

namespace {

constexpr std::size_t row_end = alpha_map_side;

// Runs fill the map from its first texel on, regardless of rows; decoding
// stops at the 4096th texel, at the end of the input, or at a fill run whose
// value byte is missing. Returns the input bytes the runs took and the
// texels they decided; texels past those are set to 0, so `map` need not
// come zeroed.
//
// While the map has room for 128 texels and the input holds 128 bytes past
// the control byte, a run writes a fixed 64 texels (128 for the rare run
// longer than 64), the excess overwritten by the next run: a copy of a run's
// own length compiles to a loop or string instructions whose start-up and
// exit cost more than the run, and a fixed width keeps the only branches on
// the run's kind and on the long runs no row holds. The last runs, near the
// map's or the input's end, take their own length.
struct RunsRead {
    std::size_t bytes;
    std::size_t texels;
};
RunsRead decode_runs(ByteSpan data, std::uint8_t* map) {
    constexpr std::size_t block = 128;
    constexpr std::size_t half = block / 2;
    const auto* src = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t size = data.size();
    std::size_t in = 0;
    std::size_t texel = 0;
    if (size > block) {
        const std::size_t last_fast_in = size - block - 1;
        while (in <= last_fast_in && texel <= alpha_map_texels - block) {
            const std::uint8_t* run = src + in;
            const std::size_t count = run[0] & 0x7F;
            std::uint8_t* to = map + texel;
            texel += count;
            if (run[0] & 0x80) {
                std::memset(to, run[1], half);
                if (count > half) [[unlikely]]
                    std::memset(to + half, run[1], half);
                in += 2;
            } else {
                std::memcpy(to, run + 1, half);
                if (count > half) [[unlikely]]
                    std::memcpy(to + half, run + 1 + half, half);
                in += 1 + count;
            }
        }
    }
    while (in < size && texel < alpha_map_texels) {
        const std::uint8_t control = src[in];
        const std::size_t count = std::min<std::size_t>(control & 0x7F, alpha_map_texels - texel);
        if (control & 0x80) {
            if (in + 1 == size) break;
            std::memset(map + texel, src[in + 1], count);
            texel += count;
            in += 2;
        } else {
            ++in;
            const std::size_t take = std::min(count, size - in);
            std::memcpy(map + texel, src + in, take);
            texel += take;
            in += take;
        }
    }
    std::memset(map + texel, 0, alpha_map_texels - texel);
    return {in, texel};
}

// Two texels a byte, the low nibble first; a nibble n stands for n * 17 so
// that 15 reaches 255. `n` bytes of `src` fill 2n texels.
void decode_nibbles(const std::uint8_t* src, std::size_t n, std::uint8_t* map) {
    std::size_t k = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the nibbles apart, each times 17 as n | n << 4
    // (a nibble shifted stays inside its byte), then interleaved low first.
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    for (; k + 16 <= n; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        const __m128i lo = _mm_and_si128(b, low_nibbles);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low_nibbles);
        const __m128i lo17 = _mm_or_si128(lo, _mm_slli_epi16(lo, 4));
        const __m128i hi17 = _mm_or_si128(hi, _mm_slli_epi16(hi, 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(map + 2 * k), _mm_unpacklo_epi8(lo17, hi17));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(map + 2 * k + 16), _mm_unpackhi_epi8(lo17, hi17));
    }
#endif
    for (; k < n; ++k) {
        map[2 * k] = static_cast<std::uint8_t>((src[k] & 0xF) * 17);
        map[2 * k + 1] = static_cast<std::uint8_t>((src[k] >> 4) * 17);
    }
}

// The most one row can take: 64 literal texels behind one control byte.
// Splitting a copy run costs a control byte, but only around a fill run,
// which saves at least one byte more.
constexpr std::size_t max_row_bytes = row_end + 1;

// The compare of a row's texels with their right neighbours moves 16 at a
// time and reads one byte past the row. The texels of a copy run move as
// one row-long block whatever the run's length, so that a run costs the
// same few moves and no branch on its length: a copy writes up to 63 bytes
// past its run and reads up to 63 past its row. The output keeps that much
// room behind the last row, every row but the last reads on into the rows
// behind it, and the last is encoded from a copy with room behind it (the
// bytes there are never part of a run).
constexpr std::size_t block = 16;
constexpr std::size_t slack = row_end;

// Bit k says texel k equals texel k + 1 (bit 63 clear: the last texel has
// no neighbour in the row). Texels are compared with their right
// neighbours 16 at a time (8 without SSE2), each equal byte becoming a bit;
// the compare of the last texel reads one byte past the row.
std::uint64_t next_equal_mask(const std::uint8_t* row) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    // The four blocks written out: a loop over them is not unrolled at -O2,
    // and its counter and variable shift cost as much as the compares.
    const auto bits = [row](std::size_t k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k + 1));
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))};
    };
    static_assert(row_end == 4 * block);
    mask = bits(0) | bits(block) << block | bits(2 * block) << (2 * block) | bits(3 * block) << (3 * block);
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
[[gnu::always_inline]] inline std::size_t encode_row(const std::uint8_t* row, std::byte* dst) {
    const std::uint64_t next_equal = next_equal_mask(row);
    const std::uint64_t fill_starts = next_equal & (next_equal >> 1);

    std::size_t n = 0;
    auto copy_run = [&](std::size_t from, std::size_t to) {
        dst[n] = static_cast<std::byte>(to - from);
        std::memcpy(dst + n + 1, row + from, row_end);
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

// The rows of a whole map into `dst` (room for 64 * max_row_bytes and the
// slack), each row's encoder inlined into the walk; the last row is read
// from a copy with room behind it. Returns the bytes written.
std::size_t encode_rows(const std::uint8_t* texels, std::byte* dst) {
    constexpr std::size_t last_row = alpha_map_side - 1;
    std::array<std::uint8_t, row_end + slack> last{};
    std::memcpy(last.data(), texels + last_row * row_end, row_end);
    std::size_t n = 0;
    for (std::size_t r = 0; r < last_row; ++r) n += encode_row(texels + r * row_end, dst + n);
    return n + encode_row(last.data(), dst + n);
}

}  // namespace

void repair_map_edge(std::span<std::uint8_t> map) noexcept {
    assert(map.size() >= alpha_map_texels);
    // Four rows a step: a loop of one byte moved per turn spends more on
    // its count than on the byte.
    std::uint8_t* const texels = map.data();
    for (std::uint8_t* row = texels; row != texels + alpha_map_texels; row += 4 * row_end) {
        row[63] = row[62];
        row[row_end + 63] = row[row_end + 62];
        row[2 * row_end + 63] = row[2 * row_end + 62];
        row[3 * row_end + 63] = row[3 * row_end + 62];
    }
    std::memcpy(texels + 63 * row_end, texels + 62 * row_end, row_end);
}

std::vector<std::uint8_t> decode_alpha_map(AlphaFormat format, ByteSpan data, bool compressed, bool repair,
                                           AlphaRuns* runs) {
    if (runs) *runs = {};
    const auto* src = reinterpret_cast<const std::uint8_t*>(data.data());
    if (!compressed && format == AlphaFormat::highres_8bit) {
        // The stored bytes are the texels: copied into the map as it is
        // made, only those short input leaves undecided are zeroed.
        std::vector<std::uint8_t> map;
        map.reserve(alpha_map_texels);
        map.assign(src, src + std::min(data.size(), alpha_map_texels));
        map.resize(alpha_map_texels);
        if (repair) repair_map_edge(map);
        return map;
    }
    std::vector<std::uint8_t> map(alpha_map_texels, 0);
    if (compressed) {
        const RunsRead read = decode_runs(data, map.data());
        if (runs) *runs = {read.bytes, read.texels == alpha_map_texels};
    } else {
        decode_nibbles(src, std::min(data.size(), alpha_map_texels / 2), map.data());
    }
    if (repair) repair_map_edge(map);
    return map;
}

bool runs_decode_to(ByteSpan stored, std::span<const std::uint8_t> map) {
    if (map.size() != alpha_map_texels) return false;
    std::array<std::uint8_t, alpha_map_texels> surface;
    const RunsRead read = decode_runs(stored, surface.data());
    return read.bytes == stored.size() && read.texels == alpha_map_texels &&
           std::memcmp(surface.data(), map.data(), alpha_map_texels) == 0;
}

std::size_t StoredAlphaMaps::layers() const noexcept {
    return bytes_.empty() ? 0 : load_le<std::uint32_t>(bytes_, 0);
}

auto StoredAlphaMaps::entry(std::size_t layer) const noexcept -> Entry {
    return load_le<Entry>(bytes_, head + layer * sizeof(Entry));
}

void StoredAlphaMaps::set_entry(std::size_t layer, const Entry& e) noexcept {
    patch_value(bytes_, head + layer * sizeof(Entry), e);
}

void StoredAlphaMaps::begin(std::size_t layers, std::size_t room) {
    bytes_.reserve(head + layers * sizeof(Entry) + room);
    bytes_.resize(head + layers * sizeof(Entry));
    patch_u32(bytes_, 0, static_cast<std::uint32_t>(layers));
    patch_u32(bytes_, sizeof(std::uint32_t), 0);
    for (std::size_t i = 0; i < layers; ++i) set_entry(i, {0, 0, static_cast<std::uint32_t>(i)});
}

void StoredAlphaMaps::note_runs(std::size_t layer, std::size_t from, std::size_t to) {
    assert(layer < layers() && from < to && to <= std::numeric_limits<std::uint32_t>::max());
    set_entry(layer, {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), entry(layer).first});
}

void StoredAlphaMaps::note_shared(std::size_t layer, std::size_t first) {
    assert(first < layer && layer < layers());
    Entry e = entry(first);
    e.first = static_cast<std::uint32_t>(first);
    set_entry(layer, e);
}

auto StoredAlphaMaps::bounds() const noexcept -> std::pair<std::uint32_t, std::uint32_t> {
    std::uint32_t lo = std::numeric_limits<std::uint32_t>::max(), hi = 0;
    for (std::size_t i = 0; i < layers(); ++i) {
        const Entry e = entry(i);
        if (e.from == e.to) continue;
        lo = std::min(lo, e.from);
        hi = std::max(hi, e.to);
    }
    return hi > lo ? std::pair{lo, hi} : std::pair{std::uint32_t{0}, std::uint32_t{0}};
}

std::size_t StoredAlphaMaps::span() const noexcept {
    const auto [lo, hi] = bounds();
    return hi - lo;
}

void StoredAlphaMaps::keep(ByteSpan mcal) {
    const auto [lo, hi] = bounds();
    bytes_.resize(table_end());
    patch_u32(bytes_, sizeof(std::uint32_t), lo);
    if (hi == lo) return;
    assert(hi <= mcal.size());
    append_bytes(bytes_, mcal.subspan(lo, hi - lo));
}

ByteSpan StoredAlphaMaps::of(std::size_t layer) const noexcept {
    if (layer >= layers()) return {};
    const Entry e = entry(layer);
    if (e.from == e.to || bytes_.size() == table_end()) return {};
    const std::size_t base = load_le<std::uint32_t>(bytes_, sizeof(std::uint32_t));
    return ByteSpan(bytes_).subspan(table_end() + (e.from - base), e.to - e.from);
}

std::size_t StoredAlphaMaps::first_sharing(std::size_t layer) const noexcept {
    return layer < layers() ? entry(layer).first : layer;
}

std::size_t StoredAlphaMaps::kept() const noexcept { return bytes_.empty() ? 0 : bytes_.size() - table_end(); }

void encode_alpha_map(AlphaFormat format, std::span<const std::uint8_t> map, bool compressed, Bytes& out) {
    if (!compressed && format == AlphaFormat::highres_8bit) {
        append_bytes(out, std::as_bytes(map));
        return;
    }
    // A map of another size is read as far as it goes and padded with 0.
    std::array<std::uint8_t, alpha_map_texels> whole;
    const std::uint8_t* texels = map.data();
    if (map.size() != alpha_map_texels) {
        const std::size_t held = std::min(map.size(), alpha_map_texels);
        if (held != 0) std::memcpy(whole.data(), map.data(), held);
        std::memset(whole.data() + held, 0, whole.size() - held);
        texels = whole.data();
    }
    if (compressed) {
        // Encoded on the stack for the most it can take and appended once:
        // no growth check per byte, no output zeroed only to be overwritten.
        std::array<std::byte, alpha_map_side * max_row_bytes + slack> encoded;
        const std::size_t n = encode_rows(texels, encoded.data());
        out.insert(out.end(), encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(n));
        return;
    }
    // Each texel keeps its high nibble, truncated rather than rounded.
    const std::size_t start = out.size();
    out.resize(start + alpha_map_texels / 2);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + start);
#if defined(__SSE2__)
    // Thirty-two texels at a time: each pair is a 16-bit lane, the even
    // texel low, whose two high nibbles meet in the lane's low byte.
    const __m128i even_mask = _mm_set1_epi16(0x000F), odd_mask = _mm_set1_epi16(0x00F0);
    const auto pack = [&](const __m128i pairs) {
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(pairs, 4), even_mask),
                            _mm_and_si128(_mm_srli_epi16(pairs, 8), odd_mask));
    };
    static_assert(alpha_map_texels % 32 == 0);
    for (std::size_t k = 0; k < alpha_map_texels / 2; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 2 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 2 * k + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(pack(a), pack(b)));
    }
#else
    for (std::size_t k = 0; k < alpha_map_texels / 2; ++k)
        dst[k] = static_cast<std::uint8_t>((texels[2 * k + 1] & 0xF0) | (texels[2 * k] >> 4));
#endif
}

}  // namespace vostrel::formats::adt
