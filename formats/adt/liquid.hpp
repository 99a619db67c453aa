#pragma once
// The liquid of a terrain tile (MH2O, 3.3.5 on): for each of the tile's 256
// cells an optional attribute block and a stack of liquid layers, each a
// rectangle of the cell's 8x8 tile grid with an optional exists bitmap and
// vertex arrays. On disk the chunk is offset-addressed; in memory every
// offset is dropped, and a writer packs the blocks anew from these values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"
#include "core/validation.hpp"

namespace vostrel::formats::adt {

// Which vertex arrays a liquid layer carries, in the order they are stored:
// heights (f32), then texture coordinates (UVMapEntry), then depths (u8).
enum class LiquidVertexFormat : std::uint16_t {
    height_depth = 0,     // heights and depths, 5 bytes a vertex
    height_uv = 1,        // heights and texture coordinates, 8 bytes a vertex
    depth_only = 2,       // depths only, 1 byte a vertex: the surface is flat
    height_uv_depth = 3,  // all three, 9 bytes a vertex
};

// The bytes one vertex takes in the vertex data of a format.
constexpr std::uint32_t bytes_per_vertex(LiquidVertexFormat format) noexcept {
    switch (format) {
    case LiquidVertexFormat::height_depth: return 5;
    case LiquidVertexFormat::height_uv: return 8;
    case LiquidVertexFormat::depth_only: return 1;
    case LiquidVertexFormat::height_uv_depth: return 9;
    }
    return 0;
}

// One texture coordinate of a liquid vertex; the shaders divide each by 8.
struct UVMapEntry {
    std::uint16_t x{0};
    std::uint16_t y{0};

    friend bool operator==(const UVMapEntry&, const UVMapEntry&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(UVMapEntry);
        return describe::type<vostrel_self>(
                   "UVMapEntry", "An MH2O liquid UV coordinate (case 1/3): x and y, each divided by 8 for shaders.")
            .size(4)
            .fields(VOSTREL_FIELD(x, "The u coordinate (divided by 8 in shaders)."),
                    VOSTREL_FIELD(y, "The v coordinate."));
    }
};

// One liquid layer over a rectangle of a cell's 8x8 tile grid.
struct LiquidInstance {
    std::uint16_t liquid_type{0};
    std::uint16_t liquid_object_or_lvf{0};
    LiquidVertexFormat vertex_format{LiquidVertexFormat::height_depth};
    float min_height{0};
    float max_height{0};
    std::uint8_t x_offset{0};
    std::uint8_t y_offset{0};
    std::uint8_t width{0};
    std::uint8_t height{0};
    std::vector<std::uint8_t> exists_bitmap;
    std::vector<float> heightmap;
    std::vector<std::uint8_t> depthmap;
    std::vector<UVMapEntry> uvmap;

    // The vertices of the rectangle's corners: (width + 1) x (height + 1).
    std::uint32_t vertex_count() const noexcept {
        return (std::uint32_t{width} + 1) * (std::uint32_t{height} + 1);
    }

    // The layout of the vertex arrays held: heights with depths, heights
    // with texture coordinates, depths alone or all three; vertex_format for
    // a layer without arrays (or a set no layout holds, which a write refuses).
    LiquidVertexFormat held_format() const noexcept {
        const bool heights = !heightmap.empty(), uvs = !uvmap.empty(), depths = !depthmap.empty();
        if (heights && uvs) return depths ? LiquidVertexFormat::height_uv_depth : LiquidVertexFormat::height_uv;
        if (heights && depths) return LiquidVertexFormat::height_depth;
        if (depths && !uvs) return LiquidVertexFormat::depth_only;
        return vertex_format;
    }

    // The stored liquid_object_or_lvf a write gives: a LiquidObject id as
    // held, since a reader measures its layout from the data; else the
    // layout of the arrays written, so that another reader takes the bytes
    // for what they are.
    std::uint16_t written_lvf() const noexcept {
        return liquid_object_or_lvf > 3 ? liquid_object_or_lvf : static_cast<std::uint16_t>(held_format());
    }

    // The layout a read of the written layer resolves: a LiquidObject's
    // layer without vertex data reads as depths only.
    LiquidVertexFormat written_format() const noexcept {
        if (liquid_object_or_lvf > 3 && heightmap.empty() && uvmap.empty() && depthmap.empty())
            return LiquidVertexFormat::depth_only;
        return held_format();
    }

