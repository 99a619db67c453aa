// Saving whole map descriptions into a project directory: what a read of the
// saved files gives back for the maps whose satellites go by name (1.12.1 to
// 7.3.5), an emptied satellite that stays empty, and the refusals that leave
// the directory untouched.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "map_save_fixtures.hpp"

namespace wdt_test {
namespace {

// --- maps without FileDataIDs: the main file and satellites by name ---

using NameMaps = ::testing::Types<WDT<versions::vanilla>, WDT<versions::wod>, WDT<versions::legion>>;
template <class W>
class SaveByName : public ::testing::Test {};
TYPED_TEST_SUITE(SaveByName, NameMaps);

TYPED_TEST(SaveByName, ReadsBackEqualThroughAnMpqProjectDirectory) {
    const TypeParam map = filled_with_fogs<TypeParam>();
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(map.write(fs, demo_key));
    EXPECT_EQ(files_below(client.dir / "project"), demo_files(satellite_files<TypeParam>(demo_stem)));
    TypeParam back;
    ASSERT_TRUE(back.read(fs, demo_key));
    EXPECT_EQ(back, map);
}

// A map built in memory stores its main file alone: its satellites hold
// nothing, and an empty satellite is no file.
TYPED_TEST(SaveByName, AMapBuiltInMemoryStoresOnlyItsMainFile) {
    TypeParam map;
    map.root.tiles.resize(64 * 64);
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(map.write(fs, demo_key));
    EXPECT_EQ(files_below(client.dir / "project"), demo_files({}));
    TypeParam back;
    ASSERT_TRUE(back.read(fs, demo_key));
    EXPECT_EQ(back.root.tiles, map.root.tiles);
}

// A main path without the ".wdt" ending keeps its whole text ahead of the
// satellites' suffixes.
TEST(SaveByName, SatellitesOfAPathWithoutEndingFollowItsWholeText) {
    using W = WDT<versions::wod>;
    const W map = filled_map<W>();
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(map.write(fs, FileKey("maps/odd")));
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"maps/odd", "maps/odd_lgt.wdt", "maps/odd_occ.wdt"}));
}

// --- which satellites get a file ---

// A satellite that stores nothing and had no file before gets none.
TEST(SatelliteFiles, AnEarlierEmptyFileOfAnEmptySatelliteStaysAsItWas) {
    using W = WDT<versions::legion>;
    MpqClient client;
    FileSystem fs = client.open();
    const Bytes earlier = write_ok(W{}.lights);
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo_lgt.wdt", earlier));
    W map;
    map.root.tiles.resize(wdt::root::grid_entries);
    ASSERT_TRUE(map.write(fs, demo_key));
    EXPECT_SAME_BYTES(*fs.read_file(FileKey("world/maps/demo/demo_lgt.wdt")), earlier);
    EXPECT_EQ(files_below(client.dir / "project"), demo_files({"world/maps/demo/demo_lgt.wdt"}));
}

EMPTIED_SATELLITE_CASES(SatelliteMapsByName);

// Nor does an emptied satellite come back from the client's own file: one
// found by name (7.x) or by the id the client's main file names (11.x) in a
// CASC storage.
TEST(EmptiedSatellite, DoesNotComeBackFromTheClientsFile) {
    {
        using W = WDT<versions::legion>;
        W source = filled_map<W>();
        std::vector<cw::FileSpec> files{{.fdid = 600, .path = "world\\maps\\demo\\demo.wdt",
                                         .content = write_ok(source.root)}};
        std::string listfile = "600;world/maps/demo/demo.wdt\n";
        std::uint32_t id = 601;
        W::each_satellite(source, [&](auto& part, wdt::Satellite s) -> Result<void> {
            const std::string path = fmt::format("world/maps/demo/demo_{}.wdt", wdt::suffix_of(s));
            files.push_back({.fdid = id, .path = path, .content = write_ok(part)});
            listfile += fmt::format("{};{}\n", id++, path);
            return {};
        });
        for (std::size_t kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(kind);
            CascClient client(files, listfile, versions::legion);
            FileSystem fs = client.open();
            expect_emptied_satellite_stays_empty<W>(fs, demo_key, kind);
        }
    }
    {
        using W = WDT<versions::tww>;
        const W source = filled_map<W>();
        const std::vector<cw::FileSpec> files = client_map_by_id(source, write_ok(source.fogs));
        for (std::size_t kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(kind);
            CascClient client(files, "500;world/maps/old/old.wdt\n");
            FileSystem fs = client.open();
            expect_emptied_satellite_stays_empty<W>(fs, FileKey(FileDataID{500}), kind);
        }
    }
}

// --- refusals ---

struct RefusalCase {
    std::string name;
    std::function<Result<void>(FileSystem&)> save;
    ErrorCode code;
    std::string message;
};

