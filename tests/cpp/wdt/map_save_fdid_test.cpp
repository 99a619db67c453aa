// Saving the maps whose satellites go by FileDataID (8.x on) into a project
// directory: what a read of the saved files gives back on a CASC client, the
// FileDataIDs the saved main file names, which satellites get a file, and the
// states a save refuses that validation reports as well.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "map_save_fixtures.hpp"

namespace wdt_test {
namespace {

// --- maps with FileDataIDs: the saved main file names its saved satellites ---

using FdidMaps = ::testing::Types<WDT<versions::bfa>, WDT<versions::shadowlands>, WDT<versions::tww>>;
template <class W>
class SaveByFdid : public ::testing::Test {};
TYPED_TEST_SUITE(SaveByFdid, FdidMaps);

// The satellites get the first new FileDataIDs in saving order and the main
// file, stored after them, the next one; the stored main file names them, so
// that a read by path or by id finds the saved satellites and not the files
// the map named before. The ids of files no save stores (the terrain textures, the .wdl)
// stay as held.
TYPED_TEST(SaveByFdid, ReadsBackEqualThroughACascProjectDirectory) {
    TypeParam map = filled_map<TypeParam>();
    map.root.header.occ_fdid = 901;
    map.root.header.lgt_fdid = 902;
    map.root.header.fogs_fdid = 0;
    map.root.header.mpv_fdid = 904;
    map.root.header.wdl_fdid = 905;
    CascClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(map.write(fs, demo_key));
    EXPECT_EQ(files_below(client.dir / "project"), demo_files(satellite_files<TypeParam>(demo_stem)));

    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    EXPECT_EQ(fs.resolve(demo_key).fdid->value, first + 4);
    TypeParam expected = map;
    expected.root.header.occ_fdid = first;
    expected.root.header.lgt_fdid = first + 1;
    expected.root.header.fogs_fdid = first + 2;
    expected.root.header.mpv_fdid = first + 3;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto stored = fs.resolve(FileKey(fmt::format("{}_{}.wdt", demo_stem, wdt::satellite_suffixes[i])));
        ASSERT_TRUE(stored.fdid);
        EXPECT_EQ(stored.fdid->value, first + i);
    }

    TypeParam by_path;
    ASSERT_TRUE(by_path.read(fs, demo_key));
    EXPECT_EQ(by_path, expected);
    TypeParam by_id;
    ASSERT_TRUE(by_id.read(fs, FileKey(FileDataID{first + 4})));
    EXPECT_EQ(by_id, expected);