    // Equal layers write the same bytes: the stored field and the layout
    // compare as a write gives them. Floats compare as floats: a NaN height
    // makes two layers unequal.
    friend bool operator==(const LiquidInstance& a, const LiquidInstance& b) noexcept {
        return a.liquid_type == b.liquid_type && a.written_lvf() == b.written_lvf() &&
               a.written_format() == b.written_format() && a.min_height == b.min_height &&
               a.max_height == b.max_height && a.x_offset == b.x_offset && a.y_offset == b.y_offset &&
               a.width == b.width && a.height == b.height && a.exists_bitmap == b.exists_bitmap &&
               a.heightmap == b.heightmap && a.depthmap == b.depthmap && a.uvmap == b.uvmap;
    }
    static constexpr auto description() {
        VOSTREL_SELF(LiquidInstance);
        return describe::type<vostrel_self>(
                   "LiquidInstance",
                   "One liquid layer over a terrain cell (an MH2O instance), decoded. The\n"
                   "heightmap/depthmap/uvmap arrays are present according to vertex_format and\n"
                   "each hold (width + 1) x (height + 1) entries; exists_bitmap (when not\n"
                   "empty) is a width x height bit grid selecting which tiles render. Heights\n"
                   "outside [min_height, max_height] and the binary offsets are derived, not\n"
                   "stored.")
            .fields(VOSTREL_FIELD(liquid_type, "The liquid type (a LiquidType foreign key: 1 ocean, 2 ocean-flat, 3 "
                                               "slime, 5/6 magma, \xe2\x80\xa6)."),
                    VOSTREL_FIELD(liquid_object_or_lvf,
                                  "The stored liquid_object_or_lvf field: a LiquidObject id (>= 42), written as "
                                  "held, or a raw LiquidVertexFormat, which a write derives from the vertex arrays; "
                                  "vertex_format holds the resolved layout."),
                    VOSTREL_FIELD(vertex_format, "The resolved vertex layout vostrel decoded (and will re-lay)."),
                    VOSTREL_FIELD(min_height, "Minimum surface height (the flat height when no heightmap)."),
                    VOSTREL_FIELD(max_height, "Maximum surface height."),
                    VOSTREL_FIELD(x_offset, "The liquid rectangle's x offset within the cell (0-7)."),
                    VOSTREL_FIELD(y_offset, "The liquid rectangle's y offset within the cell (0-7)."),
                    VOSTREL_FIELD(width, "The liquid rectangle width in tiles (1-8)."),
                    VOSTREL_FIELD(height, "The liquid rectangle height in tiles (1-8)."),
                    VOSTREL_FIELD(exists_bitmap,
                                  "The per-tile exists mask, width x height bits row-major (LSB first); empty means "
                                  "every tile renders.",
                                  describe::read_only),
                    VOSTREL_FIELD(heightmap,
                                  "Surface heights, (width+1) x (height+1) row-major; present for vertex formats "
                                  "height_depth, height_uv, height_uv_depth.",
                                  describe::read_only),
                    VOSTREL_FIELD(depthmap,
                                  "Depth bytes, (width+1) x (height+1) row-major; present for height_depth, "
                                  "depth_only, height_uv_depth.",
                                  describe::read_only),
                    VOSTREL_FIELD(uvmap,
                                  "UV texture coordinates, (width+1) x (height+1) row-major; present for height_uv "
                                  "and height_uv_depth.",
                                  describe::read_only))
            .methods(VOSTREL_METHOD(vertex_count, {}));
    }
};

// The liquid of one terrain cell.
struct MapChunkLiquid {
    std::uint64_t fishable{0};
    std::uint64_t deep{0};
    // Kept so that a block of two zero masks is written back rather than dropped.
    bool has_attributes{false};
    std::vector<LiquidInstance> instances;

    bool empty() const noexcept { return instances.empty(); }

    friend bool operator==(const MapChunkLiquid&, const MapChunkLiquid&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapChunkLiquid);
        return describe::type<vostrel_self>(
                   "MapChunkLiquid",
                   "The liquid of one terrain cell (an MH2O chunk entry): the 8x8 fishable and\n"
                   "deep attribute bit masks and the stacked liquid layers (instances). A cell\n"
                   "with no liquid has no instances.")
            .fields(VOSTREL_FIELD(fishable, "The 8x8 fishable bit mask (visibility); 0 when the cell omits "
                                            "attributes."),
                    VOSTREL_FIELD(deep, "The 8x8 deep bit mask (fatigue water); 0 when the cell omits attributes."),
                    VOSTREL_FIELD(has_attributes,
                                  "Whether this cell wrote an explicit attributes block (so an all-zero mask "
                                  "round-trips as present rather than omitted)."),
                    VOSTREL_FIELD(instances, "The stacked liquid layers over this chunk.", describe::read_only))
            .methods(VOSTREL_PROPERTY(empty, "Whether the cell has no liquid layer."));
    }
};

// The decoded MH2O chunk of a tile.
struct MH2OData {
    static constexpr std::size_t cell_count = 256;
    static constexpr std::size_t header_size = 3072;  // one 12-byte entry per cell

    // Row-major: cell y * 16 + x. Exactly 256 after a read.
    std::vector<MapChunkLiquid> cells;

    // Decodes an MH2O payload into this object, replacing its cells (a
    // payload too short for the header table leaves them as they were). On
    // failure the cells decoded before the faulty one stay, and the faulty
    // cell keeps what it decoded before the fault.
    Result<void> parse(ByteSpan payload);

    // Whether no cell holds a liquid layer; attribute blocks do not count.
    bool empty() const noexcept;

