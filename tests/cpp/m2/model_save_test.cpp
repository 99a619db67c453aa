// Saving whole models and skeletons into project directories of both eras,
// then reading them back through the same file system.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "image_builder.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "tests/support/releases.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::m2_test {
namespace {

using testing::Release;

using namespace formats::m2;
namespace cw = fs::casc::testing;
namespace stdfs = std::filesystem;
using fs::FileKey;
using fs::FileSystem;
using fs::FileSystemSettings;

using LegionRoot = root::M2Root<versions::legion>;
using CataSkin = skin::Skin<versions::cata>;
using Skel = skeleton::Skeleton<versions::legion>;
using WodSequence = root::record::detail::M2Sequence<versions::wod>;


Bytes slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::string s{std::istreambuf_iterator<char>(in), {}};
    Bytes out(s.size());
    std::memcpy(out.data(), s.data(), s.size());
    return out;
}

// ---- project directories of both eras ----

enum class Era { mpq, casc };

struct Project {
    Era era;
    std::unique_ptr<test::TempDir> mpq_dir;
    std::unique_ptr<cw::TempDir> casc_dir;
    test::ChainLayout layout;
    cw::WrittenStorage storage;
    stdfs::path root;
    std::optional<FileSystem> opened;
    FileSystem& fs() { return *opened; }

    explicit Project(Era e, bool with_project = true) : era(e) {
        if (era == Era::mpq) {
            mpq_dir = std::make_unique<test::TempDir>("vostrel-m2-save");
            root = mpq_dir->path();
            layout = test::build_standard_chain(root / "WoW", versions::wotlk, {});
            opened = open_ok(FileSystemSettings{.client_path = layout.client_path,
                                                .version = versions::wotlk,
                                                .project_directory = project_dir(with_project)});
        } else {
            casc_dir = std::make_unique<cw::TempDir>();
            root = casc_dir->path();
            storage = cw::write_storage(root / "client", {{.fdid = 1, .path = "readme.txt", .content = Bytes(1)}});
            test::spit(root / "listfile.csv", "1;readme.txt\n");
            opened = open_ok(FileSystemSettings{.client_path = storage.root,
                                                .version = versions::legion,
                                                .project_directory = project_dir(with_project),
                                                .listfile_csv = root / "listfile.csv"});
        }
    }
    std::optional<stdfs::path> project_dir(bool with_project) const {
        if (!with_project) return std::nullopt;
        return root / "project";
    }
    static FileSystem open_ok(FileSystemSettings settings) {
        auto opened = FileSystem::open(std::move(settings));
        EXPECT_TRUE(opened) << opened.error().message;
        return std::move(*opened);
    }
    // Every file of the project directory, as client paths.
    std::set<std::string> files() const {
        std::set<std::string> out;
        const stdfs::path dir = root / "project";
        if (!stdfs::exists(dir)) return out;
        for (const auto& e : stdfs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) {
                std::string p = stdfs::relative(e.path(), dir).generic_string();
                std::replace(p.begin(), p.end(), '/', '\\');
                out.insert(p);
            }
        return out;
    }
    Bytes file(std::string_view client_path) const {
        std::string p(client_path);
        std::replace(p.begin(), p.end(), '\\', '/');
        return slurp(root / "project" / p);
    }
    std::uint32_t fdid_of(std::string_view path) const {
        const FileKey k = opened->resolve(FileKey(path));
        return k.fdid ? k.fdid->value : 0;
    }
};

// ---- models ----

// 0 and 4 share the .anim file (4, 1); 1 is an alias of 0; 2 keeps its data
// in the model; 3 owns the .anim file (7, 0).
template <class Seq>
std::vector<Seq> five_sequences() {
    std::vector<Seq> s(5);
    s[0].id = 4;
    s[0].variation_index = 1;
    s[1].id = 5;
    s[1].flags = 0x40;
    s[2].id = 6;
    s[2].flags = 0x20;
    s[3].id = 7;
    s[4].id = 4;
    s[4].variation_index = 1;
    s[4].flags = 0x80;
    return s;
}

template <class Track>
void animate(Track& t) {
    t.timestamps = {{0, 10}, {}, {5}, {20}, {30, 40}};
    t.values = {{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 8, 9}}, {{1, 1, 1}}, {{2, 2, 2}, {3, 3, 3}}};
}

template <class S>
S skin_tagged(std::uint16_t tag) {
    S s;
    s.profile.vertices = {tag, 1};
    s.profile.indices = {0, 1, 0};
    return s;
}

bone::BoneFile bone_file(std::uint16_t id) {
    bone::BoneFile f;
    f.bone_ids = {id};
    f.bone_offset_matrices.resize(1);
    f.bone_offset_matrices[0].columns[3] = {float(id), 0, 0, 1};
    return f;
}

// A model of every satellite its version has. `by_fdid` false leaves out the
// satellites a chunked model can only name by FileDataID (skins, bone
// files, physics), which an MPQ-era file system cannot give.
template <ClientVersion V>
M2<V> sample_model(bool by_fdid = true) {
    M2<V> m;
    auto& r = m.root;
    r.name = "bear";
    r.vertices.resize(2);
    r.bones.resize(1);
    if constexpr (V < m2_per_sequence_timelines) {
        r.bones[0].translation.timestamps = {0, 10};
        r.bones[0].translation.values = {{1, 2, 3}, {4, 5, 6}};
        r.skin_profiles.resize(1);
        r.skin_profiles[0].vertices = {0, 1};
    } else {
        r.sequences = five_sequences<typename M2<V>::Sequences::value_type>();
        animate(r.bones[0].translation);
        if constexpr (V < m2_chunked_container) {
            m.skins = {skin_tagged<typename M2<V>::Skin>(0), skin_tagged<typename M2<V>::Skin>(1)};
        } else {
            // The chunked .anim form on some versions, the raw one on others.
            if (V >= versions::shadowlands) r.global_flags = 0x2000;
            if (by_fdid) {
                m.skins = {skin_tagged<CataSkin>(0), skin_tagged<CataSkin>(1)};
                m.lod_skins = {skin_tagged<CataSkin>(0)};
                m.bone_files = {bone_file(20), bone_file(21)};
                m.phys.data = Bytes(5, std::byte{0x50});
            }
        }
        r.num_skin_profiles = static_cast<std::uint32_t>(m.skins.size());
    }
    return m;
}

