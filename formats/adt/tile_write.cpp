// The writer of one terrain tile file, for each of the five tile layouts.
// The tile keeps no chunk order and no offsets: every file is laid out in
// one fixed order, and the two offset tables (MHDR's chunk offsets and the
// MCIN cell index) are derived from where the writer put the chunks.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "formats/adt/adt.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::adt::detail {

namespace {

constexpr bool forward = false;  // terrain files store chunk tags back to front
constexpr std::size_t frame_size = 8;
constexpr std::uint32_t written_mver = 18;

constexpr std::uint32_t tag(std::string_view name) { return chunk_code(name, forward); }

// The chunks MHDR names, each with the field that holds its offset. The
// offsets count from the MHDR payload to the chunk's tag.
struct HeaderTarget {
    std::uint32_t code;
    std::uint32_t MHDRData::*field;
};
constexpr std::array<HeaderTarget, 11> header_targets{{
    {tag("MCIN"), &MHDRData::mcin_offset},
    {tag("MTEX"), &MHDRData::mtex_offset},
    {tag("MMDX"), &MHDRData::mmdx_offset},
    {tag("MMID"), &MHDRData::mmid_offset},
    {tag("MWMO"), &MHDRData::mwmo_offset},
    {tag("MWID"), &MHDRData::mwid_offset},
    {tag("MDDF"), &MHDRData::mddf_offset},
    {tag("MODF"), &MHDRData::modf_offset},
    {tag("MFBO"), &MHDRData::mfbo_offset},
    {tag("MH2O"), &MHDRData::mh2o_offset},
    {tag("MTXF"), &MHDRData::mtxf_offset},
}};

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

// Appends framed chunks to one file and records where each landed, so that
// the offset tables are derived in one place once every chunk is written.
class TileWriter {
public:
    TileWriter(std::size_t expected, std::span<const KeptChunk> kept, FileKind kind) : kept_(kept, kind) {
        out_.reserve(expected);
    }

    Bytes& out() noexcept { return out_; }

    // Writes one chunk whose payload `fill` appends; notes where it went.
    template <class Fill>
    Result<void> chunk(std::uint32_t code, Fill&& fill) {
        const std::size_t at = out_.size();
        const std::size_t size_at = begin_chunk(out_, code);
        VOSTREL_TRY(fill(out_));
        VOSTREL_TRY(end_chunk(out_, size_at, forward));
        for (std::size_t i = 0; i < header_targets.size(); ++i)
            if (header_targets[i].code == code && !targets_[i]) targets_[i] = at;
        if (code == tag("MHDR")) mhdr_at_ = at;
        if (code == tag("MCIN")) mcin_at_ = at;
        return {};
    }
    template <class T>
    Result<void> value(std::uint32_t code, const T& v) {
        return chunk(code, [&](Bytes& out) -> Result<void> {
            append_value(out, v);
            return {};
        });
    }
    template <class T>
    Result<void> list(std::uint32_t code, const std::vector<T>& values) {
        return chunk(code, [&](Bytes& out) -> Result<void> {
            append_array(out, values);
            return {};
        });
    }
    Result<void> strings(std::uint32_t code, const StringBlock& block) {
        return chunk(code, [&](Bytes& out) { return block.write(out); });
    }

    // Writes the kept chunks that go before `step`, or before an earlier
    // step; neither MHDR nor MCIN names them.
    Result<void> kept_before(std::uint32_t step) {
        return kept_.flush(step, [&](const KeptChunk& c) { return kept(c); });
    }
    Result<void> kept_rest() {
        return kept_.finish([&](const KeptChunk& c) { return kept(c); });
    }

    // One MCNK per cell, its payload from the cell writer; a failing cell
    // is named by its position.
    template <class Cell>
    Result<void> cell(std::size_t index, const Cell& cell, FileKind kind, AlphaFormat alpha) {
        assert(index < cells_.size());
        const std::size_t at = out_.size();
        auto written = chunk(tag("MCNK"), [&](Bytes& out) { return cell.to_bytes(out, kind, alpha); });
        if (!written) return fail(with_context(std::move(written).error(), fmt::format("chunks[{}]", index)));
        cells_[index] = {at, out_.size() - at};
        return {};
    }

