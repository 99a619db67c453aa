// Whole models read through a FileSystem on every road: MPQ chains written by
// StormLib for 1.12.1 to 5.4.8, project directories, CASC storages for 6.2.4
// to 11.2.7. Every file is written by the library itself.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "image_builder.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "tests/support/releases.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::m2_test {
namespace {

using testing::Release;

using namespace formats::m2;
namespace cw = fs::casc::testing;
using formats::common::C3Vector;
using fs::FileKey;
using fs::FileSystem;
using fs::FileSystemSettings;

// ---- model files ----

// 0 and 4 share the .anim file (4, 1); 1 is an alias of 0, and 5 an alias
// of the alias; 2 keeps its data in the model; 3 owns the .anim file (7, 0).
template <class Seq>
std::vector<Seq> six_sequences() {
    std::vector<Seq> s(6);
    s[0].id = 4;
    s[0].variation_index = 1;
    s[1].id = 5;
    s[1].flags = 0x40;
    s[1].alias_next = 0;
    s[5].id = 8;
    s[5].flags = 0x40;
    s[5].alias_next = 1;
    s[2].id = 6;
    s[2].flags = 0x20;
    s[3].id = 7;
    s[4].id = 4;
    s[4].variation_index = 1;
    s[4].flags = 0x80;  // blended: still external
    return s;
}

template <class Track>
void animate_six(Track& t) {
    t.timestamps = {{0, 10}, {}, {5}, {20}, {30, 40}, {}};
    t.values = {{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 8, 9}}, {{1, 1, 1}}, {{2, 2, 2}, {3, 3, 3}}, {}};
}

template <class Track>
void forget(Track& t, std::size_t sequence) {
    t.timestamps[sequence].clear();
    t.values[sequence].clear();
}

// A body whose one bone moves over the five sequences; `own_sequences` false
// leaves them to a skeleton.
template <class R>
R animated_body(std::uint32_t views, bool own_sequences = true) {
    R r;
    r.name = "bear";
    r.num_skin_profiles = views;
    if (own_sequences) r.sequences = six_sequences<typename decltype(r.sequences)::value_type>();
    r.bones.resize(1);
    animate_six(r.bones[0].translation);
    r.vertices.resize(2);
    return r;
}

// A body's image with the arrays of external sequences routed to .anim buffers.
struct RoutedModel {
    Bytes image;
    AnimBuffers anim;
};

template <class R, class Seq>
RoutedModel route(const R& body, const std::vector<Seq>& sequences) {
    RoutedModel r;
    auto image = body.to_bytes(r.anim.sink(sequences));
    EXPECT_TRUE(image);
    r.image = std::move(*image);
    return r;
}

Bytes raw_anim(const RoutedModel& r, SequenceKey key) { return r.anim.buffers.at(key); }
Bytes chunked_anim(const RoutedModel& r, SequenceKey key, const AnimBuffers* bones = nullptr) {
    Bytes out;
    EXPECT_TRUE(r.anim.append_chunk(out, key));
    if (bones) {
        EXPECT_TRUE(AnimBuffers{}.append_chunk(out, anim_tag_afsa, key));
        EXPECT_TRUE(bones->append_chunk(out, anim_tag_afsb, key));
    }
    return out;
}

// A skin told apart by its vertex list.
template <class S>
Bytes skin_image(std::uint16_t tag, std::uint32_t magic = skin::skin_magic) {
    S s;
    s.magic = magic;
    s.profile.vertices = {tag};
    auto b = s.write();
    EXPECT_TRUE(b);
    return *b;
}

template <class S>
std::uint16_t tag_of(const S& s) {
    return s.profile.vertices.empty() ? 0xFFFF : s.profile.vertices[0];
}

template <class T>
Bytes write_ok(const T& value) {
    auto b = value.write();
    EXPECT_TRUE(b) << b.error().message;
    return b ? *b : Bytes{};
}

std::string text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// ---- clients ----

