// The liquid encoders: the MH2O payload of a tile, pinned field by field on
// the worked layout, its blocks for every vertex layout, round trips through
// the reader (layers at the grid's limits, attribute blocks of zero masks,
// shared vertex data), what it refuses and hostile payloads reached through
// the reader; and the fixed MCLQ payload of a cell.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "formats/adt/liquid.hpp"
#include "formats/adt/cell.hpp"
#include "tests/support/byte_diff.hpp"
#include "tests/support/finding_checks.hpp"
#include "tests/support/damage_sweep.hpp"

namespace {

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::adt;
using chunks::MCLQData;
using chunks::SLVert;
using chunks::SWFlowv;
using Format = LiquidVertexFormat;

using vostrel::testing::first_difference;

Bytes encoded(const MH2OData& water) {
    Bytes out;
    auto r = water.to_bytes(out);
    EXPECT_TRUE(r) << r.error().message;
    return out;
}

MH2OData parsed(ByteSpan payload) {
    MH2OData water;
    auto r = water.parse(payload);
    EXPECT_TRUE(r) << r.error().message;
    return water;
}

// A layer over a rectangle with the arrays its layout holds, every value distinct.
LiquidInstance layer(std::uint8_t x, std::uint8_t y, std::uint8_t w, std::uint8_t h, Format format,
                     std::uint16_t lvf = 0) {
    LiquidInstance l{.liquid_type = 5, .liquid_object_or_lvf = lvf, .vertex_format = format, .min_height = -2.5f,
                     .max_height = 7.25f, .x_offset = x, .y_offset = y, .width = w, .height = h};
    const std::uint32_t n = l.vertex_count();
    if (format != Format::depth_only)
        for (std::uint32_t i = 0; i < n; ++i) l.heightmap.push_back(0.5f * float(i) - 3);
    if (format == Format::height_uv || format == Format::height_uv_depth)
        for (std::uint32_t i = 0; i < n; ++i) l.uvmap.push_back({std::uint16_t(i), std::uint16_t(1000 - i)});
    if (format != Format::height_uv)
        for (std::uint32_t i = 0; i < n; ++i) l.depthmap.push_back(std::uint8_t(200 - i));
    return l;
}

std::vector<std::uint8_t> bitmap(const LiquidInstance& l, std::uint8_t pattern) {
    return std::vector<std::uint8_t>((l.width * l.height + 7) / 8, pattern);
}

// Every layout, bitmaps, several layers to a cell, cells with attribute
// blocks of zero masks and nothing else, layers at the grid's limits (the
// whole grid, the last tile, a rectangle of width 0), a layer without vertex
// data that names a LiquidObject.
MH2OData rich_water() {
    MH2OData water;
    water.cells.resize(MH2OData::cell_count);
    auto& c0 = water.cells[0];
    c0.has_attributes = true;
    c0.fishable = 0xFFFFFFFFFFFFFFFFull;
    c0.deep = 0x8000000000000001ull;
    c0.instances = {layer(0, 0, 8, 8, Format::height_depth), layer(7, 7, 1, 1, Format::height_uv, 1)};
    c0.instances[1].exists_bitmap = {1};
    water.cells[1].has_attributes = true;  // two zero masks, kept as a block
    auto& c17 = water.cells[17];
    c17.instances = {layer(2, 3, 4, 5, Format::depth_only, 2), layer(0, 0, 3, 3, Format::height_uv_depth, 3)};
    c17.instances[0].exists_bitmap = bitmap(c17.instances[0], 0xA5);
    c17.instances[1].exists_bitmap = bitmap(c17.instances[1], 0x0F);
    auto& c200 = water.cells[200];
    c200.instances = {layer(8, 0, 0, 3, Format::height_depth), layer(1, 1, 6, 2, Format::depth_only, 120)};
    c200.instances[1].depthmap.clear();  // no vertex data: a LiquidObject's layer
    c200.instances[1].exists_bitmap = bitmap(c200.instances[1], 0xFF);
    auto& c255 = water.cells[255];
    c255.has_attributes = true;
    c255.fishable = 0x1234;
    c255.instances = {layer(0, 7, 8, 1, Format::height_uv_depth, 70)};  // a LiquidObject's layer, measured
    return water;
}

// The worked layout: cell 0 with an attribute block and one 8x8 layer of 81
// heights and 81 depths, every other cell empty. Built field by field.
TEST(LiquidWrite, WorkedPayloadIsPinned) {
    MH2OData water;
    water.cells.resize(MH2OData::cell_count);
    auto& cell = water.cells[0];
    cell.has_attributes = true;
    cell.fishable = 0x0102030405060708ull;
    cell.deep = 0xF0E0D0C0B0A09080ull;
    cell.instances = {layer(0, 0, 8, 8, Format::height_depth, 0)};
    const LiquidInstance& l = cell.instances[0];

    Bytes expected(3517);
    patch_value(expected, 0, mh2o::HeaderEntry{3072, 1, 3096});  // records, then attributes
    patch_value(expected, 3072, mh2o::InstanceRecord{5, 0, -2.5f, 7.25f, 0, 0, 8, 8, 0, 3112});  // no bitmap
    patch_value(expected, 3096, mh2o::AttributeBlock{cell.fishable, cell.deep});
    for (std::size_t i = 0; i < 81; ++i) patch_value(expected, 3112 + 4 * i, l.heightmap[i]);  // to 3435
    for (std::size_t i = 0; i < 81; ++i) patch_value(expected, 3436 + i, l.depthmap[i]);       // to 3516

    const Bytes out = encoded(water);
    EXPECT_EQ(first_difference(out, expected), "identical");
    EXPECT_EQ(parsed(out), water);
}

// Cells without liquid: no cells, 256 empty ones, an attribute block of zero
// masks alone, fewer cells than the tile's 256.
TEST(LiquidWrite, CellsWithoutLayers) {
    EXPECT_EQ(first_difference(encoded(MH2OData{}), Bytes(3072)), "identical");
    MH2OData water;
    water.cells.resize(MH2OData::cell_count);
    EXPECT_EQ(first_difference(encoded(water), Bytes(3072)), "identical");
    EXPECT_TRUE(water.empty());

    water.cells[5].has_attributes = true;
    Bytes expected(3072 + 16);
    patch_value(expected, 5 * 12, mh2o::HeaderEntry{0, 0, 3072});
    EXPECT_EQ(first_difference(encoded(water), expected), "identical");
    EXPECT_TRUE(water.empty());
    const MH2OData back = parsed(expected);
    EXPECT_TRUE(back.cells[5].has_attributes);
    EXPECT_EQ(back, water);

    MH2OData few;
    few.cells.resize(10);
    few.cells[9].instances = {layer(0, 0, 1, 1, Format::depth_only, 2)};
    const Bytes out = encoded(few);
    EXPECT_EQ(load_le<mh2o::HeaderEntry>(out, 9 * 12).instances_offset, 3072u);
    for (std::size_t i = 10; i < 256; ++i) EXPECT_EQ(load_le<mh2o::HeaderEntry>(out, i * 12).layer_count, 0u) << i;
    MH2OData padded = few;
    padded.cells.resize(MH2OData::cell_count);
    EXPECT_EQ(parsed(out), padded);
    EXPECT_FALSE(few.empty());
}

// The arrays held decide the vertex block, whatever vertex_format says: each
// list in the order heights, texture coordinates, depths. The layers name a
// LiquidObject, so the reader measures the block.
TEST(LiquidWrite, HeldArraysDecideTheVertexBlock) {
    struct Case {
        Format held;
        Format stated;
        std::size_t per_vertex;
    };
    for (const Case c : {Case{Format::height_depth, Format::height_uv, 5}, Case{Format::height_uv, Format::depth_only, 8},
                         Case{Format::depth_only, Format::height_uv_depth, 1},
                         Case{Format::height_uv_depth, Format::height_depth, 9}}) {
        SCOPED_TRACE(int(c.held));
        MH2OData water;
        water.cells.resize(1);
        LiquidInstance l = layer(1, 2, 3, 2, c.held, 60);
        l.vertex_format = c.stated;
        water.cells[0].instances = {l};
        const Bytes out = encoded(water);
        const auto record = load_le<mh2o::InstanceRecord>(out, 3072);
        EXPECT_EQ(record.exists_offset, 0u);
        ASSERT_EQ(record.vertex_data_offset, 3096u);
        ASSERT_EQ(out.size(), 3096 + 12 * c.per_vertex);
        std::size_t at = 3096;
        for (float h : l.heightmap) EXPECT_EQ(load_le<float>(out, std::exchange(at, at + 4)), h);
        for (UVMapEntry uv : l.uvmap) EXPECT_EQ(load_le<UVMapEntry>(out, std::exchange(at, at + 4)), uv);
        for (std::uint8_t d : l.depthmap) EXPECT_EQ(load_le<std::uint8_t>(out, at++), d);
        EXPECT_EQ(parsed(out).cells[0].instances[0].vertex_format, c.held);
    }
    // A bitmap alone: its offset and no vertex data.
    MH2OData water;
    water.cells.resize(1);
    LiquidInstance l = layer(0, 0, 2, 2, Format::depth_only, 2);
    l.depthmap.clear();
    l.exists_bitmap = {0x09};
    water.cells[0].instances = {l};
    const auto record = load_le<mh2o::InstanceRecord>(encoded(water), 3072);
    EXPECT_EQ(std::pair(record.exists_offset, record.vertex_data_offset), std::pair(3096u, 0u));
}

// parse -> encode -> parse gives equal liquid, and a second encode the same
// bytes; the offsets count from the buffer's length on entry.
TEST(LiquidWrite, RoundTripsThroughTheReader) {
    const MH2OData water = rich_water();
    const Bytes once = encoded(water);
    const MH2OData back = parsed(once);
    EXPECT_EQ(back, water);
    EXPECT_EQ(first_difference(encoded(back), once), "identical");

    Bytes prefixed(41, std::byte{0xCC});
    ASSERT_TRUE(water.to_bytes(prefixed));
    EXPECT_EQ(first_difference(ByteSpan(prefixed).subspan(41), once), "identical");
}

// The user's path: read the liquid, edit it (a layer added to an empty cell,
// a layer's heights changed, an attribute block dropped, one added with zero
// masks), write it and read it again: the edits are all there.
TEST(LiquidWrite, EditedLiquidReadsBackAsEdited) {
    MH2OData water = parsed(encoded(rich_water()));
    water.cells[100].instances.push_back(layer(0, 0, 8, 8, Format::height_uv_depth, 3));
    water.cells[0].instances[0].heightmap[40] = 99.5f;
    water.cells[0].has_attributes = false;
    water.cells[0].fishable = water.cells[0].deep = 0;
    water.cells[2].has_attributes = true;
    EXPECT_EQ(parsed(encoded(water)), water);
}

// Layers of two cells that share one vertex block and one bitmap read the
// same values; written back, each layer gets blocks of its own.
TEST(LiquidWrite, SharedBlocksAreWrittenPerLayer) {
    Bytes shared(3072 + 2 * 24 + 1 + 45);
    for (std::uint32_t cell : {3u, 40u}) {
        const std::uint32_t record = cell == 3 ? 3072 : 3096;
        patch_value(shared, cell * 12, mh2o::HeaderEntry{record, 1, 0});
        patch_value(shared, record, mh2o::InstanceRecord{2, 0, 1.f, 2.f, 0, 0, 2, 2, 3120, 3121});
    }
    patch_value(shared, 3120, std::uint8_t{0x0B});
    for (std::size_t i = 0; i < 9; ++i) patch_value(shared, 3121 + 4 * i, float(i) + 0.5f);
    for (std::size_t i = 0; i < 9; ++i) patch_value(shared, 3157 + i, std::uint8_t(i * 3));

    const MH2OData water = parsed(shared);
    ASSERT_EQ(water.cells[3].instances.size(), 1u);
    EXPECT_EQ(water.cells[3].instances[0].vertex_format, Format::height_depth);
    EXPECT_EQ(water.cells[3].instances, water.cells[40].instances);

    const Bytes out = encoded(water);
    EXPECT_EQ(out.size(), shared.size() + 1 + 45);
    const auto a = load_le<mh2o::InstanceRecord>(out, 3072), b = load_le<mh2o::InstanceRecord>(out, 3096);
    EXPECT_NE(a.vertex_data_offset, b.vertex_data_offset);
    EXPECT_NE(a.exists_offset, b.exists_offset);
    EXPECT_EQ(parsed(out), water);
}

// A list of fewer cells than the tile's is written as the 256, the rest
// without liquid: it equals what reads back, as the empty list equals 256
// empty cells; a cell past the shorter list that holds liquid does not.
TEST(LiquidWrite, CellsPastTheListCompareAsCellsWithoutLiquid) {
    MH2OData few;
    few.cells.resize(10);
    few.cells[9].instances = {layer(0, 0, 1, 1, Format::depth_only, 2)};
    const MH2OData back = parsed(encoded(few));
    ASSERT_EQ(back.cells.size(), MH2OData::cell_count);
    EXPECT_EQ(back, few);
    EXPECT_EQ(few, back);
    MH2OData all;
    all.cells.resize(MH2OData::cell_count);
    EXPECT_EQ(all, MH2OData{});
    EXPECT_EQ(MH2OData{}, all);
    MH2OData more = back;
    more.cells[200].has_attributes = true;
    EXPECT_NE(more, few);
    EXPECT_NE(few, more);
    more = back;
    more.cells[9].instances.clear();
    EXPECT_NE(more, few);
}

// ---- Refusals ----

struct Refusal {
    const char* name;
    std::function<void(MH2OData&)> edit;
    std::string path;
    std::string message;
};

// Liquid that the payload cannot carry as held is a structural finding and
// is refused with it; the buffer is left as it was.
TEST(LiquidWrite, RefusesWhatWouldNotReadBack) {
    auto at = [](MH2OData& w, std::size_t cell, std::size_t k) -> LiquidInstance& { return w.cells[cell].instances[k]; };
    const std::vector<Refusal> cases{
        {"257 cells", [](MH2OData& w) { w.cells.resize(257); }, "cells", "count 257 exceeds the 256 cells of a tile"},
        {"x past the grid", [&](MH2OData& w) { at(w, 0, 0).x_offset = 1; }, "cells[0].instances[0]",
         "leaves the 8x8 tile grid (x 1 width 8, y 0 height 8)"},
        {"y past the grid", [&](MH2OData& w) { at(w, 255, 0).y_offset = 8; }, "cells[255].instances[0]",
         "leaves the 8x8 tile grid (x 0 width 8, y 8 height 1)"},
        {"a bitmap of one byte too many", [&](MH2OData& w) { at(w, 17, 0).exists_bitmap.push_back(0); },
         "cells[17].instances[0].exists_bitmap", "count 4 != required 3"},
        {"a bitmap on a rectangle of width 0", [&](MH2OData& w) { at(w, 200, 0).exists_bitmap = {1}; },
         "cells[200].instances[0].exists_bitmap", "count 1 != required 0"},
        {"a height short", [&](MH2OData& w) { at(w, 0, 0).heightmap.pop_back(); }, "cells[0].instances[0].heightmap",
         "count 80 != required 81"},
        {"a texture coordinate too many", [&](MH2OData& w) { at(w, 0, 1).uvmap.push_back({}); },
         "cells[0].instances[1].uvmap", "count 5 != required 4"},
        {"a depth short", [&](MH2OData& w) { at(w, 17, 0).depthmap.pop_back(); }, "cells[17].instances[0].depthmap",
         "count 29 != required 30"},
        {"heights alone", [&](MH2OData& w) { at(w, 0, 0).depthmap.clear(); }, "cells[0].instances[0]",
         "no vertex layout holds heightmap alone"},
        {"texture coordinates alone", [&](MH2OData& w) { at(w, 0, 1).heightmap.clear(); }, "cells[0].instances[1]",
         "no vertex layout holds uvmap alone"},
        {"texture coordinates and depths", [&](MH2OData& w) { at(w, 17, 1).heightmap.clear(); },
         "cells[17].instances[1]", "no vertex layout holds uvmap and depthmap alone"},
    };
    const MH2OData base = rich_water();
    ValidationReport clean;
    validation::check_structure(base, clean);
    ASSERT_EQ(clean.size(), 0u);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        MH2OData water = base;
        c.edit(water);
        ValidationReport report;
        validation::check_structure(water, report);
        Bytes out(3, std::byte{7});
        const auto r = water.to_bytes(out);
        vostrel::testing::expect_single_finding(report, r, c.path, c.message);
        if (!r) {
            EXPECT_NE(r.error().message.find("MH2O cannot be written: "), std::string::npos) << r.error().message;
        }
        EXPECT_EQ(first_difference(out, Bytes(3, std::byte{7})), "identical");
    }
}

