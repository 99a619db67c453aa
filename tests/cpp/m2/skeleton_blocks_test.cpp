// Skeleton files: the bone and attachment blocks, decoded through the .anim
// files' chunks and rewritten, and their sweeps.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "formats/m2/skeleton.hpp"
#include "image_builder.hpp"
#include "payload_sweep.hpp"
#include "tests/support/damage_sweep.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using Skel = skeleton::Skeleton<versions::legion>;
using Sequence = root::record::detail::M2Sequence<versions::wod>;
using SkelAttach = skeleton::SkelAttachments<versions::legion>;
using SkelBone = skeleton::SkelBones<versions::legion>;

// Sequence 0 lives in its .anim file, 1 is an alias, 2 stays in the skeleton.
std::vector<Sequence> routed_sequences() {
    std::vector<Sequence> s(3);
    s[0].id = 20;
    s[1].id = 21;
    // The alias has no keys of its own: the per-sequence tracks built below leave their array 1
    // empty.
    s[1].flags = 0x40;
    s[2].id = 22;
    s[2].flags = 0x20;
    return s;
}

// Per-sequence tracks hold three arrays, in the order of the routed sequences, so index 0 is the
// external one. A change to that list must be matched here and in the expected values of the
// missing-data test.
Skel skeleton_with_blocks() {
    Skel s;
    s.header_block.name = "wolf";
    s.sequence_block.sequences = routed_sequences();
    auto& a = s.attachment_block;
    a.attachments.resize(2);
    a.attachments[0].id = 3;
    a.attachments[0].bone = 0xFFFF;
    a.attachments[0].unknown = 7;
    a.attachments[0].position = {1, 2, 3};
    a.attachments[0].animate_attached.timestamps = {{0, 50}, {}, {7}};
    a.attachments[0].animate_attached.values = {{1, 0}, {}, {1}};
    // A track on a global sequence has a single array that does not belong to animation sequence
    // 0, although both have index 0. It therefore stays in the skeleton chunk and is readable
    // without the .anim file.
    a.attachments[1].animate_attached.global_sequence = 0;
    a.attachments[1].animate_attached.timestamps = {{5}};
    a.attachments[1].animate_attached.values = {{1}};
    a.attachment_lookup_table = {1, 0xFFFF};
    auto& b = s.bone_block;
    b.bones.resize(2);
    b.bones[0].translation.timestamps = {{0, 100}, {}, {5}};
    b.bones[0].translation.values = {{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 8, 9}}};
    b.bones[1].parent_bone = 0;
    // This track has keys for the external sequence alone, so without the .anim file it reads back
    // with three empty arrays.
    b.bones[1].rotation.timestamps = {{0}, {}, {}};
    b.bones[1].rotation.values = {{root::record::M2CompQuat{1, 2, 3, 4}}, {}, {}};
    b.bones[1].scale.global_sequence = 0;
    b.bones[1].scale.timestamps = {{9}};
    b.bones[1].scale.values = {{{2, 2, 2}}};
    b.key_bone_lookup = {-1, 1};
    return s;
}

// Encodes both blocks into their chunks the way a save does, routing the
// external sequence's arrays into the two buffer sets.
struct Routed {
    Skel skel;
    AnimBuffers attach_anim;
    AnimBuffers bone_anim;
};

// Takes its own copy, so the caller's skeleton is unchanged. The result still carries the decoded
// blocks next to the encoded chunks; a test of decoding has to clear them or go through the file
// bytes.
Routed route(Skel s) {
    Routed r;
    // This refers into s, so both blocks have to be encoded before s is moved into the result.
    const auto& seqs = s.sequence_block.sequences;
    s.attachment_chunk.data = *s.attachment_block.to_bytes(r.attach_anim.sink(seqs));
    s.bone_chunk.data = *s.bone_block.to_bytes(r.bone_anim.sink(seqs));
    r.skel = std::move(s);
    return r;
}

// The loader keeps a reference to the routed data, which must outlive the loader and any cache
// that holds it.
AnimCache::Loader anim_files(const Routed& r) {
    return [&r](SequenceKey key) -> Result<Bytes> {
        Bytes file;
        // Empty buffers still add the model's own AFM2 chunk, so the skeleton's two chunks are
        // found by tag and not by being first.
        VOSTREL_TRY(AnimBuffers{}.append_chunk(file, key));
        VOSTREL_TRY(r.attach_anim.append_chunk(file, anim_tag_afsa, key));
        VOSTREL_TRY(r.bone_anim.append_chunk(file, anim_tag_afsb, key));
        return file;
    };
}