// An MPQ client whose chain holds `files`, with a project directory beside it.
struct MpqClient {
    test::TempDir dir{"vostrel-m2-whole"};
    test::ChainLayout layout;
    ClientVersion version;
    MpqClient(ClientVersion v, const std::map<std::string, Bytes>& files) : version(v) {
        test::ChainOptions options;
        std::size_t i = 0;
        for (const auto& [path, bytes] : files) {
            const auto host = dir / fmt::format("file{}", i++);
            test::spit(host, text_of(bytes));
            options.samples.emplace_back(path, host);
        }
        layout = test::build_standard_chain(dir / "WoW", v, options);
    }
    FileSystem open() {
        auto fs = FileSystem::open(FileSystemSettings{
            .client_path = layout.client_path, .version = version, .project_directory = dir / "project"});
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

struct CascClient {
    cw::TempDir dir;
    cw::WrittenStorage storage;
    ClientVersion version;
    CascClient(ClientVersion v, const std::vector<cw::FileSpec>& files) : version(v) {
        storage = cw::write_storage(dir.path() / "client", files);
        std::string listfile;
        for (const auto& f : files)
            if (!f.path.empty()) listfile += fmt::format("{};{}\n", f.fdid, f.path);
        test::spit(dir.path() / "listfile.csv", listfile);
    }
    FileSystem open() {
        auto fs = FileSystem::open(FileSystemSettings{.client_path = storage.root,
                                                      .version = version,
                                                      .project_directory = dir.path() / "project",
                                                      .listfile_csv = dir.path() / "listfile.csv"});
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

// ---- dispatch helpers ----

// The MD20 versions each client reads; the read's refusals outside them are
// tested where models are saved and read back (model_save_test.cpp).
TEST(WholeModel, VersionWindowsAndStems) {
    using Window = std::pair<std::uint32_t, std::uint32_t>;
    const Window windows[] = {
        {M2<versions::vanilla>::version_low, M2<versions::vanilla>::version_high},
        {M2<versions::tbc>::version_low, M2<versions::tbc>::version_high},
        {M2<versions::wotlk>::version_low, M2<versions::wotlk>::version_high},
        {M2<versions::cata>::version_low, M2<versions::cata>::version_high},
        {M2<versions::wod>::version_low, M2<versions::wod>::version_high},
        {M2<versions::legion>::version_low, M2<versions::legion>::version_high},
        {M2<versions::bfa>::version_low, M2<versions::bfa>::version_high},
        {M2<versions::shadowlands>::version_low, M2<versions::shadowlands>::version_high},
        {M2<versions::dragonflight>::version_low, M2<versions::dragonflight>::version_high},
        {M2<versions::tww>::version_low, M2<versions::tww>::version_high},
    };
    const Window expected[] = {{256, 257}, {258, 263}, {264, 264}, {265, 273}, {265, 273},
                               {264, 274}, {264, 274}, {264, 274}, {264, 274}, {264, 274}};
    for (std::size_t i = 0; i < std::size(windows); ++i) EXPECT_EQ(windows[i], expected[i]) << i;

    struct Stem {
        const char* path;
        const char* stem;
    };
    for (const Stem& s :
         {Stem{"creature\\bear\\bear.m2", "creature\\bear\\bear"}, Stem{"Bear.M2", "Bear"}, Stem{"a.mdx", "a"},
          Stem{"a.MDL", "a"}, Stem{"a.Mdx", "a.Mdx"}, Stem{"a.skin", "a.skin"}, Stem{"wolf.m2.skel", "wolf.m2"},
          Stem{"w.SKEL", "w"}, Stem{".m2", ""}, Stem{"", ""}, Stem{"m2", "m2"}})
        EXPECT_EQ(model_stem(s.path), s.stem) << s.path;

}

// ---- the MPQ road: 1.12.1 to 5.4.8, files by name ----

template <ClientVersion Client, ClientVersion Model>
struct MpqCase {
    static constexpr ClientVersion client = Client;
    using Model_t = M2<Model>;
};

template <class T>
class WholeModelMpq : public ::testing::Test {};
using MpqCases = ::testing::Types<MpqCase<versions::vanilla, versions::vanilla>, MpqCase<versions::tbc, versions::tbc>,
                                  MpqCase<versions::wotlk, versions::wotlk>, MpqCase<versions::cata, versions::cata>,
                                  MpqCase<versions::mop, versions::cata>>;
TYPED_TEST_SUITE(WholeModelMpq, MpqCases);

TYPED_TEST(WholeModelMpq, ReadsWholeByName) {
    using Model = typename TypeParam::Model_t;
    using Root = typename Model::Root;
    std::map<std::string, Bytes> files;
    Root body;
    if constexpr (requires { body.num_skin_profiles; }) {
        body = animated_body<Root>(2);
        const RoutedModel routed = route(body, body.sequences);
        files["creature\\bear\\bear.m2"] = routed.image;
        files["creature\\bear\\bear00.skin"] = skin_image<typename Model::Skin>(10);
        files["creature\\bear\\bear01.skin"] = skin_image<typename Model::Skin>(11);
        files["creature\\bear\\bear0004-01.anim"] = raw_anim(routed, {4, 1});
        // (7, 0) has no file: its sequence reads empty.
        forget(body.bones[0].translation, 3);
    } else {
        body.name = "old bear";
        body.skin_profiles.resize(1);
        files["creature\\bear\\bear.m2"] = write_ok(body);
    }
    MpqClient client(TypeParam::client, files);
    FileSystem fs = client.open();

    Model model;
    ASSERT_TRUE(model.read(fs, FileKey("Creature\\Bear\\Bear.m2")));
    EXPECT_EQ(model.root, body);
    if constexpr (requires { model.skins; }) {
        ASSERT_EQ(model.skins.size(), 2u);
        EXPECT_EQ(tag_of(model.skins[0]), 10);
        EXPECT_EQ(tag_of(model.skins[1]), 11);
        EXPECT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{7, 0}}));
    } else {
        EXPECT_TRUE(model.unloaded_anims.empty());
    }

    // MPQ clients have no FileDataIDs: the model itself cannot be found, and
    // the entity keeps what it held.
    auto by_id = model.read(fs, FileKey(FileDataID{5}));
    ASSERT_FALSE(by_id);
    EXPECT_EQ(model.root, body);
}

// ---- the loose-file road: a project directory ----

using Wotlk = M2<versions::wotlk>;
using WotlkSkin = Wotlk::Skin;

struct WotlkProject {
    MpqClient client{versions::wotlk, {}};
    FileSystem fs = client.open();
    Wotlk::Root body = animated_body<Wotlk::Root>(3);
    RoutedModel routed = route(body, body.sequences);
    void add(std::string_view path, const Bytes& bytes) { ASSERT_TRUE(fs.add_file(path, bytes)); }
    void add_model(std::string_view path = "creature\\bear\\bear.m2") {
        add(path, routed.image);
        for (std::uint16_t i = 0; i < 3; ++i)
            add(fmt::format("creature\\bear\\bear{:02}.skin", i), skin_image<WotlkSkin>(i));
        add("creature\\bear\\bear0004-01.anim", raw_anim(routed, {4, 1}));
        add("creature\\bear\\bear0007-00.anim", chunked_anim(routed, {7, 0}));
        // An alias owns no data: a file for its key is never asked for, so
        // even one that could not serve the body does no harm.
        add("creature\\bear\\bear0005-00.anim", Bytes(1));
        add("creature\\bear\\bear0008-00.anim", Bytes(1));
    }
};

TEST(WholeModelProject, NamesComeFromTheCanonicalPath) {
    WotlkProject p;
    p.add_model("creature\\bear\\bear.mdx");
    FileKey key;
    key.path = "Creature/Bear/BEAR.Mdx";  // as a caller may spell it
    Wotlk model;
    auto r = model.read(p.fs, key);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(model.root, p.body);
    ASSERT_EQ(model.skins.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(tag_of(model.skins[i]), i);
    EXPECT_TRUE(model.unloaded_anims.empty());

    // A second read replaces everything: fewer views, the other .anim gone.
    WotlkProject q;
    q.body.num_skin_profiles = 1;
    q.routed = route(q.body, q.body.sequences);
    q.add("creature\\bear\\bear.m2", q.routed.image);
    q.add("creature\\bear\\bear00.skin", skin_image<WotlkSkin>(9));
    q.add("creature\\bear\\bear0004-01.anim", raw_anim(q.routed, {4, 1}));
    ASSERT_TRUE(model.read(q.fs, FileKey("creature\\bear\\bear.m2")));
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_EQ(tag_of(model.skins[0]), 9);
    EXPECT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{7, 0}}));
    auto expected = q.body;
    forget(expected.bones[0].translation, 3);
    EXPECT_EQ(model.root, expected);
}

