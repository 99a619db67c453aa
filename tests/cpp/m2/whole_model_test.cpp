// Whole models read through a FileSystem on the MPQ road: chains written by
// StormLib for 1.12.1 to 5.4.8, and project directories beside them. Every
// file is written by the library itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "image_builder.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "tests/support/samples.hpp"
#include "whole_model_fixtures.hpp"

namespace vostrel::m2_test {
namespace {

// ---- the client ----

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

// ---- dispatch helpers ----

// The MD20 versions each client reads; the read's refusals outside them are
// tested where models are saved and read back (model_save_cases.hpp).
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

}  // namespace
}  // namespace vostrel::m2_test
