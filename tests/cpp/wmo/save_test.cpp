// Saving whole world objects into a project directory: what a read of the
// saved files gives back for the layouts without group FileDataIDs, the
// names and FileDataIDs the files receive, and the guards that leave the
// directory untouched.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "save_fixtures.hpp"

namespace wmo_test {
namespace {

SAVE_THEN_READ_CASES(ObjectsWithoutGroupIds);

// Every guard fails before any file is stored.
TEST(SaveGuards, RefusalsLeaveTheProjectDirectoryEmpty) {
    using W = WMO<versions::vanilla>;
    const W object = read_object<W>(3, {});
    W claims_three = object;
    claims_three.groups.clear();

    FileKey empty_path;
    empty_path.path = "";
    W unencodable = object;
    unencodable.groups[1].body.journal.push_back(JournalEntry{code("MOVT"), -1, 3});
    const auto encode_error = unencodable.groups[1].write();
    ASSERT_FALSE(encode_error);
    // Liquids without vertices that no group writer would keep, tiles and all.
    W loses_liquid = object;
    auto& body = loses_liquid.groups[2].body;
    body = {};
    body.liquid.verts_dim = {3, 3};
    body.liquid.tiles_dim = {2, 2};
    body.liquid.tiles.resize(4);
    W only_tiles = loses_liquid;
    only_tiles.groups[2].body.liquid.verts_dim = {0, 0};

    struct Case {
        const char* name;
        const W& object;
        FileKey key;
        ErrorCode code;
        std::string message;
        bool project{true};
    };
    const std::vector<Case> cases{
        {"a key by id alone", object, FileKey(FileDataID{5}), ErrorCode::PathNotResolvable,
         "saving a WMO needs a path for the root key"},
        {"no path and a group table that disagrees", claims_three, FileKey(FileDataID{5}), ErrorCode::PathNotResolvable,
         "saving a WMO needs a path for the root key"},
        {"a group table that disagrees", claims_three, FileKey("world\\keep.wmo"), ErrorCode::InvalidEntityState,
         "the MOGI group-info table holds 3 records but 0 group files are baked in \xe2\x80\x94 every group needs "
         "its info record"},
        {"an empty path", object, empty_path, ErrorCode::InvalidPath, "cannot write an empty path"},
        {"a path out of the project directory", object, FileKey("../keep.wmo"), ErrorCode::InvalidPath,
         "'..\\keep.wmo' leads outside the project directory"},
        {"a drive path", object, FileKey("C:/keep.wmo"), ErrorCode::InvalidPath,
         "'C:/keep.wmo' is an absolute path on this machine; keys are client paths, relative to the client's data "
         "(such as 'World/wmo/Dungeon/Test.wmo')"},
        {"a path from the root", object, FileKey("/keep.wmo"), ErrorCode::InvalidPath,
         "'/keep.wmo' is an absolute path on this machine; keys are client paths, relative to the client's data "
         "(such as 'World/wmo/Dungeon/Test.wmo')"},
        {"a group that cannot be encoded", unencodable, FileKey("keep.wmo"), encode_error.error().code,
         "group 1: " + encode_error.error().message},
        {"a liquid the group file would lose", loses_liquid, FileKey("keep.wmo"), ErrorCode::InvalidEntityState,
         "group 2: liquid.vertices: count 0 != 3x3 grid"},
        {"tiles without a vertex grid", only_tiles, FileKey("keep.wmo"), ErrorCode::InvalidEntityState,
         "group 2: liquid holds 4 tiles and no vertices (grids 0 x 0 and 2 x 2); a liquid without vertices is not "
         "written"},
        {"no project directory", object, FileKey("keep.wmo"), ErrorCode::NotSupported,
         "no project directory is set; there is nowhere to add files", false},
    };
    MpqClient client(versions::wotlk);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string project = fmt::format("project{}", i);
        FileSystem fs =
            client.open(versions::wotlk, c.project ? std::optional<std::string_view>(project) : std::nullopt);
        auto r = c.object.save(fs, c.key);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(r.error().native_error, 0u) << c.name;
        EXPECT_EQ(files_below(client.dir / project), std::vector<std::string>{}) << c.name;
    }
    // Nothing landed beside the project directories either.
    for (const char* escaped : {"keep.wmo", "keep_000.wmo", "c:"})
        EXPECT_FALSE(stdfs::exists(client.dir / escaped)) << escaped;
}

// A group that cannot be stored is named by its number behind the file
// system's own words, and no file of the object is put in place: the root and
// the groups before it neither.
TEST(SaveStoresFilesInTurn, GroupThatCannotBeStoredNamesItsNumber) {
    using W = WMO<versions::vanilla>;
    const W object = read_object<W>(4, {});
    MpqClient client(versions::wotlk);
    stdfs::create_directories(client.dir / "project" / "world" / "keep_002.wmo" / "blocker");
    FileSystem fs = client.open(versions::wotlk);
    const auto direct = fs.add_file("world\\keep_002.wmo", write_ok(object.groups[2]));
    ASSERT_FALSE(direct);

    auto r = object.save(fs, FileKey("world\\keep.wmo"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, direct.error().code);
    EXPECT_EQ(r.error().native_error, direct.error().native_error);
    EXPECT_EQ(r.error().message, "group 2: " + direct.error().message);
    EXPECT_EQ(files_below(client.dir / "project"), std::vector<std::string>{});
    // Over a stored object, each file blocked in turn: every file stays as stored.
    stdfs::remove_all(client.dir / "project" / "world" / "keep_002.wmo");
    ASSERT_TRUE(object.save(fs, FileKey("world\\keep.wmo")));
    W edited = object;
    edited.root.header.ambient_color = {1, 2, 3, 4};
    for (auto& group : edited.groups) group.body.header.bounding_box.max.x += 1.0f;
    const auto stored = files_below(client.dir / "project");
    for (const std::string& blocked : stored) {
        SCOPED_TRACE(blocked);
        const stdfs::path on_disk = client.dir / "project" / blocked;
        const Bytes kept = *fs.read_file(FileKey(blocked));
        std::vector<Bytes> before;
        for (const std::string& f : stored) before.push_back(*fs.read_file(FileKey(f)));
        stdfs::remove(on_disk);
        stdfs::create_directories(on_disk / "blocker");
        ASSERT_FALSE(edited.save(fs, FileKey("world\\keep.wmo")));
        stdfs::remove_all(on_disk);
        ASSERT_TRUE(fs.add_file(blocked, kept));
        for (std::size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(*fs.read_file(FileKey(stored[i])), before[i]) << stored[i];
        EXPECT_EQ(files_below(client.dir / "project"), stored) << "no temporary is left";
    }
}

// An object without groups is its root alone; on a CASC client its group
// FileDataID list has no saved group to name and stays as held.
TEST(SaveStoresFilesInTurn, RootAloneWithoutGroups) {
    using W = WMO<versions::legion>;
    W object = read_object<W>(0, {5, 6});
    CascClient client({}, "");
    FileSystem fs = client.open();
    ASSERT_TRUE(object.save(fs, FileKey("keep.wmo")));
    EXPECT_EQ(files_below(client.dir / "project"), std::vector<std::string>{"keep.wmo"});
    W back;
    ASSERT_TRUE(back.read(fs, FileKey("keep.wmo")));
    EXPECT_EQ(back, object);
}

// Group numbers take three digits at least, and more past 999.
TEST(SaveNames, GroupNumbersArePaddedToThreeDigits) {
    using W = WMO<versions::vanilla>;
    const W object = read_object<W>(1001, {});
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk, "world/wmo/tower");
    ASSERT_TRUE(object.save(fs, FileKey("world\\wmo\\tower.wmo")));
    const std::vector<std::string> files = files_below(client.dir / "world/wmo/tower");
    EXPECT_EQ(files.size(), 1002u);
    for (const char* name : {"world/wmo/tower.wmo", "world/wmo/tower_000.wmo", "world/wmo/tower_007.wmo",
                             "world/wmo/tower_999.wmo", "world/wmo/tower_1000.wmo"})
        EXPECT_TRUE(std::find(files.begin(), files.end(), name) != files.end()) << name;
}

// Group names come from the canonical form of the root's path, whatever the
// key holds; a path without the .wmo extension keeps it whole.
TEST(SaveNames, GroupsFollowTheCanonicalRootPath) {
    using W = WMO<versions::vanilla>;
    const W object = read_object<W>(2, {});
    struct Case {
        const char* key_path;
        std::string stem;
        const char* extension;
    };
    MpqClient client(versions::wotlk);
    for (const Case& c : {Case{"World\\WMO\\Keep.WMO", "world/wmo/keep", ".wmo"},
                          Case{"World/WMO/Tower.bin", "world/wmo/tower.bin", ""}}) {
        FileSystem fs = client.open(versions::wotlk, c.stem);
        FileKey key;
        key.path = c.key_path;  // held as assigned, not in canonical form
        ASSERT_TRUE(object.save(fs, key)) << c.key_path;
        std::vector<std::string> expected{c.stem + c.extension, c.stem + "_000.wmo", c.stem + "_001.wmo"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_below(client.dir / c.stem), expected) << c.key_path;
        W back;
        ASSERT_TRUE(back.read(fs, key)) << c.key_path;
        EXPECT_EQ(back, object);
    }
}

// On a CASC client a key by FileDataID saves under the listfile's path for
// it; a key with both halves under its own path.
TEST(SaveNames, CascKeysByFileDataId) {
    using W = WMO<versions::legion>;
    const W object = read_object<W>(1, {});
    CascClient client({}, "42;world/wmo/named.wmo\n43;world/wmo/taken.wmo\n");
    FileSystem fs = client.open();

    ASSERT_TRUE(object.save(fs, FileKey(FileDataID{42})));
    ASSERT_TRUE(object.save(fs, FileKey("world/wmo/own.wmo", FileDataID{43})));
    auto unknown = object.save(fs, FileKey(FileDataID{44}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"world/wmo/named.wmo", "world/wmo/named_000.wmo", "world/wmo/own.wmo",
                                        "world/wmo/own_000.wmo"}));
    W back;
    ASSERT_TRUE(back.read(fs, FileKey(FileDataID{42})));
    EXPECT_EQ(back, object);
}

// The real 3.3.5 object saves into a project directory byte for byte and
// reads back equal.
TEST(SaveSample, TrollTentSavesAndReadsBackEqual) {
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    using W = WMO<versions::vanilla>;
    const Bytes root = load_sample("3.3.5/trolltent.wmo");
    const Bytes group = load_sample("3.3.5/trolltent_000.wmo");
    W object;
    ASSERT_TRUE(object.read(root, std::vector<ByteSpan>{group}));
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    ASSERT_TRUE(object.save(fs, FileKey("World\\wmo\\TrollTent.wmo")));
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"world/wmo/trolltent.wmo", "world/wmo/trolltent_000.wmo"}));
    W back;
    ASSERT_TRUE(back.read(fs, FileKey("world\\wmo\\trolltent.wmo")));
    EXPECT_EQ(back, object);
    EXPECT_SAME_BYTES(*fs.read_file(FileKey("world\\wmo\\trolltent.wmo")), root);
    EXPECT_SAME_BYTES(*fs.read_file(FileKey("world\\wmo\\trolltent_000.wmo")), group);
}

}  // namespace
}  // namespace wmo_test