TEST(SkeletonBlocks, DecodeThroughAnimChunksAndRewriteToAFixedPoint) {
    const Skel original = skeleton_with_blocks();
    const Routed routed = route(original);
    // One buffer per external sequence: of the three, only sequence 0 is routed out.
    EXPECT_EQ(routed.attach_anim.buffers.size(), 1u);
    EXPECT_EQ(routed.bone_anim.buffers.size(), 1u);
    auto file = routed.skel.write();
    ASSERT_TRUE(file);

    Skel back;
    ASSERT_TRUE(back.read(*file));
    // Bytes alone give every array but those of the external sequence 0.
    EXPECT_EQ(back.attachment_block.attachments.size(), 2u);
    // Array 0 is empty but present, which keeps the later arrays at their sequence's index; array
    // 2 is already decoded.
    EXPECT_TRUE(back.attachment_block.attachments[0].animate_attached.timestamps[0].empty());
    EXPECT_EQ(back.attachment_block.attachments[0].animate_attached.timestamps[2], SequenceArray<std::uint32_t>{7});
    EXPECT_TRUE(back.bone_block.bones[0].translation.values[0].empty());
    EXPECT_EQ(back.bone_block.key_bone_lookup, original.bone_block.key_bone_lookup);
    int loads = 0;
    // The wrapper counts calls to the loader, which shows whether the second payload is served
    // from the cache.
    AnimCache cache([&](SequenceKey key) {
        ++loads;
        return anim_files(routed)(key);
    });
    ASSERT_TRUE(back.decode_payloads(cache));
    EXPECT_EQ(loads, 1);  // one external sequence, loaded once for both payloads
    EXPECT_EQ(back.attachment_block, original.attachment_block);
    EXPECT_EQ(back.bone_block, original.bone_block);

    // Encoding what was decoded must give the same chunks and the same external buffers, so saving
    // repeatedly does not drift.
    const Routed again = route(back);
    EXPECT_TRUE(same_bytes(again.skel.attachment_chunk.data, routed.skel.attachment_chunk.data));
    EXPECT_TRUE(same_bytes(again.skel.bone_chunk.data, routed.skel.bone_chunk.data));
    EXPECT_EQ(again.attach_anim, routed.attach_anim);
    EXPECT_EQ(again.bone_anim, routed.bone_anim);
    auto rewritten = again.skel.write();
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(same_bytes(*rewritten, *file));
}

// Without the .anim file, or without its AFSA/AFSB chunks, only the external
// sequence reads empty; empty chunks leave their blocks as they were.
TEST(SkeletonBlocks, MissingAnimDataAndEmptyChunks) {
    const Routed routed = route(skeleton_with_blocks());
    struct Case {
        const char* what;
        AnimCache::Loader loader;
    };
    const Case cases[] = {
        {"no loader", {}},
        {"load fails",
         [](SequenceKey) -> Result<Bytes> { return std::unexpected(make_error(ErrorCode::FileNotFound, "x")); }},
        {"AFM2 only",
         [](SequenceKey key) -> Result<Bytes> {
             Bytes file;
             VOSTREL_TRY(AnimBuffers{}.append_chunk(file, key));
             return file;
         }},
    };
    for (const Case& c : cases) {
        Skel s = routed.skel;
        // The routed skeleton still holds the full blocks. They are emptied so that the comparison
        // sees what decoding produced.
        s.attachment_block = {};
        s.bone_block = {};
        AnimCache cache(c.loader);
        // Missing external data is no error: the decode succeeds and the arrays concerned stay
        // empty.
        ASSERT_TRUE(s.decode_payloads(cache)) << c.what;
        Skel expected = skeleton_with_blocks();
        // Only array 0 of the per-sequence tracks is cleared. The tracks on global sequence 0,
        // attachment 1 and the scale of bone 1, must keep their keys.
        expected.attachment_block.attachments[0].animate_attached.timestamps[0].clear();
        expected.attachment_block.attachments[0].animate_attached.values[0].clear();
        expected.bone_block.bones[0].translation.timestamps[0].clear();
        expected.bone_block.bones[0].translation.values[0].clear();
        expected.bone_block.bones[1].rotation.timestamps[0].clear();
        expected.bone_block.bones[1].rotation.values[0].clear();
        EXPECT_EQ(s.attachment_block, expected.attachment_block) << c.what;
        EXPECT_EQ(s.bone_block, expected.bone_block) << c.what;
    }

    // This skeleton was never routed, so its blocks are filled while their chunks are empty.
    // Decoding must not wipe them.
    Skel s = skeleton_with_blocks();
    AnimCache cache;
    ASSERT_TRUE(s.decode_payloads(cache));
    EXPECT_EQ(s, skeleton_with_blocks());
}

