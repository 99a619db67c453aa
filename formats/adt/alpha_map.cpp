#include "formats/adt/alpha_map.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace vostrel::formats::adt {

namespace {

constexpr std::size_t row_end = alpha_map_side;

std::uint8_t byte_at(ByteSpan data, std::size_t at) noexcept { return std::to_integer<std::uint8_t>(data[at]); }

void put(Bytes& out, std::size_t value) { out.push_back(static_cast<std::byte>(value)); }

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

// One row on its own, left to right: a run of three or more equal texels is
// a fill run, shorter runs gather into a copy run, and the last texel always
// closes the row with a copy run. No run crosses into the next row, so a
// fill run holds 3 to 64 texels and a copy run 1 to 64.
void encode_row(std::span<const std::uint8_t> row, Bytes& out) {
    constexpr std::size_t none = row_end;
    std::size_t pending = none;  // first texel of the copy run being gathered
    auto copy_run = [&](std::size_t from, std::size_t to) {
        put(out, to - from);
        for (std::size_t k = from; k < to; ++k) put(out, row[k]);
    };
    std::size_t i = 0;
    while (i < row_end) {
        if (i == row_end - 1) {
            copy_run(pending == none ? i : pending, row_end);
            return;
        }
        std::size_t run = 1;
        while (i + run < row_end && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            if (pending != none) copy_run(pending, i);
            pending = none;
            put(out, 0x80 | run);
            put(out, row[i]);
            i += run;
        } else {
            if (pending == none) pending = i;
            ++i;
        }
    }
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
    std::array<std::uint8_t, alpha_map_texels> surface{};
    std::copy_n(map.begin(), std::min(map.size(), surface.size()), surface.begin());
    if (compressed) {
        for (std::size_t r = 0; r < alpha_map_side; ++r)
            encode_row(std::span<const std::uint8_t>(surface).subspan(r * row_end, row_end), out);
        return;
    }
    // Each texel keeps its high nibble, truncated rather than rounded.
    out.reserve(out.size() + alpha_map_texels / 2);
    for (std::size_t k = 0; k < alpha_map_texels / 2; ++k)
        put(out, (surface[2 * k + 1] & 0xF0) | (surface[2 * k] >> 4));
}

}  // namespace vostrel::formats::adt