// The .anim files are fetched from the sequence list before the body is
// walked, not when a track first asks: a model whose tracks name none of its
// external sequences still reports the files it could not load, so that a
// save leaves them alone.
TEST(WholeModelProject, AnimFilesComeFromTheSequenceListBeforeTheWalk) {
    WotlkProject p;
    p.body.bones.clear();
    p.routed = route(p.body, p.body.sequences);
    p.add("creature\\bear\\bear.m2", p.routed.image);
    for (std::uint16_t i = 0; i < 3; ++i)
        p.add(fmt::format("creature\\bear\\bear{:02}.skin", i), skin_image<WotlkSkin>(i));
    p.add("creature\\bear\\bear0004-01.anim", Bytes{});
    Wotlk model;
    auto r = model.read(p.fs, FileKey("creature\\bear\\bear.m2"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(model.root, p.body);
    EXPECT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{7, 0}}));
}

TEST(WholeModelProject, SatelliteFailures) {
    struct Case {
        const char* what;
        std::string path;  // a file to replace or remove after the model is added
        std::optional<Bytes> content;
        ErrorCode code;
        std::string message;  // empty: the file system's own message behind "skin 1: "
        std::size_t skins_left;
    };
    const Bytes wrong_magic = skin_image<WotlkSkin>(1, root::md20_magic);
    const std::vector<Case> cases{
        {"missing view", "creature\\bear\\bear01.skin", std::nullopt, ErrorCode::FileNotFound, "", 1},
        {"wrong magic", "creature\\bear\\bear01.skin", wrong_magic, ErrorCode::FormatVersionMismatch,
         "skin 1 magic is 0x3032444d, expected 'SKIN'", 1},
        {"short skin", "creature\\bear\\bear01.skin", Bytes(3), ErrorCode::OffsetOutOfBounds,
         "skin 1: offset member 'magic': 4-byte value at image offset 0x0 overruns the image", 1},
        {"anim too short for the body", "creature\\bear\\bear0004-01.anim", Bytes(4), ErrorCode::OffsetOutOfBounds, "",
         0},
    };
    for (const Case& c : cases) {
        WotlkProject p;
        p.add_model();
        const auto dir = p.client.dir / "project";
        ASSERT_TRUE(std::filesystem::remove(dir / "creature" / "bear" / c.path.substr(c.path.rfind('\\') + 1)));
        if (c.content) p.add(c.path, *c.content);
        // The project directory indexes what it holds; reopen after a removal.
        FileSystem fs = p.client.open();
        Wotlk model;
        auto r = model.read(fs, FileKey("creature\\bear\\bear.m2"));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().code, c.code) << c.what << ": " << r.error().message;
        if (!c.message.empty())
            EXPECT_EQ(r.error().message, c.message) << c.what;
        else if (c.code == ErrorCode::FileNotFound) {
            auto direct = fs.read_file(FileKey(c.path));
            ASSERT_FALSE(direct);
            EXPECT_EQ(r.error().message, "skin 1: " + direct.error().message);
            EXPECT_EQ(r.error().native_error, direct.error().native_error);
        }
        EXPECT_EQ(model.skins.size(), c.skins_left) << c.what;
    }
}

