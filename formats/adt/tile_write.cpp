// The writer of one terrain tile file, for each of the five tile layouts.
// The tile keeps no chunk order and no offsets: every file is laid out in
// the one fixed order of its chunk table, and the two offset tables (MHDR's
// chunk offsets and the MCIN cell index) are derived from where the writer
// put the chunks.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "formats/adt/adt.hpp"
#include "formats/adt/tile_chunks.hpp"
#include "formats/chunk/chunk_writer.hpp"

namespace vostrel::formats::adt::detail {

namespace {

// One MCIN entry: where a cell's MCNK lies and its size with the frame.
struct CellIndexEntry {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t flags;
    std::uint32_t async_id;
};
static_assert(sizeof(CellIndexEntry) == 16, "an MCIN entry is 16 bytes");
constexpr std::size_t cell_index_bytes = sizeof(CellIndexEntry) * 256;

std::uint32_t file_offset(std::uint64_t value) {
    // The caller has checked that the file stays within 32-bit offsets.
    return static_cast<std::uint32_t>(value);
}

// What a file of the tile will about take: the tables as held and each cell's
// lists at their in-memory size, an alpha map at its uncompressed size plus
// the most run-length encoding adds. Reserving it once spares the copies of
// a buffer that grows as it goes.
template <class Tile>
std::size_t expected_size(const Tile& t) {
    std::size_t bytes = cell_index_bytes + 1024 + t.textures.size() + t.model_filenames.size() +
                        t.wmo_filenames.size() + 4 * (t.model_name_offsets.size() + t.wmo_name_offsets.size()) +
                        sizeof(common::SMDoodadDef) * t.doodad_placements.size() +
                        sizeof(common::SMMapObjDef) * t.wmo_placements.size();
    for (const auto& cell : t.chunks) {
        bytes += 512 + 4 * cell.heights.size() + cell_padded_normal_bytes + sizeof(SMLayer) * cell.layers.size() +
                 cell.shadow_map.size() / 8 + 4 * (cell.doodad_refs.size() + cell.object_refs.size()) +
                 sizeof(typename Tile::Cell::SoundEmitter) * cell.sound_emitters.size();
        for (const auto& map : cell.alpha_maps) bytes += map.size() + (map.empty() ? 0 : 64);
        if constexpr (holds_part<typename Tile::Cell, detail::MapChunkColor>) bytes += 4 * cell.vertex_colors.size();
        if constexpr (holds_part<typename Tile::Cell, detail::MapChunkCata>) bytes += 4 * cell.vertex_lighting.size();
        if constexpr (holds_part<typename Tile::Cell, detail::MapChunkLegacyLiquid>)
            if (!cell.legacy_liquid.empty())
                bytes += (1 + cell.extra_legacy_liquids.size()) * chunks::MCLQData::payload_size;
    }
    return bytes;
}

// The bytes a file of `kind` held past the last record of the list chunk
// of `code`; null for none.
template <class Tile>
const KeptChunk* remainder_of(const Tile& t, FileKind kind, std::uint32_t code) {
    for (const KeptChunk& r : t.remainders)
        if (r.file == kind && r.magic == code) return &r;
    return nullptr;
}

// Whether the tile keeps from its file of `kind` another copy of the chunk
// of `code`.
template <class Tile>
bool keeps_copy(const Tile& t, FileKind kind, std::uint32_t code) {
    return std::ranges::any_of(t.kept_chunks, [&](const KeptChunk& k) { return k.file == kind && k.magic == code; });
}

// Whether a write of a file of `kind` emits the chunk of `step`: a chunk the
// file models, unless it is a list or block the writer leaves out empty
// (a list with bytes kept past its records goes out for them, and one the
// file keeps another copy of goes out empty to outdo it again).
template <class Tile>
bool emits(const Tile& t, FileKind kind, std::uint32_t step) {
    using Layout = TileLayout<Tile>;
    const auto r = Layout::row_of_step(step);
    if (!r) return false;
    const TileChunk<Tile>& row = Layout::rows[*r];
    if (!row.held_by(kind)) return false;
    if (row.cells) return step - Layout::cells_step < t.chunks.size();
    if (!row.emits || row.emits(t) || (row.element != 0 && remainder_of(t, kind, row.code))) return true;
    return repeated_copies::written(false, row.empty_reads_empty,
                                    [&] { return !t.kept_chunks.empty() && keeps_copy(t, kind, row.code); });
}

// Whether a write gives the kept chunk `c` back: every chunk the file does
// not model, and a copy of one it does while the write gives the chunk it
// was outdone by, which it would otherwise stand in place of. A copy of an
// offset table the write derives never goes back: the write moves the chunks
// it indexed, and a reader or check that took it would find them gone.
template <class Tile>
bool gives_back(const Tile& t, const KeptChunk& c) {
    using Layout = TileLayout<Tile>;
    if (!Layout::models(c.file, c.magic)) return true;
    const std::size_t r = *Layout::row_of(c.magic);
    if (Layout::rows[r].derived()) return false;
    return emits(t, c.file, Layout::step_of(r));
}

// Lays the file out row by row, the kept chunks of the file before the
// steps they go before, then stamps MCIN from where the cells landed and
// MHDR from where the chunks it names did.
template <class Tile>
Result<Bytes> write_file(const Tile& t, FileKind kind, AlphaFormat alpha) {
    using Layout = TileLayout<Tile>;
    Bytes out;
    out.reserve(expected_size(t));
    ChunkWriter w(out, 0, terrain_forward);
    SteppedCursor<FileKind> kept(t.kept_chunks, kind, [&](const KeptChunk& c) { return gives_back(t, c); });
    std::array<std::optional<std::size_t>, Layout::row_count> landed{};
    // An unwritten cell's entry reads offset 0, size 8.
    std::array<CellIndexEntry, Tile::cell_count> cells{};
    for (CellIndexEntry& entry : cells) entry.size = frame_size;

    for (std::size_t r = 0; r < Layout::row_count; ++r) {
        const TileChunk<Tile>& row = Layout::rows[r];
        if (row.cells) {
            for (std::size_t j = 0; j < t.chunks.size(); ++j) {
                VOSTREL_TRY(kept.write_before(Layout::cells_step + static_cast<std::uint32_t>(j), w));
                auto written = w.chunk(row.code, [&](Bytes& o) { return t.chunks[j].to_bytes(o, kind, alpha, j); });
                if (!written) return fail(with_context(std::move(written).error(), fmt::format("chunks[{}]", j)));
                const ChunkPlacement& p = w.placement(*written);
                cells[j].offset = file_offset(p.offset);
                cells[j].size = file_offset(p.size + frame_size);
            }
            continue;
        }
        VOSTREL_TRY(kept.write_before(Layout::step_of(r), w));
        if (emits(t, kind, Layout::step_of(r))) {
            const KeptChunk* rest = row.element != 0 ? remainder_of(t, kind, row.code) : nullptr;
            VOSTREL_TRY_ASSIGN(landed[r], w.chunk(row.code, [&](Bytes& o) -> Result<void> {
                VOSTREL_TRY(row.write(t, o));
                if (rest) append_bytes(o, rest->payload);
                return {};
            }));
        }
    }
    VOSTREL_TRY(kept.write_rest(w));

    if (out.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::InvalidEntityState,
                    "the tile file would take {} bytes, past what its 32-bit chunk offsets reach", out.size());
    if (const auto& index = landed[*Layout::row_of("MCIN")]) {
        const std::size_t entries_at = w.placement(*index).offset + frame_size;
        for (std::size_t j = 0; j < cells.size(); ++j)
            patch_value(out, entries_at + j * sizeof(CellIndexEntry), cells[j]);
    }
    if (const auto& mhdr = landed[*Layout::row_of("MHDR")]) {
        const std::size_t payload_at = w.placement(*mhdr).offset + frame_size;
        MHDRData header = t.header;
        for (std::size_t r = 0; r < Layout::row_count; ++r)
            if (const auto field = Layout::rows[r].offset)
                header.*field = landed[r] ? file_offset(w.placement(*landed[r]).offset - payload_at) : 0;
        patch_value(out, payload_at, header);
    }
    return out;
}

}  // namespace

// MH2O goes into a file when a cell holds a liquid layer, and also when a
// cell holds only an attribute block, which would otherwise be lost.
bool has_water(const MH2OData& water) noexcept {
    if (!water.empty()) return true;
    for (const MapChunkLiquid& cell : water.cells)
        if (cell.has_attributes) return true;
    return false;
}

template <ClientVersion V>
    requires tile_version<V>
Result<Bytes> ADT<V>::to_bytes(FileKind kind, AlphaFormat alpha) const {
    VOSTREL_TRY(refuse_unreadable(*this));
    ValidationReport report;
    check_writable(report);
    if (!report.ok()) return fail(with_context(report.to_result().error(), "ADT cannot be written"));
    return write_file(*this, kind, alpha);
}

template <ClientVersion V>
    requires tile_version<V>
bool ADT<V>::writes_step(FileKind kind, std::uint32_t step) const {
    return emits(*this, kind, step);
}

template <ClientVersion V>
    requires tile_version<V>
bool ADT<V>::writes_kept(const KeptChunk& c) const {
    return gives_back(*this, c);
}

template <ClientVersion V>
    requires tile_version<V>
bool ADT<V>::models_chunk(FileKind kind, std::uint32_t code) noexcept {
    return TileLayout<ADT>::models(kind, code);
}

template <ClientVersion V>
    requires tile_version<V>
bool ADT<V>::derives_chunk(FileKind kind, std::uint32_t code) noexcept {
    using Layout = TileLayout<ADT>;
    const auto r = Layout::row_of(code);
    return r && Layout::rows[*r].held_by(kind) && Layout::rows[*r].derived();
}

template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::settle_kept_chunks() {
    settle_stepped(kept_chunks, [&](FileKind kind, std::uint32_t step) { return writes_step(kind, step); });
    for (Cell& cell : chunks) cell.settle_kept_chunks();
}

template <ClientVersion V>
    requires tile_version<V>
ChunkExtras ADT<V>::preserved_chunks(FileKind kind) const {
    ChunkExtras extras;
    const auto list = [&](const KeptChunk& c) -> Result<void> {
        extras.preserved.push_back(c.preserved());
        return {};
    };
    SteppedCursor<FileKind> top(kept_chunks, kind);
    for (std::size_t j = 0; j < chunks.size(); ++j) {
        (void)top.flush(TileLayout<ADT>::cells_step + static_cast<std::uint32_t>(j), list);
        for (const KeptChunk& c : chunks[j].kept_chunks)
            if (c.file == kind) (void)list(c);
        // The bytes past a sub-chunk's last record, under its code.
        for (const KeptChunk& r : chunks[j].remainders)
            if (r.file == kind) (void)list(r);
    }
    (void)top.finish(list);
    // The bytes past a list chunk's last record, under its code.
    for (const KeptChunk& r : remainders)
        if (r.file == kind) (void)list(r);
    return extras;
}

#define VOSTREL_ADT_TILE_WRITER(I)                                                    \
    template Result<Bytes> ADT<tile_layouts[I]>::to_bytes(FileKind, AlphaFormat) const; \
    template void ADT<tile_layouts[I]>::settle_kept_chunks();                           \
    template bool ADT<tile_layouts[I]>::writes_step(FileKind, std::uint32_t) const;      \
    template bool ADT<tile_layouts[I]>::writes_kept(const KeptChunk&) const;             \
    template bool ADT<tile_layouts[I]>::models_chunk(FileKind, std::uint32_t) noexcept; \
    template bool ADT<tile_layouts[I]>::derives_chunk(FileKind, std::uint32_t) noexcept; \
    template ChunkExtras ADT<tile_layouts[I]>::preserved_chunks(FileKind) const;
VOSTREL_FOR_EACH_LAYOUT(tile_layouts, VOSTREL_ADT_TILE_LAYOUTS, VOSTREL_ADT_TILE_WRITER)
#undef VOSTREL_ADT_TILE_WRITER

}  // namespace vostrel::formats::adt::detail
