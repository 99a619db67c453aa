// Skeleton files: the SKL1 and SKS1 payload images, the chunk list with its
// journal, and hostile payloads (the bone and attachment blocks routed through
// .anim files are tested in skeleton_blocks_test.cpp).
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
using Header = skeleton::SkelHeader<versions::legion>;
using Sequences = skeleton::SkelSequences<versions::legion>;
using Skel = skeleton::Skeleton<versions::legion>;
using Sequence = root::record::detail::M2Sequence<versions::wod>;

// Chunks in reading order: tag bytes as written, u32 size, payload.
struct SkelBuilder {
    Bytes bytes;
    // Copies exactly four bytes of the tag, whatever the length of the view, so a caller must pass
    // at least four characters. No check is made on the tag or on repeats, which lets the tests
    // build files with unknown and duplicate chunks. Returning the builder itself allows the
    // chained calls below.
    SkelBuilder& chunk(std::string_view tag, ByteSpan payload) {
        bytes.insert(bytes.end(), reinterpret_cast<const std::byte*>(tag.data()),
                     reinterpret_cast<const std::byte*>(tag.data()) + 4);
        // The size counts the payload alone, not the eight bytes of tag and size, and nothing is
        // padded: a 17-byte SKL1 puts the next chunk at 8 + 17 = 25, the 0x19 in the messages
        // further down.
        append_value(bytes, static_cast<std::uint32_t>(payload.size()));
        append_bytes(bytes, payload);
        return *this;
    }
};

// The three arrays have different lengths (3, 2 and 1) and element sizes, so a swapped slot or a
// wrong stride changes the image. The layout and round-trip tests and the sample skeleton share
// this value; ImagesArePinned works out its offsets, so a change here moves them.
Sequences three_two_one() {
    Sequences s;
    s.global_loops = {{100}, {200}, {300}};
    s.sequences.resize(2);
    s.sequences[0].id = 4;
    s.sequences[0].blend_time_in = 150;
    s.sequences[1].id = 5;
    s.sequences[1].variation_next = -1;
    s.sequences[1].flags = 0x20;
    s.sequence_lookups = {1};
    // Distinct nonzero bytes show that padding is carried through as data rather than written as
    // zeros.
    s.padding = {1, 2, 3, 4, 5, 6, 7, 8};
    return s;
}

TEST(SkelPayloads, HeaderSizesAndDefaults) {
    // Four bytes of flags, an eight-byte slot for the name and four bytes of padding make 16.
    EXPECT_EQ(Header{}.header_size(), 16u);
    // Three slots of eight bytes each and eight bytes of padding make 32.
    EXPECT_EQ(Sequences{}.header_size(), 32u);
    EXPECT_EQ(Header{}.flags, 0u);
}

// Worked layouts, field by field.
TEST(SkelPayloads, ImagesArePinned) {
    {
        // An empty name still takes its terminating zero: slot {1, 16}, 17 bytes.
        Header h;
        h.flags = 0x11;
        h.padding = {9, 8, 7, 6};
        ImageBuilder expected(16);
        expected.put<std::uint32_t>(0, 0x11).slot(4, 1, 16).put<std::array<std::uint8_t, 4>>(12, h.padding);
        // Growing from 16 to 17 bytes appends one zero, which is the whole stored name when the
        // name is empty.
        expected.bytes.resize(17);
        auto image = h.write();
        ASSERT_TRUE(image);
        EXPECT_TRUE(same_bytes(*image, expected.bytes));
        h.name = "Wolf";
        image = h.write();
        ASSERT_TRUE(image);
        // The header's 16 bytes, four letters and the terminating zero make 21. The slot's count
        // includes that zero, hence 5 and not 4.
        EXPECT_EQ(image->size(), 21u);
        EXPECT_EQ(slot_at(*image, 4), std::make_pair(5u, 16u));
        // Both strings are built with an explicit length of 5, because a plain C string comparison
        // would stop at the zero and not check that it is there.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data() + 16), 5), std::string("Wolf\0", 5));
    }
    {
        auto image = Sequences{}.write();
        ASSERT_TRUE(image);
        // Arrays without elements get a slot of {0, 0} instead of an offset to the end of the
        // header, so the default image is nothing but zeros.
        EXPECT_TRUE(same_bytes(*image, Bytes(32)));
    }
    {
        // 3 loops at 32, 2 sequences at 48, 1 lookup at 176; 178 bytes.
        const Sequences s = three_two_one();
        auto image = s.write();
        ASSERT_TRUE(image);
        ImageBuilder expected(32);
        expected.slot(0, 3, 32).slot(8, 2, 48).slot(16, 1, 176).put(24, s.padding);
        expected.append_values(s.global_loops);
        // The loops end at 32 + 3 x 4 = 44, and the next array starts on a 16-byte boundary, so
        // four zero bytes fill the gap up to 48.
        expected.bytes.resize(48);
        expected.append_values(s.sequences);
        // The two 64-byte sequences end at 48 + 128 = 176, already a multiple of 16, so the lookup
        // follows without a gap. Its two bytes end the image at 178; there is no filler after the
        // last array.
        expected.append_values(s.sequence_lookups);
        EXPECT_TRUE(same_bytes(*image, expected.bytes));
        EXPECT_EQ(image->size(), 178u);
    }
}

