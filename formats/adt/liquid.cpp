#include "formats/adt/liquid.hpp"

#include <algorithm>
#include <optional>

namespace vostrel::formats::adt {
namespace {

using mh2o::AttributeBlock;
using mh2o::HeaderEntry;
using mh2o::InstanceRecord;

constexpr std::uint64_t record_size = sizeof(InstanceRecord);
constexpr std::uint32_t grid_tiles = 8;  // a cell is 8x8 liquid tiles

HeaderEntry header_entry(ByteSpan payload, std::size_t cell) {
    return load_le<HeaderEntry>(payload, cell * sizeof(HeaderEntry));
}

// The format a layer's stored field names: 0 to 3 a layout, a LiquidObject
// id (42 and up) depths only unless the data's size says otherwise.
LiquidVertexFormat stored_format(std::uint16_t liquid_object_or_lvf) {
    return liquid_object_or_lvf <= 3 ? static_cast<LiquidVertexFormat>(liquid_object_or_lvf)
                                     : LiquidVertexFormat::depth_only;
}

// The format whose vertex size is `per_vertex` bytes, if any.
std::optional<LiquidVertexFormat> format_of_size(std::uint64_t per_vertex) {
    switch (per_vertex) {
    case 5: return LiquidVertexFormat::height_depth;
    case 8: return LiquidVertexFormat::height_uv;
    case 1: return LiquidVertexFormat::depth_only;
    case 9: return LiquidVertexFormat::height_uv_depth;
    default: return std::nullopt;
    }
}

bool has_heights(LiquidVertexFormat f) { return f != LiquidVertexFormat::depth_only; }
bool has_uvs(LiquidVertexFormat f) {
    return f == LiquidVertexFormat::height_uv || f == LiquidVertexFormat::height_uv_depth;
}
bool has_depths(LiquidVertexFormat f) { return f != LiquidVertexFormat::height_uv; }

}  // namespace

Result<void> MH2OData::parse(ByteSpan payload) {
    const std::uint64_t size = payload.size();
    if (size < header_size) return fail(ErrorCode::ChunkTruncated, "MH2O needs {} header bytes, got {}", header_size, size);
    cells.assign(cell_count, MapChunkLiquid{});

    // Census: every instance record must lie in the payload and keep its
    // rectangle on the cell's grid before anything is decoded. The records of
    // different cells never share bytes in a written chunk, so the bytes past
    // the header bound their total: a header that sends every cell to the
    // same records with a large count is refused before it costs memory.
    std::uint64_t total_records = 0;
    for (std::size_t cell = 0; cell < cell_count; ++cell) {
        const HeaderEntry entry = header_entry(payload, cell);
        if (!range_fits(entry.instances_offset, record_size * entry.layer_count, size))
            return fail(ErrorCode::ChunkTruncated, "MH2O instance of cell {} overruns the chunk", cell);
        total_records += entry.layer_count;
    }
    if (total_records > (size - header_size) / record_size)
        return fail(ErrorCode::ChunkTruncated, "MH2O lists {} instance records, more than the {} bytes past its header hold",
                    total_records, size - header_size);

    // The offsets of the blocks that may follow a vertex block, a cell's
    // records included: the end of a vertex block is the next of them.
    std::vector<std::uint32_t> noted;
    noted.reserve(2 * cell_count + 2 * static_cast<std::size_t>(total_records));
    for (std::size_t cell = 0; cell < cell_count; ++cell) {
        const HeaderEntry entry = header_entry(payload, cell);
        if (entry.attributes_offset != 0) noted.push_back(entry.attributes_offset);
        if (entry.layer_count != 0) noted.push_back(entry.instances_offset);
        for (std::uint32_t k = 0; k < entry.layer_count; ++k) {
            const auto r = load_le<InstanceRecord>(payload, entry.instances_offset + k * record_size);
            if (std::uint32_t{r.x_offset} + r.width > grid_tiles || std::uint32_t{r.y_offset} + r.height > grid_tiles)
                return fail(ErrorCode::ChunkTruncated,
                            "MH2O liquid of cell {} leaves the 8x8 tile grid (x {} width {}, y {} height {})", cell,
                            r.x_offset, r.width, r.y_offset, r.height);
            if (r.exists_offset != 0) noted.push_back(r.exists_offset);
            if (r.vertex_data_offset != 0) noted.push_back(r.vertex_data_offset);
        }
    }
    std::ranges::sort(noted);

    // Bitmaps and vertex arrays may be shared between layers, so their total
    // is bounded by the payload too: what a read holds stays a small multiple
    // of what it was given.
    std::uint64_t decoded = 0;
    auto take = [&](std::uint64_t bytes, std::size_t cell) -> Result<void> {
        decoded += bytes;
        if (decoded > size)
            return fail(ErrorCode::ChunkTruncated, "MH2O layers up to cell {} decode more than the chunk's {} bytes",
                        cell, size);
        return {};
    };

    ByteReader reader(payload);
    for (std::size_t cell = 0; cell < cell_count; ++cell) {
        const HeaderEntry entry = header_entry(payload, cell);
        MapChunkLiquid& out = cells[cell];
        if (entry.attributes_offset != 0) {
            if (!range_fits(entry.attributes_offset, sizeof(AttributeBlock), size))
                return fail(ErrorCode::ChunkTruncated, "MH2O attributes of cell {} overrun", cell);
            const auto block = load_le<AttributeBlock>(payload, entry.attributes_offset);
            out.fishable = block.fishable;
            out.deep = block.deep;
            out.has_attributes = true;
        }
        out.instances.reserve(entry.layer_count);
        for (std::uint32_t k = 0; k < entry.layer_count; ++k) {
            const auto r = load_le<InstanceRecord>(payload, entry.instances_offset + k * record_size);
            LiquidInstance layer{.liquid_type = r.liquid_type,
                                 .liquid_object_or_lvf = r.liquid_object_or_lvf,
                                 .vertex_format = stored_format(r.liquid_object_or_lvf),
                                 .min_height = r.min_height,
                                 .max_height = r.max_height,
                                 .x_offset = r.x_offset,
                                 .y_offset = r.y_offset,
                                 .width = r.width,
                                 .height = r.height};

            if (r.exists_offset != 0) {
                const std::uint64_t bytes = (std::uint64_t{r.width} * r.height + 7) / 8;
                if (!range_fits(r.exists_offset, bytes, size))
                    return fail(ErrorCode::ChunkTruncated, "MH2O exists mask of cell {} overruns", cell);
                VOSTREL_TRY(take(bytes, cell));
                VOSTREL_TRY(reader.seek(r.exists_offset));
                VOSTREL_TRY(reader.read_array(layer.exists_bitmap, bytes));
            }

            if (r.vertex_data_offset != 0) {
                // A stored layout whose arrays fit before the next block is
                // the layout; a LiquidObject id names none, and neither does
                // a stored one that would run into the next block, so then the
                // data's size up to that block decides where it names one.
                const std::uint64_t n = layer.vertex_count();
                const std::uint64_t start = r.vertex_data_offset;
                const auto next = std::ranges::upper_bound(noted, r.vertex_data_offset);
                const std::uint64_t end = next != noted.end() ? std::uint64_t{*next} : size;
                const std::uint64_t length = end > start ? end - start : 0;
                const bool stored_fits = r.liquid_object_or_lvf <= 3 &&
                                         n * bytes_per_vertex(layer.vertex_format) <= length;
                if (!stored_fits && length % n == 0)
                    if (auto measured = format_of_size(length / n)) layer.vertex_format = *measured;

                const std::uint64_t bytes = n * bytes_per_vertex(layer.vertex_format);
                if (!range_fits(start, bytes, size))
                    return fail(ErrorCode::ChunkTruncated, "MH2O vertex data of cell {} overruns", cell);
                VOSTREL_TRY(take(bytes, cell));
                VOSTREL_TRY(reader.seek(start));
                if (has_heights(layer.vertex_format)) VOSTREL_TRY(reader.read_array(layer.heightmap, n));
                if (has_uvs(layer.vertex_format)) VOSTREL_TRY(reader.read_array(layer.uvmap, n));
                if (has_depths(layer.vertex_format)) VOSTREL_TRY(reader.read_array(layer.depthmap, n));
            }
            out.instances.push_back(std::move(layer));
        }
    }
    return {};
}

}  // namespace vostrel::formats::adt
