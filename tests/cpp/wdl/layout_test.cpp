// The six layouts: which client serves which, which members each has, the
// journal slot of every chunk, and what a fresh map holds and writes.

#include <array>

#include "python/families/catalogue.hpp"
#include "wdl_fixtures.hpp"

namespace wdl_test {
namespace {

namespace v = vostrel::versions;

// The Python era classes are named from the catalogue's table: the format's
// own table must be the same, or a class would serve another layout.
static_assert(std::ranges::equal(gates, vostrel_py::catalogue::family("WDL").gates));
static_assert(layouts == std::array{v::vanilla, v::tbc, v::legion, v::bfa, v::shadowlands, v::tww});
static_assert(layout<v::wotlk> == v::tbc && layout<v::cata> == v::tbc && layout<v::mop> == v::tbc &&
              layout<v::wod> == v::tbc && layout<v::dragonflight> == v::shadowlands);

// Which era parts each layout holds.
static_assert(with_occlusion<Vanilla> && !with_holes<Vanilla> && !with_ocean<Vanilla>);
static_assert(with_occlusion<Tbc> && with_holes<Tbc> && !with_ocean<Tbc>);
static_assert(!with_occlusion<Legion> && with_holes<Legion> && with_ocean<Legion>);
template <class W>
concept with_placements = requires(W w) { w.lod_map_object_extents; };
template <class W>
concept with_fades = requires(W w) { w.mlmb; };
template <class W>
concept with_sky = requires(W w) { w.mldb; };
template <class W>
concept with_scene_living = requires(W w) { w.scene_living_indices; };
static_assert(!with_placements<Tbc> && with_placements<Legion> && !with_fades<Legion> && with_fades<Bfa>);
static_assert(!with_sky<Bfa> && with_sky<Shadowlands> && !with_scene_living<Shadowlands> && with_scene_living<Tww>);

// The journal slot of each chunk per layout (vanilla, 2.4.3, 7.3.5, 8.3.7,
// 9.2.7, 11.2.7); -1 where the layout keeps the chunk as a preserved one.
struct SlotRow {
    std::string_view chunk;
    std::array<std::int32_t, 6> slots;
};
constexpr std::array<SlotRow, 23> slot_table{{
    {"MAOC", {3, 3, -1, -1, -1, -1}},      {"MAHO", {-1, 4, 3, 3, 3, 3}},      {"MLDD", {-1, -1, 4, 4, 4, 4}},
    {"MLDX", {-1, -1, 5, 5, 5, 5}},        {"MLMD", {-1, -1, 6, 6, 6, 6}},     {"MLMX", {-1, -1, 7, 7, 7, 7}},
    {"MAOE", {-1, -1, 8, 8, 8, 8}},        {"MLDF", {-1, -1, -1, 9, 9, 9}},    {"MLMB", {-1, -1, -1, 10, 10, 10}},
    {"MLDL", {-1, -1, -1, -1, 11, 11}},    {"MLDB", {-1, -1, -1, -1, 12, 12}}, {"MSSN", {-1, -1, -1, -1, 13, 13}},
    {"MSSC", {-1, -1, -1, -1, 14, 14}},    {"MSSO", {-1, -1, -1, -1, 15, 15}}, {"MSSF", {-1, -1, -1, -1, 16, 16}},
    {"MSLD", {-1, -1, -1, -1, -1, 17}},    {"MSLI", {-1, -1, -1, -1, -1, 18}}, {"MVER", {4, 5, 9, 11, 17, 19}},
    {"MWMO", {5, 6, 10, 12, 18, 20}},      {"MWID", {6, 7, 11, 13, 19, 21}},   {"MODF", {7, 8, 12, 14, 20, 22}},
    {"MAOF", {8, 9, 13, 15, 21, 23}},      {"MARE", {9, 10, 14, 16, 22, 24}},
}};

template <class W>
class Layouts : public ::testing::Test {
protected:
    static std::size_t index() {
        const std::array<bool, 6> is{std::is_same_v<W, Vanilla>, std::is_same_v<W, Tbc>, std::is_same_v<W, Legion>,
                                     std::is_same_v<W, Bfa>,     std::is_same_v<W, Shadowlands>, std::is_same_v<W, Tww>};
        return static_cast<std::size_t>(std::find(is.begin(), is.end(), true) - is.begin());
    }
};
TYPED_TEST_SUITE(Layouts, AllLayouts);

// A file holding one chunk of every code any layout knows: each lands in the
// slot of the table, or is preserved where the layout lacks its member.
TYPED_TEST(Layouts, EveryChunkLandsInItsSlot) {
    FileBuilder file;
    file.mver();
    for (const SlotRow& row : slot_table) {
        if (row.chunk == "MVER") continue;
        const std::size_t size = row.chunk == "MARE" ? sizeof(TileHeights)
                                 : row.chunk == "MAHO" || row.chunk == "MAOE" ? 32
                                                                               : 0;
        if (row.chunk == "MAOF")
            file.maof(tile_table(1));
        else
            file.zeros(row.chunk, size);
    }
    file.stamp();
    const TypeParam map = read_ok<TypeParam>(file.bytes);
    ASSERT_EQ(map.journal.size(), slot_table.size());
    std::size_t preserved = 0;
    for (const JournalEntry& entry : map.journal) {
        const std::string name = chunk_name(entry.magic, false);
        const auto row = std::find_if(slot_table.begin(), slot_table.end(), [&](const SlotRow& r) { return r.chunk == name; });
        ASSERT_NE(row, slot_table.end()) << name;
        const std::int32_t slot = row->slots[this->index()];
        EXPECT_EQ(entry.slot, slot) << name;
        EXPECT_EQ(TypeParam::slot_of_chunk(name), slot) << name;
        EXPECT_EQ(entry.index, slot < 0 ? preserved++ : 0u) << name;
    }
    EXPECT_EQ(map.preserved.size(), preserved);
    // Whatever it held, the map writes the file back as it was.
    EXPECT_SAME_BYTES(write_ok(map), file.bytes);
}

// A fresh map of any layout: version 18 and nothing else, no issue, and the
// smallest file: MVER holding 18, then an empty MAOF.
TYPED_TEST(Layouts, FreshMapHoldsNothingAndWritesTwentyBytes) {
    const TypeParam map;
    EXPECT_EQ(map.mver, 18u);
    EXPECT_TRUE(map.journal.empty() && map.preserved.empty() && map.trailing.empty());
    EXPECT_TRUE(map.tile_offsets.empty() && map.heightmaps.empty());
    EXPECT_EQ(map.wmo_filenames.size(), 0u);
    EXPECT_EQ(map.validate().size(), 0u);
    const Bytes golden = bytes_of("REVM\x04\0\0\0\x12\0\0\0FOAM\0\0\0\0"sv);
    EXPECT_SAME_BYTES(write_ok(map), golden);
    EXPECT_EQ(read_ok<TypeParam>(golden).journal,
              (std::vector<JournalEntry>{{code("MVER"), TypeParam::slot_of_chunk("MVER"), 0},
                                         {code("MAOF"), TypeParam::slot_of_chunk("MAOF"), 0}}));
}

// A copy holds everything the map holds, the journal and the extras too, and
// shares nothing with it.
TYPED_TEST(Layouts, CopyWritesTheSameBytesAndSharesNothing) {
    FileBuilder file;
    file.mver().chunk("UNKN", "kept"sv).maof(tile_table(2)).mare(1).mare(2).raw(bytes_of("xyz")).stamp();
    const TypeParam map = read_ok<TypeParam>(file.bytes);
    TypeParam copy = map;
    EXPECT_EQ(copy, map);
    EXPECT_SAME_BYTES(write_ok(copy), file.bytes);
    copy.heightmaps[0].outer[0] = 99;
    copy.preserved[0].payload.clear();
    EXPECT_EQ(map.heightmaps[0].outer[0], 1);
    EXPECT_SAME_BYTES(write_ok(map), file.bytes);
}

}  // namespace
}  // namespace wdl_test
