// Saving whole world objects into a project directory: what a read of the
// saved files gives back on an MPQ client and on a CASC client, the names and
// FileDataIDs the files receive, and the guards that leave the directory
// untouched.

#include <algorithm>
#include <filesystem>
#include <functional>

#include "client_fixtures.hpp"
#include "formats/wmo/wmo.hpp"
#include "group_fixtures.hpp"

namespace wmo_test {
namespace {

using vostrel::formats::wmo::WMO;
namespace stdfs = std::filesystem;

// The files below a directory, relative to it with forward slashes, sorted.
std::vector<std::string> files_below(const stdfs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().lexically_relative(dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> keep_files(std::size_t groups, std::string_view stem = "world/wmo/keep") {
    std::vector<std::string> out{fmt::format("{}.wmo", stem)};
    for (std::size_t i = 0; i < groups; ++i) out.push_back(fmt::format("{}_{:03}.wmo", stem, i));
    std::sort(out.begin(), out.end());
    return out;
}

// An object whose every file holds something in every member of its layout,
// as a read of its files holds it (every file journaled), with `fdids` as the
// root's group FileDataIDs where the layout has them.
template <class W>
W read_object(std::size_t groups, const std::vector<std::uint32_t>& fdids) {
    W built;
    built.root = filled_root<typename W::Root>();
    built.root.group_infos.resize(groups);
    if constexpr (requires { built.root.group_fdids; }) built.root.group_fdids = fdids;
    for (std::size_t i = 0; i < groups; ++i) {
        typename W::Group group;
        group.body = filled_body<decltype(group.body)>();
        group.body.header.unique_id = static_cast<std::uint32_t>(1000 + i);
        built.groups.push_back(std::move(group));
    }
    const Bytes root = write_ok(built.root);
    std::vector<Bytes> files;
    for (const auto& g : built.groups) files.push_back(write_ok(g));
    W read;
    EXPECT_TRUE(read.read(root, std::vector<ByteSpan>(files.begin(), files.end())));
    return read;
}

using AllObjects = ::testing::Types<WMO<versions::vanilla>, WMO<versions::cata>, WMO<versions::mop>, WMO<versions::wod>,
                                    WMO<versions::legion>, WMO<versions::bfa>, WMO<versions::shadowlands>,
                                    WMO<versions::dragonflight>, WMO<versions::tww>>;

template <class W>
class SaveThenRead : public ::testing::Test {};
TYPED_TEST_SUITE(SaveThenRead, AllObjects);

TYPED_TEST(SaveThenRead, EqualThroughAnMpqProjectDirectory) {
    // A group FileDataID list shorter than the groups: a read finds them by name.
    const TypeParam object = read_object<TypeParam>(3, {7});
    EXPECT_FALSE(object.ensure_valid()) << "saving runs no validation";
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    ASSERT_TRUE(object.save(fs, FileKey("World\\WMO\\Keep.wmo")));
    EXPECT_EQ(files_below(client.dir / "project"), keep_files(3));

    TypeParam back;
    ASSERT_TRUE(back.read(fs, FileKey("world\\wmo\\keep.wmo")));
    EXPECT_EQ(back, object);
    EXPECT_SAME_BYTES(*fs.read_file(FileKey("world\\wmo\\keep_002.wmo")), write_ok(object.groups[2]));
}

// On a CASC client the root gets the first new FileDataID and its groups the
// next ones in group order; the stored root lists the groups' new ids in the
// entries of the groups it holds, so that a read by those ids finds the saved
// groups and not the files the source listed. The level-of-detail entries
// past them name files the object does not hold and keep the ids read.
TYPED_TEST(SaveThenRead, EqualThroughACascProjectDirectoryListingTheNewGroupIds) {
    const TypeParam object = read_object<TypeParam>(3, {901, 902, 903, 911, 912, 913});
    CascClient client({}, "");
    FileSystem fs = client.open();
    const FileKey key("World\\WMO\\Keep.wmo");
    ASSERT_TRUE(object.save(fs, key));
    EXPECT_EQ(files_below(client.dir / "project"), keep_files(3));

    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    EXPECT_EQ(fs.resolve(key).fdid->value, first);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(fs.resolve(FileKey(fmt::format("world\\wmo\\keep_{:03}.wmo", i))).fdid->value, first + 1 + i);
    TypeParam expected = object;
    if constexpr (requires { expected.root.group_fdids; })
        expected.root.group_fdids = {first + 1, first + 2, first + 3, 911, 912, 913};

    TypeParam by_path;
    ASSERT_TRUE(by_path.read(fs, key));
    EXPECT_EQ(by_path, expected);
    TypeParam by_id;
    ASSERT_TRUE(by_id.read(fs, FileKey(FileDataID{first})));
    EXPECT_EQ(by_id, expected);

    // Saved again, the files keep their ids and the listfile gains no line.
    const std::string listfile = test::slurp(client.dir / "listfile.csv");
    ASSERT_TRUE(by_path.save(fs, key));
    EXPECT_EQ(test::slurp(client.dir / "listfile.csv"), listfile);
    TypeParam again;
    ASSERT_TRUE(again.read(fs, key));
    EXPECT_EQ(again, expected);
}

using ObjectsWithGroupIds = ::testing::Types<WMO<versions::legion>, WMO<versions::bfa>, WMO<versions::shadowlands>,
                                              WMO<versions::dragonflight>, WMO<versions::tww>>;

template <class W>
class SaveThenReadWithGroupIds : public ::testing::Test {};
TYPED_TEST_SUITE(SaveThenReadWithGroupIds, ObjectsWithGroupIds);

// An MPQ-era client has no FileDataIDs: the saved root keeps the ids it held,
// with level-of-detail entries, and a read finds every group by its name.
TYPED_TEST(SaveThenReadWithGroupIds, EqualThroughAnMpqProjectDirectory) {
    const TypeParam object = read_object<TypeParam>(2, {901, 902, 911, 912, 921, 922});
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    const FileKey key("World\\WMO\\Keep.wmo");
    ASSERT_TRUE(object.save(fs, key));
    EXPECT_EQ(files_below(client.dir / "project"), keep_files(2));
    TypeParam back;
    ASSERT_TRUE(back.read(fs, key));
    EXPECT_EQ(back, object);
    EXPECT_EQ(back.root.group_fdids, object.root.group_fdids);
}

// A world object of one group and two level-of-detail levels, read from a
// CASC client and saved under a new path: the stored root names the saved
// group in its entry and still names the client's level-of-detail files.
TEST(SaveLevelsOfDetail, CascSaveKeepsTheLevelEntriesAsRead) {
    using W = WMO<versions::bfa>;
    const W source = read_object<W>(1, {801, 802, 803});
    auto level = [&](std::uint32_t unique_id) {
        auto group = source.groups[0];
        group.body.header.unique_id = unique_id;
        return write_ok(group);
    };
    const Bytes lod2 = level(2002);
    CascClient client({{.fdid = 800, .path = "", .content = write_ok(source.root)},
                       {.fdid = 801, .path = "", .content = write_ok(source.groups[0])},
                       {.fdid = 802, .path = "", .content = level(2001)},
                       {.fdid = 803, .path = "", .content = lod2}},
                      "800;world/wmo/keep.wmo\n");
    FileSystem fs = client.open();
    W object;
    ASSERT_TRUE(object.read(fs, FileKey(FileDataID{800})));
    ASSERT_EQ(object.root.group_fdids, (std::vector<std::uint32_t>{801, 802, 803}));
    object.groups[0].body.header.unique_id = 7;

    const FileKey copy("world\\wmo\\copy.wmo");
    ASSERT_TRUE(object.save(fs, copy));
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"world/wmo/copy.wmo", "world/wmo/copy_000.wmo"}));
    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    W back;
    ASSERT_TRUE(back.read(fs, copy));
    EXPECT_EQ(back.root.group_fdids, (std::vector<std::uint32_t>{first + 1, 802, 803}));
    ASSERT_EQ(back.groups.size(), 1u);
    EXPECT_EQ(back.groups[0].body.header.unique_id, 7u);
    // The level entries still lead to the client's own level files.
    EXPECT_SAME_BYTES(*fs.read_file(FileKey(FileDataID{back.root.group_fdids[2]})), lod2);

