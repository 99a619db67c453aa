// The reader of one terrain cell (MCNK payload) for each of its three layouts:
// the walk over its sub-chunks, each decoded by its row of the cell's chunk
// table.

#include "formats/adt/map_chunk.hpp"

#include <cstddef>
#include <cstdint>

#include "formats/adt/cell_chunks.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::adt::detail {

template <ClientVersion V>
    requires cell_layout<V>
Result<void> MapChunk<V>::parse_mcnk(ByteSpan payload, FileKind kind, AlphaFormat alpha) {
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
    // sub-chunk the layout does not model goes back.
    std::uint32_t next_step = 0;
    while (payload.size() - pos >= frame_size) {
        const auto code = load_le<std::uint32_t>(payload, pos);
        const auto declared = load_le<std::uint32_t>(payload, pos + 4);
        const std::size_t data_at = pos + frame_size;
        const std::size_t room = payload.size() - data_at;
        const CellChunk<V>* row = Rows::row_of(code);
        const std::uint64_t extent = row && row->extent ? row->extent(declared, room, header, kind) : declared;
        if (extent > room)
            return fail(ErrorCode::ChunkTruncated, "MCNK sub-chunk {} overruns the chunk",
                        chunk_label(code, terrain_forward));
        const ByteSpan data = payload.subspan(data_at, static_cast<std::size_t>(extent));
        const std::size_t frame_at = pos;
        pos = data_at + data.size();

        if (!row || !row->present()) {
            kept_chunks.push_back({kind, code, next_step, Bytes(data.begin(), data.end())});
            continue;
        }
        CellRead context{code, frame_at, kind, alpha, repair, budget, payload.size()};
        VOSTREL_TRY(row->read(*this, data, context));
        next_step = Rows::step_of(*row) + 1;
    }
    clear_derived(kind);
    return {};
}

// The header fields the writer derives: every offset and size the table
// names (an offset field that holds the hole mask stays), the counts, and
// the layers' offsets into MCAL.
template <ClientVersion V>
    requires cell_layout<V>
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

#define VOSTREL_ADT_CELL_INSTANTIATE(I) template struct MapChunk<map_chunk_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(map_chunk_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_INSTANTIATE)
#undef VOSTREL_ADT_CELL_INSTANTIATE

}  // namespace vostrel::formats::adt::detail