    // Saved again, the files keep their ids and the listfile gains no line.
    const std::string listfile = test::slurp(client.dir / "listfile.csv");
    ASSERT_TRUE(by_path.write(fs, demo_key));
    EXPECT_EQ(test::slurp(client.dir / "listfile.csv"), listfile);
    TypeParam again;
    ASSERT_TRUE(again.read(fs, demo_key));
    EXPECT_EQ(again, expected);
}

// A map read from a client and saved under a new name keeps the ids of the
// satellites it does not store (those holding only their version), which
// still lead to the client's own files.
TEST(SaveByFdid, ARenamedMapKeepsTheIdsOfSatellitesItDoesNotStore) {
    using W = WDT<versions::tww>;
    const W source = filled_map<W>();
    CascClient client(client_map_by_id(source, write_ok(W{}.fogs)), "500;world/maps/old/old.wdt\n");
    FileSystem fs = client.open();
    W map;
    ASSERT_TRUE(map.read(fs, FileKey(FileDataID{500})));
    EXPECT_FALSE(map.fogs.journal.empty());

    ASSERT_TRUE(map.write(fs, demo_key));
    EXPECT_EQ(files_below(client.dir / "project"),
              demo_files({"world/maps/demo/demo_lgt.wdt", "world/maps/demo/demo_mpv.wdt",
                          "world/maps/demo/demo_occ.wdt"}));
    W back;
    ASSERT_TRUE(back.read(fs, demo_key));
    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    EXPECT_EQ(back.root.header.occ_fdid, first);
    EXPECT_EQ(back.root.header.lgt_fdid, first + 1);
    EXPECT_EQ(back.root.header.fogs_fdid, 503u);
    EXPECT_EQ(back.root.header.mpv_fdid, first + 2);
    EXPECT_EQ(back.fogs, map.fogs);
    EXPECT_EQ(back.lights, map.lights);
}

// A save failing at one satellite leaves every file that was there: a
// renamed map leaves none under its new name, and a map saved over its own
// files leaves its main file naming every satellite it named, each as it
// was saved.
TEST(SaveByFdid, ASaveFailingAtASatelliteLeavesTheMainFileThatWasThere) {
    using W = WDT<versions::tww>;
    const W source = filled_map<W>();
    const std::vector<std::string_view> suffixes{"occ", "lgt", "mpv"};
    for (std::size_t failing = 0; failing < suffixes.size(); ++failing) {
        const std::string_view suffix = suffixes[failing];
        SCOPED_TRACE(suffix);
        {
            CascClient client(client_map_by_id(source, write_ok(W{}.fogs)), "500;world/maps/old/old.wdt\n");
            FileSystem fs = client.open();
            W map;
            ASSERT_TRUE(map.read(fs, FileKey(FileDataID{500})));
            // A directory where the satellite's file would go.
            stdfs::create_directories(client.dir / "project" / fmt::format("{}_{}.wdt", demo_stem, suffix));
            const auto result = map.write(fs, demo_key);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, ErrorCode::IoError);
            EXPECT_TRUE(result.error().message.starts_with(fmt::format("_{} satellite: ", suffix)))
                << result.error().message;
            EXPECT_FALSE(fs.exists(demo_key));
        }
        // Saved once under its own name, edited, and saved again over its
        // own ids: the second save fails at the satellite.
        CascClient client;
        FileSystem fs = client.open();
        const FileKey own("world/maps/own/own.wdt");
        W map = filled_map<W>();
        ASSERT_TRUE(map.write(fs, own));
        W saved;
        ASSERT_TRUE(saved.read(fs, own));
        W edited = saved;
        edited.occlusion.heights.push_back(11);
        edited.lights.point_lights.emplace_back();
        edited.particulates.volume_data.emplace_back();
        const stdfs::path blocked =
            client.dir / "project" / fmt::format("world/maps/own/own_{}.wdt", suffix);
        stdfs::remove(blocked);
        stdfs::create_directories(blocked);
        ASSERT_FALSE(edited.write(fs, own));
        stdfs::remove(blocked);
        ASSERT_TRUE(fs.add_file(fmt::format("world/maps/own/own_{}.wdt", suffix),
                                failing == 0   ? write_ok(saved.occlusion)
                                : failing == 1 ? write_ok(saved.lights)
                                               : write_ok(saved.particulates)));
        W back;
        ASSERT_TRUE(back.read(fs, own));
        EXPECT_EQ(back.root.header, saved.root.header);
        // The files go in place together: every satellite reads as saved.
        EXPECT_EQ(back.occlusion, saved.occlusion);
        EXPECT_EQ(back.lights, saved.lights);
        EXPECT_EQ(back.particulates, saved.particulates);
    }
}

// --- which satellites get a file ---

struct EngageCase {
    std::string name;
    std::function<void(WDT<versions::shadowlands>&)> edit;
    std::vector<std::string> satellites;  // the satellite files stored
};

