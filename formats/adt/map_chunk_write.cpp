// The writer of one terrain cell (MCNK payload) for each of its three layouts.
// A cell keeps no offsets and no sub-chunk order of its own: every payload is
// laid out in one fixed order and the header's bookkeeping derived from it.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "formats/adt/alpha_map.hpp"
#include "formats/adt/map_chunk.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::adt::detail {

namespace {

constexpr bool forward = false;  // terrain files store chunk tags back to front
constexpr std::size_t frame_size = 8;
constexpr std::size_t shadow_bytes = alpha_map_texels / 8;

constexpr std::uint32_t tag(std::string_view name) { return chunk_code(name, forward); }

// Which parts of a cell each file holds: a header and the terrain
// sub-chunks in monolithic and root files, the texture sub-chunks in
// monolithic and _tex0 files, the references in monolithic and _obj0 files;
// _obj1 and _lod cells are empty.
bool has_header(FileKind kind) noexcept { return kind == FileKind::monolithic || kind == FileKind::root; }
bool has_textures(FileKind kind) noexcept { return kind == FileKind::monolithic || kind == FileKind::tex0; }
bool has_refs(FileKind kind) noexcept { return kind == FileKind::monolithic || kind == FileKind::obj0; }

// Where a written sub-chunk landed: its offset counts from the MCNK tag, 8
// bytes before the payload, as the header's offsets do, and its size takes
// in its frame.
struct SubchunkEntry {
    std::uint32_t code;
    std::uint64_t offset;
    std::uint64_t size;
};

// Appends framed sub-chunks to one cell's payload and notes where each went.
class SubchunkWriter {
public:
    SubchunkWriter(Bytes& out, std::span<const KeptChunk> kept, FileKind kind)
        : out_(out), payload_start_(out.size()), kept_(kept, kind) {}

    Bytes& out() noexcept { return out_; }
    std::size_t payload_start() const noexcept { return payload_start_; }

    // Opens a sub-chunk; returns where its size word lies.
    std::size_t begin(std::uint32_t code) { return begin_chunk(out_, code); }

    // Closes the sub-chunk whose size word lies at `size_at`, declaring the
    // bytes up to `declared_end`; bytes written past that (MCNR's padding)
    // still belong to it.
    Result<void> end(std::size_t size_at, std::size_t declared_end) {
        const std::size_t frame_at = size_at - 4;
        const auto code = load_le<std::uint32_t>(out_, frame_at);
        VOSTREL_TRY_ASSIGN(const std::uint32_t size,
                           chunk_size_field(declared_end - size_at - 4, code, frame_at - payload_start_, forward));
        patch_u32(out_, size_at, size);
        assert(count_ < entries_.size());
        entries_[count_++] = {code, frame_at - payload_start_ + frame_size, out_.size() - frame_at};
        return {};
    }
    Result<void> end(std::size_t size_at) { return end(size_at, out_.size()); }

    // Gives back a sub-chunk opened at `size_at` that stayed empty.
    void drop(std::size_t size_at) { out_.resize(size_at - 4); }

    // Writes the kept sub-chunks that go before `step`, or before an earlier
    // step; the header's fields never name them.
    Result<void> kept_before(CellStep step) {
        return kept_.flush(static_cast<std::uint32_t>(step), [&](const KeptChunk& c) { return kept(c); });
    }
    Result<void> kept_rest() {
        return kept_.finish([&](const KeptChunk& c) { return kept(c); });
    }

    template <class T>
    Result<void> list(std::uint32_t code, const std::vector<T>& values) {
        const std::size_t at = begin(code);
        append_array(out_, values);
        return end(at);
    }

    std::span<const SubchunkEntry> entries() const noexcept { return std::span(entries_).first(count_); }

private:
    Result<void> kept(const KeptChunk& c) {
        const std::size_t frame_at = out_.size();
        VOSTREL_TRY_ASSIGN(const std::uint32_t size,
                           chunk_size_field(c.payload.size(), c.magic, frame_at - payload_start_, forward));
        append_value(out_, c.magic);
        append_value(out_, size);
        append_bytes(out_, c.payload);
        return {};
    }

