// Validating terrain tiles: one small broken tile per finding, with the path
// and text each finding carries, the texture count of each layout, the
// report's cap, and ensure_valid's summary.

#include <functional>

#include "tile_fixtures.hpp"

namespace adt_tile {
namespace {

using Sev = ValidationSeverity;

// A finding is compared whole, so a test that expects a list pins severity, path, text and order
// together. The stream operator lets GoogleTest print a mismatch as readable lines instead of raw
// bytes.
struct Finding {
    Sev severity;
    std::string path;
    std::string message;
    friend bool operator==(const Finding&, const Finding&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Finding& f) {
        return os << (f.severity == Sev::error ? "error " : "warning ") << f.path << ": " << f.message;
    }
};

// Copies the issues in report order and does not sort them, so a comparison against the result
// also fixes the order in which validation visits the tile.
std::vector<Finding> findings(const ValidationReport& report) {
    std::vector<Finding> out;
    for (const ValidationIssue& i : report.issues()) out.push_back({i.severity, i.path, i.message});
    return out;
}

// Reads the fixture as a single monolithic file in every layout, those with split files included,
// since validation looks only at the tile in memory.
template <class Tile>
Tile valid_tile(const TileShape& shape = {}) {
    Tile tile;
    auto r = tile.read(tile_file(shape, FileKind::monolithic).bytes, AlphaFormat::highres_8bit);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a tile. After a failed read the test goes on with whatever the tile then holds.
    EXPECT_TRUE(r) << r.error().message;
    return tile;
}

constexpr std::uint32_t use_alpha = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);

// One table row: edit breaks a freshly read valid tile, and expected is the complete list of
// findings that follow, not a selection. An unexpected extra finding fails the case too.
template <class Tile>
struct Case {
    std::string name;
    std::function<void(Tile&)> edit;
    std::vector<Finding> expected;
};

// Reads a new tile for each case, so no edit leaks into the next one. The final check that the
// report is not truncated shows that the compared list is complete rather than cut at the cap.
template <class Tile>
void run(const std::vector<Case<Tile>>& cases) {
    for (const Case<Tile>& c : cases) {
        SCOPED_TRACE(c.name);
        Tile tile = valid_tile<Tile>();
        c.edit(tile);
        const ValidationReport report = tile.validate();
        EXPECT_EQ(findings(report), c.expected);
        EXPECT_FALSE(report.truncated());
    }
}

TEST(TileValidation, SyntheticTilesAreValidInEveryLayout) {
    EXPECT_TRUE(valid_tile<TileVanilla>().validate().issues().empty());
    EXPECT_TRUE(valid_tile<TileTbc>().validate().issues().empty());
    EXPECT_TRUE(valid_tile<TileWotlk>().validate().issues().empty());
    EXPECT_TRUE(valid_tile<TileCata>().validate().issues().empty());
    EXPECT_TRUE(valid_tile<TileBfa>({.texture_fdids = true}).validate().issues().empty());
    // A tile of no cells saves no file that reads back.
    const auto empty = TileBfa{}.validate().issues();
    // ASSERT stops the test here on a wrong count, since the next line indexes the first issue.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].message, "count 0 != the 256 chunks of a tile");
}

TEST(TileValidation, EachFindingWithItsPath) {
    // Builds n consecutive indices starting at first: bad_refs(10, 3) gives 3 to 12, all out of
    // range for a tile with 3 doodad placements.
    const auto bad_refs = [](std::size_t n, std::uint32_t first) {
        std::vector<std::uint32_t> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(first + static_cast<std::uint32_t>(i));
        return v;
    };
    // The findings for the list {0, 3, 4, ..., 12}. Position 0 is good, so bad value 3 + k sits at
    // position k + 1: positions 1 to 8 report values 3 to 10 one by one, and the remaining 11 and
    // 12 become the single "2 more" line.
    std::vector<Finding> ten_refs;
    for (std::uint32_t k = 0; k < 8; ++k)
        ten_refs.push_back({Sev::error, fmt::format("chunks[4].doodad_refs[{}]", k + 1),
                            fmt::format("index {} out of range: doodad_placements holds 3 element(s)", 3 + k)});
    ten_refs.push_back({Sev::error, "chunks[4].doodad_refs", "... and 2 more out-of-range indices into doodad_placements"});

    // The expected texts rest on the default fixture shape: 4 layers a cell, 4 texture names, 3
    // doodad placements and 2 object placements. Changing those defaults changes the counts and
    // limits quoted below.
    run<TileWotlk>({
        {"255 cells, every one still walked",
         [](TileWotlk& t) {
             // Removing one cell leaves index 254 as the last, so the second finding proves that a
             // wrong count does not stop the walk short.
             t.chunks.pop_back();
             t.chunks[254].heights.resize(2);
         },
         {{Sev::error, "chunks", "count 255 != the 256 chunks of a tile"},
          {Sev::error, "chunks[254].heights", "count 2 != required 145"}}},
        {"300 cells",
         [](TileWotlk& t) {
             // Growing the grid adds 44 default cells, 256 to 299. Only the one edited here is
             // reported, so a cell with empty lists is valid and cells past the 256th are still
             // checked.
             t.chunks.resize(300);
             t.chunks[299].normals.resize(1);
         },
         {{Sev::error, "chunks", "count 300 != the 256 chunks of a tile"},
          {Sev::error, "chunks[299].normals", "count 1 != required 145"}}},
        {"per-vertex lists and maps",
         [](TileWotlk& t) {
             // Each size is one short of what is required. Dropping the last alpha map in cell 5
             // gives two findings, because layer 3 keeps its use_alpha_map flag and now has no map
             // behind it.
             t.chunks[3].vertex_colors.resize(144);
             t.chunks[3].shadow_map.resize(4095);
             t.chunks[5].alpha_maps.pop_back();
         },
         {{Sev::error, "chunks[3].vertex_colors", "count 144 != required 145"},
          {Sev::error, "chunks[3].shadow_map", "count 4095 != required 4096"},
          {Sev::error, "chunks[5].alpha_maps", "count 3 != layers count 4"},
          {Sev::error, "chunks[5].layers[3]", "use_alpha_map is set but the layer has no alpha map"}}},
        {"an alpha map of the wrong size",
         [](TileWotlk& t) { t.chunks[2].alpha_maps[1].resize(4095); },
         {{Sev::error, "chunks[2].alpha_maps[1]", "decoded alpha map holds 4095 texels, not 4096"}}},
        {"a map on layer 0 is a warning",
         [](TileWotlk& t) {
             // The flag and the map are set together, so the flag does not lack its map. Cell 6
             // has a full-size map and gets the warning alone; cell 7 has 100 texels and gets the
             // size error first, then the same warning.
             t.chunks[6].layers[0].flags |= use_alpha;
             t.chunks[6].alpha_maps[0].assign(4096, 1);
             t.chunks[7].layers[0].flags |= use_alpha;
             t.chunks[7].alpha_maps[0].assign(100, 1);
         },
         {{Sev::warning, "chunks[6].alpha_maps[0]", "layer 0 is the opaque base layer; its alpha map is ignored"},
          {Sev::error, "chunks[7].alpha_maps[0]", "decoded alpha map holds 100 texels, not 4096"},
          {Sev::warning, "chunks[7].alpha_maps[0]", "layer 0 is the opaque base layer; its alpha map is ignored"}}},
        {"texture ids against the MTEX names",
         [](TileWotlk& t) {
             // Both sides of the limit: with 4 textures, id 4 is the first one out of range and id
             // 3 the last good one, so layer 3 gives no finding.
             t.chunks[17].layers[2].texture_id = 4;
             t.chunks[17].layers[3].texture_id = 3;
         },
         {{Sev::error, "chunks[17].layers[2]", "texture_id 4 out of range: 4 textures"}}},
        {"references: eight listed, the rest counted",
         [&](TileWotlk& t) {
             // Starts with one valid index, so that the reported positions are seen to be places
             // in the list and not a count of bad entries.
             t.chunks[4].doodad_refs = {0};
             for (std::uint32_t v : bad_refs(10, 3)) t.chunks[4].doodad_refs.push_back(v);
         },
         ten_refs},
        {"object references",
         [](TileWotlk& t) { t.chunks[8].object_refs = {1, 2}; },
         {{Sev::error, "chunks[8].object_refs[1]", "index 2 out of range: wmo_placements holds 2 element(s)"}}},
        {"placement names, FileDataIDs skipped",
         [](TileWotlk& t) {
             // An id equal to the entry count is already out of range. Where entry_is_fdid is set
             // the id is not an index into the name offsets: 77 passes for a doodad, and id 2
             // passes for the second object while the first is reported for it.
             t.doodad_placements[1].name_id = 3;
             t.doodad_placements[2].name_id = 77;
             t.doodad_placements[2].flags = static_cast<std::uint16_t>(common::DoodadDefFlags::entry_is_fdid);
             t.wmo_placements[0].name_id = 2;
             t.wmo_placements[1].name_id = 2;
             t.wmo_placements[1].flags = static_cast<std::uint16_t>(common::MapObjDefFlags::entry_is_fdid);
         },
         {{Sev::error, "doodad_placements[1]", "name_id 3 out of range: model_name_offsets holds 3 entries"},
          {Sev::error, "wmo_placements[0]", "name_id 2 out of range: wmo_name_offsets holds 2 entries"}}},
        {"an empty grid, placements still examined",
         [](TileWotlk& t) {
             // With no cells there is nothing to walk, yet the report still has room, so the
             // placements are checked as usual.
             t.chunks.clear();
             t.wmo_placements[1].name_id = 5;
         },
         {{Sev::error, "chunks", "count 0 != the 256 chunks of a tile"},
          {Sev::error, "wmo_placements[1]", "name_id 5 out of range: wmo_name_offsets holds 2 entries"}}},
        {"a version the files are not written at",
         [](TileWotlk& t) { t.mver = 19; },
         {{Sev::error, "mver", "is 19; terrain files are written as version 18"}}},
    });
}

// The liquid's findings are its own check's, under "water".
TEST(TileValidation, LiquidFindingsGoUnderWater) {
    TileWotlk tile = valid_tile<TileWotlk>();
    // One height too few gives the liquid exactly one fault. The liquid check is then run by
    // itself, and its path and message serve as the expected values, so this test does not depend
    // on their wording.
    tile.water.cells[16].instances[0].heightmap.pop_back();
    ValidationReport own;
    validation::check_structure(tile.water, own);
    ASSERT_EQ(own.size(), 1u);
    const auto report = findings(tile.validate());
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].path, "water." + own.issues()[0].path);
    EXPECT_EQ(report[0].message, own.issues()[0].message);
}