TEST(SatelliteFiles, OnlySatellitesHoldingMoreThanTheirVersionAreStored) {
    using W = WDT<versions::shadowlands>;
    auto read_of = [](const Bytes& file, auto& part) { ASSERT_TRUE(part.read(file)); };
    const std::vector<EngageCase> cases{
        {"new", [](W&) {}, {}},
        {"only versions set in memory", [](W& m) {
             m.lights.mver = 18;
             m.particulates.mver = 1;
         }, {"lgt", "mpv"}},
        {"read from files of their default images", [&](W& m) {
             read_of(write_ok(W{}.occlusion), m.occlusion);
             read_of(write_ok(W{}.lights), m.lights);
             read_of(write_ok(W{}.fogs), m.fogs);
             read_of(write_ok(W{}.particulates), m.particulates);
         }, {}},
        {"read from a version-only file of another version", [&](W& m) {
             read_of(FileBuilder{}.mver(18).bytes, m.lights);
         }, {"lgt"}},
        {"one list entry", [](W& m) { m.fogs.fogs.resize(1); }, {"fogs"}},
        {"one empty group", [](W& m) { m.particulates.bound_groups.emplace_back(); }, {"mpv"}},
        {"trailing bytes", [](W& m) { m.occlusion.trailing = Bytes(2); }, {"occ"}},
        {"a kept chunk", [&](W& m) { read_of(FileBuilder{}.mver(1).chunk("XXXX", "x"sv).bytes, m.fogs); }, {"fogs"}},
    };
    for (const EngageCase& c : cases) {
        SCOPED_TRACE(c.name);
        W map;
        map.root.tiles.resize(wdt::root::grid_entries);
        c.edit(map);
        CascClient client;
        FileSystem fs = client.open();
        ASSERT_TRUE(map.write(fs, demo_key));
        std::vector<std::string> expected;
        for (const std::string& s : c.satellites) expected.push_back(fmt::format("{}_{}.wdt", demo_stem, s));
        EXPECT_EQ(files_below(client.dir / "project"), demo_files(expected));
    }
}

EMPTIED_SATELLITE_CASES(SatelliteMapsByFdid);

// --- refusals ---

// What a map holds apart from the order its files were read in and the
// satellite ids a save relists: what a re-read of a save must equal.
template <class W>
W held(W map, const typename W::Root::Header& relisted) {
    map.root.journal.clear();
    map.root.header = relisted;
    W::each_satellite(map, [](auto& part, wdt::Satellite) -> Result<void> {
        part.journal.clear();
        return {};
    });
    return map;
}

// A chunk header whose size runs past the end of any file: as trailing
// bytes, a read takes it for a chunk and fails.
Bytes overrunning_header() {
    Bytes bytes;
    append_value(bytes, code("ZZZZ"));
    append_value(bytes, std::uint32_t{0xFFFF});
    return bytes;
}

// A preserved chunk coded as a member's, replayed first: the read takes it
// for that member's, and its size fits no whole record.
template <class Part>
void kept_first(Part& part, std::string_view name, std::size_t size) {
    part.preserved.push_back({code(name), Bytes(size)});
    part.journal.insert(part.journal.begin(),
                        JournalEntry{code(name), -1, static_cast<std::uint32_t>(part.preserved.size() - 1)});
}

// A journal entry naming a preserved chunk the file no longer holds.
template <class Part>
void names_a_lost_chunk(Part& part) {
    part.journal.push_back({code("ZZZZ"), -1, static_cast<std::uint32_t>(part.preserved.size() + 2)});
}

struct ValidatedCase {
    std::string name;
    std::function<void(WDT<versions::bfa>&)> edit;
    std::string path;  // where validate() reports it; empty: the save handles it
    ErrorCode code{ErrorCode::ChunkSizeMismatch};
};