// Each refusal comes before any file is stored.
TEST(SaveRefusals, LeaveTheProjectDirectoryEmpty) {
    using Legion = WDT<versions::legion>;
    using Tww = WDT<versions::tww>;
    const Legion legion = filled_map<Legion>();

    Legion old_version = legion;
    old_version.root.mver = 17;
    Legion no_tiles = legion;
    no_tiles.root.tiles.clear();
    Legion some_tiles = legion;
    some_tiles.root.tiles.resize(64);

    Legion unencodable = legion;
    unencodable.lights.journal.push_back({code("MPL2"), -1, 5});

    // A kept MPHD of the wrong size moved ahead of the header: the image
    // would hold it where a read takes the header from.
    Legion unreadable = legion;
    unreadable.root.preserved.push_back({code("MPHD"), Bytes(31)});
    unreadable.root.journal.insert(unreadable.root.journal.begin() + 1,
                                   JournalEntry{code("MPHD"), -1,
                                                static_cast<std::uint32_t>(unreadable.root.preserved.size() - 1)});

    const std::vector<RefusalCase> cases{
        {"a FileDataID key on an MPQ client", [&](FileSystem& fs) { return legion.write(fs, FileKey(FileDataID{7})); },
         ErrorCode::PathNotResolvable, "saving a WDT needs a path for the main key"},
        {"a path out of the project directory",
         [&](FileSystem& fs) { return legion.write(fs, FileKey("..\\outside\\demo.wdt")); }, ErrorCode::InvalidPath,
         ""},
        {"a main file of another version", [&](FileSystem& fs) { return old_version.write(fs, demo_key); },
         ErrorCode::FormatVersionMismatch, "root.mver: value 17 != required 18"},
        {"a main file of no tiles", [&](FileSystem& fs) { return no_tiles.write(fs, demo_key); },
         ErrorCode::InvalidEntityState, "root.tiles: the MAIN table holds 0 records, not 64*64"},
        {"a main file of a part of the grid", [&](FileSystem& fs) { return some_tiles.write(fs, demo_key); },
         ErrorCode::InvalidEntityState, "root.tiles: the MAIN table holds 64 records, not 64*64"},
        {"a satellite that cannot be encoded", [&](FileSystem& fs) { return unencodable.write(fs, demo_key); },
         ErrorCode::ChunkSizeMismatch, "_lgt satellite: journal references unknown chunk 5, only 0 preserved"},
        {"a main file that would not read back", [&](FileSystem& fs) { return unreadable.write(fs, demo_key); },
         ErrorCode::ChunkSizeMismatch,
         "the written file would not read back: chunk MPHD at offset 0xc: size 31 != expected 32"},
        {"satellites found by FileDataID on a file system without ids",
         [&](FileSystem& fs) { return filled_map<Tww>().write(fs, demo_key); }, ErrorCode::NotSupported,
         "_occ satellite: a map of this client finds its satellites by FileDataID, and this file system gives "
         "stored files none; the saved satellite would not be found"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MpqClient client;
        FileSystem fs = client.open();
        const auto result = c.save(fs);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code) << result.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message);
        }
        EXPECT_TRUE(files_below(client.dir.path()).size() == files_below(client.dir / "WoW").size())
            << "a file was stored outside the client";
        EXPECT_TRUE(files_below(client.dir / "project").empty());
    }
}

TEST(SaveRefusals, WithoutAProjectDirectoryNothingIsTried) {
    using W = WDT<versions::wod>;
    MpqClient client;
    FileSystem fs = client.open(std::nullopt);
    const auto result = filled_map<W>().write(fs, demo_key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::NotSupported);
    // The satellites are stored first: the first store names the refusal.
    EXPECT_EQ(result.error().message, "_occ satellite: no project directory is set; there is nowhere to add files");
}

// A satellite the file system refuses ends the save, named by its suffix,
// and no file of the map is put in place: neither the satellites before it
// nor the main file.
TEST(SaveRefusals, ASatelliteTheFileSystemRefusesEndsTheSave) {
    using W = WDT<versions::legion>;
    W map = filled_map<W>();
    map.fogs.preserved.push_back({code("VFOG"), Bytes(104)});
    map.fogs.journal.push_back({code("VFOG"), -1, 0});
    MpqClient client;
    FileSystem fs = client.open();
    // A directory where the lights file would go.
    stdfs::create_directories(client.dir / "project" / "world" / "maps" / "demo" / "demo_lgt.wdt");
    const auto result = map.write(fs, demo_key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::IoError);
    EXPECT_TRUE(result.error().message.starts_with("_lgt satellite: ")) << result.error().message;
    EXPECT_EQ(files_below(client.dir / "project"), std::vector<std::string>{});
}

}  // namespace
}  // namespace wdt_test