    // Appends the MH2O payload to `out`; every offset written counts from
    // out's length on entry (the caller has written the chunk tag and size
    // word and patches the size afterwards). The blocks are packed anew in
    // one fixed order: the header table, every cell's layer records, then
    // per cell its attribute block and per layer its exists bitmap and
    // vertex arrays. Liquid that would not read back as it is held (the
    // findings of validation::check_structure) fails with InvalidEntityState,
    // as does a payload past the 32-bit offsets; on failure `out` is left as
    // it was.
    Result<void> to_bytes(Bytes& out) const;

    // Equal liquids write the same payload: a cell the list does not reach
    // is written as a cell without liquid, so it compares as one.
    friend bool operator==(const MH2OData& a, const MH2OData& b) noexcept {
        const bool a_shorter = a.cells.size() <= b.cells.size();
        const std::vector<MapChunkLiquid>& shorter = a_shorter ? a.cells : b.cells;
        const std::vector<MapChunkLiquid>& longer = a_shorter ? b.cells : a.cells;
        if (!std::equal(shorter.begin(), shorter.end(), longer.begin())) return false;
        const MapChunkLiquid none{};
        return std::all_of(longer.begin() + static_cast<std::ptrdiff_t>(shorter.size()), longer.end(),
                           [&](const MapChunkLiquid& cell) { return cell == none; });
    }
    static constexpr auto description() {
        VOSTREL_SELF(MH2OData);
        return describe::type<vostrel_self>(
                   "MH2OData",
                   "The tile's liquid (MH2O, WotLK+): one MapChunkLiquid per terrain cell, in\n"
                   "the 16x16 row-major cell order. Decoded from the chunk's offset structure\n"
                   "and re-laid on write (the binary offsets are derived). Index it by\n"
                   "cell = y * 16 + x.")
            .fields(VOSTREL_FIELD(cells, "Liquid for each of the 256 terrain chunks (y * 16 + x).",
                                  describe::read_only))
            .methods(VOSTREL_PROPERTY(empty, "Whether the tile has no liquid at all."));
    }
};

// The records of the MH2O payload as they lie on disk. Every offset counts
// from the first byte of the payload; 0 stands for "absent".
namespace mh2o {

// One per cell, in cell order, at the start of the payload.
struct HeaderEntry {
    std::uint32_t instances_offset;
    std::uint32_t layer_count;
    std::uint32_t attributes_offset;
};

// One per liquid layer; a cell's records lie back to back.
struct InstanceRecord {
    std::uint16_t liquid_type;
    std::uint16_t liquid_object_or_lvf;
    float min_height;
    float max_height;
    std::uint8_t x_offset;
    std::uint8_t y_offset;
    std::uint8_t width;
    std::uint8_t height;
    std::uint32_t exists_offset;
    std::uint32_t vertex_data_offset;
};

struct AttributeBlock {
    std::uint64_t fishable;
    std::uint64_t deep;
};

}  // namespace mh2o

}  // namespace vostrel::formats::adt

// The vectors of the water records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_ADT_LIQUID_RECORD_VECTORS(M)                                                                       \
    M(vostrel::formats::adt::UVMapEntry)                                                                           \
    M(vostrel::formats::adt::LiquidInstance)                                                                       \
    M(vostrel::formats::adt::MapChunkLiquid)
VOSTREL_ADT_LIQUID_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

namespace vostrel::formats::validation {

// What the MH2O payload can carry and read back: at most the 256 cells of a
// tile, and per layer a rectangle on the cell's 8x8 tile grid, an exists
// bitmap of one bit per tile (or none), vertex arrays of one entry per
// vertex (or none) that together form one of the vertex layouts. Paths are
// relative to the liquid ("cells[3].instances[0].heightmap").
void check_structure(const adt::MH2OData& water, ValidationReport& report);

}  // namespace vostrel::formats::validation

template <>
struct vostrel::describe::external<vostrel::formats::adt::LiquidVertexFormat> {
    static constexpr auto description() {
        using E = formats::adt::LiquidVertexFormat;
        return enumeration<E>("LiquidVertexFormat",
                              "The MH2O per-instance vertex layout (LiquidVertexFormat). Which arrays a\n"
                              "liquid instance stores \xe2\x80\x94 heights, depths, texture coordinates \xe2\x80\x94 "
                              "and thus\nhow vostrel decodes and re-lays its vertex data.")
            .values(VOSTREL_ENUMERATOR(E, height_depth,
                                       "Case 0: a float height map and a byte depth map (the pre-WoD go-to)."),
                    VOSTREL_ENUMERATOR(E, height_uv, "Case 1: a float height map and a UV texture-coordinate map."),
                    VOSTREL_ENUMERATOR(E, depth_only,
                                       "Case 2: a byte depth map only; the surface is flat at 0.0 (ocean)."),
                    VOSTREL_ENUMERATOR(E, height_uv_depth,
                                       "Case 3: a float height map, a UV map and a byte depth map."));
    }
};