// Every state a save refuses is reported by validate() as well, so a map that
// validates saves; what validate() passes, a save writes and a read gives back.
// A map of every satellite, saved where stored files get ids; what a save
// refuses for a file system without ids, no check of the map can know.
TEST(SaveRefusals, WhatASaveRefusesValidationReports) {
    using W = WDT<versions::bfa>;
    const std::vector<ValidatedCase> cases{
        {"a main file of another version", [](W& m) { m.root.mver = 17; }, "root.mver",
         ErrorCode::FormatVersionMismatch},
        {"a main file naming a lost chunk", [](W& m) { names_a_lost_chunk(m.root); }, "root.chunks"},
        {"a main file whose header would not read back", [](W& m) { kept_first(m.root, "MPHD", 31); },
         "root.chunks"},
        {"a main file with trailing bytes read as a chunk",
         [](W& m) { m.root.trailing = overrunning_header(); }, "root.chunks", ErrorCode::ChunkTruncated},
        {"occlusion naming a lost chunk", [](W& m) { names_a_lost_chunk(m.occlusion); }, "occlusion.chunks"},
        {"occlusion whose index would not read back", [](W& m) { kept_first(m.occlusion, "MAOI", 13); },
         "occlusion.chunks"},
        {"lights naming a lost chunk", [](W& m) { names_a_lost_chunk(m.lights); }, "lights.chunks"},
        {"lights whose point lights would not read back", [](W& m) { kept_first(m.lights, "MPL2", 51); },
         "lights.chunks"},
        {"fogs naming a lost chunk", [](W& m) { names_a_lost_chunk(m.fogs); }, "fogs.chunks"},
        {"fogs with trailing bytes read as a chunk", [](W& m) { m.fogs.trailing = overrunning_header(); },
         "fogs.chunks", ErrorCode::ChunkTruncated},
        {"volumes naming a lost chunk", [](W& m) { names_a_lost_chunk(m.particulates); }, "particulates.chunks"},
        {"volumes whose points would not read back", [](W& m) { kept_first(m.particulates, "PVPD", 17); },
         "particulates.chunks"},
        // Handled by the save: lists shortened after reading write what they still hold.
        {"a volume group removed after reading",
         [](W& m) {
             m.particulates.volume_data.erase(m.particulates.volume_data.begin());
             m.particulates.point_groups.erase(m.particulates.point_groups.begin());
             m.particulates.bound_groups.erase(m.particulates.bound_groups.begin());
         },
         ""},
        {"one list of the volumes emptied", [](W& m) { m.particulates.point_groups.clear(); }, ""},
        {"seven trailing bytes", [](W& m) { m.lights.trailing = Bytes(7, std::byte{0x5A}); }, ""},
        {"a preserved chunk under another negative slot",
         [](W& m) {
             m.occlusion.preserved.push_back({code("ZZZZ"), Bytes(3)});
             m.occlusion.journal.push_back({code("ZZZZ"), -7, 0});
         },
         ""},
    };
    for (const ValidatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        W map = filled_map<W>();
        // Whole tables and one placement: the main file's own contracts hold.
        map.root.tiles.resize(64 * 64);
        map.root.map_fdids.resize(64 * 64);
        map.root.global_wmo.resize(1);
        c.edit(map);
        const ValidationReport report = map.validate();
        CascClient client;
        FileSystem fs = client.open();
        const auto written = map.write(fs, demo_key);
        if (c.path.empty()) {
            EXPECT_TRUE(report.ok()) << report.issues()[0].path << ": " << report.issues()[0].message;
            ASSERT_TRUE(written) << written.error().message;
            W back;
            ASSERT_TRUE(back.read(fs, demo_key));
            EXPECT_EQ(held(back, back.root.header), held(map, back.root.header));
            continue;
        }
        EXPECT_EQ(report.error_count(), 1u);
        EXPECT_TRUE(files_below(client.dir / "project").empty());
        if (report.ok() || written) {
            ADD_FAILURE() << "validate() found " << report.error_count() << " errors, the save "
                          << (written ? "succeeded" : "failed");
            continue;
        }
        EXPECT_EQ(report.issues()[0].path, c.path);
        EXPECT_EQ(written.error().code, c.code) << written.error().message;
        if (c.path.ends_with(".chunks")) {
            EXPECT_TRUE(written.error().message.ends_with(report.issues()[0].message))
                << written.error().message << " / " << report.issues()[0].message;
        }
    }
}

// Without satellites to store, a map with FileDataIDs saves on any client.
TEST(SaveRefusals, AFdidMapWithoutSatelliteFilesSavesOnAnMpqClient) {
    using W = WDT<versions::tww>;
    W map;
    map.root = filled_map<W>().root;
    MpqClient client;
    FileSystem fs = client.open();
    ASSERT_TRUE(map.write(fs, demo_key));
    W back;
    ASSERT_TRUE(back.read(fs, demo_key));
    EXPECT_EQ(back.root, map.root);
}

}  // namespace
}  // namespace wdt_test