    // Stamps MHDR from the chunks it names and MCIN from the cells, as they
    // landed; refuses a file past what the 32-bit offsets reach.
    Result<void> finish(const MHDRData& held) {
        if (out_.size() > std::numeric_limits<std::uint32_t>::max())
            return fail(ErrorCode::InvalidEntityState,
                        "the tile file would take {} bytes, past what its 32-bit chunk offsets reach", out_.size());
        if (mcin_at_) {
            const std::size_t entries_at = *mcin_at_ + frame_size;
            for (std::size_t j = 0; j < cells_.size(); ++j) {
                const CellIndexEntry entry{file_offset(cells_[j].offset), file_offset(cells_[j].size), 0, 0};
                patch_value(out_, entries_at + j * sizeof(CellIndexEntry), entry);
            }
        }
        if (mhdr_at_) {
            const std::size_t payload_at = *mhdr_at_ + frame_size;
            MHDRData header = held;
            for (std::size_t i = 0; i < header_targets.size(); ++i)
                header.*header_targets[i].field = targets_[i] ? file_offset(*targets_[i] - payload_at) : 0;
            patch_value(out_, payload_at, header);
        }
        return {};
    }

private:
    Result<void> kept(const KeptChunk& c) {
        VOSTREL_TRY_ASSIGN(const std::uint32_t size, chunk_size_field(c.payload.size(), c.magic, out_.size(), forward));
        append_value(out_, c.magic);
        append_value(out_, size);
        append_bytes(out_, c.payload);
        return {};
    }

    struct CellPlace {
        std::size_t offset{0};
        std::size_t size{frame_size};  // an unwritten cell's entry reads offset 0, size 8
    };

    Bytes out_;
    std::array<std::optional<std::size_t>, header_targets.size()> targets_{};
    std::optional<std::size_t> mhdr_at_;
    std::optional<std::size_t> mcin_at_;
    std::array<CellPlace, 256> cells_{};
    KeptCursor kept_;
};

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
                 sizeof(typename Tile::Cell::SoundEmitter) * cell.sound_emitters.size() + cell.raw_sound_emitters.size();
        for (const auto& map : cell.alpha_maps) bytes += map.size() + (map.empty() ? 0 : 64);
        if constexpr (requires { cell.vertex_colors; }) bytes += 4 * cell.vertex_colors.size();
        if constexpr (requires { cell.vertex_lighting; }) bytes += 4 * cell.vertex_lighting.size();
    }
    return bytes;
}

// A tile that names its textures by FileDataID stores MDID and MHID; names
// it still holds are written beside them rather than lost. Before those
// chunks existed, uses_texture_fdids means nothing: the names are the
// textures.
template <class Tile>
bool writes_by_fdid(const Tile& t) {
    if constexpr (tile_eras<Tile::version>::texture_fdids) return t.uses_texture_fdids;
    return false;
}

// Whether a write of a file of `kind` emits the chunk of `step`: a chunk the
// file models, unless it is a list or block the writer leaves out empty.
template <class Tile>
bool emits(const Tile& t, FileKind kind, std::uint32_t step) {
    using E = tile_eras<Tile::version>;
    if (!Tile::models_step(kind, step)) return false;
    if (step >= tile_step::cells && step < tile_step::mfbo) return step - tile_step::cells < t.chunks.size();
    switch (step) {
    case tile_step::mtex: return !writes_by_fdid(t) || !t.textures.empty();
    case tile_step::mdid:
    case tile_step::mhid: return writes_by_fdid(t);
    case tile_step::mh2o:
        if constexpr (E::wotlk) return has_water(t.water);
        return false;
    case tile_step::mfbo:
        if constexpr (E::flying)
            return has_flag(t.header.flags, MapHeaderFlags::has_mfbo) || t.flying_bounds != MFBOPlanes{};
        return false;
    case tile_step::mtxf:
        if constexpr (E::wotlk) return !t.texture_flags.empty();
        return false;
    case tile_step::mtxp:
        if constexpr (E::split) return !t.texture_params.empty();
        return false;
    default: return true;
    }
}