// The 16-byte header both blocks begin with: count and offset of the records, then count and
// offset of the lookup table.
Bytes two_slots(std::uint32_t c0, std::uint32_t o0, std::uint32_t c1, std::uint32_t o1) {
    Bytes b;
    for (std::uint32_t v : {c0, o0, c1, o1}) append_value(b, v);
    return b;
}

TEST(SkeletonBlocks, DecodeFailuresNameTheChunk) {
    struct Case {
        const char* what;
        Bytes attachments;
        Bytes bones;
        std::string message;
    };
    // With a 16-byte chunk, one 40-byte attachment at 16 would end at 56, three 2-byte lookups at
    // 12 would end at 18, and two at 16 would end at 20. An empty chunk is skipped, so a row with
    // one chunk tests that block alone; the last row breaks both to pin which error is reported.
    const Case cases[] = {
        {"records past the SKA1 payload",
         two_slots(1, 16, 0, 0),
         {},
         "SKA1: offset member 'attachments': array [1 x 40 at 0x10] overruns the 16-byte buffer"},
        {"SKA1 lookup past the payload",
         two_slots(0, 0, 3, 12),
         {},
         "SKA1: offset member 'attachment_lookup_table': array [3 x 2 at 0xc] overruns the 16-byte buffer"},
        {"short SKB1 header", {}, Bytes(4), "SKB1: offset member 'bones': M2Array slot overruns the image"},
        {"SKB1 lookup past the payload",
         {},
         two_slots(0, 0, 2, 16),
         "SKB1: offset member 'key_bone_lookup': array [2 x 2 at 0x10] overruns the 16-byte buffer"},
        {"bones are decoded first", two_slots(1, 16, 0, 0), Bytes(4),
         "SKB1: offset member 'bones': M2Array slot overruns the image"},
    };
    for (const Case& c : cases) {
        Skel s;
        s.attachment_chunk.data = c.attachments;
        s.bone_chunk.data = c.bones;
        AnimCache cache;
        EXPECT_TRUE(fails_with(s.decode_payloads(cache), ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
    }
}

TEST(SkeletonBlocks, SweepsOverPayloadsAndAnimFiles) {
    const Skel full = skeleton_with_blocks();
    sweep_skeleton_payload(full.attachment_block);
    sweep_skeleton_payload(full.bone_block);

    const Routed routed = route(full);
    // Every cut of either chunk decodes or fails cleanly under its tag.
    for (int which = 0; which < 2; ++which) {
        const Bytes& chunk = which == 0 ? routed.skel.attachment_chunk.data : routed.skel.bone_chunk.data;
        // Starts at 1 because an empty chunk counts as absent and would decode without error, and
        // stops before the full size, which is valid.
        for (std::size_t n = 1; n < chunk.size(); ++n) {
            Skel s = routed.skel;
            (which == 0 ? s.attachment_chunk : s.bone_chunk).data = Bytes(chunk.begin(), chunk.begin() + n);
            AnimCache cache(anim_files(routed));
            auto r = s.decode_payloads(cache);
            ASSERT_FALSE(r) << which << " cut " << n;
            EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
            // The other chunk is left whole, so the tag in the message must be that of the cut
            // one.
            EXPECT_TRUE(r.error().message.starts_with(which == 0 ? "SKA1: " : "SKB1: ")) << r.error().message;
        }
    }
    // Corrupted .anim files: the external arrays are checked against the
    // chunk they come from, never read past it.
    auto good = anim_files(routed)({20, 0});
    ASSERT_TRUE(good);
    vostrel::testing::for_each_byte_writes(
        *good, {.seed = 5, .rounds = 1000, .writes = 3, .cut_every = 4}, [&](ByteSpan damaged, const std::string& what) {
            const Bytes file(damaged.begin(), damaged.end());
            Skel s = routed.skel;
            AnimCache cache([&](SequenceKey) -> Result<Bytes> { return file; });
            auto r = s.decode_payloads(cache);
            // Success is allowed: damage that hits key values, for example, leaves the structure
            // readable. A failure has to be the bounds error and no other.
            if (!r) {
                EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << what << ": " << r.error().message;
            }
        });
}

}  // namespace
}  // namespace vostrel::m2_test
