#pragma once
// The alpha maps of terrain texture layers. In memory a map is a 64x64
// surface of 8-bit texels, row-major (texel (r, c) at r * 64 + c); 0 shows
// the texture below, 255 the layer. Inside a cell's MCAL a map is stored
// 8-bit (4096 bytes), 4-bit (2048 bytes, low nibble first) or run-length
// compressed 8-bit, the last chosen per layer whatever the map's depth.
//
// Compressed stream: runs, each opening with a control byte whose low seven
// bits are its count. Bit 7 set: the next byte is written count times. Bit 7
// clear: count literal texels follow.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "formats/adt/file_kinds.hpp"

namespace vostrel::formats::adt {

inline constexpr std::size_t alpha_map_side = 64;
inline constexpr std::size_t alpha_map_texels = alpha_map_side * alpha_map_side;

// Packs the lowest bits of the eight bytes of a little-endian word, each 0
// or 1, into one byte: byte k's bit becomes bit k. The multiply moves byte
// k's bit to bit 56 + k, and no two bits meet on the way.
constexpr std::uint64_t pack_byte_bits(std::uint64_t bytes) noexcept {
    return (bytes & 0x0101010101010101ull) * 0x0102040810204080ull >> 56;
}

// Maps of cells whose header lacks do_not_fix_alpha_map are stored as 63x63
// surfaces: column 63 takes column 62 in every row, then row 63 takes row 62,
// so texel (63, 63) ends equal to texel (62, 62). The shadow map shares the
// repair. `map` holds at least 4096 texels.
void repair_map_edge(std::span<std::uint8_t> map) noexcept;

// The 4096-texel map stored in `data` (the MCAL bytes from the layer's offset
// to the end of MCAL, so it may run on into the maps behind it). Never fails:
// texels that short or malformed input leaves undecided are 0, input past the
// 4096th texel is ignored. When `whole_runs` is given it is set, for a
// compressed map whose runs decide all 4096 texels, to the bytes those runs
// take from the start of `data`, the map's stored form; else to 0.
std::vector<std::uint8_t> decode_alpha_map(AlphaFormat format, ByteSpan data, bool compressed, bool repair,
                                           std::size_t* whole_runs = nullptr);

// Whether the compressed stream `stored`, read on its own as a map's stored
// form is, decides exactly the 4096 texels of `map`, without the edge repair,
// every byte of it taken by its runs: whether writing `stored` in place of
// an encoding of `map` reads back as `map`.
bool runs_decode_to(ByteSpan stored, std::span<const std::uint8_t> map);

// Appends the stored form of `map` to `out`. Uncompressed 8-bit maps are
// appended as they are; the 4-bit and compressed forms always encode 4096
// texels, reading texels past the end of a shorter map as 0 and ignoring
// texels past the 4096th, so that their output has its fixed shape.
void encode_alpha_map(AlphaFormat format, std::span<const std::uint8_t> map, bool compressed, Bytes& out);

// The bytes encode_alpha_map's compressed form of `map`, 4096 texels, takes,
// counted without encoding it.
std::size_t compressed_map_size(std::span<const std::uint8_t> map);

// The bytes MCAL held for each layer's compressed map, as read. A write
// puts a layer's bytes back in place of an encoding of its map only while
// they still decode to exactly the map the layer then holds
// (runs_decode_to), so that an untouched map keeps its stored form and MCAL
// its size while an edited, moved or replaced one is encoded afresh; bytes
// as long as the encoding change no size or offset and give way to it. A cell's maps stay the
// values a reader and an editor see; these bytes never decide what the cell
// holds or whether two cells are equal. One buffer for the cell: the
// extent of each layer's bytes, then the bytes.
class StoredAlphaMaps {
public:
    void clear() noexcept { bytes_.clear(); }
    // Keeps `stored` as the bytes of layer `layer` of the `layers` a cell
    // has, replacing any kept for it; `room` is what the cell's maps take
    // at most in all, which the first call reserves.
    void set(std::size_t layer, std::size_t layers, ByteSpan stored, std::size_t room);
    // The bytes of layer `layer`; empty when none are kept.
    ByteSpan of(std::size_t layer) const noexcept;

private:
    struct Extent {
        std::uint32_t begin;
        std::uint32_t end;
    };
    std::size_t layers() const noexcept;
    Bytes bytes_;
};

}  // namespace vostrel::formats::adt
