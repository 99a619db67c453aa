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
#include <utility>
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

// What the runs of a compressed map took of the bytes it was decoded from:
// `bytes` from the start, `whole` when they decided all 4096 texels (then
// those bytes are the map's stored form).
struct AlphaRuns {
    std::size_t bytes{0};
    bool whole{false};
};

// The 4096-texel map stored in `data` (the MCAL bytes from the layer's offset
// to the end of MCAL, so it may run on into the maps behind it). Never fails:
// texels that short or malformed input leaves undecided are 0, input past the
// 4096th texel is ignored. When `runs` is given, a compressed map's runs are
// described there (nothing taken for an uncompressed one).
std::vector<std::uint8_t> decode_alpha_map(AlphaFormat format, ByteSpan data, bool compressed, bool repair,
                                           AlphaRuns* runs = nullptr);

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

// The MCAL bytes a cell's compressed maps were read from, kept once for
// the cell whatever number of layers read from them, and for each layer
// where its map's runs lie among them. A write puts a layer's runs back in
// place of an encoding of its map only while they still decode to exactly
// the map the layer then holds (runs_decode_to), so that an untouched map
// keeps its stored form and MCAL its size while an edited, moved or
// replaced one is encoded afresh; runs as long as the encoding change no
// size or offset and give way to it. A layer that read its map where an
// earlier one did notes that layer, and a write points it at that layer's
// map while the two maps are equal. A cell's maps stay the values a reader
// and an editor see; these bytes never decide what the cell holds or
// whether two cells are equal. One buffer: the layer count, the MCAL offset
// of the first byte kept, a record per layer, then the bytes.
class StoredAlphaMaps {
public:
    void clear() noexcept { bytes_.clear(); }
    bool empty() const noexcept { return bytes_.empty(); }
    // Starts the record of a cell of `layers` layers: no runs noted, every
    // layer the first to read from where it reads. Room is made at once for
    // `room` bytes kept, so that a keep() of no more takes no second buffer.
    void begin(std::size_t layers, std::size_t room = 0);
    // Notes the runs of `layer`'s map at [from, to) of MCAL.
    void note_runs(std::size_t layer, std::size_t from, std::size_t to);
    // Notes that `layer` read its map where the earlier layer `first` read
    // its own (and so from the same runs).
    void note_shared(std::size_t layer, std::size_t first);
    // What keep() would copy: the bytes from the first noted run's start to
    // the last one's end.
    std::size_t span() const noexcept;
    // Copies those bytes of the MCAL payload `mcal`, once for every layer.
    void keep(ByteSpan mcal);
    // The runs of `layer`; empty when none are kept.
    ByteSpan of(std::size_t layer) const noexcept;
    // The first layer that read its map where `layer` read its own: `layer`
    // itself when none did before it.
    std::size_t first_sharing(std::size_t layer) const noexcept;
    // The bytes kept, which is also the most a write gives back in all.
    std::size_t kept() const noexcept;

private:
    struct Entry {
        std::uint32_t from;
        std::uint32_t to;
        std::uint32_t first;
    };
    static constexpr std::size_t head = 2 * sizeof(std::uint32_t);
    std::size_t layers() const noexcept;
    std::size_t table_end() const noexcept { return head + layers() * sizeof(Entry); }
    Entry entry(std::size_t layer) const noexcept;
    // The first noted run's start and the last one's end; both 0 for none.
    std::pair<std::uint32_t, std::uint32_t> bounds() const noexcept;
    void set_entry(std::size_t layer, const Entry& e) noexcept;
    Bytes bytes_;
};

}  // namespace vostrel::formats::adt
