// Skeletons read through a FileSystem on the CASC road: skeleton-based
// models of 7.3.5 to 11.2.7, whose skeleton and its parent supply the
// sequences and the .anim and .bone tables, and a skeleton read on its own.
// Every file is written by the library itself.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "image_builder.hpp"
#include "whole_model_fixtures.hpp"

namespace vostrel::m2_test {
namespace {

TYPED_TEST_SUITE(WholeModelChunked, ChunkedVersions);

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
