/*
 * Supplies the layouts that tile tests run over, traits telling which members a layout has, and
 * the check that a read tile holds what its TileShape calls for. synthetic reads a generated
 * single file into a tile; expect_synthetic works out the expected values from the same shape and
 * compares them with the tile. Two filters decide what is compared: the has_ traits drop, at
 * compile time, members a layout lacks, and Loaded tells, at run time, which files were parsed, so
 * that members of the others are expected empty or at their defaults.
 */
#pragma once
// The tile layouts under test and what a read of a synthetic tile must hold,
// file by file, member by member.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/adt/adt.hpp"
#include "tests/support/byte_diff.hpp"
#include "tile_builder.hpp"

namespace adt_tile {

using TileVanilla = ADT<versions::vanilla>;
using TileTbc = ADT<versions::tbc>;
using TileWotlk = ADT<versions::wotlk>;
using TileCata = ADT<versions::cata>;
using TileBfa = ADT<versions::bfa>;
using AllTiles = ::testing::Types<TileVanilla, TileTbc, TileWotlk, TileCata, TileBfa>;

// Each of these traits is true when the named member exists and false, rather than a compile
// error, when it does not. One member can stand for several: expect_synthetic also checks
// texture_flags under has_water, and mamp and texture_params under has_split, so a layout must
// gain or lose them together.
template <class Tile>
inline constexpr bool has_flying = requires(Tile t) { t.flying_bounds; };
template <class Tile>
inline constexpr bool has_water = requires(Tile t) { t.water; };
template <class Tile>
inline constexpr bool has_split = requires(Tile t) { t.obj1_bytes; };
template <class Tile>
inline constexpr bool has_fdids = requires(Tile t) { t.diffuse_texture_ids; };

using vostrel::testing::first_difference;

// A tile of layout Tile read from the synthetic file of `shape`, without the
// chunks of later layouts it keeps as read.
template <class Tile>
Tile synthetic(const TileShape& shape = {}) {
    Tile tile;
    auto r = tile.read(tile_file(shape, FileKind::monolithic).bytes, AlphaFormat::highres_8bit);
    EXPECT_TRUE(r) << r.error().message;
    // Clears only the tile's own list; chunks kept inside a cell stay in that cell's kept_chunks.
    tile.kept_chunks.clear();
    return tile;
}

// The codes of kept chunks, as documented.
inline std::vector<std::string> kept_names(const std::vector<KeptChunk>& kept) {
    std::vector<std::string> out;
    for (const KeptChunk& c : kept) out.push_back(chunk_name(c.magic, false));
    return out;
}

// The MCNK payloads of a terrain file, in file order.
inline std::vector<ByteSpan> cell_payloads(ByteSpan file) {
    std::vector<ByteSpan> out;
    // Expects a file of whole chunks: the subtraction is unsigned, so the position must not pass
    // the end. A chunk at 0 with a 4-byte payload puts the next one at 0 + 8 + 4 = 12. The spans
    // returned point into the file's bytes, which must outlive them.
    for (std::size_t at = 0; file.size() - at >= 8;) {
        const auto size = load_le<std::uint32_t>(file, at + 4);
        if (load_le<std::uint32_t>(file, at) == chunk_code("MCNK", false)) out.push_back(file.subspan(at + 8, size));
        at += 8 + size;
    }
    return out;
}

// A successful read sets this flag on each cell, whether or not the file's own header had it, so
// expected cells must carry it too.
constexpr std::uint32_t full_maps_flag = static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);

// Which files of a split tile reached it; a monolithic file is all three.
struct Loaded {
    bool root{true};
    bool tex0{true};
    bool obj0{true};
};

// Gives the tile the 256 cells of a grid, each naming its place.
template <class Tile>
void place_grid(Tile& tile) {
    tile.chunks.resize(256);
    // Cells run row by row, 16 to a row: cell 35 gets index_x 35 % 16 = 3 and index_y 35 / 16 = 2.
    for (std::size_t c = 0; c < tile.chunks.size(); ++c) {
        tile.chunks[c].header.index_x = static_cast<std::uint32_t>(c % 16);
        tile.chunks[c].header.index_y = static_cast<std::uint32_t>(c / 16);
    }
}

// A cell no MCNK reached, as a read leaves it.
template <class Tile>
typename Tile::Cell flagged_default_cell() {
    typename Tile::Cell cell;
    cell.header.flags = full_maps_flag;
    return cell;
}