// A missing .anim file: its entries read empty and the model remembers the
// key, so that a save leaves that file alone. An empty file whose sequence
// declares keys counts as not loaded alike.
TEST(WholeModelProject, MissingAndEmptyAnimFiles) {
    WotlkProject p;
    p.add_model();
    std::filesystem::remove(p.client.dir / "project" / "creature" / "bear" / "bear0004-01.anim");
    FileSystem fs = p.client.open();
    ASSERT_TRUE(fs.add_file("creature\\bear\\bear0007-00.anim", Bytes{}));
    Wotlk model;
    ASSERT_TRUE(model.read(fs, FileKey("creature\\bear\\bear.m2")));
    auto expected = p.body;
    for (std::size_t s : {0, 3, 4}) forget(expected.bones[0].translation, s);
    EXPECT_EQ(model.root, expected);
    EXPECT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{4, 1}, {7, 0}}));
    EXPECT_EQ(model.skins.size(), 3u);
}

// A small file may claim billions of views; what the read holds grows with
// the .skin files it finds, not with the claim.
TEST(WholeModelProject, ViewCountIsNotReservedUpFront) {
    WotlkProject p;
    Wotlk::Root body;
    body.num_skin_profiles = 0xFFFFFFFF;
    const Bytes image = write_ok(body);
    p.add("creature\\bear\\bear.m2", image);
    p.add("creature\\bear\\bear00.skin", skin_image<WotlkSkin>(0));
    Wotlk model;
    vostrel::testing::AllocationMeter meter;
    auto r = model.read(p.fs, FileKey("creature\\bear\\bear.m2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("skin 1: ", 0), 0u) << r.error().message;
    EXPECT_EQ(model.skins.size(), 1u);
    EXPECT_LT(meter.peak(), 64 * 1024u);
}

// The real 3.3.5 model and its view, read whole through a project directory.
using vostrel::testing::load_sample;

TEST(WholeModelSample, RabbitReadsWholeThroughAProjectDirectory) {
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes m2 = load_sample("3.3.5/Rabbit.m2");
    const Bytes skin = load_sample("3.3.5/Rabbit00.skin");
    ASSERT_FALSE(m2.empty());
    ASSERT_FALSE(skin.empty());
    MpqClient client(versions::wotlk, {});
    FileSystem fs = client.open();
    ASSERT_TRUE(fs.add_file("creature\\rabbit\\rabbit.m2", m2));
    ASSERT_TRUE(fs.add_file("creature\\rabbit\\rabbit00.skin", skin));
    Wotlk model;
    auto r = model.read(fs, FileKey("Creature\\Rabbit\\Rabbit.m2"));
    ASSERT_TRUE(r) << r.error().message;

    // What the model reports matches the files read on their own.
    Wotlk::Root body;
    ASSERT_TRUE(body.read(m2));
    EXPECT_EQ(model.root.num_skin_profiles, load_le<std::uint32_t>(m2, 0x44));
    ASSERT_EQ(model.skins.size(), model.root.num_skin_profiles);
    ASSERT_EQ(model.skins.size(), 1u);
    WotlkSkin alone;
    ASSERT_TRUE(alone.read(skin));
    EXPECT_EQ(model.skins[0], alone);
    EXPECT_EQ(model.root.sequences, body.sequences);
    EXPECT_EQ(model.root.vertices.size(), body.vertices.size());
    EXPECT_EQ(model.root.bones.size(), body.bones.size());
    // Sequences the sample keeps outside have no .anim here.
    std::vector<SequenceKey> external;
    for (const auto& s : body.sequences)
        if (s.owns_anim_file()) external.push_back({s.id, s.variation_index});
    std::ranges::sort(external);
    external.erase(std::unique(external.begin(), external.end()), external.end());
    EXPECT_EQ(model.unloaded_anims, external);
}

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

template <class T>
class WholeModelChunked : public ::testing::Test {};
using ChunkedVersions =
    ::testing::Types<Release<versions::legion>, Release<versions::bfa>, Release<versions::shadowlands>,
                     Release<versions::dragonflight>, Release<versions::tww>>;
TYPED_TEST_SUITE(WholeModelChunked, ChunkedVersions);

using LegionRoot = root::M2Root<versions::legion>;
using CataSkin = skin::Skin<versions::cata>;
using Skel = skeleton::Skeleton<versions::legion>;

formats::common::C44Matrix matrix(float v) {
    formats::common::C44Matrix m;
    m.columns[3] = {v, v, v, 1};
    return m;
}

Bytes bone_file_image(std::uint16_t id) {
    bone::BoneFile f;
    f.bone_ids = {id};
    f.bone_offset_matrices = {matrix(id)};
    return write_ok(f);
}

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
             m.body.format_version = 275;
             m.shell.md21.data = route(m.body, m.body.sequences).image;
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

// A skeleton-based model: the skeleton supplies the sequences, and, through
// its parent, the AFID and BFID tables; the shell's own are not consulted.
template <ClientVersion V>
struct SkeletonBased {
    std::vector<root::record::detail::M2Sequence<versions::wod>> sequences =
        six_sequences<root::record::detail::M2Sequence<versions::wod>>();
    LegionRoot body = animated_body<LegionRoot>(1, false);
    RoutedModel routed = route(body, sequences);
    Skel skel;
    AnimBuffers skel_bones;
    shell::M2ChunkedFile<V> shell;
    std::vector<cw::FileSpec> files;

    SkeletonBased() {
        skel.header_block.name = "bear";
        skel.sequence_block.sequences = sequences;
        skel.bone_block.bones.resize(2);
        animate_six(skel.bone_block.bones[1].translation);
        skel.bone_chunk.data = *skel.bone_block.to_bytes(skel_bones.sink(sequences));
        skel.parent_link = {skeleton::SkelParentData{.parent_skel_file_id = 2001}};
        Skel parent;
        parent.anim_fdids = {{4, 1, 2010}, {7, 0, 2011}};
        parent.bone_fdids = {2020};
        parent.parent_link = {skeleton::SkelParentData{.parent_skel_file_id = 2002}};  // never followed
        Skel grandparent;
        grandparent.bone_fdids = {2999};

        shell.md21.data = routed.image;
        shell.skeleton_fdid = {2000};
        shell.skin_fdids = {1001};
        shell.anim_fdids = {{4, 1, 2998}, {7, 0, 2998}};
        shell.bone_fdids = {2997};
        files = {{.fdid = 1000, .path = "", .content = Bytes{}},
                 {.fdid = 1001, .path = "", .content = skin_image<CataSkin>(1)},
                 {.fdid = 2000, .path = "", .content = write_ok(skel)},
                 {.fdid = 2001, .path = "", .content = write_ok(parent)},
                 {.fdid = 2002, .path = "", .content = write_ok(grandparent)},
                 {.fdid = 2010, .path = "", .content = chunked_anim(routed, {4, 1}, &skel_bones)},
                 {.fdid = 2011, .path = "", .content = chunked_anim(routed, {7, 0}, &skel_bones)},
                 {.fdid = 2020, .path = "", .content = bone_file_image(20)}};
    }
    std::vector<cw::FileSpec> with_model() {
        auto all = files;
        all[0].content = write_ok(shell);
        return all;
    }
};

TYPED_TEST(WholeModelChunked, SkeletonWithParentTables) {
    constexpr ClientVersion V = TypeParam::value;
    SkeletonBased<V> m;
    CascClient client(V, m.with_model());
    FileSystem fs = client.open();
    M2<V> model;
    auto r = model.read(fs, FileKey(FileDataID{1000}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(model.root, m.body);
    EXPECT_EQ(model.skel.bone_block, m.skel.bone_block);
    EXPECT_EQ(model.skel.parent_anim_fdids, (std::vector<AnimFileEntry>{{4, 1, 2010}, {7, 0, 2011}}));
    EXPECT_EQ(model.skel.effective_bone_fdids(), std::vector<std::uint32_t>{2020});
    ASSERT_EQ(model.bone_files.size(), 1u);
    EXPECT_EQ(model.bone_files[0].bone_ids, std::vector<std::uint16_t>{20});
    EXPECT_TRUE(model.unloaded_anims.empty());

    // The skeleton's own tables win over its parent's.
    SkeletonBased<V> own;
    own.skel.anim_fdids = {{4, 1, 2010}};  // (7, 0): no entry and no name
    own.skel.bone_fdids = {0};
    own.files[2].content = write_ok(own.skel);
    CascClient own_client(V, own.with_model());
    FileSystem own_fs = own_client.open();
    ASSERT_TRUE(model.read(own_fs, FileKey(FileDataID{1000})));
    auto expected_body = own.body;
    forget(expected_body.bones[0].translation, 3);
    EXPECT_EQ(model.root, expected_body);
    auto expected_bones = own.skel.bone_block;
    forget(expected_bones.bones[1].translation, 3);
    EXPECT_EQ(model.skel.bone_block, expected_bones);
    EXPECT_TRUE(model.bone_files.empty());  // {0}: the parent's table is not consulted
    EXPECT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{7, 0}}));

    // A parent that cannot be read leaves both parent tables empty: every
    // external key goes by name, and there is none.
    SkeletonBased<V> orphan;
    orphan.files[3].content = Bytes(2);
    CascClient orphan_client(V, orphan.with_model());
    FileSystem orphan_fs = orphan_client.open();
    ASSERT_TRUE(model.read(orphan_fs, FileKey(FileDataID{1000})));
    EXPECT_TRUE(model.skel.parent_anim_fdids.empty());
    EXPECT_TRUE(model.bone_files.empty());
    EXPECT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{4, 1}, {7, 0}}));
}

