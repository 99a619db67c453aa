#pragma once
// Project directories of both eras for the model save tests, and what they
// save: a model of every satellite its version has, a skeleton-based model,
// and what a save must keep of each.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "fs/file_system.hpp"
#include "image_builder.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

namespace vostrel::m2_test {

using namespace formats::m2;
namespace cw = fs::casc::testing;
namespace stdfs = std::filesystem;
using fs::FileKey;
using fs::FileSystem;
using fs::FileSystemSettings;

using CataSkin = skin::Skin<versions::cata>;
using Skel = skeleton::Skeleton<versions::legion>;
using WodSequence = root::record::detail::M2Sequence<versions::wod>;

inline Bytes slurp(const stdfs::path& p) {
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

inline bone::BoneFile bone_file(std::uint16_t id) {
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

}  // namespace vostrel::m2_test
