// Whole models read through a FileSystem on the CASC road: storages for
// 6.2.4 to 11.2.7, the MD20 files of 6.2.4 and 7.3.5 by name, and the chunked
// shells of 7.3.5 on by FileDataID with their skins, .anim, .bone and physics
// files. Every file is written by the library itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "image_builder.hpp"
// The meter counts through whole_model_test.cpp.
#define VOSTREL_METER_ELSEWHERE
#include "tests/support/allocation_meter.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "tests/support/releases.hpp"
#include "whole_model_fixtures.hpp"

namespace vostrel::m2_test {
namespace {

using testing::Release;

// ---- the CASC road: 6.2.4 and the MD20 files of 7.3.5, by name ----

template <class T>
class WholeModelCascMonolithic : public ::testing::Test {};
using MonolithicVersions = ::testing::Types<Release<versions::wod>, Release<versions::legion>>;
TYPED_TEST_SUITE(WholeModelCascMonolithic, MonolithicVersions);

TYPED_TEST(WholeModelCascMonolithic, RawBodiesReadByNameFromTheListfile) {
    using Model = M2<TypeParam::value>;
    auto body = animated_body<typename Model::Root>(1);
    const RoutedModel routed = route(body, body.sequences);
    CascClient client(
        TypeParam::value,
        {{.fdid = 100, .path = "creature/bear/bear.m2", .content = routed.image},
         {.fdid = 101, .path = "creature/bear/bear00.skin", .content = skin_image<typename Model::Skin>(7)},
         {.fdid = 102, .path = "creature/bear/bear0004-01.anim", .content = chunked_anim(routed, {4, 1})},
         {.fdid = 103, .path = "creature/bear/bear0007-00.anim", .content = raw_anim(routed, {7, 0})},
         // No listfile entry: no satellite can be named.
         {.fdid = 200, .path = "", .content = routed.image}});
    FileSystem fs = client.open();
    Model model;
    auto r = model.read(fs, FileKey(FileDataID{100}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(model.root, body);
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_EQ(tag_of(model.skins[0]), 7);
    if constexpr (TypeParam::value >= versions::legion) {
        EXPECT_EQ(model.chunks, decltype(model.chunks){});
        EXPECT_TRUE(model.lod_skins.empty());
        EXPECT_TRUE(model.phys.data.empty());
    }

    EXPECT_TRUE(fails_with(model.read(fs, FileKey(FileDataID{200})), ErrorCode::PathNotResolvable,
                           "a monolithic M2's satellite files (.skin/.anim) need a resolvable path for the model key"));
    EXPECT_EQ(model.root, typename Model::Root{});
    EXPECT_TRUE(model.skins.empty());
}

// A satellite name that would leave the project directory is refused by the
// file system, even though a file of that name exists outside it.
TEST(WholeModelCasc, SatellitePathsStayInsideTheProjectDirectory) {
    using Model = M2<versions::wod>;
    auto body = animated_body<Model::Root>(1);
    const RoutedModel routed = route(body, body.sequences);
    CascClient client(versions::wod, {{.fdid = 100, .path = "../outside/bear.m2", .content = routed.image}});
    std::filesystem::create_directories(client.dir.path() / "outside");
    test::spit(client.dir.path() / "outside" / "bear00.skin", text_of(skin_image<Model::Skin>(1)));
    FileSystem fs = client.open();
    Model model;
    auto r = model.read(fs, FileKey(FileDataID{100}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidPath) << r.error().message;
    EXPECT_EQ(r.error().message.rfind("skin 0: ", 0), 0u) << r.error().message;
    EXPECT_TRUE(model.skins.empty());
}

// ---- the CASC road: chunked shells of 7.3.5 to 11.2.7, by FileDataID ----

TYPED_TEST_SUITE(WholeModelChunked, ChunkedVersions);

// A model without skeleton: views 1001 and 1002, an empty LOD entry, LOD skin
// 1003; (4, 1) by FileDataID, (7, 0) by an entry of 0 and so by name; bone
// files 0, 1020, 1021; physics 1030.
template <ClientVersion V>
struct PlainChunked {
    LegionRoot body = animated_body<LegionRoot>(2);
    RoutedModel routed = route(body, body.sequences);
    shell::M2ChunkedFile<V> shell;
    std::vector<cw::FileSpec> files;
    PlainChunked() {
        shell.md21.data = routed.image;
        shell.skin_fdids = {1001, 1002, 0, 1003};
        shell.anim_fdids = {{4, 1, 1010}, {7, 0, 0}, {7, 0, 1099}};
        shell.bone_fdids = {0, 1020, 1021};
        shell.phys_fdid = {1030};
        files = {{.fdid = 1001, .path = "", .content = skin_image<CataSkin>(1)},
                 {.fdid = 1002, .path = "", .content = skin_image<CataSkin>(2)},
                 {.fdid = 1003, .path = "", .content = skin_image<CataSkin>(3)},
                 {.fdid = 1010, .path = "", .content = chunked_anim(routed, {4, 1})},
                 {.fdid = 1011, .path = "creature/bear/bear0007-00.anim", .content = chunked_anim(routed, {7, 0})},
                 {.fdid = 1020, .path = "", .content = bone_file_image(20)},
                 {.fdid = 1021, .path = "", .content = bone_file_image(21)},
                 {.fdid = 1030, .path = "", .content = Bytes(5, std::byte{0x50})}};
    }
    std::vector<cw::FileSpec> with_model(std::string path = "creature/bear/bear.m2") {
        auto all = files;
        all.push_back({.fdid = 1000, .path = std::move(path), .content = write_ok(shell)});
        return all;
    }
};

TYPED_TEST(WholeModelChunked, ShellSkinsAnimBonesAndPhysics) {
    constexpr ClientVersion V = TypeParam::value;
    PlainChunked<V> m;
    CascClient client(V, m.with_model());
    FileSystem fs = client.open();
    M2<V> model;
    auto r = model.read(fs, FileKey(FileDataID{1000}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(model.root, m.body);
    EXPECT_TRUE(model.chunks.md21.data.empty());
    EXPECT_EQ(model.chunks.skin_fdids, m.shell.skin_fdids);
    ASSERT_EQ(model.skins.size(), 2u);
    EXPECT_EQ(tag_of(model.skins[1]), 2);
    ASSERT_EQ(model.lod_skins.size(), 1u);
    EXPECT_EQ(tag_of(model.lod_skins[0]), 3);
    ASSERT_EQ(model.bone_files.size(), 2u);
    EXPECT_EQ(model.bone_files[1].bone_ids, std::vector<std::uint16_t>{21});
    EXPECT_EQ(model.phys.data, Bytes(5, std::byte{0x50}));
    EXPECT_EQ(model.skel, Skel{});
    EXPECT_TRUE(model.unloaded_anims.empty());
    // The shell, written again, is the file less its body.
    auto shell_bytes = model.chunks.write();
    ASSERT_TRUE(shell_bytes);
    auto without_body = m.shell;
    without_body.md21.data.clear();
    EXPECT_TRUE(same_bytes(*shell_bytes, write_ok(without_body)));

    // Read again by a model without any list: nothing of the first survives.
    PlainChunked<V> bare;
    bare.body.num_skin_profiles = 0;
    bare.body.sequences.clear();
    bare.body.bones.clear();
    bare.shell = {};
    bare.shell.md21.data = write_ok(bare.body);
    CascClient other(V, bare.with_model());
    FileSystem other_fs = other.open();
    ASSERT_TRUE(model.read(other_fs, FileKey(FileDataID{1000})));
    EXPECT_TRUE(model.skins.empty());
    EXPECT_TRUE(model.lod_skins.empty());
    EXPECT_TRUE(model.bone_files.empty());
    EXPECT_TRUE(model.phys.data.empty());
    EXPECT_EQ(model.chunks.journal.size(), 1u);
}

// Without a name for the model, the entry of 0 finds nothing; a file the
// storage lists but cannot deliver fails to load. Those keys read empty and
// are remembered; the read succeeds.
TYPED_TEST(WholeModelChunked, UnloadableAnimFilesReadEmpty) {
    constexpr ClientVersion V = TypeParam::value;
    PlainChunked<V> m;
    m.files[3].indexed = false;  // (4, 1): listed, stored nowhere
    CascClient client(V, m.with_model(""));
    FileSystem fs = client.open();
    ASSERT_FALSE(fs.read_file(FileKey(FileDataID{1010})));
    M2<V> model;
    ASSERT_TRUE(model.read(fs, FileKey(FileDataID{1000})));
    auto expected = m.body;
    for (std::size_t s : {0, 3, 4}) forget(expected.bones[0].translation, s);
    EXPECT_EQ(model.root, expected);
    EXPECT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{4, 1}, {7, 0}}));
}

TYPED_TEST(WholeModelChunked, Failures) {
    constexpr ClientVersion V = TypeParam::value;
    struct Case {
        const char* what;
        void (*edit)(PlainChunked<V>&);
        ErrorCode code;
        std::string message;  // a prefix when it ends with ": "
        std::size_t skins, lod_skins, bone_files;
    };
    const Case cases[] = {
        {"fewer SFID entries than views", [](PlainChunked<V>& m) { m.shell.skin_fdids = {1001}; },
         ErrorCode::InvalidEntityState, "SFID holds 1 entries, the body declares 2 views", 0, 0, 0},
        {"a view entry of 0 is asked for",
         [](PlainChunked<V>& m) {
             m.shell.skin_fdids = {1001, 0};
         },
         ErrorCode::FileNotFound, "skin 1: ", 1, 0, 0},
        {"missing LOD skin", [](PlainChunked<V>& m) { m.shell.skin_fdids = {1001, 1002, 0, 1003, 0, 1999}; },
         ErrorCode::FileNotFound, "lod skin 5: ", 2, 1, 0},
        {"missing bone file",
         [](PlainChunked<V>& m) {
             m.shell.bone_fdids = {0, 1020, 0, 1998};
         },
         ErrorCode::FileNotFound, ".bone 3: ", 2, 1, 1},
        {"bone file that does not parse", [](PlainChunked<V>& m) { m.files[5].content = Bytes(2); },
         ErrorCode::ChunkTruncated, ".bone 1: header prelude at offset 0x0: 4 bytes needed, 2 left", 2, 1, 0},
        {"missing skeleton", [](PlainChunked<V>& m) { m.shell.skeleton_fdid = {1997}; }, ErrorCode::FileNotFound,
         ".skel: ", 0, 0, 0},
        {"body version",
         [](PlainChunked<V>& m) {
             // Every write refuses the version: the written body is patched.
             m.shell.md21.data = route(m.body, m.body.sequences).image;
             patch_u32(m.shell.md21.data, 4, 275);
         },
         ErrorCode::FormatVersionMismatch, "MD20 version 275 is outside the requested client's era [264, 274]", 0, 0,
         0},
        {"empty MD21", [](PlainChunked<V>& m) { m.shell.md21.data.clear(); }, ErrorCode::OffsetOutOfBounds,
         "offset member 'magic': 4-byte value at image offset 0x0 overruns the image", 0, 0, 0},
        // Bad .anim data names the file it came from, by FileDataID or by name.
        {"anim file by FileDataID too short for its tracks", [](PlainChunked<V>& m) { m.files[3].content = Bytes(2); },
         ErrorCode::OffsetOutOfBounds,
         "anim 0004-01 in FileDataID 1010: offset member 'timestamps': array [2 x 4 at 0x0] overruns the 2-byte buffer",
         0, 0, 0},
        {"anim file by name too short for its tracks", [](PlainChunked<V>& m) { m.files[4].content = Bytes(2); },
         ErrorCode::OffsetOutOfBounds,
         "anim 0007-00 in 'creature\\bear\\bear0007-00.anim': offset member 'timestamps': array [1 x 4 at 0x0] "
         "overruns the 2-byte buffer",
         0, 0, 0},
    };
    for (const Case& c : cases) {
        PlainChunked<V> m;
        c.edit(m);
        CascClient client(V, m.with_model());
        FileSystem fs = client.open();
        M2<V> model;
        auto r = model.read(fs, FileKey(FileDataID{1000}));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().code, c.code) << c.what << ": " << r.error().message;
        if (c.message.ends_with(": "))
            EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << c.what << ": " << r.error().message;
        else
            EXPECT_EQ(r.error().message, c.message) << c.what;
        EXPECT_EQ(model.skins.size(), c.skins) << c.what;
        EXPECT_EQ(model.lod_skins.size(), c.lod_skins) << c.what;
        EXPECT_EQ(model.bone_files.size(), c.bone_files) << c.what;
    }
}

// A satellite FileDataID listed many times is read and decoded once; each
// further entry holds a copy, within a small multiple of the bytes read.
// The files are 32 to 64 KB, named once, three times or 200 times.
template <ClientVersion V>
struct RepeatedSatellites {
    static constexpr std::uint32_t sequences = 200;
    LegionRoot body;
    shell::M2ChunkedFile<V> shell;
    std::vector<cw::FileSpec> files;
    RepeatedSatellites() {
        body.name = "bear";
        body.num_skin_profiles = 1;
        // Every sequence keeps its data in an .anim file of its own key.
        body.sequences.resize(sequences);
        for (std::uint32_t i = 0; i < sequences; ++i) body.sequences[i].id = static_cast<std::uint16_t>(i + 1);
        body.bones.resize(1);
        body.bones[0].translation.timestamps.resize(sequences);
        body.bones[0].translation.values.resize(sequences);
        shell.md21.data = route(body, body.sequences).image;
        shell.skin_fdids = {1001};
        CataSkin skin;
        skin.magic = skin::skin_magic;
        skin.profile.vertices.assign(32 * 1024, 7);  // 64 KB
        bone::BoneFile bones;
        bones.bone_ids.assign(512, 3);
        bones.bone_offset_matrices.assign(512, matrix(3));  // 33 KB
        files = {{.fdid = 1001, .path = "", .content = write_ok(skin)},
                 {.fdid = 1010, .path = "", .content = Bytes(64 * 1024)},
                 {.fdid = 1020, .path = "", .content = write_ok(bones)}};
    }
    // Every sequence's AFID entry names the one .anim file.
    void share_anim_file() {
        for (std::uint32_t i = 0; i < sequences; ++i)
            shell.anim_fdids.push_back({static_cast<std::uint16_t>(i + 1), 0, 1010});
    }
    std::vector<cw::FileSpec> with_model() {
        auto all = files;
        all.push_back({.fdid = 1000, .path = "", .content = write_ok(shell)});
        return all;
    }
};

TYPED_TEST(WholeModelChunked, RepeatedSatelliteFilesAreReadOnce) {
    constexpr ClientVersion V = TypeParam::value;
    {
        // 200 AFID entries of one 64 KB file: one load, held once.
        RepeatedSatellites<V> m;
        m.share_anim_file();
        CascClient client(V, m.with_model());
        FileSystem fs = client.open();
        M2<V> model;
        vostrel::testing::AllocationMeter meter;
        auto r = model.read(fs, FileKey(FileDataID{1000}));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_LT(meter.peak(), 2u << 20);
        EXPECT_TRUE(model.unloaded_anims.empty());
        EXPECT_EQ(model.root.sequences.size(), 200u);
    }
    {
        // Listed three times: three equal skins and bone files.
        RepeatedSatellites<V> m;
        m.body.num_skin_profiles = 3;
        m.shell.md21.data = route(m.body, m.body.sequences).image;
        m.shell.skin_fdids = {1001, 1001, 1001, 0, 1001};
        m.shell.bone_fdids = {1020, 0, 1020, 1020};
        CascClient client(V, m.with_model());
        FileSystem fs = client.open();
        M2<V> model;
        auto r = model.read(fs, FileKey(FileDataID{1000}));
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(model.skins.size(), 3u);
        ASSERT_EQ(model.lod_skins.size(), 1u);
        EXPECT_EQ(model.skins[0].profile.vertices.size(), 32u * 1024);
        EXPECT_EQ(model.skins[2], model.skins[0]);
        EXPECT_EQ(model.lod_skins[0], model.skins[0]);
        ASSERT_EQ(model.bone_files.size(), 3u);
        EXPECT_EQ(model.bone_files[2], model.bone_files[0]);
        EXPECT_EQ(model.bone_files[0].bone_ids.size(), 512u);
    }
    struct Case {
        const char* what;
        void (*edit)(RepeatedSatellites<V>&);
        std::string message;  // prefix
    };
    const Case cases[] = {
        {"200 views of one skin",
         [](RepeatedSatellites<V>& m) {
             m.body.num_skin_profiles = 200;
             m.shell.md21.data = route(m.body, m.body.sequences).image;
             m.shell.skin_fdids.assign(200, 1001);
         },
         "skin "},
        {"200 LOD skins of one file", [](RepeatedSatellites<V>& m) { m.shell.skin_fdids.assign(201, 1001); },
         "lod skin "},
        {"200 bone entries of one file", [](RepeatedSatellites<V>& m) { m.shell.bone_fdids.assign(200, 1020); },
         ".bone "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepeatedSatellites<V> m;
        c.edit(m);
        CascClient client(V, m.with_model());
        FileSystem fs = client.open();
        M2<V> model;
        vostrel::testing::AllocationMeter meter;
        auto r = model.read(fs, FileKey(FileDataID{1000}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
        EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
        EXPECT_NE(r.error().message.find("listed more than once exceed what the"), std::string::npos)
            << r.error().message;
        // 200 copies would hold 6.4 to 12.8 MB.
        EXPECT_LT(meter.peak(), 3u << 20);
    }
}

// FileDataID lists with one entry and with none: no physics, an entry of 0,
// a physics file that cannot be read; a skeleton list of {0, x} names none.
TYPED_TEST(WholeModelChunked, SingleEntryLists) {
    constexpr ClientVersion V = TypeParam::value;
    struct Case {
        std::vector<std::uint32_t> phys;
        std::vector<std::uint32_t> skeleton;
        std::size_t phys_bytes;
    };
    for (const Case& c :
         {Case{{}, {}, 0}, Case{{0, 1030}, {0, 1997}, 0}, Case{{1996}, {}, 0}, Case{{1030, 0}, {}, 5}}) {
        PlainChunked<V> m;
        m.shell.phys_fdid = c.phys;
        m.shell.skeleton_fdid = c.skeleton;
        CascClient client(V, m.with_model());
        FileSystem fs = client.open();
        M2<V> model;
        auto r = model.read(fs, FileKey(FileDataID{1000}));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(model.phys.data.size(), c.phys_bytes);
        EXPECT_EQ(model.skel, Skel{});
        EXPECT_EQ(model.bone_files.size(), 2u);  // the shell's own table
    }
}

// From 8.3.7 on a raw MD20 file is refused; 7.3.5 reads it by name.
TYPED_TEST(WholeModelChunked, BareMd20Files) {
    constexpr ClientVersion V = TypeParam::value;
    auto body = animated_body<LegionRoot>(1);
    const RoutedModel routed = route(body, body.sequences);
    PlainChunked<V> chunked;
    auto files = chunked.with_model();
    files.push_back({.fdid = 500, .path = "creature/raw/raw.m2", .content = routed.image});
    files.push_back({.fdid = 501, .path = "creature/raw/raw00.skin", .content = skin_image<CataSkin>(4)});
    files.push_back({.fdid = 502, .path = "creature/raw/raw0004-01.anim", .content = raw_anim(routed, {4, 1})});
    files.push_back({.fdid = 503, .path = "creature/raw/raw0007-00.anim", .content = raw_anim(routed, {7, 0})});
    files.push_back({.fdid = 504, .path = "", .content = Bytes(3)});
    CascClient client(V, files);
    FileSystem fs = client.open();
    M2<V> model;
    ASSERT_TRUE(model.read(fs, FileKey(FileDataID{1000})));
    auto r = model.read(fs, FileKey(FileDataID{500}));
    if constexpr (V == versions::legion) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(model.root, body);
        ASSERT_EQ(model.skins.size(), 1u);
        EXPECT_EQ(tag_of(model.skins[0]), 4);
    } else {
        EXPECT_TRUE(fails_with(r, ErrorCode::FormatVersionMismatch,
                               "bare MD20 model under a BfA+ target \u2014 raw (unchunked) .m2 files no longer exist "
                               "from 8.0 on; if this is a Legion-era file, read it with the legion target"));
        EXPECT_EQ(model.root, LegionRoot{});
        EXPECT_TRUE(model.skins.empty());
    }
    // Whatever the version, the shell and the other Legion members are reset.
    EXPECT_EQ(model.chunks, decltype(model.chunks){});
    EXPECT_TRUE(model.bone_files.empty());
    EXPECT_TRUE(model.phys.data.empty());

    // A file of three bytes is no MD20 file: it goes to the chunked road.
    EXPECT_TRUE(
        fails_with(model.read(fs, FileKey(FileDataID{504})), ErrorCode::ChunkMissing, "required chunk MD21 is absent"));
}

}  // namespace
}  // namespace vostrel::m2_test