// What a save keeps of a model: everything but the chunk journal and the
// FileDataID lists, which a save rebuilds.
template <ClientVersion V>
void expect_same_model(const M2<V>& saved, const M2<V>& read) {
    EXPECT_EQ(read.root, saved.root);
    EXPECT_EQ(read.unloaded_anims, saved.unloaded_anims);
    if constexpr (V >= m2_per_sequence_timelines) {
        EXPECT_EQ(read.skins, saved.skins);
    }
    if constexpr (V >= m2_chunked_container) {
        EXPECT_EQ(read.lod_skins, saved.lod_skins);
        EXPECT_EQ(read.phys, saved.phys);
        ASSERT_EQ(read.bone_files.size(), saved.bone_files.size());
        for (std::size_t i = 0; i < saved.bone_files.size(); ++i) {
            EXPECT_EQ(read.bone_files[i].bone_ids, saved.bone_files[i].bone_ids);
            EXPECT_EQ(read.bone_files[i].bone_offset_matrices, saved.bone_files[i].bone_offset_matrices);
        }
        EXPECT_EQ(read.skel.bone_block, saved.skel.bone_block);
        EXPECT_EQ(read.skel.attachment_block, saved.skel.attachment_block);
        EXPECT_EQ(read.skel.sequence_block, saved.skel.sequence_block);
        EXPECT_EQ(read.skel.header_block, saved.skel.header_block);
    }
}

template <class T>
class ModelSave : public ::testing::Test {};
using AllVersions =
    ::testing::Types<Release<versions::vanilla>, Release<versions::tbc>, Release<versions::wotlk>,
                     Release<versions::cata>, Release<versions::wod>, Release<versions::legion>, Release<versions::bfa>,
                     Release<versions::shadowlands>, Release<versions::dragonflight>, Release<versions::tww>>;
TYPED_TEST_SUITE(ModelSave, AllVersions);

// Save, then read through the same file system: the same model, and the
// files each era and shape writes.
TYPED_TEST(ModelSave, SaveThenReadIsEqualInBothEras) {
    constexpr ClientVersion V = TypeParam::value;
    for (const Era era : {Era::mpq, Era::casc}) {
        SCOPED_TRACE(era == Era::mpq ? "mpq" : "casc");
        Project p(era);
        const M2<V> model = sample_model<V>(era == Era::casc);
        const M2<V> before = model;
        auto saved = model.write(p.fs(), FileKey("Creature/Bear/Bear.m2"));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(model, before);

        std::set<std::string> expected{"creature\\bear\\bear.m2"};
        if constexpr (V >= m2_per_sequence_timelines) {
            expected.insert({"creature\\bear\\bear0004-01.anim", "creature\\bear\\bear0007-00.anim"});
            for (std::size_t i = 0; i < model.skins.size(); ++i)
                expected.insert(fmt::format("creature\\bear\\bear{:02}.skin", i));
        }
        if constexpr (V >= m2_chunked_container)
            if (era == Era::casc)
                expected.insert({"creature\\bear\\bear_lod01.skin", "creature\\bear\\bear_00.bone",
                                 "creature\\bear\\bear_01.bone", "creature\\bear\\bear.phys"});
        EXPECT_EQ(p.files(), expected);

        M2<V> back;
        auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.m2"));
        ASSERT_TRUE(read) << read.error().message;
        expect_same_model(model, back);

        if constexpr (V >= m2_chunked_container) {
            // Each list names the files just written, as the file system numbered them.
            const auto id = [&](std::string_view name) { return p.fdid_of(fmt::format("creature\\bear\\{}", name)); };
            const auto& c = back.chunks;
            if (era == Era::casc) {
                EXPECT_EQ(c.skin_fdids,
                          (std::vector<std::uint32_t>{id("bear00.skin"), id("bear01.skin"), id("bear_lod01.skin")}));
                EXPECT_EQ(c.bone_fdids, (std::vector<std::uint32_t>{id("bear_00.bone"), id("bear_01.bone")}));
                EXPECT_EQ(c.phys_fdid, std::vector<std::uint32_t>{id("bear.phys")});
                for (const std::uint32_t f : c.skin_fdids) EXPECT_NE(f, 0u);
            } else {
                EXPECT_TRUE(c.skin_fdids.empty());
                EXPECT_TRUE(c.phys_fdid.empty());
            }
            EXPECT_EQ(c.anim_fdids,
                      (std::vector<AnimFileEntry>{{4, 1, id("bear0004-01.anim")}, {7, 0, id("bear0007-00.anim")}}));
            const Bytes anim = p.file("creature\\bear\\bear0007-00.anim");
            EXPECT_EQ(anim.size() >= 4 && load_le<std::uint32_t>(anim, 0) == anim_tag_afm2, V >= versions::shadowlands);
            EXPECT_TRUE(back.chunks.md21.data.empty());

            // A second save through the same file system gives the same shell.
            const Bytes first = p.file("creature\\bear\\bear.m2");
            ASSERT_TRUE(back.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), first);
        } else if constexpr (V >= m2_per_sequence_timelines) {
            // The model file is the body's image, the .anim files its buffers.
            AnimBuffers anims;
            auto image = model.root.to_bytes(anims.sink(model.root.sequences));
            ASSERT_TRUE(image);
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), *image);
            EXPECT_EQ(p.file("creature\\bear\\bear0004-01.anim"), (anims.buffers.at({4, 1})));
        } else {
            auto image = model.root.write();
            ASSERT_TRUE(image);
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), *image);
        }
    }
}