// The stored vertex format is the layout of the arrays written, whatever the
// layer holds in liquid_object_or_lvf and vertex_format: a reader that takes
// the stored field reads exactly the vertex block. A LiquidObject id is kept,
// and its layout measured from the block. Each layer is alone at the end of
// the payload, where a reader measuring the rest would have room for more.
TEST(LiquidWrite, StoredVertexFormatIsTheLayoutOfTheArraysWritten) {
    struct Case {
        const char* name;
        Format arrays;
        std::uint16_t held_lvf;
        Format held_format;
        std::uint16_t stored;
    };
    const std::vector<Case> cases{
        {"depths built with the default field", Format::depth_only, 0, Format::depth_only, 2},
        {"depths under a stale heights-and-depths field", Format::depth_only, 0, Format::height_depth, 2},
        {"heights and depths under a depths-only field", Format::height_depth, 2, Format::depth_only, 0},
        {"all three under a heights-and-uvs field", Format::height_uv_depth, 1, Format::height_uv, 3},
        {"heights and uvs under an all-three field", Format::height_uv, 3, Format::height_uv_depth, 1},
        {"heights and depths as held", Format::height_depth, 0, Format::height_depth, 0},
        {"a LiquidObject's depths", Format::depth_only, 42, Format::height_depth, 42},
        {"a LiquidObject's heights and uvs", Format::height_uv, 120, Format::depth_only, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MH2OData water;
        water.cells.resize(MH2OData::cell_count);
        LiquidInstance l = layer(1, 2, 3, 4, c.arrays);
        l.liquid_object_or_lvf = c.held_lvf;
        l.vertex_format = c.held_format;
        water.cells[9].instances = {l};
        const Bytes out = encoded(water);
        const auto record = load_le<mh2o::InstanceRecord>(out, MH2OData::header_size);
        EXPECT_EQ(record.liquid_object_or_lvf, c.stored);
        if (c.stored <= 3) {
            EXPECT_EQ(record.vertex_data_offset + l.vertex_count() * bytes_per_vertex(Format(c.stored)), out.size());
        }
        const MH2OData back = parsed(out);
        const LiquidInstance& read = back.cells[9].instances.at(0);
        EXPECT_EQ(read.vertex_format, c.arrays);
        EXPECT_EQ(read.heightmap, l.heightmap);
        EXPECT_EQ(read.uvmap, l.uvmap);
        EXPECT_EQ(read.depthmap, l.depthmap);
        // What compares equal is what is written: the layer as held equals
        // the one read back, and the bytes are written again unchanged.
        EXPECT_EQ(back, water);
        EXPECT_EQ(first_difference(encoded(back), out), "identical");
    }
    // A layer without vertex data stores the layout it names.
    MH2OData bare;
    bare.cells.resize(MH2OData::cell_count);
    bare.cells[0].instances = {LiquidInstance{.vertex_format = Format::height_uv, .width = 2, .height = 2}};
    const Bytes out = encoded(bare);
    EXPECT_EQ(load_le<mh2o::InstanceRecord>(out, MH2OData::header_size).liquid_object_or_lvf, 1);
    EXPECT_EQ(parsed(out), bare);
}

// ---- Hostile payloads, reached through the reader ----

// Whatever a damaged payload reads as is either refused as unwritable or
// written to bytes that read back to liquid that writes the very same bytes.
void expect_stable_or_refused(ByteSpan damaged, const std::string& what) {
    MH2OData water;
    if (!water.parse(damaged)) return;
    Bytes once;
    auto r = water.to_bytes(once);
    if (!r) {
        EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState) << what << ": " << r.error().message;
        EXPECT_TRUE(once.empty()) << what;
        return;
    }
    MH2OData back;
    auto again = back.parse(once);
    ASSERT_TRUE(again) << what << ": " << again.error().message;
    Bytes twice;
    ASSERT_TRUE(back.to_bytes(twice)) << what;
    ASSERT_EQ(first_difference(once, twice), "identical") << what;
}

