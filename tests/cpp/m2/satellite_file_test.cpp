// The chunked model shell, the bone file and the skeleton as whole files: a
// second read replaces the first, the bone file's chunks and failures, and
// the skeleton's effective tables.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/anim_file.hpp"
#include "formats/m2/bone_file.hpp"
#include "formats/m2/chunked_model.hpp"
#include "formats/m2/skeleton.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using bone::BoneFile;
using Skel = skeleton::Skeleton<versions::legion>;

// Chunks with their tags in reading order, as the model, skeleton and bone
// files store them.
struct ChunkStream {
    Bytes bytes;
    ChunkStream& raw(ByteSpan b) {
        append_bytes(bytes, b);
        return *this;
    }
    ChunkStream& u32(std::uint32_t v) {
        append_value(bytes, v);
        return *this;
    }
    ChunkStream& tag(std::string_view name) {
        bytes.insert(bytes.end(), reinterpret_cast<const std::byte*>(name.data()),
                     reinterpret_cast<const std::byte*>(name.data()) + 4);
        return *this;
    }
    ChunkStream& chunk(std::string_view name, ByteSpan payload) {
        tag(name);
        append_value(bytes, static_cast<std::uint32_t>(payload.size()));
        append_bytes(bytes, payload);
        return *this;
    }
    template <class T>
    ChunkStream& chunk(std::string_view name, const std::vector<T>& values) {
        Bytes payload;
        for (const T& v : values) append_value(payload, v);
        return chunk(name, ByteSpan(payload));
    }
};

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, std::byte{value}); }

template <class T>
class ShellReread : public ::testing::Test {};
using Shells = ::testing::Types<shell::M2ChunkedFile<versions::legion>, shell::M2ChunkedFile<versions::bfa>,
                                shell::M2ChunkedFile<versions::shadowlands>,
                                shell::M2ChunkedFile<versions::dragonflight>, shell::M2ChunkedFile<versions::tww>>;
TYPED_TEST_SUITE(ShellReread, Shells);

// An unknown chunk first, MD21 after it, a repeated SFID, an empty PFID and
// five trailing bytes: every chunk comes back in its place.
Bytes busy_shell() {
    return ChunkStream{}
        .chunk("ZZZZ", filled(3, 0xAB))
        .chunk("SFID", std::vector<std::uint32_t>{11, 12})
        .chunk("MD21", filled(20, 0x4D))
        .chunk("PFID", Bytes{})
        .chunk("SFID", std::vector<std::uint32_t>{99})
        .chunk("AFID", std::vector<std::uint32_t>{0x00010004, 700})
        .raw(filled(5, 0xEE))
        .bytes;
}

TYPED_TEST(ShellReread, ChunksComeBackInPlaceAndASecondReadReplaces) {
    TypeParam shell;
    auto fresh = shell.write();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(same_bytes(*fresh, ChunkStream{}.chunk("MD21", Bytes{}).bytes)) << "a shell never read";

    const Bytes file = busy_shell();
    ASSERT_TRUE(shell.read(file));
    EXPECT_EQ(shell.skin_fdids, (std::vector<std::uint32_t>{11, 12}));
    EXPECT_TRUE(shell.phys_fdid.empty());
    ASSERT_EQ(shell.anim_fdids.size(), 1u);
    EXPECT_EQ(shell.anim_fdids[0], (AnimFileEntry{4, 1, 700}));
    EXPECT_EQ(shell.md21.data.size(), 20u);
    EXPECT_EQ(shell.preserved.size(), 2u);  // ZZZZ and the second SFID
    EXPECT_EQ(shell.trailing.size(), 5u);
    auto back = shell.write();
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_bytes(*back, file));

    // A member filled after the read follows the replayed chunks, before the
    // trailing bytes; one emptied keeps its place as an empty chunk.
    TypeParam edited = shell;
    edited.bone_fdids = {5};
    edited.skin_fdids.clear();
    Bytes expected = busy_shell();
    expected.resize(expected.size() - 5);
    const Bytes emptied = ChunkStream{}.chunk("SFID", Bytes{}).bytes;
    const std::size_t sfid_at = 8 + 3;
    expected.erase(expected.begin() + sfid_at, expected.begin() + sfid_at + 16);
    expected.insert(expected.begin() + sfid_at, emptied.begin(), emptied.end());
    ChunkStream tail{expected};
    tail.chunk("BFID", std::vector<std::uint32_t>{5}).raw(filled(5, 0xEE));
    auto edited_bytes = edited.write();
    ASSERT_TRUE(edited_bytes);
    EXPECT_TRUE(same_bytes(*edited_bytes, tail.bytes));

    // Reading again starts from nothing: no doubled journal, no trailing
    // bytes or members of the first file.
    const Bytes bare = ChunkStream{}.chunk("MD21", Bytes{}).bytes;
    ASSERT_TRUE(shell.read(bare));
    EXPECT_EQ(shell, [&] {
        TypeParam expected_shell;
        EXPECT_TRUE(expected_shell.read(bare));
        return expected_shell;
    }());
    EXPECT_EQ(shell.journal.size(), 1u);
    EXPECT_TRUE(shell.trailing.empty());
    EXPECT_TRUE(shell.skin_fdids.empty());
    auto rewritten = shell.write();
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(same_bytes(*rewritten, bare));

    // Even a failed read leaves nothing of the earlier file.
    ASSERT_TRUE(shell.read(file));
    EXPECT_FALSE(shell.read(filled(3, 1)));
    EXPECT_TRUE(shell.skin_fdids.empty());
    EXPECT_EQ(shell.trailing.size(), 3u);
    EXPECT_TRUE(shell.journal.empty());
}

