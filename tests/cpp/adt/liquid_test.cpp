// The tile liquid decoder (MH2O): a payload laid out field by field, the
// vertex layouts and how their data's size picks them, the faults of a
// damaged chunk and what they leave behind, hostile input (every prefix,
// seeded corruptions, headers that fan out) with the memory a read may hold,
// and the real 3.3.5 tile.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formats/adt/liquid.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/support/chunk_file.hpp"
#include "tests/support/damage_sweep.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::formats::adt {
namespace {

using Format = LiquidVertexFormat;
using Record = mh2o::InstanceRecord;

constexpr std::uint32_t header_size = 3072;

template <class T>
void put(Bytes& bytes, std::size_t at, T value) {
    if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// A payload under construction: the header table, then blocks appended where
// a case wants them. Each append returns the block's offset.
struct Payload {
    Bytes bytes = Bytes(header_size);

    std::uint32_t end() const { return static_cast<std::uint32_t>(bytes.size()); }
    Payload& entry(std::size_t cell, std::uint32_t instances, std::uint32_t count, std::uint32_t attributes = 0) {
        put(bytes, cell * 12, instances);
        put(bytes, cell * 12 + 4, count);
        put(bytes, cell * 12 + 8, attributes);
        return *this;
    }
    template <class T>
    std::uint32_t add(const T& value) {
        const std::uint32_t at = end();
        append_value(bytes, value);
        return at;
    }
    template <class T>
    std::uint32_t add_all(const std::vector<T>& values) {
        const std::uint32_t at = end();
        append_array(bytes, values);
        return at;
    }
    std::uint32_t attributes(std::uint64_t fishable, std::uint64_t deep) {
        return add(mh2o::AttributeBlock{fishable, deep});
    }
    std::uint32_t pattern(std::size_t n, unsigned seed = 0) {
        const std::uint32_t at = end();
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(std::byte(static_cast<std::uint8_t>(i * 7 + 3 + seed)));
        return at;
    }
    Record& record_at(std::uint32_t at) { return *reinterpret_cast<Record*>(bytes.data() + at); }
};

Record record(std::uint8_t width, std::uint8_t height, std::uint16_t lvf = 0, std::uint32_t exists = 0,
              std::uint32_t vertices = 0) {
    return Record{5, lvf, -1.5f, 2.5f, 0, 0, width, height, exists, vertices};
}

// The canonical layout a writer gives a tile's liquid: the header table, the
// records of every cell, then per cell its attribute block and per layer its
// bitmap and vertex arrays, back to back. Test-side only: it lays out what
// the decoder must read back.
Bytes pack(const MH2OData& water) {
    Payload p;
    std::vector<std::vector<std::uint32_t>> records(water.cells.size());
    for (std::size_t c = 0; c < water.cells.size(); ++c) {
        const auto& cell = water.cells[c];
        if (cell.instances.empty()) continue;
        p.entry(c, p.end(), static_cast<std::uint32_t>(cell.instances.size()));
        for (const auto& l : cell.instances)
            records[c].push_back(p.add(Record{l.liquid_type, l.liquid_object_or_lvf, l.min_height, l.max_height,
                                              l.x_offset, l.y_offset, l.width, l.height, 0, 0}));
    }
    for (std::size_t c = 0; c < water.cells.size(); ++c) {
        const auto& cell = water.cells[c];
        if (cell.has_attributes) put(p.bytes, c * 12 + 8, p.attributes(cell.fishable, cell.deep));
        for (std::size_t k = 0; k < cell.instances.size(); ++k) {
            const auto& l = cell.instances[k];
            if (!l.exists_bitmap.empty()) {
                const std::uint32_t at = p.add_all(l.exists_bitmap);
                p.record_at(records[c][k]).exists_offset = at;
            }
            if (!l.heightmap.empty() || !l.uvmap.empty() || !l.depthmap.empty()) {
                const std::uint32_t at = p.end();
                p.add_all(l.heightmap);
                p.add_all(l.uvmap);
                p.add_all(l.depthmap);
                p.record_at(records[c][k]).vertex_data_offset = at;
            }
        }
    }
    return p.bytes;
}

// The layout of writers that keep a cell together: per cell its records,
// its attribute block, then per layer its bitmap and vertex arrays, so that
// the next cell's records follow the last vertex block of a cell.
Bytes pack_by_cell(const MH2OData& water) {
    Payload p;
    for (std::size_t c = 0; c < water.cells.size(); ++c) {
        const auto& cell = water.cells[c];
        std::vector<std::uint32_t> records;
        if (!cell.instances.empty()) p.entry(c, p.end(), static_cast<std::uint32_t>(cell.instances.size()));
        for (const auto& l : cell.instances)
            records.push_back(p.add(Record{l.liquid_type, l.liquid_object_or_lvf, l.min_height, l.max_height,
                                           l.x_offset, l.y_offset, l.width, l.height, 0, 0}));
        if (cell.has_attributes) put(p.bytes, c * 12 + 8, p.attributes(cell.fishable, cell.deep));
        for (std::size_t k = 0; k < cell.instances.size(); ++k) {
            const auto& l = cell.instances[k];
            if (!l.exists_bitmap.empty()) p.record_at(records[k]).exists_offset = p.add_all(l.exists_bitmap);
            if (!l.heightmap.empty() || !l.uvmap.empty() || !l.depthmap.empty()) {
                const std::uint32_t at = p.end();
                p.add_all(l.heightmap);
                p.add_all(l.uvmap);
                p.add_all(l.depthmap);
                p.record_at(records[k]).vertex_data_offset = at;
            }
        }
    }
    return p.bytes;
}

MH2OData parsed(ByteSpan bytes) {
    MH2OData water;
    const auto r = water.parse(bytes);
    EXPECT_TRUE(r) << r.error().message;
    return water;
}

LiquidInstance layer(std::uint8_t x, std::uint8_t y, std::uint8_t w, std::uint8_t h, Format format,
                     std::uint16_t lvf, bool exists, unsigned seed) {
    LiquidInstance l{.liquid_type = static_cast<std::uint16_t>(seed % 7 + 1),
                     .liquid_object_or_lvf = lvf,
                     .vertex_format = format,
                     .min_height = 10.0f + seed,
                     .max_height = 20.25f + seed,
                     .x_offset = x,
                     .y_offset = y,
                     .width = w,
                     .height = h};
    const std::uint32_t n = l.vertex_count();
    if (exists)
        for (std::uint32_t i = 0; i < (std::uint32_t{w} * h + 7) / 8; ++i)
            l.exists_bitmap.push_back(static_cast<std::uint8_t>(0xA5 ^ (i + seed)));
    for (std::uint32_t i = 0; i < n; ++i) {
        if (format != Format::depth_only) l.heightmap.push_back(100.0f + 0.5f * i + seed);
        if (format == Format::height_uv || format == Format::height_uv_depth)
            l.uvmap.push_back({static_cast<std::uint16_t>(8 * i + seed), static_cast<std::uint16_t>(3 * i)});
        if (format != Format::height_uv) l.depthmap.push_back(static_cast<std::uint8_t>(i * 3 + seed));
    }
    return l;
}

// A tile with every layout, bitmaps, attribute blocks with and without
// layers, layers without vertex data and a LiquidObject id.
MH2OData full_water() {
    MH2OData water;
    water.cells.resize(256);
    water.cells[0] = {.fishable = 0xFFFF'0000'FFFF'0000, .deep = 0x0F, .has_attributes = true,
                      .instances = {layer(0, 0, 8, 8, Format::height_depth, 0, false, 1)}};
    water.cells[1].instances = {layer(1, 2, 3, 2, Format::height_uv, 1, true, 2),
                                layer(0, 0, 1, 1, Format::depth_only, 50, false, 3)};
    water.cells[17].has_attributes = true;
    water.cells[100] = {.fishable = 1, .deep = 2, .has_attributes = true,
                        .instances = {layer(4, 2, 2, 4, Format::height_uv_depth, 3, true, 4),
                                      layer(0, 0, 8, 8, Format::height_uv, 1, true, 5)}};
    water.cells[100].instances[1].heightmap.clear();  // no vertex data: the stored field names the layout
    water.cells[100].instances[1].uvmap.clear();
    water.cells[255].instances = {layer(0, 0, 8, 8, Format::depth_only, 2, true, 6)};
    return water;
}

// The bytes of a layer's data as the decoder must account for them.
std::uint64_t decoded_bytes(const MH2OData& water) {
    std::uint64_t n = 0;
    for (const auto& cell : water.cells)
        for (const auto& l : cell.instances)
            n += l.exists_bitmap.size() + 4 * l.heightmap.size() + 4 * l.uvmap.size() + l.depthmap.size();
    return n;
}

// The worked layout of a written tile: cell 0 with an attribute block and
// one 8x8 layer of 81 heights and 81 depths, every other cell empty. Built
// field by field at the positions a writer gives them.
TEST(TileLiquid, WorkedPayloadDecodesFieldByField) {
    Bytes bytes(3517);
    put<std::uint32_t>(bytes, 0, 3072);  // cell 0: its record follows the header table
    put<std::uint32_t>(bytes, 4, 1);     // one layer
    put<std::uint32_t>(bytes, 8, 3096);  // attributes after the record
    put<std::uint16_t>(bytes, 3072, 2);  // liquid_type
    put<std::uint16_t>(bytes, 3074, 0);  // liquid_object_or_lvf
    put<float>(bytes, 3076, 12.5f);
    put<float>(bytes, 3080, 14.0f);
    put<std::uint8_t>(bytes, 3086, 8);   // width; x and y offsets stay 0
    put<std::uint8_t>(bytes, 3087, 8);   // height
    put<std::uint32_t>(bytes, 3088, 0);  // no exists bitmap
    put<std::uint32_t>(bytes, 3092, 3112);
    put<std::uint64_t>(bytes, 3096, 0x8000'0000'0000'0001);
    put<std::uint64_t>(bytes, 3104, 0x00FF'0000'0000'0000);
    for (std::size_t i = 0; i < 81; ++i) {
        put<float>(bytes, 3112 + 4 * i, 12.5f + 0.125f * i);           // heights 3112-3435
        put<std::uint8_t>(bytes, 3436 + i, static_cast<std::uint8_t>(i));  // depths 3436-3516
    }
    ASSERT_EQ(bytes.size(), 3517u);

    const MH2OData water = parsed(bytes);
    ASSERT_EQ(water.cells.size(), 256u);
    const MapChunkLiquid& cell = water.cells[0];
    EXPECT_TRUE(cell.has_attributes);
    EXPECT_EQ(cell.fishable, 0x8000'0000'0000'0001u);
    EXPECT_EQ(cell.deep, 0x00FF'0000'0000'0000u);
    ASSERT_EQ(cell.instances.size(), 1u);
    const LiquidInstance& l = cell.instances[0];
    EXPECT_EQ(l.liquid_type, 2);
    EXPECT_EQ(l.liquid_object_or_lvf, 0);
    EXPECT_EQ(l.vertex_format, Format::height_depth);  // 405 bytes for 81 vertices
    EXPECT_EQ(l.min_height, 12.5f);
    EXPECT_EQ(l.max_height, 14.0f);
    EXPECT_EQ(std::tuple(l.x_offset, l.y_offset, l.width, l.height), std::tuple(0, 0, 8, 8));
    EXPECT_TRUE(l.exists_bitmap.empty());
    EXPECT_TRUE(l.uvmap.empty());
    ASSERT_EQ(l.heightmap.size(), 81u);
    ASSERT_EQ(l.depthmap.size(), 81u);
    for (std::size_t i = 0; i < 81; ++i) {
        EXPECT_EQ(l.heightmap[i], 12.5f + 0.125f * i) << i;
        EXPECT_EQ(l.depthmap[i], i) << i;
    }
    for (std::size_t c = 1; c < 256; ++c)
        EXPECT_EQ(water.cells[c], MapChunkLiquid{}) << "cell " << c;
}

// Every layout, bitmaps, attribute-only cells and layers without vertex data
// come back as they were laid out.
TEST(TileLiquid, CanonicalLayoutReadsBackEqual) {
    const MH2OData water = full_water();
    EXPECT_EQ(parsed(pack(water)), water);
}

// The vertex block of a 3x2 layer (12 vertices) holds a byte pattern; the
// next block named in the payload (or the payload's end) bounds it. A stored
// layout (0 to 3) whose arrays fit in it is the layout; otherwise, and for a
// LiquidObject id, the block's size picks the layout where it names one.
struct LayoutCase {
    const char* name;
    std::uint16_t stored;
    std::uint32_t block;  // bytes from the vertex offset to the next block
    bool at_end;          // the block runs to the end of the payload
    Format expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class VertexLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(VertexLayout, StoredLayoutThatFitsDecidesElseTheSizeOfTheBlock) {
    const LayoutCase& c = GetParam();
    Payload p;
    p.entry(0, p.end(), 1);
    const std::uint32_t rec = p.add(record(3, 2, c.stored));
    const std::uint32_t start = p.pattern(c.block);
    p.record_at(rec).vertex_data_offset = start;
    if (!c.at_end) {
        p.entry(1, 0, 0, p.attributes(0, 0));
        p.pattern(128, 11);  // room for a stored layout longer than the block
    }

    const MH2OData water = parsed(p.bytes);
    const LiquidInstance& l = water.cells[0].instances.at(0);
    EXPECT_EQ(l.vertex_format, c.expected);
    // Heights, then texture coordinates, then depths, 12 entries each, from the vertex offset.
    std::size_t at = start;
    auto expect_array = [&](const auto& got, bool present, const char* what) {
        using T = typename std::remove_cvref_t<decltype(got)>::value_type;
        if (!present) {
            EXPECT_TRUE(got.empty()) << what;
            return;
        }
        ASSERT_EQ(got.size(), 12u) << what;
        for (std::size_t i = 0; i < 12; ++i, at += sizeof(T)) {
            const T want = load_le<T>(p.bytes, at);
            EXPECT_EQ(std::memcmp(&got[i], &want, sizeof(T)), 0) << what << " " << i;
        }
    };
    expect_array(l.heightmap, c.expected != Format::depth_only, "heights");
    expect_array(l.uvmap, c.expected == Format::height_uv || c.expected == Format::height_uv_depth, "uvs");
    expect_array(l.depthmap, c.expected != Format::height_uv, "depths");
}

INSTANTIATE_TEST_SUITE_P(
    TileLiquid, VertexLayout,
    ::testing::Values(LayoutCase{"five_bytes_a_vertex", 50, 60, false, Format::height_depth},
                      LayoutCase{"eight_bytes_a_vertex", 60, 96, false, Format::height_uv},
                      LayoutCase{"one_byte_a_vertex", 3, 12, false, Format::depth_only},
                      LayoutCase{"nine_bytes_a_vertex", 50, 108, false, Format::height_uv_depth},
                      LayoutCase{"nine_bytes_to_the_end", 42, 108, true, Format::height_uv_depth},
                      LayoutCase{"stored_heights_and_depths_in_a_longer_block", 0, 96, false, Format::height_depth},
                      LayoutCase{"stored_depths_in_a_block_of_five_a_vertex", 2, 60, false, Format::depth_only},
                      LayoutCase{"stored_heights_and_depths_to_the_end", 0, 108, true, Format::height_depth},
                      LayoutCase{"stored_layout_filling_its_block", 1, 96, false, Format::height_uv},
                      LayoutCase{"stored_layout_past_its_block_is_measured", 3, 96, false, Format::height_uv},
                      LayoutCase{"odd_size_takes_the_stored_layout", 1, 50, false, Format::height_uv},
                      LayoutCase{"odd_size_with_an_object_id_is_depth_only", 50, 50, false, Format::depth_only},
                      LayoutCase{"two_bytes_a_vertex_takes_the_stored_layout", 0, 24, false, Format::height_depth},
                      LayoutCase{"empty_block_takes_the_stored_layout", 3, 0, false, Format::height_uv_depth}),
    [](const auto& info) { return std::string(info.param.name); });

// Writers that lay each cell's records beside its data put the next cell's
// records right behind a vertex block: a 2x1 layer (6 vertices) with 30
// bytes of heights and depths, then 24 bytes of another record. The stored
// layout is read; a LiquidObject's block ends where that record starts.
TEST(TileLiquid, NextCellsRecordsEndAVertexBlock) {
    for (const std::uint16_t stored : {std::uint16_t{0}, std::uint16_t{70}}) {
        SCOPED_TRACE(stored);
        Payload p;
        p.entry(0, p.end(), 1);
        const std::uint32_t rec = p.add(record(2, 1, stored));
        std::vector<float> heights{1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
        std::vector<std::uint8_t> depths{11, 12, 13, 14, 15, 16};
        p.record_at(rec).vertex_data_offset = p.add_all(heights);
        p.add_all(depths);
        p.entry(1, p.end(), 1);
        const std::uint32_t other = p.add(record(1, 1, 2));
        p.record_at(other).vertex_data_offset = p.pattern(4);

        const MH2OData water = parsed(p.bytes);
        const LiquidInstance& l = water.cells[0].instances.at(0);
        EXPECT_EQ(l.vertex_format, Format::height_depth);
        EXPECT_EQ(l.heightmap, heights);
        EXPECT_EQ(l.depthmap, depths);
        EXPECT_TRUE(l.uvmap.empty());
        EXPECT_EQ(water.cells[1].instances.at(0).depthmap.size(), 4u);
        Bytes written;
        ASSERT_TRUE(water.to_bytes(written));
        EXPECT_EQ(parsed(written), water);
    }
}

// Without vertex data a layer has no arrays; the stored field names its layout.
TEST(TileLiquid, LayerWithoutVertexDataTakesTheStoredLayout) {
    for (const auto& [stored, expected] : {std::pair<std::uint16_t, Format>{1, Format::height_uv},
                                           {3, Format::height_uv_depth}, {0, Format::height_depth},
                                           {4, Format::depth_only}, {50, Format::depth_only}}) {
        Payload p;
        p.entry(7, p.end(), 1);
        p.add(record(8, 8, stored));
        const LiquidInstance l = parsed(p.bytes).cells[7].instances.at(0);
        EXPECT_EQ(l.vertex_format, expected) << "stored " << stored;
        EXPECT_TRUE(l.heightmap.empty() && l.uvmap.empty() && l.depthmap.empty()) << "stored " << stored;
    }
}

// (width x height + 7) / 8 bitmap bytes: 8 for 8x8, 2 for 3x3, 1 for 1x1.
TEST(TileLiquid, ExistsBitmapTakesOneBitPerTile) {
    for (const auto& [w, h, bytes] : {std::tuple<std::uint8_t, std::uint8_t, std::size_t>{8, 8, 8}, {3, 3, 2},
                                      {1, 1, 1}, {2, 4, 1}, {0, 5, 0}}) {
        Payload p;
        p.entry(3, p.end(), 1);
        const std::uint32_t rec = p.add(record(w, h));
        p.record_at(rec).exists_offset = p.pattern(bytes);
        p.pattern(16, 5);  // bytes past the bitmap are not its
        const LiquidInstance l = parsed(p.bytes).cells[3].instances.at(0);
        ASSERT_EQ(l.exists_bitmap.size(), bytes) << int(w) << "x" << int(h);
        for (std::size_t i = 0; i < bytes; ++i) EXPECT_EQ(l.exists_bitmap[i], i * 7 + 3);
    }
}

// Two layers of different cells naming the same vertex offset read the same bytes.
TEST(TileLiquid, LayersSharingVertexDataDecodeTheSameBytes) {
    Payload p;
    p.entry(0, p.end(), 1);
    const std::uint32_t a = p.add(record(3, 2, 0));
    p.entry(9, p.end(), 1);
    const std::uint32_t b = p.add(record(3, 2, 0));
    const std::uint32_t data = p.pattern(60);
    p.record_at(a).vertex_data_offset = data;
    p.record_at(b).vertex_data_offset = data;
    const MH2OData water = parsed(p.bytes);
    const LiquidInstance& first = water.cells[0].instances.at(0);
    EXPECT_EQ(first.vertex_format, Format::height_depth);
    EXPECT_EQ(first.heightmap.size(), 12u);
    EXPECT_EQ(first, water.cells[9].instances.at(0));
}

// A second payload replaces everything the first left; a payload of zeros is
// 256 cells without liquid or attributes.
TEST(TileLiquid, ParseReplacesEveryCell) {
    MH2OData water = parsed(pack(full_water()));
    ASSERT_TRUE(water.parse(Bytes(header_size)));
    EXPECT_EQ(water.cells, std::vector<MapChunkLiquid>(256));

    MH2OData small;
    small.cells.resize(256);
    small.cells[42].instances = {layer(0, 0, 1, 1, Format::depth_only, 2, false, 9)};
    water = parsed(pack(full_water()));
    ASSERT_TRUE(water.parse(pack(small)));
    EXPECT_EQ(water, small);
}

TEST(TileLiquid, VertexCountAndEmpty) {
    LiquidInstance l;
    EXPECT_EQ(l.vertex_count(), 1u);
    l.width = l.height = 1;
    EXPECT_EQ(l.vertex_count(), 4u);
    l.width = l.height = 8;
    EXPECT_EQ(l.vertex_count(), 81u);
    l.width = 3;
    l.height = 2;
    EXPECT_EQ(l.vertex_count(), 12u);

    MapChunkLiquid cell{.fishable = 1, .deep = 1, .has_attributes = true};
    EXPECT_TRUE(cell.empty());  // attributes alone are no liquid
    cell.instances.push_back(l);
    EXPECT_FALSE(cell.empty());
}

// Heights compare as floats, so a NaN never equals itself; bytes exactly.
TEST(TileLiquid, EqualityComparesHeightsAsFloats) {
    const LiquidInstance a = layer(1, 1, 2, 2, Format::height_uv_depth, 3, true, 1);
    LiquidInstance b = a;
    EXPECT_EQ(a, b);
    b.heightmap[4] = -0.0f;
    LiquidInstance c = a;
    c.heightmap[4] = 0.0f;
    EXPECT_EQ(b, c);  // -0 and +0 are equal floats
    c.heightmap[4] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(c, c);
    b = a;
    b.min_height = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(b, b);
    b = a;
    b.depthmap.back() ^= 1;
    EXPECT_NE(a, b);
    b = a;
    b.uvmap.pop_back();
    EXPECT_NE(a, b);

    MapChunkLiquid x{.has_attributes = true};
    MapChunkLiquid y;
    EXPECT_NE(x, y);  // a block of zero masks is not the absence of one
}

// ---- Damaged chunks ----

struct FaultCase {
    const char* name;
    std::function<Bytes()> build;
    const char* message;  // the whole message, or its start when it ends in '*'
};

Bytes attributes_short_by_one() {
    Payload p;
    p.entry(37, 0, 0, p.end());
    p.pattern(15);
    return p.bytes;
}

Bytes third_record_short_by_one() {
    Payload p;
    p.entry(0, 0, 0, p.attributes(1, 1));  // a valid cell before the faulty one
    p.entry(200, p.end(), 3);
    p.add(record(1, 1));
    p.add(record(1, 1));
    p.pattern(23);
    return p.bytes;
}

Bytes record_offset_near_4gib() {
    Payload p;
    p.entry(3, 0xFFFF'FFF0u, 1);
    p.pattern(64);
    return p.bytes;
}

Bytes layer_count_near_4gi() {
    Payload p;
    p.entry(4, p.end(), 0xFFFF'FFFFu);
    p.add(record(1, 1));
    return p.bytes;
}

Bytes cells_sharing_their_records() {
    Payload p;
    for (std::size_t c = 0; c < 256; ++c) p.entry(c, header_size, 10);
    for (int k = 0; k < 10; ++k) p.add(record(1, 1));
    return p.bytes;
}

Bytes rectangle(std::uint8_t x, std::uint8_t y, std::uint8_t w, std::uint8_t h) {
    Payload p;
    p.entry(2, p.end(), 1);
    Record r = record(w, h);
    r.x_offset = x;
    r.y_offset = y;
    p.add(r);
    return p.bytes;
}

Bytes exists_mask_cut() {
    Payload p;
    p.entry(5, p.end(), 1);
    const std::uint32_t rec = p.add(record(8, 8));
    p.record_at(rec).exists_offset = p.pattern(7);
    return p.bytes;
}

Bytes exists_offset_at_the_top() {
    Payload p;
    p.entry(5, p.end(), 1);
    p.add(record(8, 8, 0, 0xFFFF'FFFFu));
    return p.bytes;
}

Bytes vertex_offset(std::uint32_t offset) {
    Payload p;
    p.entry(9, p.end(), 1);
    const std::uint32_t rec = p.add(record(3, 2, 2));
    p.record_at(rec).vertex_data_offset = offset ? offset : p.end();
    return p.bytes;
}

// 50 bytes fit no layout; the stored one needs 108.
Bytes stored_layout_past_the_end() {
    Payload p;
    p.entry(9, p.end(), 1);
    const std::uint32_t rec = p.add(record(3, 2, 3));
    p.record_at(rec).vertex_data_offset = p.pattern(50);
    return p.bytes;
}

// Eight 8x8 layers read one 729-byte block: 5832 bytes from a 4000-byte chunk.
Bytes layers_fanning_out_over_one_block() {
    Payload p;
    p.entry(0, p.end(), 8);
    std::vector<std::uint32_t> recs;
    for (int k = 0; k < 8; ++k) recs.push_back(p.add(record(8, 8, 3)));
    const std::uint32_t data = p.pattern(729);
    for (auto r : recs) p.record_at(r).vertex_data_offset = data;
    return p.bytes;
}

const FaultCase fault_cases[] = {
    {"header_cut_short", [] { return Bytes(header_size - 1); }, "MH2O needs 3072 header bytes, got 3071"},
    {"empty_payload", [] { return Bytes{}; }, "MH2O needs 3072 header bytes, got 0"},
    {"attributes_short_by_one", attributes_short_by_one, "MH2O attributes of cell 37 overrun"},
    {"third_record_short_by_one", third_record_short_by_one, "MH2O instance of cell 200 overruns the chunk"},
    {"record_offset_near_4gib", record_offset_near_4gib, "MH2O instance of cell 3 overruns the chunk"},
    {"layer_count_near_4gi", layer_count_near_4gi, "MH2O instance of cell 4 overruns the chunk"},
    {"cells_sharing_their_records", cells_sharing_their_records,
     "MH2O lists 2560 instance records, more than the 240 bytes past its header hold"},
    {"rectangle_past_the_right_edge", [] { return rectangle(7, 0, 2, 1); },
     "MH2O liquid of cell 2 leaves the 8x8 tile grid (x 7 width 2, y 0 height 1)"},
    {"rectangle_past_the_bottom", [] { return rectangle(0, 0, 1, 9); },
     "MH2O liquid of cell 2 leaves the 8x8 tile grid (x 0 width 1, y 0 height 9)"},
    {"rectangle_offset_off_the_grid", [] { return rectangle(200, 3, 0, 1); },
     "MH2O liquid of cell 2 leaves the 8x8 tile grid*"},
    {"exists_mask_cut", exists_mask_cut, "MH2O exists mask of cell 5 overruns"},
    {"exists_offset_at_the_top", exists_offset_at_the_top, "MH2O exists mask of cell 5 overruns"},
    {"vertex_data_at_the_end", [] { return vertex_offset(0); }, "MH2O vertex data of cell 9 overruns"},
    {"vertex_offset_at_the_top", [] { return vertex_offset(0xFFFF'FFFFu); }, "MH2O vertex data of cell 9 overruns"},
    {"stored_layout_past_the_end", stored_layout_past_the_end, "MH2O vertex data of cell 9 overruns"},
    {"layers_fanning_out_over_one_block", layers_fanning_out_over_one_block,
     "MH2O layers up to cell 0 decode more than the chunk's*"},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DamagedChunk : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DamagedChunk, FailsAsTruncatedNamingTheCell) {
    const FaultCase& c = GetParam();
    const Bytes bytes = c.build();
    MH2OData water;
    vostrel::testing::AllocationMeter meter;
    const auto r = water.parse(bytes);
    const std::size_t peak = meter.peak();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated);
    const std::string want = c.message;
    if (want.ends_with('*')) {
        EXPECT_TRUE(r.error().message.starts_with(want.substr(0, want.size() - 1))) << r.error().message;
    } else {
        EXPECT_EQ(r.error().message, want);
    }
    // Whatever a header claims, a refused payload costs its cells and little else.
    EXPECT_LT(peak, 16 * bytes.size() + 16384) << bytes.size() << "-byte payload";
}

INSTANTIATE_TEST_SUITE_P(TileLiquid, DamagedChunk, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault found among the records leaves 256 empty cells, even those whose
// data lay before it.
TEST(TileLiquid, FaultAmongTheRecordsLeavesEmptyCells) {
    MH2OData water = parsed(pack(full_water()));
    ASSERT_FALSE(water.parse(third_record_short_by_one()));
    EXPECT_EQ(water.cells, std::vector<MapChunkLiquid>(256));
}

// A fault found while decoding keeps the cells before it and, of the faulty
// cell, its attributes and the layers before the faulty one.
TEST(TileLiquid, FaultWhileDecodingKeepsWhatCameBefore) {
    MH2OData source;
    source.cells.resize(256);
    source.cells[0] = {.fishable = 3, .has_attributes = true,
                       .instances = {layer(0, 0, 2, 2, Format::height_depth, 0, true, 1)}};
    source.cells[1] = {.deep = 4, .has_attributes = true,
                       .instances = {layer(0, 0, 1, 1, Format::depth_only, 2, false, 2),
                                     layer(0, 0, 8, 8, Format::depth_only, 2, true, 3)}};
    source.cells[2].instances = {layer(0, 0, 1, 1, Format::depth_only, 2, false, 4)};
    Bytes bytes = pack(source);
    // Send the second layer's bitmap of cell 1 past the end.
    const std::uint32_t second = load_le<std::uint32_t>(bytes, 12) + 24;
    put<std::uint32_t>(bytes, second + 16, static_cast<std::uint32_t>(bytes.size() - 4));

    MH2OData water = parsed(pack(full_water()));
    const auto r = water.parse(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "MH2O exists mask of cell 1 overruns");
    ASSERT_EQ(water.cells.size(), 256u);
    EXPECT_EQ(water.cells[0], source.cells[0]);
    MapChunkLiquid partial = source.cells[1];
    partial.instances.pop_back();
    EXPECT_EQ(water.cells[1], partial);
    for (std::size_t c = 2; c < 256; ++c) EXPECT_EQ(water.cells[c], MapChunkLiquid{}) << "cell " << c;
}

// Too short for the header table, the payload is refused before the cells are touched.
TEST(TileLiquid, ShortPayloadLeavesTheCellsAsTheyWere) {
    const MH2OData before = parsed(pack(full_water()));
    MH2OData water = before;
    ASSERT_FALSE(water.parse(Bytes(100)));
    EXPECT_EQ(water, before);
}

// ---- Hostile input ----

// What any read of `bytes` must give: a truncation fault, or 256 cells whose
// layers keep to the grid, hold whole arrays of their layout, decode no more
// than the payload, and lay out again into a payload that reads back the same.
void expect_sound(ByteSpan bytes, const std::string& what) {
    MH2OData water;
    vostrel::testing::AllocationMeter meter;
    const auto r = water.parse(bytes);
    EXPECT_LT(meter.peak(), 16 * bytes.size() + 16384) << what;
    if (!r) {
        EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated) << what;
        EXPECT_TRUE(r.error().message.starts_with("MH2O ")) << what << ": " << r.error().message;
        if (bytes.size() < header_size) {
            EXPECT_EQ(r.error().message, "MH2O needs 3072 header bytes, got " + std::to_string(bytes.size()));
        }
        return;
    }
    ASSERT_GE(bytes.size(), header_size) << what;
    ASSERT_EQ(water.cells.size(), 256u) << what;
    std::uint64_t layers = 0;
    for (const auto& cell : water.cells) {
        layers += cell.instances.size();
        for (const auto& l : cell.instances) {
            ASSERT_LE(l.x_offset + l.width, 8) << what;
            ASSERT_LE(l.y_offset + l.height, 8) << what;
            const std::size_t n = l.vertex_count();
            const auto f = l.vertex_format;
            EXPECT_TRUE(l.exists_bitmap.empty() || l.exists_bitmap.size() == (l.width * l.height + 7u) / 8) << what;
            const bool any = !l.heightmap.empty() || !l.uvmap.empty() || !l.depthmap.empty();
            if (!any) continue;
            EXPECT_EQ(l.heightmap.size(), f != Format::depth_only ? n : 0) << what;
            EXPECT_EQ(l.uvmap.size(), f == Format::height_uv || f == Format::height_uv_depth ? n : 0) << what;
            EXPECT_EQ(l.depthmap.size(), f != Format::height_uv ? n : 0) << what;
        }
    }
    EXPECT_LE(layers * 24, bytes.size() - header_size) << what;
    EXPECT_LE(decoded_bytes(water), bytes.size()) << what;
    // Bytes, not values: a damaged height may be a NaN.
    const Bytes again = pack(water);
    EXPECT_EQ(pack(parsed(again)), again) << what;
}

// Both layouts: every cell's records first, and each cell's records beside
// its data, where vertex blocks run up to records.
struct SweptLayout {
    const char* name;
    Bytes (*pack)(const MH2OData&);
};
constexpr SweptLayout swept_layouts[] = {{"records first", pack}, {"by cell", pack_by_cell}};

TEST(TileLiquidHostile, EveryPrefixFailsCleanlyOrReadsWhatItHolds) {
    for (const SweptLayout& layout : swept_layouts) {
        const Bytes full = layout.pack(full_water());
        ASSERT_EQ(parsed(full), full_water()) << layout.name;
        vostrel::testing::for_each_prefix(full, [&](ByteSpan cut, const std::string& what) {
            expect_sound(cut, fmt::format("{}, {}", layout.name, what));
        });
        // A cut inside the last vertex block leaves a size no layout has.
        MH2OData water;
        EXPECT_FALSE(water.parse(ByteSpan(full).first(full.size() - 1))) << layout.name;
    }
}

TEST(TileLiquidHostile, SeededCorruptionsFailCleanlyOrReadSoundly) {
    for (const SweptLayout& layout : swept_layouts) {
        const Bytes full = layout.pack(full_water());
        std::mt19937 rng(0x4D48'324F);
        int decoded = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes bytes = full;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                // Mostly the used header entries and the records, where offsets and counts live.
                std::size_t at;
                switch (rng() % 4) {
                case 0: at = (std::array<std::size_t, 5>{0, 1, 17, 100, 255}[rng() % 5]) * 12 + rng() % 12; break;
                case 1: at = header_size + rng() % (7 * 24); break;
                default: at = rng() % bytes.size(); break;
                }
                bytes[at] = static_cast<std::byte>(rng() % 3 == 0 ? 0xFF : rng() & 0xFF);
            }
            if (trial % 7 == 0) bytes.resize(rng() % bytes.size());
            MH2OData probe;
            decoded += probe.parse(bytes) ? 1 : 0;
            expect_sound(bytes, fmt::format("{}, trial {}", layout.name, trial));
        }
        EXPECT_GT(decoded, 100) << layout.name;  // the sweep reaches the decoder, not only the header checks
    }
}

// Headers that fan out as far as the checks let them: every cell with as
// many layers as its records allow, all reading one block with the widest
// layout per vertex. The payload decodes, and holds a small multiple of its size.
TEST(TileLiquidHostile, WidestLegalFanOutStaysASmallMultipleOfThePayload) {
    for (const std::uint8_t side : {0, 8}) {
        Payload p;
        std::vector<std::uint32_t> recs;
        for (std::size_t c = 0; c < 256; ++c) {
            p.entry(c, p.end(), 16);
            for (int k = 0; k < 16; ++k) recs.push_back(p.add(record(side, side, 3)));
        }
        const std::uint32_t data = p.pattern(9 * (side + 1) * (side + 1));
        for (auto r : recs) p.record_at(r).vertex_data_offset = data;

        MH2OData water;
        vostrel::testing::AllocationMeter meter;
        const auto r = water.parse(p.bytes);
        const std::size_t peak = meter.peak();
        if (side == 0) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(water.cells[255].instances.size(), 16u);
            EXPECT_EQ(water.cells[255].instances[15].vertex_format, Format::height_uv_depth);
        } else {
            // 4096 layers of 729 bytes from a 102K payload: the budget stops it.
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().message.starts_with("MH2O layers up to cell ")) << r.error().message;
        }
        EXPECT_LT(peak, 16 * p.bytes.size()) << "side " << int(side) << ", " << p.bytes.size() << " bytes";
    }
}

// Where a vertex block ends is looked up among the sorted block offsets;
// on random tables (blocks in any order, shared, next to each other) the
// layout it gives is the one a plain scan of every named offset gives.
TEST(TileLiquidHostile, BlockEndsMatchAPlainScanOnRandomTables) {
    std::mt19937 rng(0xB10C);
    for (int table = 0; table < 150; ++table) {
        const std::size_t layers = 1 + rng() % 300;
        const std::uint32_t data_size = 2000 + rng() % 4000;
        Payload p;
        std::vector<std::pair<std::size_t, std::uint32_t>> recs;  // (cell, record offset)
        std::size_t left = layers;
        for (std::size_t c = 0; c < 256 && left; ++c) {
            const std::size_t count = std::min<std::size_t>(left, rng() % 4);
            if (count) p.entry(c, p.end(), static_cast<std::uint32_t>(count));
            for (std::size_t k = 0; k < count; ++k) {
                const auto w = static_cast<std::uint8_t>(rng() % 3), h = static_cast<std::uint8_t>(rng() % 3);
                recs.push_back({c, p.add(record(w, h, static_cast<std::uint16_t>(rng() % 5 == 0 ? 60 : rng() % 4)))});
            }
            left -= count;
        }
        const std::uint32_t data = p.pattern(data_size, table);
        // Offsets anywhere a whole block of the widest layout still fits, a
        // few of them shared or zero.
        auto offset = [&](std::uint32_t room) { return data + static_cast<std::uint32_t>(rng() % (data_size - room)); };
        std::vector<std::uint32_t> named;
        for (std::size_t c = 0; c < 256; ++c)
            if (rng() % 8 == 0) put(p.bytes, c * 12 + 8, named.emplace_back(offset(16)));
        for (const auto& [cell, at] : recs) {
            Record& r = p.record_at(at);
            if (rng() % 3 == 0) r.exists_offset = named.emplace_back(offset(16));
            if (rng() % 6 != 0)
                r.vertex_data_offset = rng() % 10 == 0 && !named.empty() ? named[rng() % named.size()] : offset(90);
            if (r.vertex_data_offset) named.push_back(r.vertex_data_offset);
        }

        MH2OData water;
        const auto result = water.parse(p.bytes);
        ASSERT_TRUE(result) << "table " << table << ": " << result.error().message;
        std::vector<std::size_t> seen(256, 0);
        for (const auto& [cell, at] : recs) {
            const Record& r = p.record_at(at);
            const LiquidInstance& l = water.cells[cell].instances.at(seen[cell]++);
            Format want = r.liquid_object_or_lvf <= 3 ? Format(r.liquid_object_or_lvf) : Format::depth_only;
            if (r.vertex_data_offset) {
                std::uint64_t end = p.bytes.size();
                for (std::uint32_t o : named)
                    if (o > r.vertex_data_offset && o < end) end = o;
                const std::uint64_t n = l.vertex_count(), length = end - r.vertex_data_offset;
                const bool stored_fits = r.liquid_object_or_lvf <= 3 && n * bytes_per_vertex(want) <= length;
                if (!stored_fits && length % n == 0) {
                    const std::uint64_t per = length / n;
                    if (per == 5) want = Format::height_depth;
                    if (per == 8) want = Format::height_uv;
                    if (per == 1) want = Format::depth_only;
                    if (per == 9) want = Format::height_uv_depth;
                }
            }
            ASSERT_EQ(l.vertex_format, want) << "table " << table << ", cell " << cell;
        }
    }
}

// ---- The real 3.3.5 tile ----

using vostrel::testing::load_sample;

using vostrel::testing::ChunkView;
using vostrel::testing::chunks_of;

TEST(TileLiquidSample, AzerothTileLiquid) {
    const Bytes file = load_sample("3.3.5/Azeroth_38_46.adt");
    if (file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks 3.3.5/Azeroth_38_46.adt";
    const auto chunks = chunks_of(file);
    ASSERT_FALSE(chunks.empty());
    const ChunkView& last = chunks.back();
    EXPECT_EQ(last.offset + 8 + last.payload.size(), file.size()) << "the walk covers the whole tile";
    const auto mhdr = std::ranges::find(chunks, "MHDR", &ChunkView::name);
    ASSERT_NE(mhdr, chunks.end());
    ASSERT_GE(mhdr->payload.size(), 44u);
    const std::uint32_t mh2o_offset = load_le<std::uint32_t>(mhdr->payload, 40);  // counted from the MHDR payload

    const auto mh2o = std::ranges::find(chunks, "MH2O", &ChunkView::name);
    if (mh2o == chunks.end()) {
        EXPECT_EQ(mh2o_offset, 0u) << "the header names an MH2O chunk the walk did not find";
        GTEST_SKIP() << "this tile carries no MH2O chunk (its liquid, if any, is in its cells)";
    }
    EXPECT_EQ(mhdr->offset + 8 + mh2o_offset, mh2o->offset);
    MH2OData water;
    const auto r = water.parse(mh2o->payload);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(water.cells.size(), 256u);
    std::size_t layers = 0;
    for (const auto& cell : water.cells)
        for (const auto& l : cell.instances) {
            ++layers;
            EXPECT_LE(l.x_offset + l.width, 8);
            EXPECT_LE(l.y_offset + l.height, 8);
            EXPECT_GE(l.width, 1);
            EXPECT_GE(l.height, 1);
            EXPECT_LE(l.min_height, l.max_height);
            for (float h : l.heightmap) EXPECT_TRUE(std::isfinite(h));
        }
    EXPECT_GT(layers, 0u);
    EXPECT_EQ(parsed(pack(water)), water);
}

}  // namespace
}  // namespace vostrel::formats::adt