template <class Tile>
Result<Bytes> write_file(const Tile& t, FileKind kind, AlphaFormat alpha) {
    using E = tile_eras<Tile::version>;
    const bool all = kind == FileKind::monolithic;
    const bool root = all || kind == FileKind::root;
    const bool tex = all || kind == FileKind::tex0;
    const bool obj = all || kind == FileKind::obj0;

    TileWriter w(expected_size(t), t.kept_chunks, kind);
    VOSTREL_TRY(w.kept_before(tile_step::mver));
    VOSTREL_TRY(w.value(tag("MVER"), written_mver));
    VOSTREL_TRY(w.kept_before(tile_step::mhdr));
    if (root) VOSTREL_TRY(w.value(tag("MHDR"), t.header));  // offsets stamped by finish()
    VOSTREL_TRY(w.kept_before(tile_step::mcin));
    if (all)
        VOSTREL_TRY(w.chunk(tag("MCIN"), [](Bytes& out) -> Result<void> {
            out.resize(out.size() + cell_index_bytes);
            return {};
        }));
    VOSTREL_TRY(w.kept_before(tile_step::mamp));
    if (tex) {
        if constexpr (E::split) VOSTREL_TRY(w.value(tag("MAMP"), t.mamp));
        const bool by_fdid = writes_by_fdid(t);
        VOSTREL_TRY(w.kept_before(tile_step::mtex));
        if (!by_fdid || !t.textures.empty()) VOSTREL_TRY(w.strings(tag("MTEX"), t.textures));
        if constexpr (E::texture_fdids)
            if (by_fdid) {
                VOSTREL_TRY(w.kept_before(tile_step::mdid));
                VOSTREL_TRY(w.list(tag("MDID"), t.diffuse_texture_ids));
                VOSTREL_TRY(w.kept_before(tile_step::mhid));
                VOSTREL_TRY(w.list(tag("MHID"), t.height_texture_ids));
            }
    }
    if (obj) {
        VOSTREL_TRY(w.kept_before(tile_step::mmdx));
        VOSTREL_TRY(w.strings(tag("MMDX"), t.model_filenames));
        VOSTREL_TRY(w.kept_before(tile_step::mmid));
        VOSTREL_TRY(w.list(tag("MMID"), t.model_name_offsets));
        VOSTREL_TRY(w.kept_before(tile_step::mwmo));
        VOSTREL_TRY(w.strings(tag("MWMO"), t.wmo_filenames));
        VOSTREL_TRY(w.kept_before(tile_step::mwid));
        VOSTREL_TRY(w.list(tag("MWID"), t.wmo_name_offsets));
        VOSTREL_TRY(w.kept_before(tile_step::mddf));
        VOSTREL_TRY(w.list(tag("MDDF"), t.doodad_placements));
        VOSTREL_TRY(w.kept_before(tile_step::modf));
        VOSTREL_TRY(w.list(tag("MODF"), t.wmo_placements));
    }
    VOSTREL_TRY(w.kept_before(tile_step::mh2o));
    if (emits(t, kind, tile_step::mh2o))
        if constexpr (E::wotlk) VOSTREL_TRY(w.chunk(tag("MH2O"), [&](Bytes& out) { return t.water.to_bytes(out); }));
    for (std::size_t j = 0; j < t.chunks.size(); ++j) {
        VOSTREL_TRY(w.kept_before(tile_step::cells + static_cast<std::uint32_t>(j)));
        VOSTREL_TRY(w.cell(j, t.chunks[j], kind, alpha));
    }
    VOSTREL_TRY(w.kept_before(tile_step::mfbo));
    if (emits(t, kind, tile_step::mfbo))
        if constexpr (E::flying) VOSTREL_TRY(w.value(tag("MFBO"), t.flying_bounds));
    VOSTREL_TRY(w.kept_before(tile_step::mtxf));
    if (emits(t, kind, tile_step::mtxf))
        if constexpr (E::wotlk) VOSTREL_TRY(w.list(tag("MTXF"), t.texture_flags));
    VOSTREL_TRY(w.kept_before(tile_step::mtxp));
    if (emits(t, kind, tile_step::mtxp))
        if constexpr (E::split) VOSTREL_TRY(w.list(tag("MTXP"), t.texture_params));
    VOSTREL_TRY(w.kept_rest());
    VOSTREL_TRY(w.finish(t.header));
    return std::move(w.out());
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
void ADT<V>::settle_kept_chunks() {
    settle_kept(kept_chunks, [&](FileKind kind, std::uint32_t step) { return writes_step(kind, step); });
    for (Cell& cell : chunks) cell.settle_kept_chunks();
}

template <ClientVersion V>
    requires tile_version<V>
ChunkExtras ADT<V>::preserved_chunks(FileKind kind) const {
    ChunkExtras extras;
    const auto list = [&](const KeptChunk& c) -> Result<void> {
        extras.preserved.push_back({c.magic, c.payload});
        return {};
    };
    KeptCursor top(kept_chunks, kind);
    for (std::size_t j = 0; j < chunks.size(); ++j) {
        (void)top.flush(tile_step::cells + static_cast<std::uint32_t>(j), list);
        for (const KeptChunk& c : chunks[j].kept_chunks)
            if (c.file == kind) (void)list(c);
    }
    (void)top.finish(list);
    return extras;
}

#define VOSTREL_ADT_TILE_WRITER(I)                                                    \
    template Result<Bytes> ADT<tile_layouts[I]>::to_bytes(FileKind, AlphaFormat) const; \
    template void ADT<tile_layouts[I]>::settle_kept_chunks();                           \
    template bool ADT<tile_layouts[I]>::writes_step(FileKind, std::uint32_t) const;      \
    template ChunkExtras ADT<tile_layouts[I]>::preserved_chunks(FileKind) const;
VOSTREL_FOR_EACH_LAYOUT(tile_layouts, VOSTREL_ADT_TILE_LAYOUTS, VOSTREL_ADT_TILE_WRITER)
#undef VOSTREL_ADT_TILE_WRITER

}  // namespace vostrel::formats::adt::detail