    // Read from the client and given a group without level entries, the
    // object is refused rather than handing group 0's entries to it.
    W grown;
    ASSERT_TRUE(grown.read(fs, FileKey(FileDataID{800})));
    grown.groups.push_back(grown.groups[0]);
    grown.root.group_infos.push_back(grown.root.group_infos[0]);
    auto refused = grown.save(fs, FileKey("world\\wmo\\grown.wmo"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidEntityState);
    EXPECT_FALSE(fs.exists(FileKey("world\\wmo\\grown.wmo")));
}

// GFID lists one id per group for each level of detail, levels one after
// another. Groups added or removed after a read keep every level entry with
// its group, or the save is refused before anything is stored, on either kind
// of client; validation reports the same list.
TEST(SaveLevelsOfDetail, GroupsAddedOrRemovedKeepTheirLevelEntriesOrAreRefused) {
    using W = WMO<versions::bfa>;
    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    const auto add_group = [](W& w) {
        w.groups.push_back(w.groups.back());
        w.root.group_infos.push_back(w.root.group_infos.back());
    };
    struct Case {
        const char* what;
        std::size_t groups;
        std::vector<std::uint32_t> ids;
        std::function<void(W&)> edit;
        bool casc;
        std::vector<std::uint32_t> saved;  // empty: refused
    };
    const std::vector<Case> cases{
        {"one group of three levels, a group added", 1, {801, 802, 803}, add_group, true, {}},
        {"the same through an MPQ-era client", 1, {801, 802, 803}, add_group, false, {}},
        {"one group of two levels, a group added (as many ids as groups)", 1, {801, 802}, add_group, true, {}},
        {"two groups of two levels, two groups added (as many ids as groups)", 2, {801, 802, 811, 812},
         [&](W& w) { add_group(w), add_group(w); }, true, {}},
        {"two groups of two levels, a group added with entries in both levels", 2, {801, 802, 811, 812},
         [&](W& w) {
             add_group(w);
             w.root.group_fdids = {801, 802, 0, 811, 812, 813};
         },
         true, {first + 1, first + 2, first + 3, 811, 812, 813}},
        {"two groups of two levels, group 1 removed with its entries", 2, {801, 802, 811, 812},
         [](W& w) {
             w.groups.pop_back();
             w.root.group_infos.pop_back();
             w.root.group_fdids = {801, 811};
         },
         true, {first + 1, 811}},
        {"two groups of two levels, untouched", 2, {801, 802, 811, 812}, [](W&) {}, true,
         {first + 1, first + 2, 811, 812}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W object = read_object<W>(c.groups, c.ids);
        c.edit(object);
        std::optional<CascClient> casc;
        std::optional<MpqClient> mpq;
        const stdfs::path project = c.casc ? casc.emplace(std::vector<cw::FileSpec>{}, "").dir / "project"
                                           : mpq.emplace(versions::wotlk).dir / "project";
        FileSystem fs = c.casc ? casc->open() : mpq->open(versions::wotlk);
        const FileKey key("world\\wmo\\keep.wmo");
        const auto report = object.validate();
        const bool reported = std::ranges::any_of(report.issues(), [](const auto& i) {
            return i.path == "root.group_fdids" && i.severity == vostrel::formats::ValidationSeverity::error;
        });
        auto r = object.save(fs, key);
        if (c.saved.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
            EXPECT_EQ(r.error().message.rfind("root.group_fdids: ", 0), 0u) << r.error().message;
            EXPECT_TRUE(reported);
            EXPECT_TRUE(files_below(project).empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(reported);
        W back;
        ASSERT_TRUE(back.read(fs, key));
        EXPECT_EQ(back.root.group_fdids, c.saved);
        EXPECT_EQ(back.groups.size(), object.groups.size());
    }
}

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
         "'c:\\keep.wmo' leads outside the project directory"},
        {"a group that cannot be encoded", unencodable, FileKey("keep.wmo"), encode_error.error().code,
         "group 1: " + encode_error.error().message},
        {"a liquid the group file would lose", loses_liquid, FileKey("keep.wmo"), ErrorCode::InvalidEntityState,
         "group 2: liquid holds 0 vertices and 4 tiles, its dimensions 3 x 3 and 2 x 2 need 9 and 4"},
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

// Files are stored one at a time: a group that cannot be stored is named by
// its number behind the file system's own words, and what came before stays.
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
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"world/keep.wmo", "world/keep_000.wmo", "world/keep_001.wmo"}));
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
