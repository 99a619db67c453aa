// The reader of one terrain cell (MCNK payload) for each of its three layouts:
// the walk over its sub-chunks, each decoded by its row of the cell's chunk
// table.

#include "formats/adt/cell.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/adt/cell_chunks.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::adt::detail {

template <ClientVersion V>
    requires cell_version<V>
Result<void> MapChunk<V>::parse_mcnk(ByteSpan payload, FileKind kind, AlphaFormat alpha, std::size_t position) {
    using Rows = cell_rows<V>;
    std::size_t pos = 0;
    if (has_cell_header(kind)) {
        if (payload.size() < sizeof(SMChunk))
            return fail(ErrorCode::ChunkTruncated, "MCNK header needs {} bytes, got {}", sizeof(SMChunk),
                        payload.size());
        header = load_le<SMChunk>(payload, 0);
        pos = sizeof(SMChunk);
    }
    const bool repair = !has_flag(header.flags, MapChunkFlags::do_not_fix_alpha_map);
    SurfaceBudget budget(payload.size());
    forget_stepped(kept_chunks, kind);
    // One past the writer's step of the last modelled sub-chunk: where a
    // sub-chunk the cell does not decode goes back. A sub-chunk a cell holds
    // once that comes again replaces the one before, which is kept before
    // its successor's step, so that a read of the written payload still
    // ends with the successor.
    std::uint32_t next_step = 0;
    struct Taken {
        ByteSpan data;
        std::uint32_t next_step;
        bool seen{false};
        bool repeated{false};
        std::size_t frame_at{0};
    };
    std::array<Taken, Rows::max_rows> taken{};
    // What the walk keeps, with where it stood: a copy is kept only once the
    // next one comes, and goes among the others in the order of the payload.
    std::vector<std::pair<std::size_t, KeptChunk>> kept;
    const auto keep = [&](std::size_t at, std::uint32_t code, ByteSpan data, std::uint32_t before) {
        kept.push_back({at, {kind, code, before, Bytes(data.begin(), data.end())}});
    };
    KeptInFileOrder flush{kept, kept_chunks};
    // The last MCAL and whether the layers it decoded with came before it
    // in this payload: what the depth check looks at.
    std::optional<std::size_t> mcal_size;
    bool layers_read = false;
    while (payload.size() - pos >= frame_size) {
        const auto code = load_le<std::uint32_t>(payload, pos);
        const auto declared = load_le<std::uint32_t>(payload, pos + 4);
        const std::size_t data_at = pos + frame_size;
        const std::size_t room = payload.size() - data_at;
        const CellChunk<V>* row = Rows::row_of(code);
        // The header's size of a sub-chunk describes the one its offset
        // names (from the MCNK tag, 8 bytes before the payload): a kept
        // earlier copy spans what it declares.
        const bool sized_by_header = !row || !row->size || !has_cell_header(kind) || !row->offset ||
                                     header.*row->offset == 0 || header.*row->offset == data_at;
        const std::uint64_t extent =
            row && row->extent && sized_by_header ? row->extent(declared, room, header, kind) : declared;
        if (extent > room)
            return fail(ErrorCode::ChunkTruncated, "MCNK sub-chunk {} overruns the chunk",
                        chunk_label(code, terrain_forward));
        const ByteSpan data = payload.subspan(data_at, static_cast<std::size_t>(extent));
        const std::size_t frame_at = pos;
        pos = data_at + data.size();

        if (!row || !row->read_by(kind)) {
            keep(frame_at, code, data, next_step);
            continue;
        }
        const std::uint32_t step = Rows::step_of(*row);
        CellRead context{code, frame_at, kind, alpha, repair, budget, payload.size()};
        VOSTREL_TRY(row->read(*this, data, context));
        if (context.keep_raw) {
            keep(frame_at, code, data, next_step);
            continue;
        }
        Taken& t = taken[step];
        if (t.seen) {
            keep(t.frame_at, code, t.data, std::min(t.next_step, step));
            t.repeated = true;
        }
        t = {data, next_step, true, t.repeated, frame_at};
        next_step = step + 1;
        if (code == terrain_tag("MCLY")) {
            layers_read = true;
            mcal_size.reset();
        }
        if (code == terrain_tag("MCAL")) mcal_size = layers_read ? std::optional(data.size()) : std::nullopt;
    }
    if (pos != payload.size())
        return fail(ErrorCode::ChunkTruncated, "MCNK ends with {} bytes that are no whole sub-chunk",
                    payload.size() - pos);
    if (mcal_size) VOSTREL_TRY(check_alpha_depth(layers, *mcal_size, alpha, kind, position));
    // The last copy of a repeated sub-chunk that a write of the file leaves
    // out (an empty list, references an _obj0 writes as MCRD and MCRW)
    // would let the earlier copy read back in its place: it is kept too.
    for (const CellChunk<V>& row : Rows::table) {
        const Taken& t = taken[Rows::step_of(row)];
        if (t.repeated && (!row.held_by(kind) || !row.emits(*this)))
            keep(t.frame_at, row.code, t.data, Rows::step_of(row));
    }
    // In payload order, then placed as a write and a read of it again would:
    // a read of what a write gives keeps the same list.
    flush.run();
    settle_kept_chunks();
    clear_derived(kind);
    return {};
}

template <ClientVersion V>
    requires cell_version<V>
void MapChunk<V>::clear_for_read() {
    static const MapChunk fresh{};
    const auto clear = [&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (!F::is_absent) {
            auto& member = F::get(*this);
            if constexpr (describe::is_vector_v<std::remove_cvref_t<decltype(member)>>)
                member.clear();
            else
                member = F::get(fresh);
        }
    };
    describe::apply([&](const auto&... field) { (clear(field), ...); }, description().field_list);
}

void KeptInFileOrder::run() {
    std::ranges::stable_sort(from_, {}, [](const auto& k) { return k.first; });
    for (auto& [at, chunk] : from_) to_.push_back(std::move(chunk));
    from_.clear();
}

// The header fields the writer derives: every offset and size the table
// names (an offset field that holds the hole mask stays), the counts, and
// the layers' offsets into MCAL.
template <ClientVersion V>
    requires cell_version<V>
void MapChunk<V>::clear_derived(FileKind kind) {
    for (SMLayer& layer : layers) layer.offset_in_mcal = 0;
    if (!has_cell_header(kind)) return;
    SMChunk& h = header;
    h.layer_count = h.doodad_ref_count = h.object_ref_count = h.sound_emitter_count = 0;
    const bool holes = has_flag(h.flags, MapChunkFlags::high_res_holes);
    for (const CellChunk<V>& row : cell_rows<V>::table) {
        if (row.offset && !(holes && row.offset_holds_holes)) h.*row.offset = 0;
        if (row.size) h.*row.size = 0;
    }
}

#define VOSTREL_ADT_CELL_INSTANTIATE(I) template struct MapChunk<cell_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(cell_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_INSTANTIATE)
#undef VOSTREL_ADT_CELL_INSTANTIATE

}  // namespace vostrel::formats::adt::detail