// A skeleton read on its own, named by path: keys without an AFID entry are
// found beside the skeleton's own stem.
TEST(SkeletonFromFileSystem, AnimFilesByNameBesideTheSkeleton) {
    SkeletonBased<versions::legion> m;
    Skel skel = m.skel;
    skel.parent_link.clear();
    CascClient client(versions::legion, {{.fdid = 2000, .path = "creature/wolf/wolf.skel", .content = write_ok(skel)},
                                         {.fdid = 2010,
                                          .path = "creature/wolf/wolf0004-01.anim",
                                          .content = chunked_anim(m.routed, {4, 1}, &m.skel_bones)}});
    FileSystem fs = client.open();
    Skel back;
    std::vector<SequenceKey> unloaded;
    ASSERT_TRUE(back.read(fs, FileKey(FileDataID{2000}), &unloaded));
    auto expected = m.skel.bone_block;
    forget(expected.bones[1].translation, 3);
    EXPECT_EQ(back.bone_block, expected);
    EXPECT_EQ(unloaded, (std::vector<SequenceKey>{{7, 0}}));
    EXPECT_EQ(back.header_block.name, "bear");

    // A file that is no skeleton leaves nothing of the earlier read.
    CascClient bad(versions::legion, {{.fdid = 1, .path = "", .content = Bytes(3)}});
    FileSystem bad_fs = bad.open();
    EXPECT_TRUE(fails_with(back.read(bad_fs, FileKey(FileDataID{1})), ErrorCode::ChunkMissing,
                           "required chunk SKL1 is absent"));
    EXPECT_TRUE(back.bone_block.bones.empty());
    EXPECT_EQ(back.trailing.size(), 3u);
}

}  // namespace
}  // namespace vostrel::m2_test
