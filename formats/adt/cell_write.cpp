// The writer of one terrain cell (MCNK payload) for each of its three layouts.
// A cell keeps no offsets and no sub-chunk order of its own: every payload is
// laid out in the order of the cell's chunk table and the header's
// bookkeeping derived from where the sub-chunks landed.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "formats/adt/cell_chunks.hpp"
#include "formats/adt/cell.hpp"

namespace vostrel::formats::adt::detail {

namespace {

// The grid a tile's cells fill, row by row.
constexpr std::size_t grid_side = 16;

// Whether the cell keeps from the file of `kind` a copy of a sub-chunk that
// fills what `row` fills.
template <ClientVersion V>
bool keeps_copy_of(const CellChunk<V>& row, const MapChunk<V>& cell, FileKind kind) {
    for (const KeptChunk& k : cell.kept_chunks) {
        if (k.file != kind) continue;
        const CellChunk<V>* of = cell_rows<V>::row_of(k.magic);
        if (of && of->read_by(kind) && row.fills_in_common(*of)) return true;
    }
    return false;
}

// A row is written when it holds something, or, for a list, when the file
// gave it bytes past its last record that go back behind it, or when the
// file keeps another copy of what it fills: written empty, it outdoes that
// copy again, which would otherwise stand for a member an edit emptied
// (repeated_copies).
template <ClientVersion V>
bool writes(const CellChunk<V>& row, const MapChunk<V>& cell, FileKind kind) {
    if (!row.held_by(kind)) return false;
    if (row.emits(cell)) return true;
    if (row.written_for_remainder && cell.remainder_of(kind, row.code) != nullptr) return true;
    return repeated_copies::written(false, row.empty_reads_empty, [&] {
        return !cell.kept_chunks.empty() && keeps_copy_of(row, cell, kind);
    });
}

// Whether a write gives the kept sub-chunk `k` back: every one the file
// does not decode, and a copy of one it does while the write gives a
// sub-chunk that fills what it fills, which it would otherwise stand in
// place of.
template <ClientVersion V>
bool gives_back(const KeptChunk& k, const MapChunk<V>& cell) {
    const CellChunk<V>* of = cell_rows<V>::row_of(k.magic);
    if (!of || !of->read_by(k.file)) return true;
    for (const CellChunk<V>& row : cell_rows<V>::table)
        if (row.held_by(k.file) && row.fills_in_common(*of) && writes(row, cell, k.file)) return true;
    return false;
}

Result<std::uint32_t> header_field(std::uint64_t value, std::uint32_t code, std::uint64_t offset) {
    if (value > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::InvalidEntityState, "MCNK sub-chunk {} at {:#x} lies past what the header's 32-bit "
                                                   "offsets and sizes reach",
                    chunk_label(code, terrain_forward), offset);
    return static_cast<std::uint32_t>(value);
}

// Stamps into `h` the fields that name the sub-chunk of `row`, from where
// it landed: offsets count from the MCNK tag, 8 bytes before the payload.
// Counts follow the lists; each list fits its sub-chunk's 32-bit size, so
// each count fits its field.
template <ClientVersion V>
Result<void> stamp(SMChunk& h, const CellChunk<V>& row, const ChunkPlacement& p, const MapChunk<V>& cell) {
    const std::uint64_t at = p.offset + frame_size;
    VOSTREL_TRY_ASSIGN(const std::uint32_t offset, header_field(at, p.code, at));
    VOSTREL_TRY_ASSIGN(const std::uint32_t size, header_field(std::uint64_t{p.size} + frame_size, p.code, at));
    if (row.offset && !(has_flag(h.flags, MapChunkFlags::high_res_holes) && row.offset_holds_holes))
        h.*row.offset = offset;
    if (row.size) h.*row.size = row.size_framed ? size : size - static_cast<std::uint32_t>(frame_size);
    if (row.count) row.count(h, cell);
    return {};
}

// Lays the payload out row by row, the kept sub-chunks of the file before
// the steps they go before, then the header as held with every field that
// names a written sub-chunk stamped.
// The bytes kept past the last record of the sub-chunk just written go
// back at its end, which its declared size then reaches.
Result<ChunkPlacement> with_remainder(ChunkWriter& w, ChunkPlacement p, ByteSpan remainder) {
    Bytes& out = w.out();
    const std::size_t frame_at = w.base() + p.offset;
    append_bytes(out, remainder);
    const std::uint64_t size = out.size() - frame_at - frame_size;
    VOSTREL_TRY_ASSIGN(p.size, header_field(size, p.code, p.offset));
    patch_u32(out, frame_at + 4, p.size);
    return p;
}

template <ClientVersion V>
Result<void> write_payload(const MapChunk<V>& cell, Bytes& out, FileKind kind, AlphaFormat alpha,
                           std::size_t position) {
    const auto rows = cell_rows<V>::table;
    ChunkWriter w(out, out.size(), terrain_forward);
    SteppedCursor<FileKind> kept(cell.kept_chunks, kind, [&](const KeptChunk& k) { return gives_back(k, cell); });
    const bool header = has_cell_header(kind);
    SMChunk h = cell.header;
    h.flags = cell.written_flags();
    if (position != no_cell_position) {
        h.index_x = static_cast<std::uint32_t>(position % grid_side);
        h.index_y = static_cast<std::uint32_t>(position / grid_side);
    }
    if (header) append_value(out, h);  // stamped once the sub-chunks landed
    CellWrite context{0, kind, alpha};
    for (const CellChunk<V>& row : rows) {
        VOSTREL_TRY(kept.write_before(cell_rows<V>::step_of(row), w));
        if (!writes(row, cell, kind)) continue;
        const std::size_t placed = w.placed_count();
        context.code = row.code;
        VOSTREL_TRY(row.write(cell, w, context));
        if (w.placed_count() == placed) continue;
        ChunkPlacement p = w.placement(placed);
        // A row written only to outdo a kept copy takes no remainder but a
        // list's.
        if (const KeptChunk* rest = cell.remainder_of(kind, row.code);
            rest && (row.written_for_remainder || row.emits(cell))) {
            VOSTREL_TRY_ASSIGN(p, with_remainder(w, p, rest->payload));
        }
        if (header) VOSTREL_TRY(stamp(h, row, p, cell));
    }
    VOSTREL_TRY(kept.write_rest(w));
    if (header) patch_value(out, w.base(), h);
    return {};
}

}  // namespace

template <ClientVersion V>
    requires cell_version<V>
Result<void> MapChunk<V>::to_bytes(Bytes& out, FileKind kind, AlphaFormat alpha, std::size_t position) const {
    ValidationReport report;
    check_writable(report);
    if (!report.ok()) return fail(with_context(report.to_result().error(), "MCNK cannot be written"));
    const std::size_t start = out.size();
    auto written = write_payload(*this, out, kind, alpha, position);
    if (!written) out.resize(start);
    return written;
}

// What the writer above emits, step by step: the sub-chunks of the file's
// part of the cell that hold something.
template <ClientVersion V>
    requires cell_version<V>
bool MapChunk<V>::writes_step(FileKind kind, std::uint32_t step) const {
    const auto rows = cell_rows<V>::table;
    return step < rows.size() && writes(rows[step], *this, kind);
}

template <ClientVersion V>
    requires cell_version<V>
bool MapChunk<V>::writes_kept(const KeptChunk& k) const {
    return gives_back(k, *this);
}

template <ClientVersion V>
    requires cell_version<V>
const KeptChunk* MapChunk<V>::remainder_of(FileKind kind, std::uint32_t code) const noexcept {
    for (const KeptChunk& r : remainders)
        if (r.file == kind && r.magic == code) return &r;
    return nullptr;
}

// What a write of each file emits, step by step, asked once: a step's
// answer may walk every layer, and many kept sub-chunks ask it again.
template <ClientVersion V>
class WrittenSteps {
public:
    explicit WrittenSteps(const MapChunk<V>& cell) : cell_(cell) {}
    bool operator()(FileKind kind, std::uint32_t step) {
        const auto k = static_cast<std::size_t>(kind);
        if (k >= known_.size() || step >= cell_rows<V>::max_rows) return cell_.writes_step(kind, step);
        std::uint8_t& answer = known_[k][step];
        if (answer == 0) answer = cell_.writes_step(kind, step) ? 1 : 2;
        return answer == 1;
    }

private:
    const MapChunk<V>& cell_;
    std::array<std::array<std::uint8_t, cell_rows<V>::max_rows>, 8> known_{};
};

template <ClientVersion V>
    requires cell_version<V>
void MapChunk<V>::settle_kept_chunks() {
    // Most cells keep nothing: they need no answers.
    if (kept_chunks.empty()) return;
    settle_stepped(kept_chunks, WrittenSteps<V>(*this));
}

template <ClientVersion V>
    requires cell_version<V>
std::uint32_t MapChunk<V>::written_flags() const noexcept {
    using E = cell_eras<V>;
    const auto bit = [](MapChunkFlags f) { return static_cast<std::uint32_t>(f); };
    const auto announce = [&](std::uint32_t& flags, MapChunkFlags f, bool written) {
        flags = written ? flags | bit(f) : flags & ~bit(f);
    };
    // Maps are written whole, as memory holds them; without the flag a reader
    // would take their last row and column for the 63x63 form's and repair
    // them over. The maps of a split tile go to _tex0, under the root's header.
    std::uint32_t flags = header.flags | bit(MapChunkFlags::do_not_fix_alpha_map);
    announce(flags, MapChunkFlags::has_mcsh, !shadow_map.empty());
    if constexpr (E::color) announce(flags, MapChunkFlags::has_mccv, !this->vertex_colors.empty());
    if constexpr (E::legacy_liquid)
        if (this->legacy_liquid.empty())
            for (const MapChunkFlags kind :
                 {MapChunkFlags::lq_river, MapChunkFlags::lq_ocean, MapChunkFlags::lq_magma, MapChunkFlags::lq_slime})
                announce(flags, kind, false);
    return flags;
}

template <ClientVersion V>
    requires cell_version<V>
bool MapChunk<V>::same_as_written(const MapChunk& other, bool placed) const {
    // The header as a write stamps it, before the stamping: what a read of
    // the written cell holds. A tile's writer gives the place in the grid.
    const auto written_header = [placed](const MapChunk& cell) {
        SMChunk h = cell.header;
        h.flags = cell.written_flags();
        if (placed) h.index_x = h.index_y = 0;
        h.layer_count = h.doodad_ref_count = h.object_ref_count = h.sound_emitter_count = 0;
        const bool holes = has_flag(h.flags, MapChunkFlags::high_res_holes);
        for (const CellChunk<V>& row : cell_rows<V>::table) {
            if (row.offset && !(holes && row.offset_holds_holes)) h.*row.offset = 0;
            if (row.size) h.*row.size = 0;
        }
        return h;
    };
    const auto same = [&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<F, describe::field_desc<&MapChunk::header>>) {
            return written_header(*this) == written_header(other);
        } else if constexpr (std::is_same_v<F, describe::field_desc<&MapChunk::normals_padding>>) {
            // The padding goes out behind the normals only.
            const auto padding = [](const MapChunk& cell) {
                return cell.normals.empty() ? decltype(normals_padding){} : cell.normals_padding;
            };
            return padding(*this) == padding(other);
        } else if constexpr (std::is_same_v<F, describe::field_desc<&MapChunk::stored_alpha_maps>>) {
            // Bytes a write puts back only where they decode to the maps
            // held: equal maps read back equal whichever form they go out in.
            return true;
        } else if constexpr (std::is_same_v<F, describe::field_desc<&MapChunk::remainders>>) {
            // Only those behind a sub-chunk a write emits go out.
            const auto going_out = [](const MapChunk& cell) {
                std::vector<const KeptChunk*> out;
                for (const KeptChunk& r : cell.remainders) {
                    const CellChunk<V>* row = cell_rows<V>::row_of(r.magic);
                    if (row && writes(*row, cell, r.file) && (row->written_for_remainder || row->emits(cell)))
                        out.push_back(&r);
                }
                return out;
            };
            const auto a = going_out(*this), b = going_out(other);
            return std::ranges::equal(a, b, [](const KeptChunk* x, const KeptChunk* y) { return *x == *y; });
        } else if constexpr (std::is_same_v<F, describe::field_desc<&MapChunk::kept_chunks>>) {
            // Only those a write gives back.
            return formats::same_as_written<FileKind>(
                kept_chunks, WrittenSteps<V>(*this), other.kept_chunks, WrittenSteps<V>(other),
                [&](const KeptChunk& k) { return gives_back(k, *this); },
                [&](const KeptChunk& k) { return gives_back(k, other); });
        } else {
            return F::get(*this) == F::get(other);
        }
    };
    return describe::apply([&](const auto&... field) { return (same(field) && ...); }, description().field_list);
}

#define VOSTREL_ADT_CELL_WRITER(I)                                                                  \
    template Result<void> MapChunk<cell_layouts[I]>::to_bytes(Bytes&, FileKind, AlphaFormat, std::size_t) const; \
    template const KeptChunk* MapChunk<cell_layouts[I]>::remainder_of(FileKind, std::uint32_t) const noexcept; \
    template void MapChunk<cell_layouts[I]>::settle_kept_chunks();                                  \
    template bool MapChunk<cell_layouts[I]>::writes_step(FileKind, std::uint32_t) const;            \
    template bool MapChunk<cell_layouts[I]>::writes_kept(const KeptChunk&) const;                  \
    template std::uint32_t MapChunk<cell_layouts[I]>::written_flags() const noexcept;               \
    template bool MapChunk<cell_layouts[I]>::same_as_written(const MapChunk&, bool) const;
VOSTREL_FOR_EACH_LAYOUT(cell_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_WRITER)
#undef VOSTREL_ADT_CELL_WRITER

}  // namespace vostrel::formats::adt::detail
