// The contracts that pair the tile table with the per-tile lists, and the
// heightmap each ocean mask follows.

#include "wdl_fixtures.hpp"

namespace wdl_test {
namespace {

struct Finding {
    std::string path;
    std::string message;
    friend bool operator==(const Finding&, const Finding&) = default;
};

std::vector<Finding> findings(const ValidationReport& report) {
    std::vector<Finding> out;
    for (const auto& issue : report.issues()) {
        EXPECT_EQ(issue.severity, ValidationSeverity::error) << issue.message;
        out.push_back({issue.path, issue.message});
    }
    return out;
}

const Finding table_size{"tile_offsets",
                         "the MAOF table holds 0 offsets, not 64*64 \xe2\x80\x94 resize tile_offsets to 4096 (0 = tile "
                         "absent)"};

std::string slots_vs_heightmaps(std::size_t slots, std::size_t heightmaps) {
    return fmt::format("{} nonzero tile_offsets slots but {} heightmaps \xe2\x80\x94 the i-th nonzero slot owns the "
                       "i-th heightmap, so the counts must match",
                       slots, heightmaps);
}

std::string holes_vs_heightmaps(std::size_t holes, std::size_t heightmaps) {
    return fmt::format("{} hole masks but {} heightmaps \xe2\x80\x94 hole masks are all-or-nothing (empty, or one per "
                       "heightmap)",
                       holes, heightmaps);
}

struct ContractCase {
    std::string name;
    std::size_t table;      // slots
    std::size_t tiles;      // nonzero slots
    std::size_t heightmaps;
    std::size_t holes;
    std::size_t sparse;  // ocean masks, or occlusion meshes where the layout has them
    std::vector<Finding> expected;
};

template <class W>
class Contracts : public ::testing::Test {};
TYPED_TEST_SUITE(Contracts, AllLayouts);

TYPED_TEST(Contracts, PairingOfTheTableAndTheTileLists) {
    constexpr bool holes = with_holes<TypeParam>;
    const std::string sparse_path = with_ocean<TypeParam> ? "ocean_masks" : "occlusion_meshes";
    const std::string sparse_word = with_ocean<TypeParam> ? "ocean masks" : "occlusion meshes";
    const std::vector<ContractCase> cases{
        {"no tile and no table", 0, 0, 0, 0, 0, {}},
        {"no tile and a short table of zeros", 100, 0, 0, 0, 0, {}},
        {"five tiles whatever their offsets", 4096, 5, 5, 0, 5, {}},
        {"heightmaps and no table", 0, 0, 3, 0, 0, {table_size, {"heightmaps", slots_vs_heightmaps(0, 3)}}},
        {"a tile without heightmap", 4096, 2, 1, 0, 0, {{"heightmaps", slots_vs_heightmaps(2, 1)}}},
        {"a hole mask short", 4096, 5, 5, 4, 0,
         holes ? std::vector<Finding>{{"holes", holes_vs_heightmaps(4, 5)}} : std::vector<Finding>{}},
        {"a hole mask over", 4096, 5, 5, 6, 0,
         holes ? std::vector<Finding>{{"holes", holes_vs_heightmaps(6, 5)}} : std::vector<Finding>{}},
        {"a sparse element over", 4096, 3, 3, 0, 4,
         {{sparse_path, fmt::format("4 {} but only 3 heightmaps", sparse_word)}}},
    };
    for (const ContractCase& c : cases) {
        TypeParam map;
        map.tile_offsets = tile_table(c.tiles, 0x1234);
        map.tile_offsets.resize(c.table);
        map.heightmaps.resize(c.heightmaps);
        if constexpr (with_holes<TypeParam>) map.holes.resize(c.holes);
        if constexpr (with_ocean<TypeParam>) map.ocean_masks.resize(c.sparse);
        if constexpr (with_occlusion<TypeParam>) map.occlusion_meshes.resize(c.sparse);
        EXPECT_EQ(findings(map.validate()), c.expected) << c.name;
        EXPECT_EQ(bool(map.ensure_valid()), c.expected.empty()) << c.name;
    }
}

// One heightmap ordinal per ocean mask; none in the layouts without them.
TYPED_TEST(Contracts, OceanMaskTilesHaveOneOrdinalPerMask) {
    const TypeParam map = read_ok<TypeParam>(write_ok(filled_map<TypeParam>(4)));
    if constexpr (with_ocean<TypeParam>) {
        EXPECT_EQ(map.ocean_mask_tiles(), (std::vector<std::uint32_t>{0, 1, 2}));
    } else {
        EXPECT_TRUE(map.ocean_mask_tiles().empty());
    }
}

// Each mask goes with the heightmap it followed in the file; when the
// journal accounts for fewer masks than the map holds, with the heightmap of
// its own ordinal, surplus ones with the last.
TEST(OceanMaskTiles, FromTheFilesOrderOrByPosition) {
    FileBuilder file;
    file.mver().maof(tile_table(3));
    file.mare().zeros("MAOE", 32).zeros("MAHO", 32).mare().zeros("MAHO", 32).mare().zeros("MAOE", 32).zeros("MAHO", 32);
    Legion map = read_ok<Legion>(file.stamp().bytes);
    EXPECT_EQ(map.ocean_mask_tiles(), (std::vector<std::uint32_t>{0, 2}));

    Legion removed = map;
    removed.ocean_masks.pop_back();
    EXPECT_EQ(removed.ocean_mask_tiles(), (std::vector<std::uint32_t>{0}));

    Legion appended = map;
    appended.ocean_masks.resize(4);
    EXPECT_EQ(appended.ocean_mask_tiles(), (std::vector<std::uint32_t>{0, 1, 2, 2}));
    appended.heightmaps.clear();
    EXPECT_EQ(appended.ocean_mask_tiles(), (std::vector<std::uint32_t>{0, 0, 0, 0}));

    // Heightmaps removed: the file's ordinals stand, even past the list.
    Legion shortened = map;
    shortened.heightmaps.resize(1);
    EXPECT_EQ(shortened.ocean_mask_tiles(), (std::vector<std::uint32_t>{0, 2}));

    Legion built;
    built.heightmaps.resize(2);
    built.ocean_masks.resize(3);
    EXPECT_EQ(built.ocean_mask_tiles(), (std::vector<std::uint32_t>{0, 1, 1}));

    FileBuilder early;
    early.mver().maof(tile_table(1)).zeros("MAOE", 32).mare().stamp();
    EXPECT_EQ(read_ok<Bfa>(early.bytes).ocean_mask_tiles(), (std::vector<std::uint32_t>{0}));
}

}  // namespace
}  // namespace wdl_test
