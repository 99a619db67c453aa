// Whole world objects: the version check and group naming, reads from caller
// buffers, and reads through a FileSystem on every road: a project directory,
// an MPQ chain and a CASC storage, by FileDataID and by name.

#include "formats/wmo/wmo.hpp"

#include "client_fixtures.hpp"
#include "group_fixtures.hpp"
#include "tests/support/allocation_meter.hpp"

namespace wmo_test {
namespace {

using vostrel::formats::wmo::WMO;

using Wotlk = WMO<versions::vanilla>;
using LegionWmo = WMO<versions::legion>;

// A written file with its MVER, the first chunk, set to `mver`: every write
// refuses another version than 17, so a file of one is made after it.
Bytes with_version(Bytes image, std::uint32_t mver) {
    patch_u32(image, 8, mver);
    return image;
}

// A root of layout R listing `n` groups, and its GFID list where the layout has one.
template <class R>
Bytes root_image(std::size_t n, std::vector<std::uint32_t> fdids = {}, std::uint32_t mver = 17) {
    R root;
    root.group_infos.resize(n);
    if constexpr (requires { root.group_fdids; }) root.group_fdids = std::move(fdids);
    return with_version(write_ok(root), mver);
}

// Group i of a test object: distinct by its header's unique id.
template <class G>
Bytes group_image(std::uint32_t i, std::uint32_t mver = 17) {
    G group;
    group.body.header.unique_id = 1000 + i;
    group.body.vertices.resize(i + 1);
    return with_version(write_ok(group), mver);
}

std::string string_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The version check names the file it refused, root or group by its index.
TEST(WorldObject, VersionCheckNamesTheFile) {
    const Bytes good = group_image<Wotlk::Group>(0);
    const Bytes v18 = group_image<Wotlk::Group>(12, 18);
    std::vector<ByteSpan> twelve_good(12, ByteSpan(good));
    struct Case {
        Bytes root;
        std::vector<ByteSpan> groups;
        const char* message;
    };
    std::vector<ByteSpan> thirteen = twelve_good;
    thirteen.push_back(v18);
    const std::vector<Case> cases{
        {root_image<Wotlk::Root>(1, {}, 16), {good}, "root MVER is 16, expected 17"},
        {root_image<Wotlk::Root>(1, {}, 4294967295u), {good}, "root MVER is 4294967295, expected 17"},
        {root_image<Wotlk::Root>(13), thirteen, "group 12 MVER is 18, expected 17"},
    };
    for (const auto& c : cases) {
        Wotlk wmo;
        auto r = wmo.read(c.root, c.groups);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().code, ErrorCode::FormatVersionMismatch);
        EXPECT_EQ(r.error().message, c.message);
    }
    Wotlk wmo;
    EXPECT_TRUE(wmo.read(root_image<Wotlk::Root>(12), twelve_good));
}

TEST(WorldObject, ReadsFromBuffersOneGroupPerBuffer) {
    const Bytes root = root_image<Wotlk::Root>(5);
    std::vector<Bytes> files;
    for (std::uint32_t i = 0; i < 3; ++i) files.push_back(group_image<Wotlk::Group>(i));
    std::vector<ByteSpan> spans(files.begin(), files.end());
    Wotlk wmo;
    ASSERT_TRUE(wmo.read(root, spans));
    ASSERT_EQ(wmo.groups.size(), 3u);
    EXPECT_EQ(wmo.groups[2].body.header.unique_id, 1002u);
    EXPECT_SAME_BYTES(write_ok(wmo.groups[1]), files[1]);

    // Reading again replaces everything; a copy shares nothing.
    const Wotlk copy = wmo;
    ASSERT_TRUE(wmo.read(root, std::span<const ByteSpan>{}));
    EXPECT_TRUE(wmo.groups.empty());
    EXPECT_EQ(copy.groups.size(), 3u);
    EXPECT_EQ(wmo.root.journal, copy.root.journal);
}

TEST(WorldObject, BufferReadFailuresNameTheirFile) {
    const Bytes root = root_image<Wotlk::Root>(1);
    const Bytes good = group_image<Wotlk::Group>(0);
    const Bytes v18 = group_image<Wotlk::Group>(2, 18);
    const Bytes cut(good.begin(), good.begin() + 30);
    struct Case {
        const char* name;
        Bytes root;
        std::vector<ByteSpan> groups;
        ErrorCode code;
        std::string message;
        std::size_t groups_left;
    };
    const std::vector<Case> cases{
        {"root version",
         root_image<Wotlk::Root>(1, {}, 16),
         {good},
         ErrorCode::FormatVersionMismatch,
         "root MVER is 16, expected 17",
         0},
        {"group version",
         root,
         {good, good, v18},
         ErrorCode::FormatVersionMismatch,
         "group 2 MVER is 18, expected 17",
         2},
        {"group cut short",
         root,
         {good, cut},
         ErrorCode::ChunkTruncated,
         "group 1: chunk MOGP at offset 0xc: size 88 overruns the buffer",
         1},
        {"empty group", root, {ByteSpan{}}, ErrorCode::ChunkMissing, "group 0: required chunk MVER is absent", 0},
    };
    for (const auto& c : cases) {
        Wotlk wmo;
        ASSERT_TRUE(wmo.read(root, std::vector<ByteSpan>{good, good, good, good}));
        auto r = wmo.read(c.root, c.groups);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(wmo.groups.size(), c.groups_left) << c.name;
    }
}

TEST(WorldObjectFromFileSystem, ProjectDirectoryByNameFromTheCanonicalPath) {
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    ASSERT_TRUE(fs.add_file("World/WMO/Tent.WMO", root_image<Wotlk::Root>(2)));
    for (std::uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(fs.add_file(fmt::format("world/wmo/tent_{:03}.wmo", i), group_image<Wotlk::Group>(i)));

    // A key whose path is not in canonical form still names the groups right.
    FileKey key;
    key.path = "World\\WMO\\Tent.WMO";
    Wotlk wmo;
    ASSERT_TRUE(wmo.read(fs, key));
    ASSERT_EQ(wmo.groups.size(), 2u);
    EXPECT_EQ(wmo.groups[1].body.header.unique_id, 1001u);

    // A missing group: the file system's error behind the group's index; the
    // groups before it stay.
    ASSERT_TRUE(fs.add_file("world/wmo/three.wmo", root_image<Wotlk::Root>(3)));
    ASSERT_TRUE(fs.add_file("world/wmo/three_000.wmo", group_image<Wotlk::Group>(0)));
    ASSERT_TRUE(fs.add_file("world/wmo/three_001.wmo", group_image<Wotlk::Group>(1, 16)));
    auto bad_version = wmo.read(fs, FileKey("world/wmo/three.wmo"));
    ASSERT_FALSE(bad_version);
    EXPECT_EQ(bad_version.error().message, "group 1 MVER is 16, expected 17");
    ASSERT_TRUE(fs.add_file("world/wmo/three_001.wmo", group_image<Wotlk::Group>(1)));
    auto missing = wmo.read(fs, FileKey("world/wmo/three.wmo"));
    ASSERT_FALSE(missing);
    const auto direct = fs.read_file(FileKey("world/wmo/three_002.wmo"));
    ASSERT_FALSE(direct);
    EXPECT_EQ(missing.error().code, direct.error().code);
    EXPECT_EQ(missing.error().message, "group 2: " + direct.error().message);
    EXPECT_EQ(wmo.groups.size(), 2u);

    // A root that cannot be read leaves the object as it was.
    const std::size_t before = wmo.groups.size();
    EXPECT_FALSE(wmo.read(fs, FileKey("world/wmo/none.wmo")));
    EXPECT_EQ(wmo.groups.size(), before);
}

// A small root may claim many groups; what a read holds grows with the group
// files it actually finds, not with the claim.
TEST(WorldObjectFromFileSystem, GroupCountClaimedByTheRootIsNotReservedUpFront) {
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    const Bytes root = root_image<Wotlk::Root>(100'000);
    ASSERT_TRUE(fs.add_file("world/wmo/many.wmo", root));
    ASSERT_TRUE(fs.add_file("world/wmo/many_000.wmo", group_image<Wotlk::Group>(0)));
    Wotlk wmo;
    vostrel::testing::AllocationMeter meter;
    auto r = wmo.read(fs, FileKey("world/wmo/many.wmo"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("group 1: ", 0), 0u) << r.error().message;
    EXPECT_EQ(wmo.groups.size(), 1u);
    EXPECT_LT(meter.peak(), 8 * root.size()) << "a " << root.size() << "-byte root";
}

TEST(WorldObjectFromFileSystem, MpqChainByName) {
    test::TempDir files{"vostrel-wmo-files"};
    test::ChainOptions options;
    options.samples.emplace_back("world\\wmo\\hut.wmo", files / "hut.wmo");
    test::spit(files / "hut.wmo", string_of(root_image<Wotlk::Root>(1)));
    options.samples.emplace_back("world\\wmo\\hut_000.wmo", files / "hut_000.wmo");
    test::spit(files / "hut_000.wmo", string_of(group_image<Wotlk::Group>(0)));
    MpqClient client(versions::wotlk, options);
    FileSystem fs = client.open(versions::wotlk);
    Wotlk wmo;
    ASSERT_TRUE(wmo.read(fs, FileKey("World\\WMO\\Hut.wmo")));
    ASSERT_EQ(wmo.groups.size(), 1u);
    EXPECT_EQ(wmo.groups[0].body.header.unique_id, 1000u);
    // MPQ clients have no FileDataIDs: a key by id fails at the root read.
    EXPECT_FALSE(wmo.read(fs, FileKey(FileDataID{5})));
    EXPECT_EQ(wmo.groups.size(), 1u);
}

TEST(WorldObjectFromFileSystem, CascByFileDataIdAndByName) {
    using G = LegionWmo::Group;
    // Root 500 lists its groups by id (with an LOD id past them); root 600 by name.
    CascClient client({{.fdid = 500, .path = "", .content = root_image<LegionWmo::Root>(2, {501, 502, 503})},
                       {.fdid = 501, .path = "", .content = group_image<G>(0)},
                       {.fdid = 502, .path = "", .content = group_image<G>(1)},
                       {.fdid = 600, .path = "World/WMO/Keep.wmo", .content = root_image<LegionWmo::Root>(2, {601})},
                       {.fdid = 601, .path = "World/WMO/Keep_000.wmo", .content = group_image<G>(5)},
                       {.fdid = 602, .path = "World/WMO/Keep_001.wmo", .content = group_image<G>(6)},
                       {.fdid = 700, .path = "", .content = root_image<LegionWmo::Root>(1)}},
                      "600;World/WMO/Keep.wmo\n601;World/WMO/Keep_000.wmo\n602;World/WMO/Keep_001.wmo\n");
    FileSystem fs = client.open();
    LegionWmo wmo;
    ASSERT_TRUE(wmo.read(fs, FileKey(FileDataID{500})));
    ASSERT_EQ(wmo.groups.size(), 2u);
    EXPECT_EQ(wmo.groups[1].body.header.unique_id, 1001u);

    // Fewer ids than groups: every group by name, the root path from the listfile.
    ASSERT_TRUE(wmo.read(fs, FileKey(FileDataID{600})));
    ASSERT_EQ(wmo.groups.size(), 2u);
    EXPECT_EQ(wmo.groups[0].body.header.unique_id, 1005u);
    EXPECT_EQ(wmo.groups[1].body.header.unique_id, 1006u);

    // No ids and no name for the root: the groups cannot be found.
    auto unnamed = wmo.read(fs, FileKey(FileDataID{700}));
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(unnamed.error().message,
              "group files need the root path (no GFID chunk and the root key has no resolvable path)");
    EXPECT_TRUE(wmo.groups.empty());
}

// Files of a real object copied by name into a project directory keep the
// group FileDataIDs of the client they came from, which neither the storage
// nor the listfile may know: a group the id cannot reach is read by its name.
TEST(WorldObjectFromFileSystem, GroupsTheirIdsCannotReachAreReadByName) {
    using G = LegionWmo::Group;
    using R = LegionWmo::Root;
    // The storage serves group id 501 and root 710, which the listfile cannot name.
    CascClient client({{.fdid = 501, .path = "", .content = group_image<G>(5)},
                       {.fdid = 710, .path = "", .content = root_image<R>(1, {9001})}},
                      "700;World/WMO/Placed.wmo\n");
    const auto place = [&](std::string_view path, const Bytes& content) {
        test::spit(client.dir / "project" / path, string_of(content));
    };
    place("world/wmo/placed.wmo", root_image<R>(2, {9001, 9002, 9011, 9012}));
    place("world/wmo/mixed.wmo", root_image<R>(2, {501, 9002}));
    place("world/wmo/lost.wmo", root_image<R>(2, {9001, 9002}));
    for (const char* stem : {"placed", "mixed", "lost"})
        place(fmt::format("world/wmo/{}_000.wmo", stem), group_image<G>(0));
    for (const char* stem : {"placed", "mixed"}) place(fmt::format("world/wmo/{}_001.wmo", stem), group_image<G>(1));
    FileSystem fs = client.open();

    struct Case {
        const char* name;
        FileKey key;
        std::vector<std::uint32_t> unique_ids;
    };
    for (const Case& c : {Case{"every group by name", FileKey("World\\WMO\\Placed.wmo"), {1000, 1001}},
                          Case{"the root by an id the listfile names", FileKey(FileDataID{700}), {1000, 1001}},
                          Case{"group 0 by its id, group 1 by name", FileKey("world/wmo/mixed.wmo"), {1005, 1001}}}) {
        LegionWmo wmo;
        ASSERT_TRUE(wmo.read(fs, c.key)) << c.name;
        std::vector<std::uint32_t> ids;
        for (const auto& g : wmo.groups) ids.push_back(g.body.header.unique_id);
        EXPECT_EQ(ids, c.unique_ids) << c.name;
    }

    // Neither road: the id's failure, and the name's when the root has a path.
    const auto by_id = fs.read_file(FileKey(FileDataID{9001}));
    const auto by_name = fs.read_file(FileKey("world\\wmo\\lost_001.wmo"));
    ASSERT_FALSE(by_id);
    ASSERT_FALSE(by_name);
    LegionWmo wmo;
    auto lost = wmo.read(fs, FileKey("world/wmo/lost.wmo"));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, by_name.error().code);
    EXPECT_EQ(lost.error().message, fmt::format("group 1: {}; by name: {}",
                                                fs.read_file(FileKey(FileDataID{9002})).error().message,
                                                by_name.error().message));
    EXPECT_EQ(wmo.groups.size(), 1u);
    auto unnamed = wmo.read(fs, FileKey(FileDataID{710}));
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().code, by_id.error().code);
    EXPECT_EQ(unnamed.error().message, "group 0: " + by_id.error().message);
}

// A group FileDataID listed many times is read and decoded once; each
// further group holds a copy, within a small multiple of the bytes read. An
// id that falls back to names reads each group by its own name.
TEST(WorldObjectFromFileSystem, GroupIdListedManyTimesIsReadOnce) {
    using G = LegionWmo::Group;
    using R = LegionWmo::Root;
    G big;
    big.body.header.unique_id = 77;
    big.body.vertices.resize(5400);  // 64 KB
    CascClient client({{.fdid = 501, .path = "", .content = write_ok(big)},
                       {.fdid = 500, .path = "", .content = root_image<R>(3, {501, 501, 501})},
                       {.fdid = 510, .path = "", .content = root_image<R>(200, std::vector<std::uint32_t>(200, 501))}},
                      "");
    test::spit(client.dir / "project" / "world/wmo/twice.wmo", string_of(root_image<R>(2, {9001, 9001})));
    for (std::uint32_t i : {0u, 1u})
        test::spit(client.dir / "project" / fmt::format("world/wmo/twice_00{}.wmo", i), string_of(group_image<G>(i)));
    FileSystem fs = client.open();

    LegionWmo wmo;
    ASSERT_TRUE(wmo.read(fs, FileKey(FileDataID{500})));
    ASSERT_EQ(wmo.groups.size(), 3u);
    EXPECT_EQ(wmo.groups[0].body.vertices.size(), 5400u);
    EXPECT_EQ(wmo.groups[1], wmo.groups[0]);
    EXPECT_EQ(wmo.groups[2], wmo.groups[0]);

    vostrel::testing::AllocationMeter meter;
    auto r = wmo.read(fs, FileKey(FileDataID{510}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
    EXPECT_EQ(r.error().message.rfind("group ", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find("listed more than once exceed what the"), std::string::npos)
        << r.error().message;
    EXPECT_LT(meter.peak(), 3u << 20) << "200 copies would hold 12.8 MB";

    ASSERT_TRUE(wmo.read(fs, FileKey("world/wmo/twice.wmo")));
    ASSERT_EQ(wmo.groups.size(), 2u);
    EXPECT_EQ(wmo.groups[0].body.header.unique_id, 1000u);
    EXPECT_EQ(wmo.groups[1].body.header.unique_id, 1001u);
}

// The real 3.3.5 object through a project directory.
TEST(WorldObjectSample, TrollTentReadsThroughAProjectDirectory) {
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes root = load_sample("3.3.5/trolltent.wmo");
    const Bytes group = load_sample("3.3.5/trolltent_000.wmo");
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    ASSERT_TRUE(fs.add_file("world/wmo/trolltent.wmo", root));
    ASSERT_TRUE(fs.add_file("world/wmo/trolltent_000.wmo", group));
    Wotlk wmo;
    ASSERT_TRUE(wmo.read(fs, FileKey("World\\wmo\\TrollTent.wmo")));
    ASSERT_EQ(wmo.groups.size(), wmo.root.group_infos.size());
    ASSERT_EQ(wmo.groups.size(), 1u);
    EXPECT_SAME_BYTES(write_ok(wmo.root), root);
    EXPECT_SAME_BYTES(write_ok(wmo.groups[0]), group);
}

}  // namespace
}  // namespace wmo_test