// A chunked model names its skins, bone files and physics file by FileDataID
// alone: an MPQ-era file system, which numbers nothing, refuses each of them
// before anything is written, and still saves a model that holds none.
TEST(ModelSaveFailures, ChunkedSatellitesNeedFileDataIds) {
    using Model = M2<versions::bfa>;
    const std::function<void(Model&)> additions[] = {
        [](Model& m) {
            m.skins = {skin_tagged<CataSkin>(0)};
            m.root.num_skin_profiles = 1;
        },
        [](Model& m) { m.lod_skins = {skin_tagged<CataSkin>(0)}; },
        [](Model& m) { m.bone_files = {bone_file(20)}; },
        [](Model& m) { m.phys.data = Bytes(5, std::byte{0x50}); },
    };
    for (std::size_t i = 0; i < std::size(additions); ++i) {
        SCOPED_TRACE(i);
        Project mpq(Era::mpq);
        Model model = sample_model<versions::bfa>(false);
        additions[i](model);
        EXPECT_TRUE(fails_with(model.write(mpq.fs(), FileKey("creature\\bear\\bear.m2")), ErrorCode::NotSupported,
                               "a chunked model names its skins, .bone files and physics file by FileDataID; "
                               "this file system has none"));
        EXPECT_TRUE(mpq.files().empty());
    }
    Project mpq(Era::mpq);
    const Model bare = sample_model<versions::bfa>(false);
    ASSERT_TRUE(bare.write(mpq.fs(), FileKey("creature\\bear\\bear.m2")));
    Model back;
    ASSERT_TRUE(back.read(mpq.fs(), FileKey("creature\\bear\\bear.m2")));
    expect_same_model(bare, back);
}

// A model file whose MD20 version lies outside its client's window is
// refused by the read; the window's edges read.
TYPED_TEST(ModelSave, ReadRefusesVersionsOutsideTheClientsWindow) {
    constexpr ClientVersion V = TypeParam::value;
    using Model = M2<V>;
    Project p(V >= m2_chunked_container ? Era::casc : Era::mpq);
    const FileKey key("creature\\bear\\bear.m2");
    const auto saved_with = [&](std::uint32_t version) -> Result<void> {
        Model m;
        m.root.format_version = version;
        if (auto saved = m.write(p.fs(), key); !saved) return saved;
        Model back;
        return back.read(p.fs(), key);
    };
    EXPECT_TRUE(saved_with(Model::version_low));
    EXPECT_TRUE(saved_with(Model::version_high));
    for (const std::uint32_t outside : {Model::version_low - 1, Model::version_high + 1})
        EXPECT_TRUE(fails_with(saved_with(outside), ErrorCode::FormatVersionMismatch,
                               fmt::format("MD20 version {} is outside the requested client's era [{}, {}]", outside,
                                           Model::version_low, Model::version_high)));
    if constexpr (V < versions::legion) {
        // A file of another kind is named by its magic before its version is looked at.
        Bytes other(400, std::byte{0});
        patch_u32(other, 0, 0x3132444D);
        patch_u32(other, 4, 9);
        ASSERT_TRUE(p.fs().add_file("creature\\bear\\other.m2", other));
        Model back;
        const std::uint32_t magic = load_le<std::uint32_t>(other, 0);
        EXPECT_TRUE(fails_with(back.read(p.fs(), FileKey("creature\\bear\\other.m2")),
                               ErrorCode::FormatVersionMismatch,
                               fmt::format("not an MD20 model (magic {:#010x}; a Legion+ chunked file starts with MD21 "
                                           "instead)",
                                           magic)));
    }
}

// The example of the body encoder's split: two sequences, the first stored
// outside under (4, 0), the second in the model, one bone moving in both.
TEST(ModelSaveEncode, SplitsExternalSequencesIntoAlignedBuffers) {
    M2<versions::wotlk> m;
    m.root.sequences.resize(2);
    m.root.sequences[0].id = 4;
    m.root.sequences[1].id = 9;
    m.root.sequences[1].flags = 0x20;
    m.root.bones.resize(1);
    auto& t = m.root.bones[0].translation;
    t.timestamps = {{1, 2, 3}, {4, 5, 6}};
    t.values = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}};
    m.root.num_skin_profiles = 7;  // the save writes the number of skins instead
    m.skins.resize(1);

    Project p(Era::mpq);
    ASSERT_TRUE(m.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
    EXPECT_EQ(p.files(), (std::set<std::string>{"creature\\bear\\bear.m2", "creature\\bear\\bear0004-00.anim",
                                                "creature\\bear\\bear00.skin"}));
    const Bytes saved = p.file("creature\\bear\\bear.m2");
    const Bytes buffer = p.file("creature\\bear\\bear0004-00.anim");
    const Bytes* image = &saved;
    Bytes golden;
    for (std::uint32_t v : {1u, 2u, 3u, 0u}) append_value(golden, v);
    for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f}) append_value(golden, v);
    EXPECT_EQ(buffer, golden);
    EXPECT_EQ(load_le<std::uint32_t>(*image, 68), 1u);

    // Sequence 0's slots point into its buffer, sequence 1's arrays are in
    // the image: the image and the buffer read back into the same bone.
    const auto slots_at = [&](std::uint32_t count, std::uint32_t offset) {
        for (std::size_t at = 0; at + 8 <= image->size(); at += 4)
            if (load_le<std::uint32_t>(*image, at) == count && load_le<std::uint32_t>(*image, at + 4) == offset)
                return true;
        return false;
    };
    EXPECT_TRUE(slots_at(3, 0));
    EXPECT_TRUE(slots_at(3, 16));
    decltype(m.root) back;
    const ByteSpan base = *image;
    const ByteSpan external = buffer;
    ASSERT_TRUE(back.read(base, [&](std::uint64_t i) { return i == 0 ? external : base; }));
    EXPECT_EQ(back.bones, m.root.bones);
}