// Layers index the MDID FileDataIDs of a tile that names its textures by
// them, whatever names it also holds; every other layout and state counts
// the names.
TEST(TileValidation, TextureCountByLayout) {
    TileBfa bfa = valid_tile<TileBfa>({.texture_fdids = true});
    // Two ids remain while each cell still has layers with texture ids 0 to 3, so layers 2 and 3
    // fail in every cell: 512 findings, which fits under the report's cap. The names the tile also
    // holds do not rescue them.
    bfa.diffuse_texture_ids.resize(2);
    std::vector<Finding> expected;
    for (std::size_t c = 0; c < 256; ++c)
        for (std::size_t l = 2; l < 4; ++l)
            expected.push_back({Sev::error, fmt::format("chunks[{}].layers[{}]", c, l),
                                fmt::format("texture_id {} out of range: 2 textures", l)});
    EXPECT_EQ(findings(bfa.validate()), expected);
    // The ids are emptied along with the flag, because diffuse ids left under a clear flag are an
    // error of their own, as the end of this test shows.
    bfa.uses_texture_fdids = false;
    bfa.diffuse_texture_ids.clear();
    bfa.height_texture_ids.clear();
    EXPECT_TRUE(findings(bfa.validate()).empty());

    // No FileDataID chunks in this layout: the names count, and the flag,
    // which a write cannot store, is a warning.
    TileCata cata = valid_tile<TileCata>();
    cata.uses_texture_fdids = true;
    const Finding unstored{Sev::warning, "uses_texture_fdids",
                           "is set, but this layout names its textures by MTEX only; a write stores the names and "
                           "the flag reads back clear"};
    EXPECT_EQ(findings(cata.validate()), std::vector<Finding>{unstored});
    // The layer's error is listed ahead of the flag's warning, so the flag is reported after the
    // cells have been walked.
    cata.chunks[1].layers[1].texture_id = 4;
    EXPECT_EQ(findings(cata.validate()),
              (std::vector<Finding>{{Sev::error, "chunks[1].layers[1]", "texture_id 4 out of range: 4 textures"},
                                    unstored}));

    TileBfa ids = valid_tile<TileBfa>();
    ids.diffuse_texture_ids = {1, 2};
    EXPECT_EQ(findings(ids.validate()),
              (std::vector<Finding>{{Sev::error, "diffuse_texture_ids",
                                     "holds 2 FileDataIDs but uses_texture_fdids is clear; they are not written"}}));
}