    Bytes& out_;
    std::size_t payload_start_;
    SteppedCursor<FileKind> kept_;
    // A monolithic payload holds at most eleven sub-chunks, one of each tag.
    std::array<SubchunkEntry, 12> entries_{};
    std::size_t count_{0};
};

// Texel 8j + k lands in bit k of byte j; a texel contributes its lowest bit.
void pack_shadow_map(std::span<const std::uint8_t, alpha_map_texels> map, Bytes& out) {
    const std::size_t at = out.size();
    out.resize(at + shadow_bytes);
    for (std::size_t j = 0; j < shadow_bytes; ++j) {
        const auto texels = load_le<std::uint64_t>(std::as_bytes(map), 8 * j);
        out[at + j] = static_cast<std::byte>(pack_byte_bits(texels));
    }
}

template <class Cell>
Result<void> write_terrain(const Cell& cell, SubchunkWriter& w) {
    Bytes& out = w.out();
    VOSTREL_TRY(w.kept_before(CellStep::mcvt));
    if (!cell.heights.empty()) VOSTREL_TRY(w.list(tag("MCVT"), cell.heights));
    VOSTREL_TRY(w.kept_before(CellStep::mccv));
    if constexpr (requires { cell.vertex_colors; })
        if (!cell.vertex_colors.empty()) VOSTREL_TRY(w.list(tag("MCCV"), cell.vertex_colors));
    VOSTREL_TRY(w.kept_before(CellStep::mclv));
    if constexpr (requires { cell.vertex_lighting; })
        if (!cell.vertex_lighting.empty()) VOSTREL_TRY(w.list(tag("MCLV"), cell.vertex_lighting));
    VOSTREL_TRY(w.kept_before(CellStep::mcnr));
    if (!cell.normals.empty()) {
        // Declared as the normals alone, as client files declare it, with
        // the padding behind them; readers take the padding on that size.
        const std::size_t at = w.begin(tag("MCNR"));
        append_array(out, cell.normals);
        const std::size_t declared_end = out.size();
        append_bytes(out, std::as_bytes(std::span(cell.normals_padding)));
        VOSTREL_TRY(w.end(at, declared_end));
    }
    VOSTREL_TRY(w.kept_before(CellStep::mclq));
    if constexpr (requires { cell.legacy_liquid; })
        if (!cell.legacy_liquid.empty()) {
            const std::size_t at = w.begin(tag("MCLQ"));
            VOSTREL_TRY(cell.legacy_liquid.to_bytes(out));
            for (const MCLQData& liquid : cell.extra_legacy_liquids) VOSTREL_TRY(liquid.to_bytes(out));
            VOSTREL_TRY(w.end(at));
        }
    VOSTREL_TRY(w.kept_before(CellStep::mcse));
    if (!cell.raw_sound_emitters.empty()) {
        const std::size_t at = w.begin(tag("MCSE"));
        append_array(out, cell.raw_sound_emitters);
        VOSTREL_TRY(w.end(at));
    } else if (!cell.sound_emitters.empty()) {
        VOSTREL_TRY(w.list(tag("MCSE"), cell.sound_emitters));
    }
    return {};
}

// MCLY, MCSH, MCAL and MCMT. The layer table goes first with every
// offset_in_mcal at 0; the alpha maps are encoded straight into MCAL
// behind it and each layer's offset patched into the table as its map
// begins. A layer without a map shares its offset with the next layer.
template <class Cell>
Result<void> write_textures(const Cell& cell, SubchunkWriter& w, AlphaFormat alpha) {
    Bytes& out = w.out();
    std::size_t layers_at = 0;
    VOSTREL_TRY(w.kept_before(CellStep::mcly));
    if (!cell.layers.empty()) {
        const std::size_t at = w.begin(tag("MCLY"));
        layers_at = out.size();
        append_array(out, cell.layers);
        for (std::size_t i = 0; i < cell.layers.size(); ++i)
            patch_u32(out, layers_at + i * sizeof(SMLayer) + offsetof(SMLayer, offset_in_mcal), 0);
        VOSTREL_TRY(w.end(at));
    }
    VOSTREL_TRY(w.kept_before(CellStep::mcsh));
    if (!cell.shadow_map.empty()) {
        const std::size_t at = w.begin(tag("MCSH"));
        pack_shadow_map(std::span<const std::uint8_t, alpha_map_texels>(cell.shadow_map.data(), alpha_map_texels), out);
        VOSTREL_TRY(w.end(at));
    }
    VOSTREL_TRY(w.kept_before(CellStep::mcal));
    if (!cell.layers.empty()) {
        const std::size_t at = w.begin(tag("MCAL"));
        const std::size_t maps_at = out.size();
        for (std::size_t i = 0; i < cell.layers.size(); ++i) {
            // The sub-chunk's size check below bounds every offset: a wrapped
            // one fails the whole write with it.
            patch_u32(out, layers_at + i * sizeof(SMLayer) + offsetof(SMLayer, offset_in_mcal),
                      static_cast<std::uint32_t>(out.size() - maps_at));
            const std::uint32_t flags = cell.layers[i].flags;
            if (i < cell.alpha_maps.size() && !cell.alpha_maps[i].empty() && has_flag(flags, LayerFlags::use_alpha_map))
                encode_alpha_map(alpha, cell.alpha_maps[i], has_flag(flags, LayerFlags::alpha_map_compressed), out);
        }
        if (out.size() == maps_at)
            w.drop(at);
        else
            VOSTREL_TRY(w.end(at));
    }
    VOSTREL_TRY(w.kept_before(CellStep::mcmt));
    if constexpr (requires { cell.material_ids; })
        if (!cell.material_ids.empty()) VOSTREL_TRY(w.list(tag("MCMT"), cell.material_ids));
    return {};
}

// A monolithic file keeps both lists in one MCRF, split again by the
// header's doodad count; an _obj0 file gives each its own sub-chunk.
template <class Cell>
Result<void> emit_refs(const Cell& cell, SubchunkWriter& w, FileKind kind) {
    if (kind == FileKind::obj0) {
        VOSTREL_TRY(w.kept_before(CellStep::mcrd));
        if (!cell.doodad_refs.empty()) VOSTREL_TRY(w.list(tag("MCRD"), cell.doodad_refs));
        VOSTREL_TRY(w.kept_before(CellStep::mcrw));
        if (!cell.object_refs.empty()) VOSTREL_TRY(w.list(tag("MCRW"), cell.object_refs));
        return {};
    }
    if (cell.doodad_refs.empty() && cell.object_refs.empty()) return {};
    VOSTREL_TRY(w.kept_before(CellStep::mcrf));
    const std::size_t at = w.begin(tag("MCRF"));
    append_array(w.out(), cell.doodad_refs);
    append_array(w.out(), cell.object_refs);
    return w.end(at);
}

Result<std::uint32_t> header_field(std::uint64_t value, const SubchunkEntry& entry) {
    if (value > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::InvalidEntityState, "MCNK sub-chunk {} at {:#x} lies past what the header's 32-bit "
                                                   "offsets and sizes reach",
                    chunk_label(entry.code, forward), entry.offset);
    return static_cast<std::uint32_t>(value);
}

// The header as held, with every field that names a written sub-chunk
// stamped from where it landed. Counts follow the lists; each list fits its
// sub-chunk's 32-bit size, so each count fits its field.
template <class Cell>
Result<void> patch_header_offsets(const Cell& cell, SubchunkWriter& w) {
    SMChunk h = cell.header;
    // Maps are written whole, as memory holds them; without the flag a reader
    // would take their last row and column for the 63x63 form's and repair
    // them over. The maps of a split tile go to _tex0, under this header.
    h.flags |= static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
    const bool hole_mask = has_flag(h.flags, MapChunkFlags::high_res_holes);
    bool refs_written = false;
    for (const SubchunkEntry& e : w.entries()) {
        VOSTREL_TRY_ASSIGN(const std::uint32_t offset, header_field(e.offset, e));
        VOSTREL_TRY_ASSIGN(const std::uint32_t size, header_field(e.size, e));
        switch (e.code) {
        case tag("MCVT"):
            if (!hole_mask) h.mcvt_offset = offset;
            break;
        case tag("MCNR"):
            if (!hole_mask) h.mcnr_offset = offset;
            break;
        case tag("MCCV"): h.mccv_offset = offset; break;
        case tag("MCLV"): h.mclv_offset = offset; break;
        case tag("MCLY"):
            h.mcly_offset = offset;
            h.layer_count = static_cast<std::uint32_t>(cell.layers.size());
            break;
        case tag("MCAL"):
            h.mcal_offset = offset;
            h.mcal_size = size;
            break;
        case tag("MCSH"):
            // Unlike MCAL and MCLQ, client files give the shadow map's size
            // without its frame: the 512 bytes of the map.
            h.mcsh_offset = offset;
            h.mcsh_size = size - frame_size;
            break;
        case tag("MCLQ"):
            h.mclq_offset = offset;
            h.mclq_size = size;
            break;
        case tag("MCSE"):
            h.mcse_offset = offset;
            h.sound_emitter_count = static_cast<std::uint32_t>(
                cell.raw_sound_emitters.empty()
                    ? cell.sound_emitters.size()
                    : cell.raw_sound_emitter_count.value_or(cell.raw_sound_emitters.size() /
                                                            sizeof(typename Cell::SoundEmitter)));
            break;
        case tag("MCRF"):
            h.mcrf_offset = offset;
            refs_written = true;
            break;
        case tag("MCRD"):
        case tag("MCRW"): refs_written = true; break;
        default: break;
        }
    }
    if (refs_written) {
        h.doodad_ref_count = static_cast<std::uint32_t>(cell.doodad_refs.size());
        h.object_ref_count = static_cast<std::uint32_t>(cell.object_refs.size());
    }
    patch_value(w.out(), w.payload_start(), h);
    return {};
}

template <class Cell>
Result<void> write_payload(const Cell& cell, Bytes& out, FileKind kind, AlphaFormat alpha) {
    SubchunkWriter w(out, cell.kept_chunks, kind);
    if (has_header(kind)) {
        append_value(out, cell.header);
        VOSTREL_TRY(write_terrain(cell, w));
    }
    if (has_textures(kind)) VOSTREL_TRY(write_textures(cell, w, alpha));
    if (has_refs(kind)) VOSTREL_TRY(emit_refs(cell, w, kind));
    VOSTREL_TRY(w.kept_rest());
    if (has_header(kind)) VOSTREL_TRY(patch_header_offsets(cell, w));
    return {};
}

}  // namespace

