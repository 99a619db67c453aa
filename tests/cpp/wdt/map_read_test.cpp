// Reading whole map descriptions from clients: satellites found by name
// beside the main file (6.x and 7.x) or by the FileDataIDs of its header
// (8.1 on), satellites a map does not have, and what each failure leaves.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client_fixtures.hpp"

namespace wdt_test {
namespace {

using wdt::WDT;

TEST(SatellitePath, DropsOneLowerCaseEndingAndAddsTheSuffix) {
    struct Case {
        std::string_view main, suffix, expected;
    };
    for (const Case& c : std::vector<Case>{{"world\\maps\\demo\\demo.wdt", "lgt", "world\\maps\\demo\\demo_lgt.wdt"},
                                           {"world\\maps\\demo\\demo", "lgt", "world\\maps\\demo\\demo_lgt.wdt"},
                                           {"world\\maps\\demo\\demo.WDT", "lgt", "world\\maps\\demo\\demo.WDT_lgt.wdt"},
                                           {"a.wdt.wdt", "occ", "a.wdt_occ.wdt"},
                                           {"wdt", "mpv", "wdt_mpv.wdt"},
                                           {".wdt", "lgt", "_lgt.wdt"},
                                           {"", "fogs", "_fogs.wdt"}})
        EXPECT_EQ(WDT<versions::tww>::satellite_path(c.main, c.suffix), c.expected) << c.main;
}

// --- the name era ---

using NameEraMaps = ::testing::Types<WDT<versions::wod>, WDT<versions::legion>>;
template <class W>
class NameEra : public ::testing::Test {};
TYPED_TEST_SUITE(NameEra, NameEraMaps);

TYPED_TEST(NameEra, SatellitesAreFoundBesideTheMainFile) {
    const TypeParam map = filled_map<TypeParam>();
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo.wdt", write_ok(map.root)));
    TypeParam::each_satellite(map, [&](const auto& part, wdt::Satellite s) -> Result<void> {
        EXPECT_TRUE(fs.add_file(fmt::format("world/maps/demo/demo_{}.wdt", wdt::suffix_of(s)), write_ok(part)));
        return {};
    });
    TypeParam back;
    ASSERT_TRUE(back.read(fs, FileKey("World\\Maps\\Demo\\Demo.wdt")));
    EXPECT_EQ(back, map);
}

TYPED_TEST(NameEra, AMapWithoutSatelliteFilesReadsWithEveryOneEmpty) {
    const TypeParam map = filled_map<TypeParam>();
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo.wdt", write_ok(map.root)));
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo_lgt.wdt", write_ok(map.lights)));
    TypeParam back;
    ASSERT_TRUE(back.read(fs, FileKey("world/maps/demo/demo.wdt")));
    TypeParam expected;
    expected.root = map.root;
    expected.lights = map.lights;
    EXPECT_EQ(back, expected);
}

// A satellite that is there but cannot be parsed fails the read, named by its
// suffix; the satellites before it are loaded, those after it are not.
TYPED_TEST(NameEra, ADamagedSatelliteFailsNamingItsSuffix) {
    const TypeParam map = filled_map<TypeParam>();
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo.wdt", write_ok(map.root)));
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo_occ.wdt", write_ok(map.occlusion)));
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo_lgt.wdt", FileBuilder{}.zeros("MVER", 8).bytes));
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo_fogs.wdt", FileBuilder{}.mver(1).bytes));
    TypeParam back;
    const auto result = back.read(fs, FileKey("world/maps/demo/demo.wdt"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(result.error().message, "_lgt satellite: chunk MVER at offset 0x0: size 8 != expected 4");
    EXPECT_EQ(back.occlusion, map.occlusion);
    if constexpr (requires { back.fogs; }) {
        EXPECT_TRUE(back.fogs.journal.empty());
    }
}

// On a CASC client a main key of a FileDataID alone finds the satellites by
// the path the listfile gives it; without that path the main file is read
// and the satellites cannot be named.
TEST(NameEraOnCasc, AMainFileDataIdFindsItsSatellitesThroughTheListfile) {
    using W = WDT<versions::legion>;
    const W map = filled_map<W>();
    CascClient client({{.fdid = 300, .path = "world\\maps\\demo\\demo.wdt", .content = write_ok(map.root)},
                       {.fdid = 301, .path = "world\\maps\\demo\\demo_occ.wdt", .content = write_ok(map.occlusion)},
                       {.fdid = 302, .path = "world\\maps\\demo\\demo_lgt.wdt", .content = write_ok(map.lights)},
                       {.fdid = 303, .path = "world\\maps\\demo\\demo_fogs.wdt", .content = write_ok(map.fogs)},
                       {.fdid = 400, .path = "", .content = write_ok(map.root)}},
                      "300;world/maps/demo/demo.wdt\n301;world/maps/demo/demo_occ.wdt\n"
                      "302;world/maps/demo/demo_lgt.wdt\n303;world/maps/demo/demo_fogs.wdt\n");
    FileSystem fs = client.open();
    W back;
    ASSERT_TRUE(back.read(fs, FileKey(FileDataID{300})));
    EXPECT_EQ(back, map);

    W unnamed;
    const auto result = unnamed.read(fs, FileKey(FileDataID{400}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(result.error().message,
              "satellite files need the main path (pre-8.1 clients have no satellite FileDataIDs and the main key has "
              "no resolvable path)");
    EXPECT_EQ(unnamed.root, map.root);
    EXPECT_TRUE(unnamed.occlusion.journal.empty());
}

// --- the FileDataID era ---

using FdidEraMaps = ::testing::Types<WDT<versions::bfa>, WDT<versions::shadowlands>, WDT<versions::tww>>;
template <class W>
class FdidEra : public ::testing::Test {};
TYPED_TEST_SUITE(FdidEra, FdidEraMaps);

// A storage holding the map's main file at 500 and its satellites at the
// ids the header names; `edit` changes the map's files before they are stored.
template <class W>
struct FdidClient {
    W map = filled_map<W>();
    std::optional<CascClient> client;

    explicit FdidClient(const std::function<void(W&, std::vector<cw::FileSpec>&)>& edit = {}) {
        map.root.header.occ_fdid = 501;
        map.root.header.lgt_fdid = 502;
        map.root.header.fogs_fdid = 503;
        map.root.header.mpv_fdid = 504;
        map.root.header.tex_fdid = 505;  // a file of another kind: never followed
        map.root.header.wdl_fdid = 505;
        map.root.header.pd4_fdid = 505;
        map.root = reread(map.root);
        std::vector<cw::FileSpec> files{{.fdid = 501, .path = "", .content = write_ok(map.occlusion)},
                                        {.fdid = 502, .path = "", .content = write_ok(map.lights)},
                                        {.fdid = 503, .path = "", .content = write_ok(map.fogs)},
                                        {.fdid = 504, .path = "", .content = write_ok(map.particulates)},
                                        {.fdid = 505, .path = "", .content = Bytes(3)}};
        if (edit) edit(map, files);
        files.push_back({.fdid = 500, .path = "world\\maps\\demo\\demo.wdt", .content = write_ok(map.root)});
        client.emplace(files, "500;world/maps/demo/demo.wdt\n");
    }
};

TYPED_TEST(FdidEra, SatellitesAreFoundByTheHeadersFileDataIds) {
    FdidClient<TypeParam> c;
    FileSystem fs = c.client->open();
    TypeParam by_path;
    ASSERT_TRUE(by_path.read(fs, FileKey("world/maps/demo/demo.wdt")));
    EXPECT_EQ(by_path, c.map);
    TypeParam by_id;
    ASSERT_TRUE(by_id.read(fs, FileKey(FileDataID{500})));
    EXPECT_EQ(by_id, c.map);
}

// A FileDataID of 0, or one the storage lacks, is a satellite the map does
// not have; the satellites after it are still loaded.
TYPED_TEST(FdidEra, SatellitesTheMapLacksStayEmpty) {
    FdidClient<TypeParam> c([](TypeParam& map, std::vector<cw::FileSpec>&) {
        map.root.header.occ_fdid = 0;
        map.root.header.lgt_fdid = 999;
        map.occlusion = {};
        map.lights = {};
    });
    FileSystem fs = c.client->open();
    TypeParam back;
    ASSERT_TRUE(back.read(fs, FileKey("world/maps/demo/demo.wdt")));
    EXPECT_EQ(back, c.map);
    EXPECT_FALSE(back.particulates.journal.empty());
}

TYPED_TEST(FdidEra, ADamagedLightsFileFailsAfterTheOcclusionIsLoaded) {
    FdidClient<TypeParam> c([](TypeParam&, std::vector<cw::FileSpec>& files) {
        files[1].content = FileBuilder{}.zeros("MVER", 2).bytes;
    });
    FileSystem fs = c.client->open();
    TypeParam back;
    const auto result = back.read(fs, FileKey("world/maps/demo/demo.wdt"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(result.error().message, "_lgt satellite: chunk MVER at offset 0x0: size 2 != expected 4");
    EXPECT_EQ(back.root, c.map.root);
    EXPECT_EQ(back.occlusion, c.map.occlusion);
    EXPECT_TRUE(back.fogs.journal.empty());
    EXPECT_TRUE(back.particulates.journal.empty());
}

// Satellites swapped, or the main file standing in a satellite's place: the
// read refuses the file of another kind, naming the satellite, rather than
// keep the other kind's chunks raw.
TYPED_TEST(FdidEra, AFileOfAnotherKindInASatellitesPlaceFailsTheRead) {
    const std::vector<std::pair<std::string, std::function<void(TypeParam&, std::vector<cw::FileSpec>&)>>> cases{
        {"lights and fogs swapped",
         [](TypeParam& map, std::vector<cw::FileSpec>&) {
             map.root.header.lgt_fdid = 503;
             map.root.header.fogs_fdid = 502;
         }},
        {"the main file as the lights",
         [](TypeParam&, std::vector<cw::FileSpec>& files) {
             files[1].content = FileBuilder{}.mver(18).zeros("MPHD", 32).zeros("MAIN", 8).bytes;
         }},
        {"the occlusion as the volumes", [](TypeParam& map, std::vector<cw::FileSpec>&) {
             map.root.header.mpv_fdid = 501;
         }}};
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        FdidClient<TypeParam> c(edit);
        FileSystem fs = c.client->open();
        TypeParam back;
        const auto result = back.read(fs, FileKey("world/maps/demo/demo.wdt"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::FormatVersionMismatch);
        EXPECT_TRUE(result.error().message.starts_with(name.starts_with("the occ") ? "_mpv satellite: "
                                                                                   : "_lgt satellite: "))
            << result.error().message;
    }
}

TEST(NameEra, AFileOfAnotherKindInASatellitesPlaceFailsTheRead) {
    using W = WDT<versions::legion>;
    const W map = filled_map<W>();
    const struct {
        std::string name, lights, fogs, message;
    } cases[] = {
        {"lights and fogs swapped", "fogs", "lgt",
         "_lgt satellite: MVER is 1, a version no _lgt.wdt lights file has (18, 20)"},
        {"the main file as the lights", "main", "fogs",
         "_lgt satellite: holds MPHD, a chunk of the main .wdt file, not of a _lgt.wdt lights file"},
        {"the lights as the fogs too", "lgt", "lgt",
         "_fogs satellite: MVER is 20, a version no _fogs.wdt fogs file has (1, 2)"},
    };
    const auto file = [&](std::string_view which) {
        if (which == "main") return write_ok(map.root);
        return which == "lgt" ? write_ok(map.lights) : write_ok(map.fogs);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MpqClient client;
        FileSystem fs = client.open();
        ASSERT_TRUE(fs.add_file("world/maps/demo/demo.wdt", write_ok(map.root)));
        ASSERT_TRUE(fs.add_file("world/maps/demo/demo_lgt.wdt", file(c.lights)));
        ASSERT_TRUE(fs.add_file("world/maps/demo/demo_fogs.wdt", file(c.fogs)));
        W back;
        const auto result = back.read(fs, FileKey("world/maps/demo/demo.wdt"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::FormatVersionMismatch);
        EXPECT_EQ(result.error().message, c.message);
    }
}

// --- every era ---

// A main file of another version is refused before any satellite is looked for.
TEST(MapRead, AMainFileOfAnotherVersionIsRefused) {
    using W = WDT<versions::legion>;
    W map = filled_map<W>();
    // Every write refuses the version: the file is patched after it.
    Bytes old_version = write_ok(map.root);
    patch_u32(old_version, 8, 17);
    map.root.mver = 17;
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo.wdt", old_version));
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo_occ.wdt", write_ok(map.occlusion)));
    W back;
    const auto result = back.read(fs, FileKey("world/maps/demo/demo.wdt"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::FormatVersionMismatch);
    EXPECT_EQ(result.error().message, "WDT MVER is 17, expected 18");
    EXPECT_EQ(back.root, map.root);
    EXPECT_TRUE(back.occlusion.journal.empty());
}

// A main file that cannot be read leaves the map held as it was; a failure
// after it leaves what was read instead.
TEST(MapRead, TheHeldMapIsKeptOnlyWhenTheMainFileCannotBeRead) {
    using W = WDT<versions::vanilla>;
    const W held = filled_map<W>();
    MpqClient client;
    FileSystem fs = client.open();
    W map = held;
    auto result = map.read(fs, FileKey(FileDataID{12}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::FdidNotResolvable);
    EXPECT_EQ(map, held);

    ASSERT_TRUE(fs.add_file("world/maps/broken/broken.wdt", FileBuilder{}.mver(18).bytes));
    result = map.read(fs, FileKey("world/maps/broken/broken.wdt"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "required chunk MPHD is absent");
    EXPECT_EQ(map.root.tiles.size(), 0u);
    EXPECT_EQ(map.root.journal.size(), 1u);
}

// Reading a map into a description that holds it already gives what a read
// into a new one gives: no journal entry or kept chunk is doubled.
TEST(MapRead, ReadingTwiceEqualsReadingOnce) {
    using W = WDT<versions::legion>;
    const W map = filled_map<W>();
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo.wdt", FileBuilder{}.raw(write_ok(map.root)).chunk("XXXX", "?"sv).bytes));
    ASSERT_TRUE(fs.add_file("world/maps/demo/demo_lgt.wdt", write_ok(map.lights)));
    W once;
    ASSERT_TRUE(once.read(fs, FileKey("world/maps/demo/demo.wdt")));
    W twice = once;
    ASSERT_TRUE(twice.read(fs, FileKey("world/maps/demo/demo.wdt")));
    EXPECT_EQ(twice, once);
    EXPECT_EQ(twice.root.preserved.size(), 1u);
}

// The real 3.3.5 Azeroth main file, read from an MPQ archive: its tiles, and
// its bytes written back as they came, also through a save.
TEST(MapSample, AzerothReadsListsItsTilesAndWritesBackByteForByte) {
    const char* samples = std::getenv("VOSTREL_SAMPLES");
    if (samples == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const stdfs::path sample = stdfs::path(samples) / "3.3.5" / "Azeroth.wdt";
    test::ChainOptions options;
    options.samples.emplace_back("World\\Maps\\Azeroth\\Azeroth.wdt", sample);
    MpqClient client(options);
    FileSystem fs = client.open();
    const std::string text = test::slurp(sample);
    const Bytes file(reinterpret_cast<const std::byte*>(text.data()),
                     reinterpret_cast<const std::byte*>(text.data() + text.size()));

    WDT<versions::vanilla> azeroth;
    ASSERT_TRUE(azeroth.read(fs, FileKey("world\\maps\\azeroth\\azeroth.wdt")));
    ASSERT_EQ(azeroth.root.tiles.size(), 64u * 64u);
    std::vector<std::pair<int, int>> tiles;
    for (std::size_t i = 0; i < azeroth.root.tiles.size(); ++i)
        if (azeroth.root.tiles[i].flags & 0x1) tiles.emplace_back(int(i % 64), int(i / 64));
    EXPECT_EQ(tiles.size(), 687u);
    EXPECT_EQ(tiles.front(), std::make_pair(35, 20));
    EXPECT_NE(std::find(tiles.begin(), tiles.end(), std::make_pair(38, 46)), tiles.end()) << "the sample tile's own";
    EXPECT_TRUE(azeroth.root.global_wmo_name.empty());
    EXPECT_TRUE(azeroth.validate().issues().empty());
    EXPECT_SAME_BYTES(write_ok(azeroth.root), file);

    ASSERT_TRUE(azeroth.write(fs, FileKey("World\\Maps\\Azeroth\\Azeroth.wdt")));
    EXPECT_EQ(files_below(client.dir / "project"), (std::vector<std::string>{"world/maps/azeroth/azeroth.wdt"}));
    EXPECT_SAME_BYTES(*fs.read_file(FileKey("world\\maps\\azeroth\\azeroth.wdt")), file);
}

}  // namespace
}  // namespace wdt_test