TEST(LiquidWrite, DamagedPayloadsWriteStablyOrAreRefused) {
    const Bytes image = encoded(rich_water());
    vostrel::testing::for_each_prefix(image, expect_stable_or_refused, {.from = 3000});
    std::mt19937 rng(0x4D48);
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes damaged = image;
        for (int f = 0, flips = 1 + static_cast<int>(rng() % 4); f < flips; ++f) {
            // Mostly the header entries and layer records that were written.
            const std::size_t at = rng() % 3 == 0 ? rng() % image.size()
                                   : rng() % 2   ? std::size_t{(rng() % 4) * 12 + rng() % 12}
                                                 : 3072 + rng() % (10 * 24);
            damaged[at] = static_cast<std::byte>(rng() & 0xFF);
        }
        expect_stable_or_refused(damaged, fmt::format("trial {}", trial));
    }
}

// ---- Legacy liquid (MCLQ) ----

MCLQData full_legacy(std::size_t flows) {
    MCLQData liquid;
    liquid.height_range = {-1.5f, 12.f};
    for (std::size_t i = 0; i < MCLQData::vertex_count; ++i)
        liquid.vertices.push_back({std::uint8_t(i), std::uint8_t(i + 1), std::uint8_t(i + 2), 0xAB, float(i) / 4});
    for (std::size_t i = 0; i < MCLQData::tile_count; ++i) liquid.tiles.push_back(std::uint8_t(0x40 | i));
    for (std::size_t k = 0; k < flows; ++k)
        liquid.flows.push_back({{{1.f + float(k), 2, 3}, 4}, {0, 1, 0}, 0.5f, 0.25f * float(k + 1), 3});
    return liquid;
}