TEST(SkelPayloads, ReadCases) {
    struct Case {
        const char* what;
        // Final length of the image. The loops resize to it after build has run, so it decides
        // where the image is cut.
        std::size_t size;
        std::function<void(ImageBuilder&)> build;
        std::string message;  // empty: reads
        // Name expected after a successful read. Cases that leave it out expect an empty name; the
        // sequence cases do not look at it.
        std::string name{};
    };
    // Each case sits on one side of a bound. A name of 5 bytes at 16 would need 21 bytes and fails
    // in 18, while a count of 0 reads whatever its offset says, because no byte is fetched. An
    // offset of 0 is accepted too: the name then shares its byte with the flags, and 0x41 reads as
    // "A".
    const Case header_cases[] = {
        {"empty payload", 0, [](ImageBuilder&) {},
         "offset member 'flags': 4-byte value at image offset 0x0 overruns the image"},
        {"name past the end", 18, [](ImageBuilder& b) { b.slot(4, 5, 0x10); },
         "offset member 'name': string [5 at 0x10] overruns the 18-byte buffer"},
        {"count 0 anywhere", 16, [](ImageBuilder& b) { b.slot(4, 0, 0xFFFFFFF0); }, ""},
        {"zero inside the name", 24,
         [](ImageBuilder& b) {
             // The slot claims all eight bytes up to the end of the image, but the name ends at
             // the first zero inside them, so only "ab" is kept.
             b.slot(4, 8, 16);
             std::memcpy(b.bytes.data() + 16, "ab\0cdefg", 8);
         },
         "", "ab"},
        {"no zero at all", 20,
         [](ImageBuilder& b) {
             // The four bytes run to the end of the image with no terminator. The slot's count
             // bounds the name, so it reads as "wolf" without looking past byte 20.
             b.slot(4, 4, 16);
             std::memcpy(b.bytes.data() + 16, "wolf", 4);
         },
         "", "wolf"},
        {"name inside the header", 16, [](ImageBuilder& b) { b.slot(4, 1, 0).put<std::uint32_t>(0, 0x41); }, "", "A"},
        {"cut before padding", 13, [](ImageBuilder&) {},
         "offset member 'padding': 4-byte value at image offset 0xc overruns the image"},
    };
    for (const Case& c : header_cases) {
        ImageBuilder img(c.size);
        c.build(img);
        img.bytes.resize(c.size);
        Header h;
        // Reading has to replace an earlier name. The case with count 0 would keep "stale" if an
        // empty slot were simply skipped.
        h.name = "stale";
        auto r = h.read(img.bytes);
        if (c.message.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message;
            EXPECT_EQ(h.name, c.name) << c.what;
        } else {
            EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
        }
    }
    // Worked bounds: 12 bytes hold the first slot and half of the second; one 64-byte sequence at
    // 48 would end at 112, past 96; two lookups at 32 end at 36, exactly the image size, and are
    // accepted; 31 bytes leave only seven of the eight padding bytes at 24.
    const Case sequence_cases[] = {
        {"cut in the second slot", 12, [](ImageBuilder&) {},
         "offset member 'sequences': M2Array slot overruns the image"},
        {"sequences past the end", 96, [](ImageBuilder& b) { b.slot(8, 1, 48); },
         "offset member 'sequences': array [1 x 64 at 0x30] overruns the 96-byte buffer"},
        {"lookups ending at the last byte", 36, [](ImageBuilder& b) { b.slot(16, 2, 32); }, ""},
        {"cut before padding", 31, [](ImageBuilder&) {},
         "offset member 'padding': 8-byte value at image offset 0x18 overruns the image"},
    };
    for (const Case& c : sequence_cases) {
        ImageBuilder img(c.size);
        c.build(img);
        img.bytes.resize(c.size);
        Sequences s;
        auto r = s.read(img.bytes);
        if (c.message.empty())
            EXPECT_TRUE(r) << c.what << ": " << r.error().message;
        else
            EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
    }
}

