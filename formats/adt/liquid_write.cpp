// The encoders of a tile's two liquids: the legacy MCLQ payload of a cell and
// the tile's MH2O payload, each appended to the caller's buffer in one pass.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "formats/adt/liquid.hpp"
#include "formats/adt/cell.hpp"

namespace vostrel::formats::adt {

namespace {

using mh2o::AttributeBlock;
using mh2o::HeaderEntry;
using mh2o::InstanceRecord;

// Shapes a payload cannot carry are refused before a byte is appended.
template <class T>
Result<void> refuse_unwritable(const T& liquid, std::string_view what) {
    ValidationReport report;
    validation::check_structure(liquid, report);
    if (report.ok()) return {};
    return fail(with_context(report.to_result().error(), fmt::format("{} cannot be written", what)));
}

void append_zeros(Bytes& out, std::size_t count) { out.resize(out.size() + count); }

std::uint64_t vertex_bytes(const LiquidInstance& layer) {
    return layer.heightmap.size() * sizeof(float) + layer.uvmap.size() * sizeof(UVMapEntry) + layer.depthmap.size();
}

}  // namespace

Result<void> chunks::MCLQData::to_bytes(Bytes& out) const {
    VOSTREL_TRY(refuse_unwritable(*this, "MCLQ"));
    // No reserve here: a cell writes its liquids back to back into one
    // buffer, and an exact reserve per liquid would copy the buffer each time.
    append_value(out, height_range);
    // Each list is whole or empty here; an empty one stands as zeros.
    append_array(out, vertices);
    append_zeros(out, (vertex_count - vertices.size()) * sizeof(SLVert));
    append_array(out, tiles);
    append_zeros(out, tile_count - tiles.size());
    append_value(out, static_cast<std::uint32_t>(flows.size()));
    append_array(out, flows);
    append_zeros(out, (flow_slots - flows.size()) * sizeof(SWFlowv));
    return {};
}

bool MH2OData::empty() const noexcept {
    return std::ranges::all_of(cells, [](const MapChunkLiquid& cell) { return cell.instances.empty(); });
}

Result<void> MH2OData::to_bytes(Bytes& out) const {
    VOSTREL_TRY(refuse_unwritable(*this, "MH2O"));
    const std::size_t written_cells = std::min(cells.size(), cell_count);
    const auto cells_to_write = std::span(cells).first(written_cells);

    // The payload's size, known before anything is written: it bounds every
    // offset, and the buffer grows once.
    std::uint64_t records = 0;
    std::uint64_t blocks = 0;
    for (const MapChunkLiquid& cell : cells_to_write) {
        records += cell.instances.size();
        if (cell.has_attributes) blocks += sizeof(AttributeBlock);
        for (const LiquidInstance& layer : cell.instances) blocks += layer.exists_bitmap.size() + vertex_bytes(layer);
    }
    const std::uint64_t payload = header_size + records * sizeof(InstanceRecord) + blocks;
    if (payload > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::InvalidEntityState, "MH2O payload of {} bytes passes the 4 GiB its offsets reach",
                    payload);

    const std::size_t start = out.size();
    out.reserve(start + static_cast<std::size_t>(payload));
    append_zeros(out, header_size);
    auto here = [&] { return static_cast<std::uint32_t>(out.size() - start); };

    // The layer records of every cell, back to back, their block offsets
    // still 0.
    for (std::size_t i = 0; i < written_cells; ++i) {
        const auto& layers = cells[i].instances;
        if (layers.empty()) continue;
        patch_value(out, start + i * sizeof(HeaderEntry),
                    HeaderEntry{here(), static_cast<std::uint32_t>(layers.size()), 0});
        for (const LiquidInstance& layer : layers)
            append_value(out, InstanceRecord{layer.liquid_type, layer.written_lvf(), layer.min_height,
                                             layer.max_height, layer.x_offset, layer.y_offset, layer.width,
                                             layer.height, 0, 0});
    }

    // Then per cell its attribute block and its layers' blocks, each offset
    // written into the record the first pass laid down.
    std::size_t record_at = start + header_size;
    for (std::size_t i = 0; i < written_cells; ++i) {
        const MapChunkLiquid& cell = cells[i];
        if (cell.has_attributes) {
            patch_u32(out, start + i * sizeof(HeaderEntry) + offsetof(HeaderEntry, attributes_offset), here());
            append_value(out, AttributeBlock{cell.fishable, cell.deep});
        }
        for (const LiquidInstance& layer : cell.instances) {
            if (!layer.exists_bitmap.empty()) {
                patch_u32(out, record_at + offsetof(InstanceRecord, exists_offset), here());
                append_array(out, layer.exists_bitmap);
            }
            if (vertex_bytes(layer) != 0) {
                patch_u32(out, record_at + offsetof(InstanceRecord, vertex_data_offset), here());
                append_array(out, layer.heightmap);
                append_array(out, layer.uvmap);
                append_array(out, layer.depthmap);
            }
            record_at += sizeof(InstanceRecord);
        }
    }
    return {};
}

}  // namespace vostrel::formats::adt