// The 804 bytes, field by field; an empty liquid is its height range and
// zeros; a written liquid reads back equal through a 3.3.5 cell.
TEST(LegacyLiquidWrite, PayloadIsPinned) {
    MCLQData empty;
    empty.height_range = {1.f, 2.f};
    Bytes expected(804);
    patch_value(expected, 0, empty.height_range);
    Bytes out;
    ASSERT_TRUE(empty.to_bytes(out));
    EXPECT_EQ(first_difference(out, expected), "identical");

    for (std::size_t flows : {0, 1, 2}) {
        SCOPED_TRACE(flows);
        const MCLQData liquid = full_legacy(flows);
        expected.assign(804, std::byte{0});
        patch_value(expected, 0, liquid.height_range);
        for (std::size_t i = 0; i < 81; ++i) patch_value(expected, 8 + 8 * i, liquid.vertices[i]);
        for (std::size_t i = 0; i < 64; ++i) patch_value(expected, 656 + i, liquid.tiles[i]);
        patch_value(expected, 720, std::uint32_t(flows));
        for (std::size_t k = 0; k < flows; ++k) patch_value(expected, 724 + 40 * k, liquid.flows[k]);
        out.clear();
        ASSERT_TRUE(liquid.to_bytes(out));
        EXPECT_EQ(first_difference(out, expected), "identical");

        MapChunk<versions::wotlk> cell;
        cell.legacy_liquid = liquid;
        Bytes payload;
        ASSERT_TRUE(cell.to_bytes(payload, FileKind::monolithic, AlphaFormat::lowres_4bit));
        EXPECT_EQ(load_le<chunks::SMChunk>(payload, 0).mclq_size, 812u);
        MapChunk<versions::wotlk> back;
        ASSERT_TRUE(back.parse_mcnk(payload, FileKind::monolithic, AlphaFormat::lowres_4bit));
        EXPECT_EQ(back.legacy_liquid, liquid);
    }
}