TEST(SkelPayloads, RoundTripsAndHostileImages) {
    Header h;
    h.flags = 3;
    h.name = "Creature\\Wolf\\Wolf";
    // Nonzero padding at both ends of the field makes a dropped or shifted byte visible in the
    // round trip.
    h.padding = {0xAA, 0, 0, 0xBB};
    sweep_skeleton_payload(h);
    sweep_skeleton_payload(three_two_one());
}

// A skeleton with content for seven different chunks, used as the base for the order, journal and
// damage tests. Those tests list the tags it writes, so a member added or emptied here changes
// their expected strings.
Skel sample_skeleton() {
    Skel s;
    s.header_block.name = "wolf";
    // Sixteen zero bytes are the image of an attachment block whose two slots are both empty, as
    // the attachment layout test below pins.
    s.attachment_chunk.data = Bytes(16);  // no attachments
    s.bone_block.key_bone_lookup = {-1, 2};
    // The raw chunk has to hold the same bones as the decoded block, so the lookup is filled in
    // before this write. The result is dereferenced unchecked, which relies on this small block
    // being writable.
    s.bone_chunk.data = *s.bone_block.write();
    s.sequence_block = three_two_one();
    // One record of 8 + 4 + 4 = 16 bytes, the element size that the SKPD failure case below
    // divides by.
    s.parent_link = {skeleton::SkelParentData{{1, 2, 3, 4, 5, 6, 7, 8}, 1234, {9, 9, 9, 9}}};
    s.anim_fdids = {{4, 0, 1000}, {5, 1, 1001}};
    s.bone_fdids = {77, 78};
    return s;
}

TEST(SkeletonFile, DefaultIsOneHeaderChunk) {
    auto file = Skel{}.write();
    ASSERT_TRUE(file);
    SkelBuilder expected;
    Bytes payload(17);
    // Count 1 in the name's slot at byte 4 and offset 16 at byte 8, both little-endian, so setting
    // the low byte is enough. The payload's 17th byte stays zero and is the terminator of the
    // empty name.
    payload[4] = std::byte{1};
    payload[8] = std::byte{16};
    expected.chunk("SKL1", payload);
    EXPECT_TRUE(same_bytes(*file, expected.bytes));
}

TEST(SkeletonFile, WritesMembersInSlotOrderAndRereadsEqual) {
    const Skel s = sample_skeleton();
    auto file = s.write();
    ASSERT_TRUE(file);
    EXPECT_EQ(tags_of(*file), "SKL1 SKA1 SKB1 SKS1 SKPD AFID BFID ");
    Skel back;
    ASSERT_TRUE(back.read(*file));
    // One journal entry for each of the seven chunks in the file.
    EXPECT_EQ(back.journal.size(), 7u);
    Skel compare = s;
    // The built skeleton was given no journal, whereas reading records one. Taking it over removes
    // that expected difference, so the comparison below covers the content alone.
    compare.journal = back.journal;
    EXPECT_EQ(back, compare);
    // This second write goes by the journal that the read recorded, whereas the first had none;
    // both have to give the same bytes.
    auto again = back.write();
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_bytes(*file, *again));
}

