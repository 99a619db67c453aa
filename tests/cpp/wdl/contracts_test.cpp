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
        // Nothing pairs wrongly, but the client reads 64*64 slots: the writer refuses it, and so does validate().
        {"no tile and a short table of zeros", 100, 0, 0, 0, 0,
         {{"chunks", "the written MAOF table holds 400 bytes, not 64*64 offsets \xe2\x80\x94 resize tile_offsets to 4096"}}},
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
        EXPECT_EQ(map.ocean_mask_tiles(), std::vector<std::uint32_t>{});
    }
}

// Each mask goes with the heightmap it followed in the file, which it
// carries; masks of which none carries one (a map built in memory) go with
// the heightmap of their own ordinal, surplus ones with the last.
TEST(OceanMaskTiles, FromTheFilesOrderOrByPosition) {
    FileBuilder file;
    file.mver().maof(tile_table(3));
    file.mare().zeros("MAOE", 32).zeros("MAHO", 32).mare().zeros("MAHO", 32).mare().zeros("MAOE", 32).zeros("MAHO", 32);
    Legion map = read_ok<Legion>(file.stamp().bytes);
    EXPECT_EQ(map.ocean_mask_tiles(), (std::vector<std::uint32_t>{0, 2}));

    // Both masks are zeros: each still carries its own heightmap.
    Legion removed = map;
    removed.ocean_masks.pop_back();
    EXPECT_EQ(removed.ocean_mask_tiles(), (std::vector<std::uint32_t>{0}));

    // A mask that was not read follows no heightmap of the file.
    Legion appended = map;
    appended.ocean_masks.resize(4);
    EXPECT_FALSE(appended.ocean_mask_tiles());

    // Heightmaps removed, the table left: each mask keeps its slot's ordinal, even past the list.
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

// The sparse list of a layout: ocean masks from 7.x, occlusion meshes before.
template <class W>
auto& sparse_of(W& map) {
    if constexpr (with_ocean<W>)
        return map.ocean_masks;
    else
        return map.occlusion_meshes;
}

template <class W>
auto sparse_item(std::uint8_t mark) {
    if constexpr (with_ocean<W>) {
        TileOcean mask;
        mask.mask.fill(mark);
        return mask;
    } else {
        return ChunkBlob{{}, Bytes(3, std::byte{mark})};
    }
}

// An edit of the element's bytes where it stands, as a script edits it through its view.
inline void edit_in_place(TileOcean& mask, std::uint8_t mark) { mask.mask[1] = mark; }
inline void edit_in_place(ChunkBlob& mesh, std::uint8_t mark) { mesh.data.assign(3, std::byte{mark}); }

template <class W>
Result<std::vector<std::uint32_t>> sparse_tiles_of(const W& map) {
    return with_ocean<W> ? map.ocean_mask_tiles() : map.occlusion_mesh_tiles();
}

struct ReadElement {
    std::uint32_t tile;
    std::uint8_t mark;
};

// Three heightmaps, each followed by the sparse elements read after it.
template <class W>
Bytes sparse_file(const std::vector<ReadElement>& elements) {
    FileBuilder file;
    file.mver().maof(tile_table(3));
    for (std::uint32_t t = 0; t < 3; ++t) {
        file.mare(static_cast<std::int16_t>(t + 1));
        for (const ReadElement& e : elements) {
            if (e.tile != t) continue;
            if constexpr (with_ocean<W>)
                file.chunk("MAOE", Bytes(32, std::byte{e.mark}));
            else
                file.chunk("MAOC", Bytes(3, std::byte{e.mark}));
        }
        if constexpr (with_holes<W>) file.zeros("MAHO", 32);
    }
    return file.stamp().bytes;
}

enum class Edit { none, remove_first, remove_last, edit_second, replace_second, append, insert_first,
                  remove_first_edit_next, drop_last_heightmaps, tile_inserted_first, first_tile_removed, swapped,
                  swapped_then_edited, first_copied_over_second, masked_tile_removed };

struct SparseCase {
    std::string name;
    std::vector<ReadElement> read;
    Edit edit;
    std::vector<std::uint32_t> tiles;  // what the map reports and a re-read gives
    std::string error;                 // "{}" stands for the list's name; empty when the map writes
    bool pairing_fails;                // the pairing itself cannot be given
};

template <class W>
class SparsePairing : public ::testing::Test {};
TYPED_TEST_SUITE(SparsePairing, AllLayouts);

// Whatever the length of the sparse list became, an element is written after
// the heightmap the map reports for it, or the map is refused by its
// validation and its write alike, naming the element.
TYPED_TEST(SparsePairing, AWriteKeepsEveryElementWithItsHeightmapOrIsRefused) {
    const std::string not_read = "{}[{}] is not one the map was read with, and only the file's chunk order tells which "
                                 "heightmap an element follows: it cannot be placed";
    const auto unknown = [&](std::size_t i) { return fmt::format(fmt::runtime(not_read), "{}", i); };
    const std::vector<SparseCase> cases{
        {"unchanged", {{0, 1}, {2, 2}}, Edit::none, {0, 2}, "", false},
        {"the last removed", {{0, 1}, {2, 2}}, Edit::remove_last, {0}, "", false},
        {"the first removed", {{1, 1}, {2, 2}}, Edit::remove_first, {2}, "", false},
        {"one edited", {{0, 1}, {2, 2}}, Edit::edit_second, {0, 2}, "", false},
        // A new element carries no tile, wherever it stands.
        {"one replaced by a new one", {{0, 1}, {2, 2}}, Edit::replace_second, {}, unknown(1), true},
        {"one appended", {{1, 1}, {2, 2}}, Edit::append, {}, unknown(2), true},
        // Nothing in the list carries a tile: it pairs by position, as a map built in memory.
        {"one added to a map read without any", {}, Edit::append, {0}, "", false},
        {"one inserted first", {{1, 1}, {2, 2}}, Edit::insert_first, {}, unknown(0), true},
        {"one removed and the next edited", {{0, 1}, {1, 2}, {2, 3}}, Edit::remove_first_edit_next, {1, 2}, "",
         false},
        {"equal ones after different heightmaps, one removed", {{0, 1}, {2, 1}}, Edit::remove_first, {2}, "", false},
        {"equal ones after one heightmap, one removed", {{1, 1}, {1, 1}, {2, 2}}, Edit::remove_first, {1, 2}, "",
         false},
        {"the heightmaps it followed removed", {{0, 1}, {2, 2}}, Edit::drop_last_heightmaps, {0, 1},
         "{}[1] was read after the heightmap of tile_offsets slot 269, which the map no longer holds: it has no "
         "tile to follow",
         false},
        // An element follows the table slot of its heightmap, not the heightmap's ordinal.
        {"a tile inserted before the others", {{1, 1}, {2, 2}}, Edit::tile_inserted_first, {2, 3}, "", false},
        {"the first tile removed", {{1, 1}, {2, 2}}, Edit::first_tile_removed, {0, 1}, "", false},
        {"two swapped", {{1, 1}, {2, 2}}, Edit::swapped, {2, 1},
         "{0}[1] follows heightmap 1, which comes before heightmap 2 of {0}[0]: the list keeps the order of its "
         "tiles, as a file holds them",
         false},
        // Each keeps its tile through the edits that follow a move: the list is out of order still.
        {"two swapped, then both edited", {{1, 1}, {2, 2}}, Edit::swapped_then_edited, {2, 1},
         "{0}[1] follows heightmap 1, which comes before heightmap 2 of {0}[0]: the list keeps the order of its "
         "tiles, as a file holds them",
         false},
        {"the first copied over the second", {{0, 1}, {2, 2}}, Edit::first_copied_over_second, {0, 0},
         "{0}[1] is a copy of {0}[0], the element read after heightmap 0: a tile holds its own element once, and "
         "which of the two is that one cannot be told",
         false},
        {"its tile removed, the element kept", {{1, 1}, {2, 2}}, Edit::masked_tile_removed, {1, 1},
         "{}[0] was read after the heightmap of tile_offsets slot 138, which the map no longer holds: it has no "
         "tile to follow",
         false},
    };
    const std::string list = with_ocean<TypeParam> ? "ocean_masks" : "occlusion_meshes";
    for (const SparseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam map = read_ok<TypeParam>(sparse_file<TypeParam>(c.read));
        auto& sparse = sparse_of(map);
        switch (c.edit) {
            case Edit::none: break;
            case Edit::remove_first: sparse.erase(sparse.begin()); break;
            case Edit::remove_last: sparse.pop_back(); break;
            case Edit::edit_second: edit_in_place(sparse[1], 9); break;
            case Edit::replace_second: sparse[1] = sparse_item<TypeParam>(9); break;
            case Edit::append: sparse.push_back(sparse_item<TypeParam>(9)); break;
            case Edit::insert_first: sparse.insert(sparse.begin(), sparse_item<TypeParam>(9)); break;
            case Edit::remove_first_edit_next:
                sparse.erase(sparse.begin());
                edit_in_place(sparse[0], 9);
                break;
            case Edit::drop_last_heightmaps:
                map.heightmaps.resize(1);
                map.tile_offsets = tile_table(1);
                if constexpr (with_holes<TypeParam>) map.holes.resize(1);
                break;
            case Edit::tile_inserted_first:
                map.heightmaps.insert(map.heightmaps.begin(), TileHeights{});
                map.tile_offsets[0] = 1;
                if constexpr (with_holes<TypeParam>) map.holes.insert(map.holes.begin(), TileHoles{});
                break;
            case Edit::first_tile_removed:
            case Edit::masked_tile_removed: {
                const std::size_t tile = c.edit == Edit::first_tile_removed ? 0 : 1;
                map.heightmaps.erase(map.heightmaps.begin() + static_cast<std::ptrdiff_t>(tile));
                map.tile_offsets[tile == 0 ? 7 : 138] = 0;
                if constexpr (with_holes<TypeParam>)
                    map.holes.erase(map.holes.begin() + static_cast<std::ptrdiff_t>(tile));
                break;
            }
            case Edit::swapped: std::swap(sparse[0], sparse[1]); break;
            case Edit::swapped_then_edited: {
                auto first = sparse[0], second = sparse[1];
                sparse[0] = second;
                sparse[1] = first;
                edit_in_place(sparse[0], 0x55);
                edit_in_place(sparse[1], 0x66);
                break;
            }
            case Edit::first_copied_over_second: sparse[1] = sparse[0]; break;
        }
        const auto tiles = sparse_tiles_of(map);
        if (c.error.empty()) {
            ASSERT_TRUE(tiles) << tiles.error().message;
            EXPECT_EQ(*tiles, c.tiles);
            EXPECT_TRUE(map.validate().ok());
            TypeParam back = read_ok<TypeParam>(write_ok(map));
            EXPECT_EQ(sparse_tiles_of(back), c.tiles);
            EXPECT_EQ(sparse_of(back), sparse);
            continue;
        }
        const std::string message = fmt::format(fmt::runtime(c.error), list);
        if (c.pairing_fails) {
            ASSERT_FALSE(tiles);
            EXPECT_EQ(tiles.error().code, ErrorCode::InvalidEntityState);
            EXPECT_EQ(tiles.error().message, message);
        } else {
            EXPECT_EQ(tiles, c.tiles);
        }
        // Among them, when the list is also longer than the heightmaps it follows.
        EXPECT_EQ(std::ranges::count(findings(map.validate()), Finding{list, message}), 1);
        const auto written = map.write();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, ErrorCode::InvalidEntityState);
    }
}

}  // namespace
}  // namespace wdl_test