// A blank cell of a file of `kind` at `position` of the grid, as a read
// gives it (blank_cell_payload): one reached by no header names no place.
template <class Tile>
typename Tile::Cell flagged_blank_cell(std::size_t position, FileKind kind) {
    typename Tile::Cell cell = flagged_default_cell<Tile>();
    if (has_header(kind)) {
        cell.header.index_x = static_cast<std::uint32_t>(position % 16);
        cell.header.index_y = static_cast<std::uint32_t>(position / 16);
    }
    return cell;
}

// What a successful read of the synthetic tile `shape` holds when the files
// `loaded` were parsed into it.
template <class Tile>
void expect_synthetic(const Tile& tile, const TileShape& shape, Loaded loaded = {}) {
    EXPECT_EQ(tile.mver, 18u);
    MHDRData header;
    if (loaded.root) {
        header = header_record();
        // A read tile holds 0 for these two file positions, so they are cleared in the expected
        // record before comparing.
        header.mcin_offset = header.mh2o_offset = 0;
    }
    EXPECT_EQ(tile.header, header);

    // An ASSERT leaves only this function, not the calling test. It stands here because the
    // lookups below need the names to be present.
    ASSERT_EQ(tile.textures.entry_count(), loaded.tex0 ? texture_count : 0u);
    const auto texture_offsets = name_offsets(texture_count, texture_name);
    for (std::size_t i = 0; loaded.tex0 && i < texture_count; ++i)
        EXPECT_EQ(tile.textures.at(texture_offsets[i]), texture_name(i));
    if (loaded.obj0) {
        // Names are looked up by their offset in the name table, not by their index, so the
        // expected offsets are worked out first.
        const auto model_offsets = name_offsets(3, model_name);
        const auto wmo_offsets = name_offsets(2, wmo_name);
        EXPECT_EQ(tile.model_name_offsets, model_offsets);
        EXPECT_EQ(tile.wmo_name_offsets, wmo_offsets);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tile.model_filenames.at(model_offsets[i]), model_name(i));
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(tile.wmo_filenames.at(wmo_offsets[i]), wmo_name(i));
        EXPECT_EQ(tile.doodad_placements, doodads());
        EXPECT_EQ(tile.wmo_placements, objects());
    } else {
        EXPECT_TRUE(tile.model_filenames.empty() && tile.wmo_filenames.empty() && tile.model_name_offsets.empty() &&
                    tile.wmo_name_offsets.empty() && tile.doodad_placements.empty() && tile.wmo_placements.empty());
    }

    if constexpr (has_flying<Tile>) {
        EXPECT_EQ(tile.flying_bounds, loaded.root ? flying_bounds_record() : MFBOPlanes{});
    }
    if constexpr (has_water<Tile>) {
        EXPECT_EQ(tile.texture_flags, loaded.tex0 ? texture_flags() : std::vector<SMTextureFlags>{});
        // Without the root, or with no liquid asked for, the table is expected to be empty, not
        // 256 blank entries.
        if (loaded.root && shape.liquid_cells) {
            ASSERT_EQ(tile.water.cells.size(), 256u);
            for (std::size_t c = 0; c < 256; ++c) {
                const MapChunkLiquid& w = tile.water.cells[c];
                if (!has_liquid(shape, c)) {
                    EXPECT_EQ(w, MapChunkLiquid{}) << "cell " << c;
                    continue;
                }
                EXPECT_EQ(w.fishable, c);
                // The complement of the fishable mask, so that swapped masks show: cell 3 holds 3
                // in one and 0xFFFFFFFFFFFFFFFC in the other.
                EXPECT_EQ(w.deep, ~std::uint64_t{c});
                ASSERT_EQ(w.instances.size(), 1u) << "cell " << c;
                const LiquidInstance& l = w.instances[0];
                EXPECT_EQ(l.vertex_format, LiquidVertexFormat::height_depth);
                EXPECT_EQ(l.max_height, static_cast<float>(c));
                ASSERT_EQ(l.heightmap.size(), 81u);
                ASSERT_EQ(l.depthmap.size(), 81u);
                // Checking the last of the 81 entries shows a decode that stops early or shifts;
                // cell 3 expects 43.0 here.
                EXPECT_EQ(l.heightmap[80], static_cast<float>(c) + 40.0f);
                EXPECT_EQ(l.depthmap[80], 80u);
            }
        } else {
            EXPECT_TRUE(tile.water.cells.empty());
        }
    }
    if constexpr (has_split<Tile>) {
        EXPECT_EQ(tile.mamp, loaded.tex0 ? 1u : 0u);
        EXPECT_EQ(tile.texture_params, loaded.tex0 ? texture_params() : std::vector<SMTextureParams>{});
        // A layout without the id members expects false even when the shape asks for ids.
        EXPECT_EQ(tile.uses_texture_fdids, has_fdids<Tile> && loaded.tex0 && shape.texture_fdids);
    }
    if constexpr (has_fdids<Tile>) {
        const bool ids = loaded.tex0 && shape.texture_fdids;
        EXPECT_EQ(tile.diffuse_texture_ids, ids ? diffuse_ids() : std::vector<std::uint32_t>{});
        EXPECT_EQ(tile.height_texture_ids, ids ? height_ids() : std::vector<std::uint32_t>{});
    }

    // The grid is never smaller than 256: a shape of 3 cells leaves 253 blank ones, while a shape
    // of 300 gives 300.
    ASSERT_EQ(tile.chunks.size(), std::max<std::size_t>(256, shape.cells));
    for (std::size_t c = 0; c < tile.chunks.size(); ++c) {
        SCOPED_TRACE(::testing::Message() << "cell " << c);
        const auto& cell = tile.chunks[c];
        if (c >= shape.cells) {
            // The kind matters here only for whether it has cell headers, so tex0 stands for any
            // load without the root.
            EXPECT_EQ(cell, flagged_blank_cell<Tile>(c, loaded.root ? FileKind::root : FileKind::tex0));
            continue;
        }
        if (loaded.root) {
            SMChunk h = header_of(c);
            h.flags |= full_maps_flag;
            h.doodad_ref_count = 0;  // bookkeeping a read zeroes
            EXPECT_EQ(cell.header, h);
            ASSERT_EQ(cell.heights.size(), 145u);
            ASSERT_EQ(cell.normals.size(), 145u);
            // Samples entries 0, 36, 72, 108 and 144, which takes in both the first and the last
            // of the 145.
            for (std::size_t k = 0; k < 145; k += 36) {
                EXPECT_EQ(cell.heights[k], height_of(c, k));
                EXPECT_EQ(cell.normals[k], normal_of(c, k));
            }
            EXPECT_EQ(cell.normals_padding[12], 0x11);
        } else {
            EXPECT_EQ(cell.header.flags, full_maps_flag);
            EXPECT_TRUE(cell.heights.empty());
        }
        if (loaded.tex0) {
            ASSERT_EQ(cell.layers.size(), shape.layers);
            ASSERT_EQ(cell.alpha_maps.size(), shape.layers);
            for (std::size_t l = 0; l < shape.layers; ++l) {
                // Textures repeat once the layers outnumber them, and the last field is one less
                // than the layer's index: -1 for layer 0, 1 for layer 2.
                EXPECT_EQ(cell.layers[l], (SMLayer{static_cast<std::uint32_t>(l % texture_count), layer_flags(l), 0,
                                                   static_cast<std::int32_t>(l) - 1}));
                // The base layer has no alpha map but still takes a slot, which keeps alpha_maps
                // and layers the same length and lets one index serve both.
                if (l == 0)
                    EXPECT_TRUE(cell.alpha_maps[l].empty());
                else
                    EXPECT_EQ(cell.alpha_maps[l], alpha_of(c, l, shape.noisy_maps)) << "layer " << l;
            }
            EXPECT_EQ(cell.shadow_map, shadow_of(c));
        } else {
            EXPECT_TRUE(cell.layers.empty() && cell.alpha_maps.empty() && cell.shadow_map.empty());
        }
        // Each cell of the shape has exactly one reference of each sort, and none when obj0 was
        // not loaded.
        const std::vector<std::uint32_t> doodad_refs{doodad_ref_of(c)}, object_refs{object_ref_of(c)};
        EXPECT_EQ(cell.doodad_refs, loaded.obj0 ? doodad_refs : std::vector<std::uint32_t>{});
        EXPECT_EQ(cell.object_refs, loaded.obj0 ? object_refs : std::vector<std::uint32_t>{});
    }
}

}  // namespace adt_tile