// A file in another order, with an unknown and a repeated chunk, rewrites
// byte for byte; the member of the repeated tag is the first one.
TEST(SkeletonFile, JournalKeepsOrderUnknownAndRepeatedChunks) {
    Header h;
    h.name = "x";
    const Bytes skl1 = *h.write();
    // The two BFID chunks differ in length and content, so the checks below can tell which of them
    // reached the member.
    const std::uint32_t bfid[] = {5, 6};
    const std::uint32_t bfid2[] = {7};
    SkelBuilder b;
    b.chunk("BFID", std::as_bytes(std::span{bfid}))
        .chunk("ZZZZ", std::as_bytes(std::span{bfid2}))
        .chunk("SKL1", skl1)
        .chunk("BFID", std::as_bytes(std::span{bfid2}));
    // One byte is too short to be a chunk header. It must neither fail the read nor get lost,
    // since the final comparison includes it.
    b.bytes.push_back(std::byte{0x42});  // trailing byte
    Skel s;
    ASSERT_TRUE(s.read(b.bytes));
    EXPECT_EQ(s.bone_fdids, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(s.header_block.name, "x");
    // The two preserved chunks are ZZZZ and the second BFID; the trailing byte is not counted
    // among them.
    EXPECT_EQ(s.preserved.size(), 2u);
    auto file = s.write();
    ASSERT_TRUE(file);
    EXPECT_TRUE(same_bytes(*file, b.bytes));
}

TEST(SkeletonFile, ParseAndEmitFailures) {
    struct Case {
        const char* what;
        Bytes file;
        ErrorCode code;
        std::string message;
    };
    // Seven bytes are no multiple of 4 and end inside the first slot of a block. Twelve are no
    // multiple of 8 or 16, end inside a block's second slot, and cut an SKL1 payload just before
    // its padding. Two arrays therefore serve all the size and truncation cases.
    const std::uint8_t seven[7] = {};
    const std::uint8_t twelve[12] = {};
    // Besides the error code, the full message is compared, offsets included. The default SKL1
    // chunk takes 25 bytes, so a bad chunk behind it is reported at 0x19. Errors from inside the
    // bone and attachment blocks carry the chunk's tag as a prefix.
    const Case cases[] = {
        {"no header chunk", SkelBuilder{}.chunk("BFID", {}).bytes, ErrorCode::ChunkMissing,
         "required chunk SKL1 is absent"},
        {"odd BFID",
         SkelBuilder{}.chunk("SKL1", *Header{}.write()).chunk("BFID", std::as_bytes(std::span{seven})).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk BFID at offset 0x19: size 7 is not a multiple of the 4-byte element"},
        {"odd AFID",
         SkelBuilder{}.chunk("SKL1", *Header{}.write()).chunk("AFID", std::as_bytes(std::span{twelve})).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk AFID at offset 0x19: size 12 is not a multiple of the 8-byte element"},
        {"SKPD not whole records",
         SkelBuilder{}.chunk("SKL1", *Header{}.write()).chunk("SKPD", std::as_bytes(std::span{twelve})).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk SKPD at offset 0x19: size 12 is not a multiple of the 16-byte element"},
        {"SKL1 name out of range", SkelBuilder{}.chunk("SKL1", std::as_bytes(std::span{twelve})).bytes,
         ErrorCode::OffsetOutOfBounds, "offset member 'padding': 4-byte value at image offset 0xc overruns the image"},
        // The bytes are read as far as the blocks, like a read through a file system.
        {"SKB1 that does not decode",
         SkelBuilder{}.chunk("SKL1", *Header{}.write()).chunk("SKB1", std::as_bytes(std::span{seven})).bytes,
         ErrorCode::OffsetOutOfBounds, "SKB1: offset member 'bones': M2Array slot overruns the image"},
        {"SKA1 that does not decode",
         SkelBuilder{}.chunk("SKL1", *Header{}.write()).chunk("SKA1", std::as_bytes(std::span{twelve})).bytes,
         ErrorCode::OffsetOutOfBounds, "SKA1: offset member 'attachment_lookup_table': M2Array slot overruns the image"},
    };
    for (const Case& c : cases) {
        Skel s;
        auto r = s.read(c.file);
        EXPECT_TRUE(fails_with(r, c.code, c.message)) << c.what;
    }

    // Journal entries are data a caller can edit: a preserved index past the
    // list fails the write; an unknown slot writes nothing.
    Skel s = sample_skeleton();
    // Slot -1 sends the entry to the preserved list, and 3 is the index there. The sample has no
    // preserved chunks, so the write has to report the index instead of reading past the list.
    s.journal = {{0, -1, 3}};
    EXPECT_TRUE(fails_with(status_of(s.write()), ErrorCode::ChunkSizeMismatch,
                           "journal references unknown chunk 3, only 0 preserved"));
    // Negative, small and very large slots are tried. Whatever the single entry names, the members
    // it does not mention are still written, so all seven tags appear once and in slot order.
    for (std::int32_t slot : {-7, 0, 1, 2, 10, 31, 1 << 30}) {
        s.journal = {{0, slot, 0}};
        auto file = s.write();
        ASSERT_TRUE(file) << slot;
        EXPECT_EQ(tags_of(*file), "SKL1 SKA1 SKB1 SKS1 SKPD AFID BFID ") << slot;
    }
}

TEST(SkeletonFile, SweepOfCutsAndCorruptions) {
    auto file = sample_skeleton().write();
    ASSERT_TRUE(file);
    vostrel::testing::for_each_prefix(*file, [](ByteSpan prefix, const std::string& what) {
        Skel s;
        auto r = s.read(prefix);
        // A cut file may still be valid: SKL1 is the required chunk, so a cut right behind it, at
        // 8 + 21 = 29 bytes, leaves a readable skeleton. When a prefix does read, writing it must
        // give back that prefix exactly, including any partial chunk at its end.
        if (r) {
            auto again = s.write();
            ASSERT_TRUE(again) << what;
            EXPECT_TRUE(same_bytes(*again, Bytes(prefix.begin(), prefix.end()))) << what;
        }
    });
    // The fixed seed makes a failing round repeatable. Each of the 2000 rounds damages three
    // bytes, and the shared check judges the result.
    vostrel::testing::for_each_byte_writes(*file, {.seed = 7, .rounds = 2000, .writes = 3},
                                           expect_chunked_outcome<Skel>);
}

}  // namespace
}  // namespace vostrel::m2_test

namespace vostrel::m2_test {
namespace {

using formats::m2::root::record::M2TrackWotlk;

// The 40-byte attachment record of the 3.3.5 and later bodies, spelled out
// here so that the SKA1 layout is pinned independently of the body's records.
struct Attachment {
    std::uint32_t id{0};
    std::uint16_t bone{0};
    std::uint16_t unknown{0};
    formats::common::C3Vector position{};
    // The track starts at byte 20 of the record, after 4 + 2 + 2 + 12 bytes. Its own first four
    // bytes precede two slots, which puts the timestamps' slot at record offset 24 and the values'
    // slot at 32; the layout test adds these to the record's position.
    M2TrackWotlk<std::uint8_t> animate_attached{};
    friend bool operator==(const Attachment&, const Attachment&) = default;
    // The fields are listed in record order. Moving one here would shift the offsets that the
    // layout test spells out.
    static constexpr auto description() {
        VOSTREL_SELF(Attachment);
        return describe::type<vostrel_self>({}, "attachment")
            .fields(VOSTREL_FIELD(id), VOSTREL_FIELD(bone), VOSTREL_FIELD(unknown), VOSTREL_FIELD(position),
                    VOSTREL_FIELD(animate_attached));
    }
};
using Attachments = skeleton::SkelAttachmentImage<Attachment>;

// Tracks are nested: the outer array has one entry per sequence, the inner one an entry per key.
// Here two sequences have one key each, with timestamps and values in the same shape, which is the
// smallest value that exercises both levels.
Attachments one_attachment_two_sequences() {
    Attachments a;
    a.attachments.resize(1);
    a.attachments[0].bone = 0xFFFF;
    a.attachments[0].unknown = 0x1234;
    a.attachments[0].animate_attached.timestamps = {{10}, {20}};
    a.attachments[0].animate_attached.values = {{1}, {0}};
    a.attachment_lookup_table = {0xFFFF};
    return a;
}

TEST(SkelAttachmentPayload, ImagesArePinned) {
    EXPECT_TRUE(same_bytes(*Attachments{}.write(), Bytes(16)));

    const Attachments a = one_attachment_two_sequences();
    auto image = a.write();
    ASSERT_TRUE(image);
    const Bytes& b = *image;
    // The 16-byte header and the 40-byte record end at 56, so the timestamps' inner slots start at
    // 64. Their keys follow at 80 and 96, the values' inner slots at 112, the one-byte values at
    // 128 and 144, and the lookup at 160. Its two bytes end the image at 162.
    EXPECT_EQ(b.size(), 162u);
    EXPECT_EQ(slot_at(b, 0), std::make_pair(1u, 16u));
    EXPECT_EQ(slot_at(b, 8), std::make_pair(1u, 160u));
    EXPECT_EQ(slot_at(b, 16 + 24), std::make_pair(2u, 64u));  // timestamps' inner slots
    EXPECT_EQ(slot_at(b, 64), std::make_pair(1u, 80u));
    EXPECT_EQ(slot_at(b, 72), std::make_pair(1u, 96u));
    EXPECT_EQ(slot_at(b, 16 + 32), std::make_pair(2u, 112u));  // values' inner slots
    EXPECT_EQ(slot_at(b, 112), std::make_pair(1u, 128u));
    EXPECT_EQ(slot_at(b, 120), std::make_pair(1u, 144u));
    EXPECT_EQ(load<std::uint16_t>(b, 160), 0xFFFFu);

    // Both sequences stored outside: only the inner slots stay in the payload.
    std::vector<Sequence> sequences(2);
    sequences[0].id = 1;
    sequences[1].id = 2;
    AnimBuffers anim;
    // The sink moves the key arrays of each externally stored sequence into a buffer of its own,
    // and the inner slots then hold offsets into that buffer.
    auto routed = a.to_bytes(anim.sink(sequences));
    ASSERT_TRUE(routed);
    // With the keys gone, the timestamps' inner slots at 64 are followed directly by the values'
    // inner slots at 80 and the lookup at 96, giving 98 bytes.
    EXPECT_EQ(routed->size(), 98u);
    EXPECT_EQ(slot_at(*routed, 64), std::make_pair(1u, 0u));
    // In its buffer a sequence has its 4-byte timestamp at 0 and its value at the next 16-byte
    // boundary. That makes 16 + 1 = 17 bytes for each of the two buffers.
    EXPECT_EQ(slot_at(*routed, 80), std::make_pair(1u, 16u));
    EXPECT_EQ(load<std::uint16_t>(*routed, 96), 0xFFFFu);
    for (std::uint16_t id : {1, 2}) EXPECT_EQ(anim.buffers.at({id, 0}).size(), 17u);

    // Read back through the AFSA chunks of the two .anim files.
    AnimCache cache([&](SequenceKey key) -> Result<Bytes> {
        Bytes file;
        // An empty chunk goes in front, so the attachment data is not at the start of the file and
        // has to be found by its tag.
        VOSTREL_TRY(AnimBuffers{}.append_chunk(file, key));
        VOSTREL_TRY(anim.append_chunk(file, anim_tag_afsa, key));
        return file;
    });
    Attachments back;
    ASSERT_TRUE(back.read(*routed, cache.sequence_base(sequences, *routed, anim_tag_afsa)));
    EXPECT_EQ(back, a);
    // Without the .anim data the external offsets resolve inside the payload.
    Attachments alone;
    ASSERT_TRUE(alone.read(*routed));  // offsets 0 and 16 happen to lie inside it
    // Offset 0 now gives the payload's attachment count, 1, as the first timestamp instead of 10,
    // and offset 16 gives the first byte of the record's id, 0, instead of the value 1. The read
    // succeeds with wrong keys, so success alone does not prove that the right base was used.
    EXPECT_NE(alone, a);
}

TEST(SkelAttachmentPayload, HostileImages) { sweep_skeleton_payload(one_attachment_two_sequences()); }

}  // namespace
}  // namespace vostrel::m2_test

namespace vostrel::m2_test {
namespace {

using formats::m2::root::record::M2CompQuat;

// The 88-byte bone record of the 3.3.5 and later bodies, spelled out here.
struct Bone {
    std::int32_t key_bone_id{-1};
    std::uint32_t flags{0};
    // A parent of -1 stands for no parent, so a default bone is a root.
    std::int16_t parent_bone{-1};
    std::uint16_t submesh_id{0};
    std::uint32_t bone_name_crc{0};
    // The fields before the tracks take 16 bytes, each track 20 and the pivot 12, which adds up to
    // 16 + 60 + 12 = 88.
    M2TrackWotlk<formats::common::C3Vector> translation{};
    M2TrackWotlk<M2CompQuat> rotation{};
    M2TrackWotlk<formats::common::C3Vector> scale{};
    formats::common::C3Vector pivot{};
    friend bool operator==(const Bone&, const Bone&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(Bone);
        return describe::type<vostrel_self>({}, "bone")
            .fields(VOSTREL_FIELD(key_bone_id), VOSTREL_FIELD(flags), VOSTREL_FIELD(parent_bone),
                    VOSTREL_FIELD(submesh_id), VOSTREL_FIELD(bone_name_crc), VOSTREL_FIELD(translation),
                    VOSTREL_FIELD(rotation), VOSTREL_FIELD(scale), VOSTREL_FIELD(pivot));
    }
};
using Bones = skeleton::SkelBoneImage<Bone>;

Bones two_bones() {
    Bones b;
    b.bones.resize(2);
    // Three sequences with two, zero and one key. The empty middle entry belongs to the sequence
    // that the routing test marks as an alias.
    b.bones[0].translation.timestamps = {{0, 100}, {}, {5}};
    b.bones[0].translation.values = {{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 8, 9}}};
    b.bones[1].parent_bone = 0;
    // Tying the track to a global sequence takes it out of the per-sequence scheme: it has a
    // single inner array, and that array stays in the payload when the others are routed out.
    b.bones[1].rotation.global_sequence = 0;
    b.bones[1].rotation.timestamps = {{0}};
    b.bones[1].rotation.values = {{M2CompQuat{1, 2, 3, 4}}};
    b.bones[1].pivot = {0.5f, 0, 0};
    b.key_bone_lookup = {-1, 1};
    return b;
}

// Bones from 16, then bone by bone the arrays of translation, rotation and
// scale; the key-bone lookup last. Sequence 1 is an alias and keeps its
// (empty) arrays in the payload; sequences 0 and 2 go to their AFSB chunks,
// except for the global rotation track of bone 1.
TEST(SkelBonePayload, LayoutAndRoutingThroughAfsb) {
    const Bones b = two_bones();
    auto image = b.write();
    ASSERT_TRUE(image);
    EXPECT_EQ(slot_at(*image, 0), std::make_pair(2u, 16u));
    // The first record starts at 16, its translation track 16 bytes in, and the slot 4 bytes into
    // the track. Two records end at 16 + 176 = 192, which is already aligned.
    EXPECT_EQ(slot_at(*image, 16 + 16 + 4), std::make_pair(3u, 192u));  // translation timestamps after 2 x 88
    const auto lookup = slot_at(*image, 8);
    EXPECT_EQ(lookup.first, 2u);
    // Two lookup entries of two bytes each end exactly at the end of the image, which proves that
    // the lookup comes last.
    EXPECT_EQ(lookup.second + 4, image->size());

    std::vector<Sequence> sequences(3);
    sequences[0].id = 10;
    sequences[1].id = 11;
    sequences[1].flags = 0x40;
    sequences[2].id = 12;
    AnimBuffers anim;
    auto routed = b.to_bytes(anim.sink(sequences));
    ASSERT_TRUE(routed);
    // Only ids 10 and 12 get a buffer. The alias adds none, and neither does the global track.
    EXPECT_EQ(anim.buffers.size(), 2u);
    EXPECT_LT(routed->size(), image->size());
    AnimCache cache([&](SequenceKey key) -> Result<Bytes> {
        Bytes file;
        VOSTREL_TRY(AnimBuffers{}.append_chunk(file, key));
        // An empty AFSA chunk stands before the AFSB one, so a reader that took the wrong tag
        // would find no bone data.
        VOSTREL_TRY(AnimBuffers{}.append_chunk(file, anim_tag_afsa, key));
        VOSTREL_TRY(anim.append_chunk(file, anim_tag_afsb, key));
        return file;
    });
    Bones back;
    ASSERT_TRUE(back.read(*routed, cache.sequence_base(sequences, *routed, anim_tag_afsb)));
    EXPECT_EQ(back, b);
    // A fresh set of buffers keeps the second write apart from the first, so that payload and
    // routed data can each be compared with the originals.
    AnimBuffers again;
    auto rewritten = back.to_bytes(again.sink(sequences));
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(same_bytes(*rewritten, *routed));
    EXPECT_EQ(again, anim);
}

TEST(SkelBonePayload, HostileImages) { sweep_skeleton_payload(two_bones()); }

}  // namespace
}  // namespace vostrel::m2_test
