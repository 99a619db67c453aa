#pragma once
// The sub-chunks of a terrain cell's MCNK payload, one row each, in the order
// a writer lays them out. The read, the write and the header's offsets, sizes
// and counts walk this one table: a row names the sub-chunk's code, the
// releases whose cells hold it, the files of a tile that hold it, the header
// fields that record where it lies and what it holds, and its codec. A
// sub-chunk a new release adds is a row in cell_chunks.cpp, with its codec
// beside it, and a member of its era part; no walk names it.
//
// Every row is also a step of the writer's fixed order, the steps kept
// sub-chunks are placed by.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "formats/adt/alpha_map.hpp"
#include "formats/adt/chunk_rows.hpp"
#include "formats/adt/cell.hpp"
#include "formats/chunk/chunk_writer.hpp"

namespace vostrel::formats::adt::detail {

// What the 64x64 surfaces a read of one MCNK payload builds may cost. Each
// costs 4096 texels whatever it was decoded from: an empty MCSH gives a
// whole shadow map, a layer whose map starts at the end of MCAL a whole
// alpha map, and one 16-byte layer record asks for a map again at every
// MCAL. A cell of the clients' shape (four layers, a shadow map) builds its
// surfaces freely; beyond that every payload byte pays for 64 texels, and
// each MCAL pays one for every layer it looks at. So what a call allocates
// and writes stays within a fixed multiple of the bytes it was given, and
// repeated sub-chunks cannot make the walk quadratic; past that the read
// fails.
class SurfaceBudget {
public:
    explicit SurfaceBudget(std::size_t payload_size) noexcept
        : left_(free_surfaces * alpha_map_texels + std::uint64_t{payload_size} * texels_per_byte) {}

    bool spend(std::uint64_t units) noexcept {
        if (units > left_) return false;
        left_ -= units;
        return true;
    }

private:
    static constexpr std::uint64_t free_surfaces = 5;
    static constexpr std::uint64_t texels_per_byte = 64;
    std::uint64_t left_;
};

// What the read walk hands a sub-chunk's reader.
struct CellRead {
    std::uint32_t code;
    std::size_t frame_at;  // from the payload's start
    FileKind kind;
    AlphaFormat alpha;
    bool repair;  // whether maps are stored in the 63x63 form and repaired
    SurfaceBudget& budget;
    std::size_t payload_size;
    // Set by a reader whose bytes are no form it decodes: the walk keeps
    // them as read instead.
    bool keep_raw{false};
    // Set by a reader to the bytes past the last whole record it decoded,
    // and the sub-chunk a write of the file puts them back behind (the
    // row's own code unless the row is written as another there).
    ByteSpan remainder{};
    std::uint32_t remainder_code{0};
};

// What the write walk hands a sub-chunk's writer.
struct CellWrite {
    std::uint32_t code;  // the row's
    FileKind kind;
    AlphaFormat alpha;
    std::size_t layers_at{0};  // where MCLY's records lie in the image, once written
};

template <ClientVersion V>
struct CellChunk {
    using Cell = MapChunk<V>;

    std::uint32_t code{0};
    // The releases whose cells hold it: from `since`, before `until`.
    ClientVersion since{every_release};
    ClientVersion until{no_release};
    FileSet files{0};
    // The header fields that record where it lies (from the MCNK tag) and
    // its size; null for none. A size counts the frame when `size_framed`.
    std::uint32_t SMChunk::*offset{nullptr};
    std::uint32_t SMChunk::*size{nullptr};
    bool size_framed{false};
    // With high_res_holes the offset field holds the hole mask instead.
    bool offset_holds_holes{false};
    // The bytes it spans past its frame, where that is not the size it
    // declares; null for the declared size.
    std::uint64_t (*extent)(std::uint32_t declared, std::size_t room, const SMChunk& header, FileKind kind){nullptr};
    Result<void> (*read)(Cell&, ByteSpan data, CellRead& context){nullptr};
    // Whether a write of a file that holds it emits it.
    bool (*emits)(const Cell&){nullptr};
    // Writes the whole sub-chunk, frame included, through the writer.
    Result<void> (*write)(const Cell&, ChunkWriter&, CellWrite& context){nullptr};
    // Stamps the header counts that follow what it holds; null for none.
    void (*count)(SMChunk&, const Cell&){nullptr};
    // Further files a read takes it from, though a write never puts it there.
    FileSet also_read{0};
    // The described member a list row reads and writes; empty for a row
    // with a codec of its own (the cell's table lists what those fill).
    std::string_view member{};
    // The described members a read of it fills where another row of the
    // table fills them too (a list row's member, MCRF's two lists): the
    // copy that comes first in a payload stands for each (repeated_copies).
    std::array<std::string_view, 2> fills{};
    // Whether a write emits it for the bytes kept past its last record
    // alone, its list empty: a list stores none of its own bytes then.
    bool written_for_remainder{false};
    // Whether the sub-chunk written from an emptied member reads back as
    // that member: a write gives it where the file keeps another copy of
    // what it fills, which stays outdone (repeated_copies). Not for MCNR and
    // MCSH, whose reads always fill a whole grid.
    bool empty_reads_empty{false};

    constexpr bool present() const noexcept { return V >= since && V < until; }
    constexpr bool held_by(FileKind kind) const noexcept { return present() && (files & file_bit(kind)) != 0; }
    // Whether a read of a file of `kind` decodes it: any other copy is kept.
    constexpr bool read_by(FileKind kind) const noexcept {
        return held_by(kind) || (present() && (also_read & file_bit(kind)) != 0);
    }
    constexpr bool fills_member(std::string_view name) const noexcept {
        return !name.empty() && (fills[0] == name || fills[1] == name);
    }
    // Whether a read of `other` fills a member a read of this row fills: a
    // copy of the one stands in the other's place.
    constexpr bool fills_in_common(const CellChunk& other) const noexcept {
        return code == other.code || other.fills_member(fills[0]) || other.fills_member(fills[1]);
    }
};

template <ClientVersion V>
struct cell_rows {
    static const std::span<const CellChunk<V>> table;

    // The row of a sub-chunk code, in any layout.
    static const CellChunk<V>* row_of(std::uint32_t code) noexcept {
        for (const CellChunk<V>& row : table)
            if (row.code == code) return &row;
        return nullptr;
    }
    static std::uint32_t step_of(const CellChunk<V>& row) noexcept {
        return static_cast<std::uint32_t>(&row - table.data());
    }
    // The most rows a layout's table has.
    static constexpr std::size_t max_rows = 16;
};

// Whether the layers' offsets, their compressed flags and the MCAL extent
// `mcal` agree with maps stored at `alpha`: an uncompressed map that spans,
// up to the next map or MCAL's end, exactly the size of a map of the other
// depth says the maps are stored at that depth. A compressed map decodes
// alike at either depth and tells nothing. Fails with ChunkSizeMismatch
// naming the cell at `position` of the file of `kind`.
Result<void> check_alpha_depth(std::span<const SMLayer> layers, std::size_t mcal, AlphaFormat alpha, FileKind kind,
                               std::size_t position);

}  // namespace vostrel::formats::adt::detail

namespace vostrel::formats {

// Compiled once, in cell_chunks.cpp.
#define VOSTREL_ADT_CELL_ROWS_EXTERN(I) extern template struct adt::detail::cell_rows<adt::cell_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(adt::cell_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_ROWS_EXTERN)
#undef VOSTREL_ADT_CELL_ROWS_EXTERN

}  // namespace vostrel::formats