// A skeleton-based model: the body's split runs over the skeleton's
// sequences, each .anim file carries AFM2, AFSA and AFSB, the .skel lists
// them and the new .bone files, and the shell points at the .skel.
template <ClientVersion V>
M2<V> skeleton_model() {
    M2<V> m;
    m.root.name = "bear";
    m.root.bones.resize(1);
    animate(m.root.bones[0].translation);  // the body's own bone, split by the skeleton's sequences
    m.skel.header_block.name = "bear skeleton";
    m.skel.sequence_block.sequences = five_sequences<WodSequence>();
    m.skel.bone_block.bones.resize(2);
    m.skel.bone_block.bones[1].parent_bone = 0;
    animate(m.skel.bone_block.bones[1].rotation);
    m.skel.attachment_block.attachments.resize(1);
    m.skel.attachment_block.attachments[0].animate_attached.timestamps = {{}, {}, {}, {3}};
    m.skel.attachment_block.attachments[0].animate_attached.values = {{}, {}, {}, {1}};
    m.chunks.skeleton_fdid = {777};
    m.bone_files = {bone_file(5)};
    m.skins = {skin_tagged<CataSkin>(0)};
    m.root.num_skin_profiles = 1;
    return m;
}

// A shell names its skeleton by the first SKID entry alone: a list that
// starts with 0 names none, whatever follows; the skeleton the model holds is
// then saved under a new id, which the saved shell lists alone.
TEST(ModelSaveSkeleton, OnlyTheFirstSkeletonEntryCounts) {
    for (const auto& [ids, named] : {std::pair{std::vector<std::uint32_t>{0, 5}, false},
                                     std::pair{std::vector<std::uint32_t>{5, 0}, true},
                                     std::pair{std::vector<std::uint32_t>{}, false}}) {
        Project p(Era::casc);
        M2<versions::bfa> m = skeleton_model<versions::bfa>();
        m.chunks.skeleton_fdid = ids;
        EXPECT_EQ(std::ranges::any_of(m.validate().issues(), [](const auto& i) { return i.path == "skel"; }), !named)
            << ids.size();
        ASSERT_TRUE(m.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
        ASSERT_TRUE(p.files().contains("creature\\bear\\bear.skel")) << ids.size();
        M2<versions::bfa> back;
        ASSERT_TRUE(back.read(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_EQ(back.chunks.skeleton_fdid, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear.skel")});
    }
}

TEST(ModelSaveSkeleton, SkeletonBasedModelWritesItsOwnSkeleton) {
    using Model = M2<versions::bfa>;
    Project p(Era::casc);
    const Model model = skeleton_model<versions::bfa>();
    auto saved = model.write(p.fs(), FileKey("creature\\bear\\bear.m2"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(p.files(),
              (std::set<std::string>{"creature\\bear\\bear.m2", "creature\\bear\\bear.skel",
                                     "creature\\bear\\bear00.skin", "creature\\bear\\bear_00.bone",
                                     "creature\\bear\\bear0004-01.anim", "creature\\bear\\bear0007-00.anim"}));
    Model back;
    auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.m2"));
    ASSERT_TRUE(read) << read.error().message;
    expect_same_model(model, back);
    EXPECT_EQ(back.chunks.skeleton_fdid, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear.skel")});
    EXPECT_TRUE(back.chunks.anim_fdids.empty());
    EXPECT_EQ(back.skel.anim_fdids,
              (std::vector<AnimFileEntry>{{4, 1, p.fdid_of("creature\\bear\\bear0004-01.anim")},
                                          {7, 0, p.fdid_of("creature\\bear\\bear0007-00.anim")}}));
    EXPECT_EQ(back.skel.bone_fdids, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear_00.bone")});
    // (7, 0): the body's and the bone's arrays, and the attachment's.
    const Bytes anim = p.file("creature\\bear\\bear0007-00.anim");
    std::vector<std::uint32_t> tags;
    for (std::size_t at = 0; at + 8 <= anim.size(); at += 8 + load_le<std::uint32_t>(anim, at + 4))
        tags.push_back(load_le<std::uint32_t>(anim, at));
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{anim_tag_afm2, anim_tag_afsa, anim_tag_afsb}));

    // An MPQ-era file system numbers nothing: the shell could not name the
    // skeleton, so the save is refused before it writes anything.
    Project mpq(Era::mpq);
    EXPECT_TRUE(fails_with(model.write(mpq.fs(), FileKey("creature\\bear\\bear.m2")), ErrorCode::NotSupported, ""));
    EXPECT_TRUE(mpq.files().empty());
}

// A skeleton given to a model whose shell names no .skel file: a file system
// that gives FileDataIDs stores it beside the model and the shell names it;
// one that gives none refuses the save before it writes anything. Either
// way validation says so.
TEST(ModelSaveSkeleton, SkeletonWithoutAnIdGetsAFileOrTheSaveIsRefused) {
    struct Case {
        Era era;
        bool saved;
    };
    for (const Case c : {Case{Era::casc, true}, Case{Era::mpq, false}}) {
        SCOPED_TRACE(c.era == Era::casc ? "casc" : "mpq");
        Project p(c.era);
        M2<versions::bfa> model = skeleton_model<versions::bfa>();
        model.chunks.skeleton_fdid.clear();
        const auto report = model.validate();
        EXPECT_TRUE(std::ranges::any_of(report.issues(), [](const auto& i) { return i.path == "skel"; }));
        auto r = model.write(p.fs(), FileKey("creature\\bear\\bear.m2"));
        if (!c.saved) {
            EXPECT_TRUE(fails_with(std::move(r), ErrorCode::NotSupported, ""));
            EXPECT_TRUE(p.files().empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(p.files().contains("creature\\bear\\bear.skel"));
        M2<versions::bfa> back;
        auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.m2"));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(back.chunks.skeleton_fdid, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear.skel")});
        EXPECT_EQ(back.skel.bone_block, model.skel.bone_block);
        EXPECT_EQ(back.skel.attachment_block, model.skel.attachment_block);
        EXPECT_EQ(back.root.bones, model.root.bones);
        EXPECT_FALSE(std::ranges::any_of(back.validate().issues(), [](const auto& i) { return i.path == "skel"; }));
    }
}

TEST(ModelSaveSkeleton, StandaloneSkeletonWritesNoBoneFiles) {
    Project p(Era::casc);
    Skel skel = skeleton_model<versions::legion>().skel;
    skel.bone_fdids = {4242};
    auto saved = skel.write(p.fs(), FileKey("creature\\bear\\bear.skel"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(p.files(), (std::set<std::string>{"creature\\bear\\bear.skel", "creature\\bear\\bear0004-01.anim",
                                                "creature\\bear\\bear0007-00.anim"}));
    // Readers know a chunked .anim file by its leading AFM2 chunk: the
    // skeleton has no body arrays, so it is empty.
    const Bytes anim = p.file("creature\\bear\\bear0004-01.anim");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
    for (std::size_t at = 0; at + 8 <= anim.size(); at += 8 + load_le<std::uint32_t>(anim, at + 4))
        chunks.emplace_back(load_le<std::uint32_t>(anim, at), load_le<std::uint32_t>(anim, at + 4));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], std::make_pair(anim_tag_afm2, 0u));
    EXPECT_EQ(chunks[1].first, anim_tag_afsa);
    EXPECT_EQ(chunks[2].first, anim_tag_afsb);
    EXPECT_NE(chunks[2].second, 0u);

    Skel back;
    auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.skel"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(back.bone_block, skel.bone_block);
    EXPECT_EQ(back.attachment_block, skel.attachment_block);
    EXPECT_EQ(back.bone_fdids, std::vector<std::uint32_t>{4242});
    EXPECT_EQ(back.anim_fdids.size(), 2u);

    Project mpq(Era::mpq);
    EXPECT_TRUE(fails_with(skel.write(mpq.fs(), FileKey(FileDataID{5})), ErrorCode::PathNotResolvable,
                           "saving a skeleton needs a path for the key"));
}

// A skeleton's .anim files are named as the model's are: one load per file
// however many sequences it serves, and a damaged one named in the error.
TEST(ModelSaveSkeleton, DamagedAnimFileIsNamedInTheError) {
    Project p(Era::casc);
    const Skel skel = skeleton_model<versions::legion>().skel;
    ASSERT_TRUE(skel.write(p.fs(), FileKey("creature\\bear\\bear.skel")));
    const std::string anim = "creature\\bear\\bear0004-01.anim";
    Bytes damaged;
    for (const std::uint32_t tag : {anim_tag_afm2, anim_tag_afsa, anim_tag_afsb}) {
        append_value(damaged, tag);
        append_value(damaged, std::uint32_t{tag == anim_tag_afsb ? 2u : 0u});
    }
    damaged.resize(damaged.size() + 2);  // an AFSB payload too short for any array
    ASSERT_TRUE(p.fs().add_file(anim, damaged));

    Skel back;
    auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.skel"));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(fmt::format("in FileDataID {}", p.fdid_of(anim))), std::string::npos)
        << read.error().message;
}

// A skeleton that never held its .anim data (read from bytes alone) keeps
// the headers of those arrays as read and leaves the files alone when saved,
// edited elsewhere or not: read back through the file system, it is whole.
// Keys given to such a sequence are refused before anything is stored,
// naming the file, and validation reports them.
TEST(ModelSaveSkeleton, AnimFilesNeverLoadedAreLeftAlone) {
    Project p(Era::casc);
    const Skel skel = skeleton_model<versions::legion>().skel;
    const FileKey key("creature\\bear\\bear.skel");
    ASSERT_TRUE(skel.write(p.fs(), key));
    const std::string anim = "creature\\bear\\bear0004-01.anim";
    const Bytes anim_bytes = p.file(anim);
    const Bytes other_bytes = p.file("creature\\bear\\bear0007-00.anim");

    Skel from_bytes;
    ASSERT_TRUE(from_bytes.read(p.file("creature\\bear\\bear.skel")));
    EXPECT_TRUE(from_bytes.validate().issues().empty());
    // An edit elsewhere re-encodes both blocks: the kept headers go with them.
    Skel expected = skel;
    for (Skel* s : {&from_bytes, &expected}) s->bone_block.bones[0].key_bone_id = 9;
    auto saved = from_bytes.write(p.fs(), key);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(p.file(anim), anim_bytes);
    EXPECT_EQ(p.file("creature\\bear\\bear0007-00.anim"), other_bytes);
    Skel back;
    auto read = back.read(p.fs(), key);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(back.anim_fdids, from_bytes.anim_fdids);
    EXPECT_EQ(back.bone_block, expected.bone_block);
    EXPECT_EQ(back.attachment_block, expected.attachment_block);

    // (4, 1) serves sequences 0 and 4: a key given to either is refused.
    const Bytes skel_bytes = p.file("creature\\bear\\bear.skel");
    const std::string refusal =
        fmt::format("its data lives in FileDataID {}, which could not be loaded", p.fdid_of(anim));
    for (const std::size_t sequence : {0u, 4u}) {
        SCOPED_TRACE(sequence);
        Skel edited = from_bytes;
        auto& rotation = edited.bone_block.bones[1].rotation;
        ASSERT_TRUE(rotation.timestamps[sequence].empty());  // never loaded
        rotation.timestamps[sequence] = {0};
        rotation.values[sequence] = {root::record::M2CompQuat{}};
        const auto issues = edited.validate().issues();
        EXPECT_TRUE(std::ranges::any_of(issues, [&](const auto& i) {
            return i.path == "bone_block" && i.message.find(refusal) != std::string::npos;
        }));
        auto refused = edited.write(p.fs(), key);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::InvalidEntityState);
        EXPECT_NE(refused.error().message.find(refusal), std::string::npos) << refused.error().message;
        auto bytes = edited.write();
        ASSERT_FALSE(bytes);
        EXPECT_NE(bytes.error().message.find(refusal), std::string::npos) << bytes.error().message;
        EXPECT_EQ(p.file(anim), anim_bytes);
        EXPECT_EQ(p.file("creature\\bear\\bear.skel"), skel_bytes);
    }

    // Given to a model whose body animates those sequences: the body's keys
    // would need a new file, which would lose the skeleton's arrays.
    M2<versions::bfa> model = skeleton_model<versions::bfa>();
    model.skel = from_bytes;
    const std::string cross = fmt::format("anim 0004-01 was given keys, but its data lives in FileDataID {}, which "
                                          "could not be loaded",
                                          p.fdid_of(anim));
    EXPECT_TRUE(std::ranges::any_of(model.validate().issues(), [&](const auto& i) {
        return i.path == "skel" && i.message.find(cross) != std::string::npos;
    }));
    auto refused = model.write(p.fs(), FileKey("creature\\wolf\\wolf.m2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidEntityState);
    EXPECT_NE(refused.error().message.find(cross), std::string::npos) << refused.error().message;
    EXPECT_FALSE(p.files().contains("creature\\wolf\\wolf.m2"));
}

// The arrays a read without .anim files gives: those of every external sequence empty.
Skel without_external_arrays(Skel s) {
    const auto& sequences = s.sequence_block.sequences;
    auto clear = [&](auto& track) {
        if (static_cast<std::uint16_t>(track.global_sequence) != 0xFFFF) return;  // no sequence of its own
        for (std::size_t i = 0; i < sequences.size(); ++i)
            if (sequences[i].owns_anim_file() && i < track.timestamps.size()) {
                track.timestamps[i].clear();
                track.values[i].clear();
            }
    };
    for (auto& bone : s.bone_block.bones) {
        clear(bone.translation);
        clear(bone.rotation);
        clear(bone.scale);
    }
    for (auto& attachment : s.attachment_block.attachments) clear(attachment.animate_attached);
    return s;
}

// A skeleton's bones and attachments reach every save, whether it was read
// from bytes (the arrays of external sequences empty) or through a file
// system, edited or not; a save that cannot carry an edit says so.
TEST(ModelSaveSkeleton, BlocksSurviveEveryReadEditAndSave) {
    Project p(Era::casc);
    const Skel original = skeleton_model<versions::legion>().skel;
    ASSERT_TRUE(original.write(p.fs(), FileKey("creature\\bear\\bear.skel")));
    const Bytes file = p.file("creature\\bear\\bear.skel");

    // Read from bytes, the blocks hold what the file holds, and an
    // unchanged skeleton writes the bytes it was read from.
    Skel from_bytes;
    ASSERT_TRUE(from_bytes.read(file));
    const Skel without_anims = without_external_arrays(original);
    ASSERT_EQ(from_bytes.bone_block.bones.size(), 2u);
    EXPECT_EQ(from_bytes.bone_block, without_anims.bone_block);
    EXPECT_EQ(from_bytes.attachment_block, without_anims.attachment_block);
    auto unchanged = from_bytes.write();
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(same_bytes(*unchanged, file));

    enum class Save { skeleton, model, bytes };
    struct Case {
        const char* what;
        bool read_from_bytes;
        bool edit;
        bool move_sequences_in;  // every sequence flagged to keep its arrays in the skeleton
        Save save;
        const char* failure;  // the refusal's message, or null
    };
    const char* external_refusal =
        "SKB1: the changed bones hold track data of sequence 0004-01, which lives in its .anim file; the .skel "
        "bytes alone cannot carry it (write(dest, key) saves the .anim files too)";
    const Case cases[] = {
        {"read from bytes, saved through a file system", true, false, false, Save::skeleton, nullptr},
        {"read from bytes, saved in a model", true, false, false, Save::model, nullptr},
        {"read from bytes, edited, saved through a file system", true, true, false, Save::skeleton, nullptr},
        {"read from bytes, edited, saved as bytes", true, true, false, Save::bytes, nullptr},
        {"read through a file system, edited, saved through it", false, true, false, Save::skeleton, nullptr},
        {"read through a file system, edited, saved in a model", false, true, false, Save::model, nullptr},
        {"read through a file system, edited, saved as bytes", false, true, false, Save::bytes, external_refusal},
        {"read through a file system, arrays moved in, edited, saved as bytes", false, true, true, Save::bytes,
         nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Skel s;
        if (c.read_from_bytes)
            ASSERT_TRUE(s.read(file));
        else
            ASSERT_TRUE(s.read(p.fs(), FileKey("creature\\bear\\bear.skel")));
        if (c.move_sequences_in)
            for (auto& sequence : s.sequence_block.sequences) sequence.flags |= 0x20;
        const auto edit = [&](Skel& target) {
            if (!c.edit) return;
            target.bone_block.bones[0].key_bone_id = 9;
            target.attachment_block.attachments[0].id = 4;
        };
        edit(s);
        // Read from bytes and saved through a file system, the arrays of
        // external sequences keep their headers and find their data in the
        // files left alone: the skeleton reads back whole.
        Skel expected = s;
        if (c.read_from_bytes && c.save != Save::bytes) {
            expected = original;
            edit(expected);
        }
        const std::string stem = fmt::format("creature\\wolf{}\\wolf", n++);

        Skel back;
        if (c.save == Save::skeleton) {
            ASSERT_TRUE(s.write(p.fs(), FileKey(stem + ".skel")));
            ASSERT_TRUE(back.read(p.fs(), FileKey(stem + ".skel")));
        } else if (c.save == Save::model) {
            auto model = skeleton_model<versions::bfa>();
            // Keys of the body on sequences whose data the skeleton never
            // held would be refused (ModelSaveUnloaded): this body has none.
            if (c.read_from_bytes) model.root.bones[0].translation = {};
            model.skel = s;
            auto saved = model.write(p.fs(), FileKey(stem + ".m2"));
            ASSERT_TRUE(saved) << saved.error().message;
            M2<versions::bfa> read;
            ASSERT_TRUE(read.read(p.fs(), FileKey(stem + ".m2")));
            back = read.skel;
        } else {
            auto bytes = s.write();
            if (c.failure) {
                EXPECT_TRUE(fails_with(bytes ? Result<void>{} : std::unexpected(bytes.error()),
                                       ErrorCode::InvalidEntityState, c.failure));
                continue;
            }
            ASSERT_TRUE(bytes) << bytes.error().message;
            ASSERT_TRUE(back.read(*bytes));
        }
        ASSERT_FALSE(c.failure);
        EXPECT_EQ(back.bone_block, expected.bone_block);
        EXPECT_EQ(back.attachment_block, expected.attachment_block);
        EXPECT_EQ(back.bone_block.bones.size(), 2u);
    }
}

// ---- failures ----

TEST(ModelSaveFailures, EncodeFailureWritesNothing) {
    Project p(Era::casc);
    auto model = sample_model<versions::legion>();
    // A journal naming a preserved chunk the file no longer holds cannot be replayed.
    model.bone_files[1].journal.push_back({0x58585858, -1, 0});
    auto saved = model.write(p.fs(), FileKey("creature\\bear\\bear.m2"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::ChunkSizeMismatch) << saved.error().message;
    EXPECT_TRUE(p.files().empty());

    // The skeleton-based form: an unencodable .skel fails before any .anim.
    auto skeletal = skeleton_model<versions::legion>();
    skeletal.skel.journal.push_back({0x58585858, -1, 0});
    ASSERT_FALSE(skeletal.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
    EXPECT_TRUE(p.files().empty());
}

TEST(ModelSaveFailures, StoreFailuresNameTheFile) {
    struct Case {
        const char* what;
        bool with_project;
        std::string key;
        ErrorCode code;
        std::string prefix;  // in front of the file system's own message
    };
    const std::vector<Case> cases{
        // The satellites go first, so the first .anim meets the missing directory.
        {"no project directory", false, "creature\\bear\\bear.m2", ErrorCode::NotSupported, "anim 0004-01: "},
        // A path leaving the project directory: refused before anything is written.
        {"path leaves the project", true, "..\\outside\\bear.m2", ErrorCode::InvalidPath, "anim 0004-01: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project p(Era::mpq, c.with_project);
        const auto model = sample_model<versions::wotlk>();
        auto saved = model.write(p.fs(), FileKey(c.key));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, c.code) << saved.error().message;
        EXPECT_TRUE(saved.error().message.starts_with(c.prefix)) << saved.error().message;
        EXPECT_TRUE(p.files().empty());
        EXPECT_FALSE(stdfs::exists(p.root / "outside"));
    }

    // An embedded-skin model has only its model file: the failure is the
    // file system's own, and a key without a path writes nothing.
    Project p(Era::mpq);
    const auto old = sample_model<versions::vanilla>();
    auto outside = old.write(p.fs(), FileKey("..\\outside\\bear.m2"));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().code, ErrorCode::InvalidPath);
    EXPECT_TRUE(fails_with(old.write(p.fs(), FileKey(FileDataID{7})), ErrorCode::PathNotResolvable,
                           "saving an M2 needs a path for the key"));
    EXPECT_TRUE(p.files().empty());
}

// .anim files whose data the read could not load are not written over: the
// file there stays as it was, and a chunked shell keeps its FileDataID.
// What a read could not load is no part of the model's value.

// A model read while the .anim file of (7, 0) could not be loaded, then saved
// once the file is there again: the body keeps the headers of that sequence's
// arrays as read, and so does the skeleton of a skeleton-based model for its
// bones and attachments, so the saved model still finds its keys in the file,
// which the save leaves alone. Keys given to that sequence, or tracks come or
// gone since the read, are refused before anything is stored, naming the
// file, and validation reports the same under the member at fault.
template <ClientVersion V>
void unloaded_anim_round_trip(Era era, bool skeleton_based) {
    using Model = M2<V>;
    struct Case {
        const char* what;
        std::function<void(Model&)> edit;
        std::string refusal;  // a part of the message; empty: saved
        std::string path;     // where validation reports the refusal
    };
    const std::string held_keys = "{file}";
    std::vector<Case> cases{
        {"untouched", [](Model&) {}, "", ""},
        {"a key added to a sequence that loaded",
         [](Model& m) {
             m.root.bones[0].translation.timestamps[2].push_back(7);
             m.root.bones[0].translation.values[2].push_back({1, 2, 3});
         },
         "", ""},
        {"a key added on another track of the unloaded sequence",
         [](Model& m) {
             auto& t = m.root.bones[0].scale;
             t.timestamps.resize(5);
             t.values.resize(5);
             t.timestamps[3] = {10};
             t.values[3].resize(1);
         },
         held_keys, "root"},
        {"a bone added", [](Model& m) { m.root.bones.emplace_back(); }, "the tracks changed since the read", "root"},
    };
    if constexpr (V >= m2_chunked_container) {
        if (skeleton_based) {
            const std::vector<Case> skeleton_cases{
                {"a skeleton key added to a sequence that loaded",
                 [](Model& m) {
                     auto& t = m.skel.bone_block.bones[1].rotation;
                     t.timestamps[0].push_back(20);
                     t.values[0].emplace_back();
                 },
                 "", ""},
                {"a skeleton bone edited outside its tracks",
                 [](Model& m) { m.skel.bone_block.bones[0].key_bone_id = 9; }, "", ""},
                {"a skeleton bone key added to the unloaded sequence",
                 [](Model& m) {
                     auto& t = m.skel.bone_block.bones[1].rotation;
                     t.timestamps[3] = {1};
                     t.values[3].resize(1);
                 },
                 held_keys, "skel.bone_block"},
                {"an attachment key added to the unloaded sequence",
                 [](Model& m) { m.skel.attachment_block.attachments[0].animate_attached.timestamps[3] = {3, 4}; },
                 held_keys, "skel.attachment_block"},
                {"a skeleton bone added", [](Model& m) { m.skel.bone_block.bones.emplace_back(); },
                 "the tracks changed since the read", "skel.bone_block"},
                {"the unloaded sequence moved into the skeleton",
                 [](Model& m) { m.skel.sequence_block.sequences[3].flags |= 0x20; },
                 "have no place left in the tracks", "skel.bone_block"},
            };
            cases.insert(cases.end(), skeleton_cases.begin(), skeleton_cases.end());
        }
    }
    Project p(era);
    const FileKey key("creature\\bear\\bear.m2");
    Model original = sample_model<V>();
    if constexpr (V >= m2_chunked_container)
        if (skeleton_based) original = skeleton_model<V>();
    ASSERT_TRUE(original.write(p.fs(), key));
    const std::string anim = "creature\\bear\\bear0007-00.anim";
    const Bytes anim_bytes = p.file(anim);
    const stdfs::path on_disk = p.root / "project" / "creature" / "bear" / "bear0007-00.anim";
    // The file as the read asked for it: by name, or by the id the shell lists.
    const std::string file = era == Era::mpq ? std::string("'creature\\bear\\bear0007-00.anim'")
                                             : fmt::format("FileDataID {}", p.fdid_of(anim));
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refusal == held_keys) c.refusal = fmt::format("its data lives in {}, which could not be loaded", file);
        ASSERT_TRUE(original.write(p.fs(), key));
        stdfs::remove(on_disk);
        Model model;
        auto read = model.read(p.fs(), key);
        ASSERT_TRUE(read) << read.error().message;
        ASSERT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{7, 0}}));
        ASSERT_TRUE(model.root.bones[0].translation.timestamps[3].empty());
        test::spit(on_disk, std::string_view(reinterpret_cast<const char*>(anim_bytes.data()), anim_bytes.size()));
        c.edit(model);
        Model expected = original;
        c.edit(expected);

        const Bytes model_bytes = p.file("creature\\bear\\bear.m2");
        const auto report = model.validate();
        const bool reported = std::ranges::any_of(report.issues(), [&](const auto& i) {
            return i.path == c.path && !c.refusal.empty() && i.message.find(c.refusal) != std::string::npos;
        });
        auto saved = model.write(p.fs(), key);
        EXPECT_EQ(p.file(anim), anim_bytes);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().code, ErrorCode::InvalidEntityState);
            EXPECT_NE(saved.error().message.find(c.refusal), std::string::npos) << saved.error().message;
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), model_bytes);
            EXPECT_TRUE(reported);
            continue;
        }
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_FALSE(std::ranges::any_of(report.issues(), [](const auto& i) {
            return i.path == "root" || i.path.starts_with("skel");
        }));
        Model back;
        ASSERT_TRUE(back.read(p.fs(), key));
        EXPECT_TRUE(back.unloaded_anims.empty());
        EXPECT_EQ(back.root.bones[0].translation.timestamps[3], std::vector<std::uint32_t>{20});
        EXPECT_EQ(back.root, expected.root);
        if constexpr (V >= m2_chunked_container) {
            EXPECT_EQ(back.skel.bone_block, expected.skel.bone_block);
            EXPECT_EQ(back.skel.attachment_block, expected.skel.attachment_block);
        }
    }
}

