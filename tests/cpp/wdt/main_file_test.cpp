// The main map file of every layout: its pinned empty image, byte-exact
// round trips of files with unknown, repeated and other eras' chunks, the
// failures of a parse with their messages, and its checks.

#include <array>
#include <functional>
#include <utility>

#include "fixtures.hpp"

namespace wdt_test {
namespace {

using MainFiles = ::testing::Types<RootVanilla, RootBfa, RootShadowlands>;

template <class R>
class MainFile : public ::testing::Test {};
TYPED_TEST_SUITE(MainFile, MainFiles);

// A new main file of any layout: MVER 18, a zero MPHD and a MAIN of no
// tiles, which a client reads as no map: its write refuses it, as every save
// does. Given the grid, it writes the grid of empty tiles; the tables and the
// global WMO are left out while they hold nothing.
TYPED_TEST(MainFile, NewFileWritesVersionHeaderAndTheGridOnly) {
    const auto refused = TypeParam{}.write();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(refused.error().message, "tiles: the MAIN table holds 0 records, not 64*64");

    TypeParam grid;
    grid.tiles.resize(grid_entries);
    constexpr std::string_view head =
        "REVM\x04\0\0\0\x12\0\0\0"
        "DHPM\x20\0\0\0"
        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
        "NIAM\0\x80\0\0"sv;
    Bytes expected(as_span(head).begin(), as_span(head).end());
    expected.resize(expected.size() + grid_bytes);
    EXPECT_SAME_BYTES(write_ok(grid), expected);
}

// Every write of a main file refuses what a read refuses of it or a client
// of its MAIN table, in validate()'s words; the read of its bytes refuses
// another version as the read of a whole map does.
TYPED_TEST(MainFile, WritesRefuseWhatReadsRefuse) {
    struct Case {
        std::string name;
        std::function<void(TypeParam&)> edit;
        ErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases{
        {"version 17", [](TypeParam& r) { r.mver = 17; }, ErrorCode::FormatVersionMismatch,
         "mver: value 17 != required 18"},
        {"version 0 and no tiles", [](TypeParam& r) { r = TypeParam{}, r.mver = 0; }, ErrorCode::FormatVersionMismatch,
         "mver: value 0 != required 18"},
        {"4095 tiles", [](TypeParam& r) { r.tiles.pop_back(); }, ErrorCode::InvalidEntityState,
         "tiles: the MAIN table holds 4095 records, not 64*64"},
        {"4097 tiles", [](TypeParam& r) { r.tiles.emplace_back(); }, ErrorCode::InvalidEntityState,
         "tiles: the MAIN table holds 4097 records, not 64*64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam root;
        root.tiles.resize(grid_entries);
        c.edit(root);
        const auto written = root.write();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, c.code);
        EXPECT_EQ(written.error().message, c.message);
        const std::string finding = c.message.substr(c.message.find(": ") + 2);
        ASSERT_FALSE(root.validate().issues().empty());
        EXPECT_EQ(root.validate().issues()[0].message, finding);
    }

    TypeParam grid;
    grid.tiles.resize(grid_entries);
    Bytes old_version = write_ok(grid);
    patch_u32(old_version, 8, 17);
    TypeParam back;
    const auto read = back.read(old_version);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::FormatVersionMismatch);
    EXPECT_EQ(read.error().message, "WDT MVER is 17, expected 18");
}

// Every member filled, written without a journal in the fixed order, read
// back equal and written again byte for byte.
TYPED_TEST(MainFile, FilledFileWritesInFixedOrderAndReadsBackEqual) {
    const TypeParam built = filled<TypeParam>();
    const Bytes image = write_ok(built);
    const std::vector<std::string> names = names_of(image);
    std::vector<std::string> expected{"MVER", "MPHD", "MAIN"};
    if constexpr (requires { built.map_fdids; }) expected.push_back("MAID");
    expected.insert(expected.end(), {"MWMO", "MODF"});
    if constexpr (requires { built.map_anima; }) expected.push_back("MANM");
    EXPECT_EQ(names, expected);

    TypeParam back;
    ASSERT_TRUE(back.read(image));
    TypeParam same = built;
    same.journal = back.journal;
    EXPECT_EQ(back, same);
    EXPECT_SAME_BYTES(write_ok(back), image);
}

// What the client ships, and what a damaged or foreign file holds, comes back
// where it stood: an empty MWMO, a second MAIN, unknown chunks and chunks out
// of order, the chunks of other layouts, and bytes after the last chunk.
struct KeptCase {
    std::string name;
    Bytes file;
    // Preserved chunks in the 1.12.1, 8.3.7 and 9.2.7 layouts.
    std::array<std::size_t, 3> preserved;
};

std::vector<KeptCase> kept_cases() {
    std::vector<wdt::root::chunks::SMAreaInfo> grid(64 * 64);
    for (std::size_t i = 0; i < grid.size(); i += 3) grid[i].flags = 1;
    std::vector<wdt::root::chunks::MapFileDataIDs> fdids(2);
    fdids[1].root_adt = 777;
    common::SMMapObjDef placement;
    placement.unique_id = 9;
    auto base = [] { return FileBuilder{}.mver(18).zeros("MPHD", 32); };
    return {
        {"terrain map with an empty MWMO", base().list("MAIN", grid).empty("MWMO").bytes, {0, 0, 0}},
        {"WMO-only map",
         base().zeros("MAIN", grid_bytes).chunk("MWMO", "world\\wmo\\a.wmo\0"sv).record("MODF", placement).bytes,
         {0, 0, 0}},
        {"second MAIN", base().zeros("MAIN", grid_bytes).zeros("MAIN", 8).bytes, {1, 1, 1}},
        {"unknown chunk, MAIN before MPHD",
         FileBuilder{}.mver(18).zeros("MAIN", grid_bytes).chunk("XXXX", "??"sv).zeros("MPHD", 32).bytes,
         {1, 1, 1}},
        {"tile FileDataIDs", base().zeros("MAIN", grid_bytes).list("MAID", fdids).bytes, {1, 0, 0}},
        {"anima paths", base().zeros("MAIN", grid_bytes).chunk("MANM", "\x01\x02\x03"sv).bytes, {1, 1, 0}},
        {"five stray bytes", base().zeros("MAIN", grid_bytes).raw(as_span("\x01\x02\x03\x04\x05"sv)).bytes,
         {0, 0, 0}},
    };
}

template <class R>
std::size_t layout_index() {
    if constexpr (std::is_same_v<R, RootVanilla>) return 0;
    else if constexpr (std::is_same_v<R, RootBfa>) return 1;
    else return 2;
}

TYPED_TEST(MainFile, ClientFilesComeBackByteForByte) {
    for (const KeptCase& c : kept_cases()) {
        SCOPED_TRACE(c.name);
        TypeParam root;
        ASSERT_TRUE(root.read(c.file));
        EXPECT_EQ(root.preserved.size(), c.preserved[layout_index<TypeParam>()]);
        EXPECT_EQ(root.journal.size(), chunks_of(c.file).size());
        EXPECT_SAME_BYTES(write_ok(root), c.file);
    }
}

TYPED_TEST(MainFile, ReadDecodesTheFirstOccurrenceAndKeepsTheRest) {
    std::vector<wdt::root::chunks::SMAreaInfo> first(2), second(1);
    first[1].flags = 1;
    second[0].flags = 2;
    const Bytes file = FileBuilder{}.mver(18).zeros("MPHD", 32).list("MAIN", first).list("MAIN", second).raw(
                           as_span("abc"sv)).bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    EXPECT_EQ(root.tiles, first);
    ASSERT_EQ(root.preserved.size(), 1u);
    EXPECT_EQ(root.preserved[0].magic, code("MAIN"));
    EXPECT_EQ(root.journal.back(), (JournalEntry{code("MAIN"), -1, 0}));
    EXPECT_EQ(root.trailing, Bytes(as_span("abc"sv).begin(), as_span("abc"sv).end()));
}

// A member the journal names is written where it stood even when emptied;
// one the journal does not name is written only when it holds something.
TYPED_TEST(MainFile, JournaledMembersStayInPlaceWhenEmptied) {
    const Bytes file = FileBuilder{}
                           .mver(18)
                           .zeros("MPHD", 32)
                           .chunk("MWMO", "world\\wmo\\a.wmo\0"sv)
                           .zeros("MODF", 64)
                           .zeros("MAIN", grid_bytes)
                           .bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    root.global_wmo_name = {};
    root.global_wmo.clear();
    EXPECT_EQ(layout_of(write_ok(root)),
              (std::vector<std::string>{"MVER:4", "MPHD:32", "MWMO:0", "MODF:0", "MAIN:32768"}));

    TypeParam fresh;
    fresh.tiles.resize(grid_entries);
    fresh.global_wmo.resize(1);
    EXPECT_EQ(layout_of(write_ok(fresh)), (std::vector<std::string>{"MVER:4", "MPHD:32", "MAIN:32768", "MODF:64"}));
}

// Any negative slot names a preserved chunk; an index past the preserved
// chunks fails the write.
TYPED_TEST(MainFile, NegativeSlotsNamePreservedChunks) {
    const Bytes file = FileBuilder{}.mver(18).chunk("XXXX", "kept"sv).zeros("MPHD", 32).zeros("MAIN", grid_bytes).bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    root.journal[1].slot = -7;
    EXPECT_SAME_BYTES(write_ok(root), file);

    root.journal[1].index = 3;
    const auto written = root.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(written.error().message, "journal references unknown chunk 3, only 1 preserved");
}

struct FailCase {
    std::string name;
    Bytes file;
    ErrorCode code;
    std::string message;
};

TYPED_TEST(MainFile, DamagedFilesFailWithTheChunkAndOffset) {
    auto mver = [] { return FileBuilder{}.mver(18); };
    Bytes overrun = mver().bytes;
    append_value(overrun, code("MPHD"));
    append_value(overrun, std::uint32_t{100});
    append_bytes(overrun, Bytes(4));
    const std::vector<FailCase> cases{
        {"empty", {}, ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"seven bytes", Bytes(7, std::byte{1}), ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"short MPHD", mver().zeros("MPHD", 31).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MPHD at offset 0xc: size 31 != expected 32"},
        {"long MVER", FileBuilder{}.zeros("MVER", 8).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MVER at offset 0x0: size 8 != expected 4"},
        {"ragged MAIN", mver().zeros("MPHD", 32).zeros("MAIN", 12).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MAIN at offset 0x34: size 12 is not a multiple of the 8-byte element"},
        {"ragged MODF", mver().zeros("MPHD", 32).empty("MAIN").zeros("MODF", 65).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MODF at offset 0x3c: size 65 is not a multiple of the 64-byte element"},
        {"overrunning size", overrun, ErrorCode::ChunkTruncated, "chunk MPHD at offset 0xc: size 100 overruns the buffer"},
        {"no MAIN", mver().zeros("MPHD", 32).bytes, ErrorCode::ChunkMissing, "required chunk MAIN is absent"},
        {"no MPHD nor MAIN", mver().bytes, ErrorCode::ChunkMissing, "required chunk MPHD is absent"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam root;
        const auto result = root.read(c.file);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().native_error, 0u);
    }
}

// A MAID the layout decodes is size-checked; one it does not know is kept.
TEST(MainFileTileIds, OnlyTheLayoutsThatDecodeMaidCheckItsSize) {
    const Bytes file = FileBuilder{}.mver(18).zeros("MPHD", 32).zeros("MAIN", grid_bytes).zeros("MAID", 33).bytes;
    RootVanilla vanilla;
    ASSERT_TRUE(vanilla.read(file));
    EXPECT_SAME_BYTES(write_ok(vanilla), file);
    for (auto result : {RootBfa{}.read(file), RootShadowlands{}.read(file)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "chunk MAID at offset 0x803c: size 33 is not a multiple of the 32-byte element");
    }
}

// The header's words lie where the layout names them.
TEST(MainFileHeader, FileDataIdsOfTheSatellitesComeFromTheirWords) {
    std::array<std::uint32_t, 8> words{0x8000, 11, 12, 13, 14, 15, 16, 17};
    const Bytes file = FileBuilder{}.mver(18).record("MPHD", words).empty("MAIN").bytes;
    RootBfa root;
    ASSERT_TRUE(root.read(file));
    EXPECT_EQ(root.header.flags, 0x8000u);
    EXPECT_EQ(root.header.lgt_fdid, 11u);
    EXPECT_EQ(root.header.occ_fdid, 12u);
    EXPECT_EQ(root.header.fogs_fdid, 13u);
    EXPECT_EQ(root.header.mpv_fdid, 14u);
    EXPECT_EQ(root.header.pd4_fdid, 17u);
    RootVanilla old;
    ASSERT_TRUE(old.read(file));
    EXPECT_EQ(old.header.something, 11u);
    EXPECT_EQ(old.header.unused[5], 17u);
}

struct CheckCase {
    std::string name;
    std::function<void(RootShadowlands&)> edit;
    std::vector<std::pair<std::string, std::string>> errors;  // path, message
};

TEST(MainFileChecks, FindingsNameTheMemberAndCount) {
    const std::vector<CheckCase> cases{
        {"a grid of tiles", [](RootShadowlands&) {}, {}},
        // A client reads the whole grid from MAIN: a table of none is no map.
        {"new file", [](RootShadowlands& r) { r = RootShadowlands{}; },
         {{"tiles", "the MAIN table holds 0 records, not 64*64"}}},
        {"whole grids", [](RootShadowlands& r) {
             r.map_fdids.resize(4096);
             r.global_wmo.resize(1);
         }, {}},
        {"version 17", [](RootShadowlands& r) { r.mver = 17; }, {{"mver", "value 17 != required 18"}}},
        {"4095 tiles", [](RootShadowlands& r) { r.tiles.resize(4095); },
         {{"tiles", "the MAIN table holds 4095 records, not 64*64"}}},
        {"4097 tile ids", [](RootShadowlands& r) { r.map_fdids.resize(4097); },
         {{"map_fdids", "the MAID table holds 4097 records, not 64*64"}}},
        {"two placements", [](RootShadowlands& r) { r.global_wmo.resize(2); },
         {{"global_wmo", "2 global WMO placements; a map has at most one"}}},
        {"all at once, in member order", [](RootShadowlands& r) {
             r.global_wmo.resize(3);
             r.map_fdids.resize(1);
             r.tiles.resize(1);
             r.mver = 0;
         },
         {{"mver", "value 0 != required 18"},
          {"tiles", "the MAIN table holds 1 records, not 64*64"},
          {"map_fdids", "the MAID table holds 1 records, not 64*64"},
          {"global_wmo", "3 global WMO placements; a map has at most one"}}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        RootShadowlands root;
        root.tiles.resize(4096);
        c.edit(root);
        const ValidationReport report = root.validate();
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& issue : report.issues()) {
            EXPECT_EQ(issue.severity, ValidationSeverity::error);
            found.emplace_back(issue.path, issue.message);
        }
        EXPECT_EQ(found, c.errors);
        EXPECT_EQ(root.ensure_valid().has_value(), c.errors.empty());
    }
}

// The pre-8.1 layout has no tile FileDataIDs to check.
TEST(MainFileChecks, OlderLayoutChecksTilesAndPlacementsOnly) {
    RootVanilla root;
    root.tiles.resize(10);
    const ValidationReport report = root.validate();
    ASSERT_EQ(report.issues().size(), 1u);
    EXPECT_EQ(report.issues()[0].path, "tiles");
    const auto folded = root.ensure_valid();
    ASSERT_FALSE(folded);
    EXPECT_EQ(folded.error().code, ErrorCode::InvalidEntityState);
}

}  // namespace
}  // namespace wdt_test
