#pragma once
// Model files for the whole-model tests, every one written by the library
// itself: bodies whose one bone moves over six sequences, their images with
// the arrays of external sequences routed to .anim buffers, and skins told
// apart by their vertex lists; and the CASC client and chunked releases that
// the shells and the skeletons are read with.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "fs/file_system.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "tests/support/releases.hpp"

namespace vostrel::m2_test {

using namespace formats::m2;
using fs::FileKey;
using fs::FileSystem;
using fs::FileSystemSettings;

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
    EXPECT_TRUE(image) << image.error().message;
    if (image) r.image = std::move(*image);
    return r;
}

inline Bytes raw_anim(const RoutedModel& r, SequenceKey key) { return r.anim.buffers.at(key); }
inline Bytes chunked_anim(const RoutedModel& r, SequenceKey key, const AnimBuffers* bones = nullptr) {
    Bytes out;
    EXPECT_TRUE(r.anim.append_chunk(out, key));
    if (bones) {
        EXPECT_TRUE(AnimBuffers{}.append_chunk(out, anim_tag_afsa, key));
        EXPECT_TRUE(bones->append_chunk(out, anim_tag_afsb, key));
    }
    return out;
}

// A skin told apart by its vertex list; of another magic, the file as
// another program wrote it (no write of a skin stores one).
template <class S>
Bytes skin_image(std::uint16_t tag, std::uint32_t magic = skin::skin_magic) {
    S s;
    s.profile.vertices = {tag};
    auto b = s.write();
    EXPECT_TRUE(b);
    if (!b) return {};
    std::memcpy(b->data(), &magic, sizeof magic);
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

inline std::string text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// ---- the CASC road ----

namespace cw = fs::casc::testing;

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

// The model layouts of chunked shells, 7.3.5 on.
template <class T>
class WholeModelChunked : public ::testing::Test {};
using ChunkedVersions = testing::LayoutsOf<chunked_layouts>;

using LegionRoot = root::M2Root<versions::legion>;
using CataSkin = skin::Skin<versions::cata>;
using Skel = skeleton::Skeleton<versions::legion>;

inline formats::common::C44Matrix matrix(float v) {
    formats::common::C44Matrix m;
    m.columns[3] = {v, v, v, 1};
    return m;
}

inline Bytes bone_file_image(std::uint16_t id) {
    bone::BoneFile f;
    f.bone_ids = {id};
    f.bone_offset_matrices = {matrix(id)};
    return write_ok(f);
}

}  // namespace vostrel::m2_test