TEST(ModelSaveUnloaded, ArraysOfAnUnloadedSequenceKeepTheirHeaders) {
    {
        SCOPED_TRACE("3.3.5 through an MPQ chain");
        unloaded_anim_round_trip<versions::wotlk>(Era::mpq, false);
    }
    {
        SCOPED_TRACE("7.3.5 through a CASC storage");
        unloaded_anim_round_trip<versions::legion>(Era::casc, false);
    }
    {
        SCOPED_TRACE("9.x chunked .anim files through a CASC storage");
        unloaded_anim_round_trip<versions::shadowlands>(Era::casc, false);
    }
    {
        SCOPED_TRACE("7.3.5 skeleton-based, the .anim file the skeleton's");
        unloaded_anim_round_trip<versions::legion>(Era::casc, true);
    }
    {
        SCOPED_TRACE("10.x skeleton-based");
        unloaded_anim_round_trip<versions::dragonflight>(Era::casc, true);
    }
}

TEST(ModelSaveUnloaded, UnloadedAnimFilesAreLeftAlone) {
    {
        Project p(Era::mpq);
        auto model = sample_model<versions::wotlk>();
        model.root.bones[0].translation.timestamps[3].clear();
        model.root.bones[0].translation.values[3].clear();
        model.unloaded_anims = {{7, 0}};
        const Bytes sentinel(3, std::byte{0x77});
        ASSERT_TRUE(p.fs().add_file("creature\\bear\\bear0007-00.anim", sentinel));
        ASSERT_TRUE(model.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_EQ(p.file("creature\\bear\\bear0007-00.anim"), sentinel);
        EXPECT_FALSE(p.file("creature\\bear\\bear0004-01.anim").empty());
    }
    {
        Project p(Era::casc);
        auto model = sample_model<versions::legion>();
        model.root.bones[0].translation.timestamps[3].clear();
        model.root.bones[0].translation.values[3].clear();
        model.unloaded_anims = {{7, 0}};
        model.chunks.anim_fdids = {{4, 1, 50}, {7, 0, 51}};
        ASSERT_TRUE(model.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_FALSE(p.files().contains("creature\\bear\\bear0007-00.anim"));
        M2<versions::legion> back;
        ASSERT_TRUE(back.read(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_EQ(back.chunks.anim_fdids,
                  (std::vector<AnimFileEntry>{{4, 1, p.fdid_of("creature\\bear\\bear0004-01.anim")}, {7, 0, 51}}));
    }
}

// ---- the real sample ----

using vostrel::testing::load_sample;

TEST(ModelSaveSample, RabbitSavesElsewhereAndReadsBackEqual) {
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes m2 = load_sample("3.3.5/Rabbit.m2");
    const Bytes skin = load_sample("3.3.5/Rabbit00.skin");
    ASSERT_FALSE(m2.empty());
    ASSERT_FALSE(skin.empty());
    Project p(Era::mpq);
    ASSERT_TRUE(p.fs().add_file("creature\\rabbit\\rabbit.m2", m2));
    ASSERT_TRUE(p.fs().add_file("creature\\rabbit\\rabbit00.skin", skin));
    M2<versions::wotlk> model;
    auto r = model.read(p.fs(), FileKey("creature\\rabbit\\rabbit.m2"));
    ASSERT_TRUE(r) << r.error().message;
    const auto report = model.validate();
    EXPECT_EQ(report.error_count(), 0u);
    for (const auto& issue : report.issues()) ADD_FAILURE() << issue.path << ": " << issue.message;

    auto saved = model.write(p.fs(), FileKey("creature\\copy\\rabbitcopy.m2"));
    ASSERT_TRUE(saved) << saved.error().message;
    M2<versions::wotlk> back;
    auto again = back.read(p.fs(), FileKey("creature\\copy\\rabbitcopy.m2"));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(back, model);
    EXPECT_TRUE(back.ensure_valid());
}

}  // namespace
}  // namespace vostrel::m2_test