// A report that fills up in a cell: that cell is checked to its end, its
// kept findings prefixed; no later cell and no placement is examined.
TEST(TileValidation, TheCapEndsTheWalks) {
    TileVanilla tile = valid_tile<TileVanilla>();
    // Ten equal bad indices give eight single findings and one summary line; duplicates are not
    // merged.
    for (auto& cell : tile.chunks) cell.doodad_refs.assign(10, 9);  // 9 findings a cell
    // A bad name that would be reported if the placements were reached. The last issue kept
    // belongs to cell 111, so they were not.
    tile.doodad_placements[0].name_id = 50;
    // Cells 0 to 110 give 111 * 9 = 999 findings, at positions 0 to 998. That leaves one place of
    // the 1000 for cell 111, whose other eight findings are dropped and mark the report as
    // truncated.
    const ValidationReport report = tile.validate();
    EXPECT_EQ(report.size(), ValidationReport::max_issues);
    EXPECT_TRUE(report.truncated()) << "cell 111 offers 9 findings where one place is left";
    EXPECT_EQ(report.issues().back().path, "chunks[111].doodad_refs[0]");
    EXPECT_EQ(report.issues()[998].path, "chunks[110].doodad_refs");

    // Filled exactly by the last finding offered: not truncated.
    for (std::size_t c = 0; c < 256; ++c) tile.chunks[c].doodad_refs.assign(c == 111 ? 1 : 10, 9);
    // Cell 111 now has a single bad index, so 999 + 1 fills the report with nothing refused. Later
    // cells still hold bad indices, but the walk ends before them, and findings that were never
    // offered do not count as truncation.
    const ValidationReport exact = tile.validate();
    EXPECT_EQ(exact.size(), ValidationReport::max_issues);
    EXPECT_FALSE(exact.truncated());
}

TEST(TileValidation, EnsureValidSummarises) {
    TileCata tile = valid_tile<TileCata>();
    // A full-size map on the base layer gives a warning and no error, which makes the tile a case
    // for the rule that only errors fail ensure_valid.
    tile.chunks[3].layers[0].flags |= use_alpha;
    tile.chunks[3].alpha_maps[0].assign(4096, 0);
    EXPECT_TRUE(tile.ensure_valid()) << "warnings alone pass";
    tile.chunks[3].layers[1].texture_id = 9;
    const auto r = tile.ensure_valid();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().native_error, 0);
    // The summary counts errors before warnings but lists the issues in report order, so the
    // warning for layer 0's map precedes the error for layer 1.
    EXPECT_EQ(r.error().message,
              "entity fails validation with 1 error(s), 1 warning(s):\n"
              "  warning: chunks[3].alpha_maps[0]: layer 0 is the opaque base layer; its alpha map is ignored\n"
              "  error: chunks[3].layers[1]: texture_id 9 out of range: 4 textures");
}

}  // namespace
}  // namespace adt_tile