template <ClientVersion V>
    requires cell_layout<V>
Result<void> MapChunk<V>::to_bytes(Bytes& out, FileKind kind, AlphaFormat alpha) const {
    ValidationReport report;
    check_writable(report);
    if (!report.ok()) return fail(with_context(report.to_result().error(), "MCNK cannot be written"));
    const std::size_t start = out.size();
    auto written = write_payload(*this, out, kind, alpha);
    if (!written) out.resize(start);
    return written;
}

// What the writer above emits, step by step: the sub-chunks of the file's
// part of the cell that hold something.
template <ClientVersion V>
    requires cell_layout<V>
bool MapChunk<V>::writes_step(FileKind kind, std::uint32_t step) const {
    const bool terrain = has_header(kind), textures = has_textures(kind);
    switch (static_cast<CellStep>(step)) {
    case CellStep::mcvt: return terrain && !heights.empty();
    case CellStep::mccv:
        if constexpr (map_chunk_eras<V>::color) return terrain && !this->vertex_colors.empty();
        return false;
    case CellStep::mclv:
        if constexpr (map_chunk_eras<V>::cata) return terrain && !this->vertex_lighting.empty();
        return false;
    case CellStep::mcnr: return terrain && !normals.empty();
    case CellStep::mclq:
        if constexpr (map_chunk_eras<V>::legacy_liquid) return terrain && !this->legacy_liquid.empty();
        return false;
    case CellStep::mcse: return terrain && !(sound_emitters.empty() && raw_sound_emitters.empty());
    case CellStep::mcly: return textures && !layers.empty();
    case CellStep::mcsh: return textures && !shadow_map.empty();
    case CellStep::mcal:
        for (std::size_t i = 0; textures && i < layers.size() && i < alpha_maps.size(); ++i)
            if (!alpha_maps[i].empty() && has_flag(layers[i].flags, LayerFlags::use_alpha_map)) return true;
        return false;
    case CellStep::mcmt:
        if constexpr (map_chunk_eras<V>::cata) return textures && !this->material_ids.empty();
        return false;
    case CellStep::mcrf: return kind == FileKind::monolithic && !(doodad_refs.empty() && object_refs.empty());
    case CellStep::mcrd: return kind == FileKind::obj0 && !doodad_refs.empty();
    case CellStep::mcrw: return kind == FileKind::obj0 && !object_refs.empty();
    case CellStep::end: break;
    }
    return false;
}

template <ClientVersion V>
    requires cell_layout<V>
void MapChunk<V>::settle_kept_chunks() {
    settle_stepped(kept_chunks, [&](FileKind kind, std::uint32_t step) { return writes_step(kind, step); });
}

#define VOSTREL_ADT_CELL_WRITER(I)                                                                      \
    template Result<void> MapChunk<map_chunk_layouts[I]>::to_bytes(Bytes&, FileKind, AlphaFormat) const; \
    template void MapChunk<map_chunk_layouts[I]>::settle_kept_chunks();                              \
    template bool MapChunk<map_chunk_layouts[I]>::writes_step(FileKind, std::uint32_t) const;
VOSTREL_FOR_EACH_LAYOUT(map_chunk_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_WRITER)
#undef VOSTREL_ADT_CELL_WRITER

}  // namespace vostrel::formats::adt::detail