// A grid cut or padded, or a flow past the two slots, would not read back:
// refused with the structural finding, nothing appended.
TEST(LegacyLiquidWrite, RefusesShapesThePayloadCannotHold) {
    struct Case {
        const char* name;
        std::function<void(MCLQData&)> edit;
        std::string path, message;
    };
    const std::vector<Case> cases{
        {"100 vertices", [](MCLQData& l) { l.vertices.resize(100); }, "vertices", "count 100 != required 81"},
        {"10 vertices", [](MCLQData& l) { l.vertices.resize(10); }, "vertices", "count 10 != required 81"},
        {"63 tile bytes", [](MCLQData& l) { l.tiles.pop_back(); }, "tiles", "count 63 != required 64"},
        {"no tile bytes beside vertices", [](MCLQData& l) { l.tiles.clear(); }, "tiles", "count 0 != required 64"},
        {"three flows", [](MCLQData& l) { l.flows.resize(3); }, "flows", "count 3 exceeds the 2 flow slots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MCLQData liquid = full_legacy(2);
        c.edit(liquid);
        ValidationReport report;
        validation::check_structure(liquid, report);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report.issues()[0].path, c.path);
        EXPECT_EQ(report.issues()[0].message, c.message);
        Bytes out(2);
        auto r = liquid.to_bytes(out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
        EXPECT_NE(r.error().message.find(c.path + ": " + c.message), std::string::npos) << r.error().message;
        EXPECT_EQ(out.size(), 2u);
    }
}

// Floats compare as floats: the same bytes with a NaN height range are unequal.
TEST(LegacyLiquidWrite, EqualityAndEmptiness) {
    MCLQData a = full_legacy(1);
    a.height_range.min = std::numeric_limits<float>::quiet_NaN();
    const MCLQData b = a;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(MCLQData{}.empty());
    MCLQData tiles_only;
    tiles_only.tiles.resize(64);
    EXPECT_TRUE(tiles_only.empty());
    EXPECT_FALSE(full_legacy(0).empty());
}

}  // namespace