TEST(BoneFileFormat, ReadsAndWritesBackInPlace) {
    formats::common::C44Matrix m;
    m.columns[0] = {1, 2, 3, 4};
    m.columns[3] = {0, 0, 0, 1};
    Bytes matrix;
    append_value(matrix, m);
    // BOMT before BIDA, three ids for one matrix, a repeated BIDA, trailing bytes.
    const Bytes file = ChunkStream{}
                           .u32(2)
                           .chunk("BOMT", matrix)
                           .chunk("BIDA", std::vector<std::uint16_t>{4, 5, 6})
                           .chunk("BIDA", std::vector<std::uint16_t>{8})
                           .raw(filled(3, 7))
                           .bytes;
    BoneFile bones;
    ASSERT_TRUE(bones.read(file));
    EXPECT_EQ(bones.prelude.version, 2u);
    EXPECT_EQ(bones.bone_ids, (std::vector<std::uint16_t>{4, 5, 6}));
    ASSERT_EQ(bones.bone_offset_matrices.size(), 1u);
    EXPECT_EQ(bones.bone_offset_matrices[0], m);
    EXPECT_TRUE(bones.ensure_valid());
    auto back = bones.write();
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_bytes(*back, file));

    // A second read replaces the first wholly.
    const Bytes bare = ChunkStream{}.u32(1).bytes;
    ASSERT_TRUE(bones.read(bare));
    EXPECT_EQ(bones, BoneFile{});
    auto bare_back = bones.write();
    ASSERT_TRUE(bare_back);
    EXPECT_TRUE(same_bytes(*bare_back, bare));

    // Built by hand: BIDA before BOMT, empty members left out.
    BoneFile built;
    built.bone_offset_matrices = {m};
    built.bone_ids = {9};
    auto out = built.write();
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_bytes(
        *out, ChunkStream{}.u32(1).chunk("BIDA", std::vector<std::uint16_t>{9}).chunk("BOMT", matrix).bytes));

    struct Case {
        Bytes file;
        ErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        {filled(3, 0), ErrorCode::ChunkTruncated, "header prelude at offset 0x0: 4 bytes needed, 3 left"},
        {ChunkStream{}.u32(1).chunk("BIDA", filled(5, 0)).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk BIDA at offset 0x4: size 5 is not a multiple of the 2-byte element"},
        {ChunkStream{}.u32(1).chunk("BOMT", filled(65, 0)).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk BOMT at offset 0x4: size 65 is not a multiple of the 64-byte element"},
        {ChunkStream{}.u32(1).u32(0x41444942).u32(3).bytes, ErrorCode::ChunkTruncated,
         "chunk BIDA at offset 0x4: size 3 overruns the buffer"},
    };
    for (const Case& c : cases) {
        BoneFile f;
        EXPECT_TRUE(fails_with(f.read(c.file), c.code, c.message)) << c.message;
    }
}

TEST(SkeletonFileTables, EffectiveTablesAndASecondReadReplaces) {
    Skel s;
    s.parent_anim_fdids = {{1, 0, 10}};
    s.parent_bone_fdids = {20};
    EXPECT_EQ(&s.effective_anim_fdids(), &s.parent_anim_fdids);
    EXPECT_EQ(&s.effective_bone_fdids(), &s.parent_bone_fdids);
    s.anim_fdids = {{2, 0, 30}};
    s.bone_fdids = {40};
    EXPECT_EQ(&s.effective_anim_fdids(), &s.anim_fdids);
    EXPECT_EQ(&s.effective_bone_fdids(), &s.bone_fdids);

    Skel written;
    written.header_block.name = "wolf";
    written.bone_fdids = {5, 6};
    written.trailing = filled(2, 1);
    auto file = written.write();
    ASSERT_TRUE(file);
    ASSERT_TRUE(s.read(*file));
    ASSERT_TRUE(s.read(*file));
    EXPECT_EQ(s.journal.size(), 2u);
    EXPECT_TRUE(s.parent_anim_fdids.empty());
    EXPECT_TRUE(s.anim_fdids.empty());
    auto back = s.write();
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_bytes(*back, *file));
    const Bytes header_only = ChunkStream{}.chunk("SKL1", *written.header_block.write()).bytes;
    ASSERT_TRUE(s.read(header_only));
    EXPECT_TRUE(s.trailing.empty());
    EXPECT_TRUE(s.bone_fdids.empty());
}

// The first entry of a key decides, also when it names no file, in a short
// table walked as it is and in a long one looked up sorted.
TEST(AnimFileTables, FirstEntryOfAKeyDecides) {
    for (std::size_t filler : {0u, 200u}) {
        std::vector<AnimFileEntry> entries;
        for (std::size_t i = 0; i < filler; ++i)
            entries.push_back({static_cast<std::uint16_t>(1000 + i % 97), static_cast<std::uint16_t>(i), 1});
        entries.push_back({10, 0, 0});
        entries.push_back({10, 0, 5000});
        entries.push_back({4, 1, 700});
        entries.push_back({4, 1, 800});
        entries.push_back({4, 2, 900});
        if (filler) std::swap(entries.front(), entries[filler + 2]);  // (4, 1) -> 700 first of all
        AnimFileTable table(entries);
        EXPECT_EQ(table.file_of({10, 0}), 0u) << filler;
        EXPECT_EQ(table.file_of({4, 1}), 700u) << filler;
        EXPECT_EQ(table.file_of({4, 2}), 900u) << filler;
        EXPECT_EQ(table.file_of({4, 3}), 0u) << filler;
        EXPECT_EQ(table.file_of({2, 1}), 0u) << filler;
        if (filler) {
            EXPECT_EQ(table.file_of({1000 + 5, 5}), 1u);
        }
    }
}

}  // namespace
}  // namespace vostrel::m2_test
