// The chunked model shell per client version, and its offset-image payloads.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "formats/m2/chunked_model.hpp"
#include "image_builder.hpp"
#include "payload_sweep.hpp"
#include "tests/support/damage_sweep.hpp"
#include "tests/support/releases.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using namespace formats::m2::shell;

// Builds chunked model files and offset-image payloads by hand, then checks that reading and
// writing them agree to the byte or fail with the expected error. The payload tests work on the
// small images inside single chunks: a slot of count and offset at the front, elements behind it.
// The shell tests run per client version and take a file through read, where a chunk fills a
// member or is preserved and the journal records the order, then through write, which follows the
// journal and appends filled members the file lacked. Builder calls chain, so chunk order is call
// order.
struct ShellBuilder {
    Bytes bytes;
    ShellBuilder& chunk(std::string_view tag, ByteSpan payload) {
        // Four bytes are copied whatever the length of the view, so a tag must have at least four
        // characters.
        bytes.insert(bytes.end(), reinterpret_cast<const std::byte*>(tag.data()),
                     reinterpret_cast<const std::byte*>(tag.data()) + 4);
        // The size counts the payload without the 8-byte chunk header, so "body" is stored as 4
        // and an empty chunk takes 8 bytes in the file.
        append_value(bytes, static_cast<std::uint32_t>(payload.size()));
        append_bytes(bytes, payload);
        return *this;
    }
    ShellBuilder& chunk(std::string_view tag, std::string_view text) {
        return chunk(tag, ByteSpan(reinterpret_cast<const std::byte*>(text.data()), text.size()));
    }
};

// ---- the three one-slot payloads ----

TEST(ShellPayloads, CanonicalImagesArePinned) {
    // An empty list is one zeroed slot, count 0 and offset 0, with no padding up to 16.
    EXPECT_TRUE(same_bytes(*PabcData{}.write(), Bytes(8)));
    EXPECT_TRUE(same_bytes(*PsbcData{}.write(), Bytes(8)));

    Pgd1Data g;
    g.geosets = {3, 0xFFFF};
    ImageBuilder expected(8);
    expected.slot(0, 2, 16);
    // The slot takes 8 bytes but the elements start at 16, so the gap is filled with zeros before
    // they are appended. Two 2-byte geosets then end the image at 20.
    expected.bytes.resize(16);
    expected.append_values(g.geosets);
    EXPECT_TRUE(same_bytes(*g.write(), expected.bytes));

    PsbcData b;
    b.parent_sequence_bounds.resize(2);
    b.parent_sequence_bounds[1].radius = 4.5f;
    auto image = b.write();
    ASSERT_TRUE(image);
    // One bound takes 28 bytes, so two of them behind the 16-byte start give 72. The radius sits
    // at byte 24 of its record, which for the second bound is 16 + 28 + 24 = 68, the last four
    // bytes of the image.
    EXPECT_EQ(image->size(), 16u + 2 * 28);
    EXPECT_EQ(load<float>(*image, 16 + 28 + 24), 4.5f);

    // Elements right behind the header are accepted and move to 16 on write.
    ImageBuilder packed(8);
    packed.slot(0, 2, 8);
    packed.append_values(std::vector<std::uint16_t>{7, 9});
    PabcData p;
    ASSERT_TRUE(p.read(packed.bytes));
    EXPECT_EQ(p.replacement_parent_sequence_lookups, (std::vector<std::uint16_t>{7, 9}));
    EXPECT_EQ(slot_at(*p.write(), 0), std::make_pair(2u, 16u));
}

TEST(ShellPayloads, ReadCases) {
    // One image per row: its total size and the slot written at its front. An empty message means
    // the read must succeed with the given number of elements; otherwise it must fail with exactly
    // that text and leave none.
    struct Case {
        const char* what;
        char type;  // 'a' PABC, 'g' PGD1, 's' PSBC
        std::size_t size;
        std::uint32_t count, offset;
        std::string message;
        std::size_t elements{0};
    };
    // The sizes sit on both sides of the limit: three geosets need 16 + 3 * 2 = 22 bytes and two
    // bounds need 16 + 2 * 28 = 72, so one size below fails or the exact size reads. The huge
    // count would wrap in 32 bits: 0xFFFFFFFF * 2 + 8 comes out as 6, which would seem to fit in
    // 16 bytes.
    const Case cases[] = {
        {"8 zero bytes", 'a', 8, 0, 0, ""},
        {"cut slot", 'g', 4, 0, 0, "offset member 'geosets': M2Array slot overruns the image"},
        {"count 0, offset far away", 'a', 8, 0, 0xFFFFFFFF, ""},
        {"three geosets, 20 bytes", 'g', 20, 3, 16,
         "offset member 'geosets': array [3 x 2 at 0x10] overruns the 20-byte buffer"},
        {"three geosets, 22 bytes", 'g', 22, 3, 16, "", 3},
        {"two bounds, 71 bytes", 's', 71, 2, 16,
         "offset member 'parent_sequence_bounds': array [2 x 28 at 0x10] overruns the 71-byte buffer"},
        {"two bounds, 72 bytes", 's', 72, 2, 16, "", 2},
        {"elements over the header", 'a', 8, 4, 0, "", 4},
        {"huge count does not wrap", 'a', 16, 0xFFFFFFFF, 8,
         "offset member 'replacement_parent_sequence_lookups': array [4294967295 x 2 at 0x8] overruns the 16-byte "
         "buffer"},
    };
    for (const Case& c : cases) {
        ImageBuilder img(c.size);
        // A 4-byte image cannot hold the 8-byte slot, so the cut case stays zeroed and fails on
        // the slot itself, before any count is looked at.
        if (c.size >= 8) img.slot(0, c.count, c.offset);
        img.bytes.resize(c.size);
        Result<void> r;
        std::size_t got = 0;
        if (c.type == 'a') {
            PabcData p;
            p.replacement_parent_sequence_lookups = {1, 2, 3, 4, 5, 6};  // replaced, never mixed
            r = p.read(img.bytes);
            got = p.replacement_parent_sequence_lookups.size();
            // Offset 0 makes the array cover its own slot. Count 4 and offset 0, seen as
            // little-endian 16-bit values, are 4, 0, 0, 0, and this overlap is accepted.
            if (r && c.elements == 4) {
                EXPECT_EQ(p.replacement_parent_sequence_lookups, (std::vector<std::uint16_t>{4, 0, 0, 0}));
            }
        } else if (c.type == 'g') {
            Pgd1Data p;
            r = p.read(img.bytes);
            got = p.geosets.size();
        } else {
            PsbcData p;
            r = p.read(img.bytes);
            got = p.parent_sequence_bounds.size();
        }
        if (c.message.empty()) {
            // The message is streamed only when the assertion fails, so the error is not asked for
            // on a successful result.
            ASSERT_TRUE(r) << c.what << ": " << r.error().message;
            EXPECT_EQ(got, c.elements) << c.what;
        } else {
            EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
            // For the PABC row this also shows that a failed read drops the six values put in
            // beforehand.
            EXPECT_EQ(got, 0u) << c.what;
        }
    }
}

// The first record has a changed plain field and no ramp, the second a ramp of two keys, so one
// image covers both empty and filled ramp slots. The pinned offsets of the EXP2 test depend on
// this shape.
Exp2Data sample_exp2() {
    Exp2Data e;
    e.content.resize(2);
    e.content[0].z_source = 2;
    e.content[1].alpha_cutoff.times = {{0}, {100}};
    e.content[1].alpha_cutoff.values = {{1}, {2}};
    return e;
}

// The shell payloads' sweep: seeded writes anywhere, and a failed read leaves the payload empty.
template <class P>
void payload_sweep(const P& value) {
    sweep_payload(value, {.seed = 5, .rounds = 1000, .writes = 2}, true);
}

TEST(ShellPayloads, RoundTripsAndHostileImages) {
    PabcData a;
    a.replacement_parent_sequence_lookups = {1, 2, 3};
    payload_sweep(a);
    Pgd1Data g;
    g.geosets = {0, 9};
    payload_sweep(g);
    PsbcData s;
    s.parent_sequence_bounds.resize(3);
    s.parent_sequence_bounds[2].extent.max = {1, 2, 3};
    payload_sweep(s);
    payload_sweep(sample_exp2());
}

// EXP2: records at 16, each ramp array behind them at the next 16-byte boundary.
TEST(ShellPayloads, Exp2ImageIsPinned) {
    auto image = sample_exp2().write();
    ASSERT_TRUE(image);
    // Two records from 16 on, 28 bytes each, end at 72. The checks below follow from that.
    EXPECT_EQ(slot_at(*image, 0), std::make_pair(2u, 16u));
    EXPECT_EQ(load<float>(*image, 16), 2.0f);
    EXPECT_EQ(load<float>(*image, 20), 1.0f);                           // default colour multiplier
    EXPECT_EQ(slot_at(*image, 16 + 28 + 12), std::make_pair(2u, 80u));  // 16 + 56 -> 80
    // The first ramp array starts at 80 and takes less than 16 bytes, so the second one starts at
    // the next boundary, 96.
    EXPECT_EQ(slot_at(*image, 16 + 28 + 20), std::make_pair(2u, 96u));
    // The last array holds two 2-byte elements, 96 + 4 = 100. Nothing pads the end of the image.
    EXPECT_EQ(image->size(), 100u);
}

// Every EXP2 ramp may address the whole payload; a thousand of them would
// decode to a thousand copies. The read is refused once the decoded bytes
// pass a small multiple of the payload, while a few such ramps still read.
TEST(ShellPayloads, OverlappingRampsAreBoundedByThePayload) {
    // Builds records whose two ramp slots, at bytes 12 and 20 of each record, both span the image
    // from byte 0 to its end. Each slot alone is in bounds; only the sum of what they decode to is
    // excessive.
    const auto image_with = [](std::uint32_t records) {
        ImageBuilder b(16 + 28 * records);
        b.slot(0, records, 16);
        const auto halfwords = static_cast<std::uint32_t>(b.bytes.size() / 2);
        for (std::uint32_t i = 0; i < records; ++i) {
            b.slot(16 + 28 * i + 12, halfwords, 0);
            b.slot(16 + 28 * i + 20, halfwords, 0);
        }
        return b.bytes;
    };
    Exp2Data few;
    // Four records make a 128-byte image. Its eight ramp arrays decode to 8 * 128 = 1024 bytes,
    // which is still accepted.
    ASSERT_TRUE(few.read(image_with(4)));
    EXPECT_EQ(few.content[3].alpha_cutoff.values.size(), (16 + 28 * 4) / 2);
    Exp2Data many;
    // A thousand records make 28016 bytes, and two thousand arrays of that size would decode to
    // about 56 MB.
    auto r = many.read(image_with(1000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
    EXPECT_NE(r.error().message.find("exceed what the input can hold"), std::string::npos) << r.error().message;
    // The refusal comes after decoding may have begun, so the payload must also end up empty.
    EXPECT_TRUE(many.empty());
}

// ---- the shell, per client version ----

template <class T>
class ShellFile : public ::testing::Test {};
using ShellReleases = testing::LayoutsOf<shell::layouts>;
// Instantiates each typed test below once per listed layout; TypeParam::value is the client
// version, usable at compile time.
TYPED_TEST_SUITE(ShellFile, ShellReleases);

// Every tag with the versions whose chunk set holds it.
struct TagSet {
    const char* tag;
    ClientVersion since;
    bool bfa_member{true};  // WFV3: not in 8.3.7's set although later sets have it
};
// The versions are compared with >=, so a tag belongs to its first version and to the later ones.
// A new shell member needs a row here to be covered by the membership test.
const TagSet tag_sets[] = {
    {"PFID", versions::legion},      {"SFID", versions::legion},
    {"AFID", versions::legion},      {"BFID", versions::legion},
    {"TXAC", versions::legion},      {"EXPT", versions::legion},
    {"PADC", versions::legion},      {"PEDC", versions::legion},
    {"SKID", versions::legion},      {"TXID", versions::bfa},
    {"LDV1", versions::bfa},         {"RPID", versions::bfa},
    {"GPID", versions::bfa},         {"WFV1", versions::bfa},
    {"WFV2", versions::bfa},         {"WFV3", versions::shadowlands, false},
    {"PFDC", versions::bfa},         {"EDGF", versions::shadowlands},
    {"NERF", versions::shadowlands}, {"DETL", versions::shadowlands},
    {"DBOC", versions::shadowlands}, {"AFRA", versions::dragonflight},
    {"PCOL", versions::tww},         {"DPIV", versions::tww},
};

// A file holding every tag: each one in the version's set fills its member
// (the journal names its slot), each other one is preserved; the rewrite is
// byte for byte.
TYPED_TEST(ShellFile, EachTagIsAMemberExactlyInItsVersions) {
    constexpr ClientVersion V = TypeParam::value;
    ShellBuilder b;
    b.chunk("MD21", "body");
    // 24 bytes: whole entries of every list member (4, 8, 2 and 12 bytes).
    const std::uint32_t payload[6] = {1, 2, 3, 4, 5, 6};
    for (const TagSet& t : tag_sets) b.chunk(t.tag, std::as_bytes(std::span{payload}));
    M2ChunkedFile<V> shell;
    ASSERT_TRUE(shell.read(b.bytes));
    std::set<std::string> preserved;
    // The magic is turned back into text through its bytes in memory, which lets it be looked up
    // by the same tag the builder wrote.
    for (const auto& p : shell.preserved) preserved.insert(std::string(reinterpret_cast<const char*>(&p.magic), 4));
    for (const TagSet& t : tag_sets) {
        const bool member = V >= t.since;
        // Checks both directions: a member's tag must not show up among the preserved chunks, and
        // a tag outside the version's set must.
        EXPECT_EQ(preserved.count(t.tag) == 0, member) << t.tag;
    }
    EXPECT_EQ(shell.md21.data.size(), 4u);
    // The trap: 8.3.7 reads PFDC, not WFV3.
    const bool bfa = V == versions::bfa;
    EXPECT_EQ(shell.inline_phys.data.empty(), V < versions::bfa);
    EXPECT_EQ(shell.waterfall_v3.data.empty(), V < versions::shadowlands);
    if (bfa) {
        EXPECT_TRUE(preserved.count("WFV3"));
    }
    EXPECT_EQ(shell.texture_fdids.empty(), V < versions::bfa);
    EXPECT_EQ(shell.dpiv.data.empty(), V < versions::tww);
    // The journal names slot 23 only where WFV3 is a member, 24 wherever PFDC is.
    bool has23 = false, has24 = false;
    // Slots are fixed numbers across versions, so a version without WFV3 leaves a gap at 23 and
    // does not move PFDC down.
    for (const auto& e : shell.journal) {
        has23 = has23 || e.slot == 23;
        has24 = has24 || e.slot == 24;
    }
    EXPECT_EQ(has23, V >= versions::shadowlands);
    EXPECT_EQ(has24, V >= versions::bfa);

    auto again = shell.write();
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_bytes(*again, b.bytes));
}

// A member outside the version's set is never written, however it is filled;
// inside the set, members the file lacked come after the journaled chunks.
TYPED_TEST(ShellFile, MembersOutsideTheSetAreNeverWritten) {
    constexpr ClientVersion V = TypeParam::value;
    M2ChunkedFile<V> shell;
    // MD21 is written even when nothing was filled, as a bare 8-byte header.
    EXPECT_TRUE(same_bytes(*shell.write(), ShellBuilder{}.chunk("MD21", "").bytes));

    // Members are filled for each version alike, including those its chunk set lacks, so the write
    // alone decides what is left out.
    shell.texture_fdids = {11};
    shell.waterfall_v3.data = {std::byte{3}};
    shell.inline_phys.data = {std::byte{4}};
    shell.dpiv.data = {std::byte{5}};
    shell.skeleton_fdid = {99};
    shell.parent_sequence_bounds.parent_sequence_bounds.resize(1);
    // With no file read, the journal is empty and the order is the shell's own, not that of the
    // assignments above. For versions::bfa the result is "MD21 PSBC SKID TXID PFDC ".
    std::string expected = "MD21 PSBC SKID ";
    if (V >= versions::bfa) expected += "TXID ";
    if (V >= versions::shadowlands) expected += "WFV3 ";
    if (V >= versions::bfa) expected += "PFDC ";
    if (V >= versions::tww) expected += "DPIV ";
    auto file = shell.write();
    ASSERT_TRUE(file);
    EXPECT_EQ(tags_of(*file), expected);
}

TYPED_TEST(ShellFile, JournalEditsAndFailures) {
    constexpr ClientVersion V = TypeParam::value;
    const std::uint32_t pfid[] = {42};
    ShellBuilder b;
    // MD21 need not come first, and the repeated PFID tests how duplicates are kept: the first
    // fills the member, the second is preserved at its place.
    b.chunk("PFID", std::as_bytes(std::span{pfid}))
        .chunk("MD21", "x")
        .chunk("PFID", std::as_bytes(std::span{pfid}))
        .chunk("PSBC", *PsbcData{}.write());
    // One stray byte is too short for a chunk header; it must survive the round trip as a tail.
    b.bytes.push_back(std::byte{0x77});
    M2ChunkedFile<V> shell;
    ASSERT_TRUE(shell.read(b.bytes));
    EXPECT_EQ(shell.phys_fdid, (std::vector<std::uint32_t>{42}));
    ASSERT_EQ(shell.preserved.size(), 1u);  // the second PFID
    EXPECT_TRUE(same_bytes(*shell.write(), b.bytes));

    // Emptied members are still written, in place, as empty chunks.
    shell.phys_fdid.clear();
    // The file had no SKID, so this chunk has no journal entry and lands behind PSBC, yet still
    // before the stray tail byte.
    shell.skeleton_fdid = {7};
    auto file = shell.write();
    ASSERT_TRUE(file);
    EXPECT_EQ(tags_of(*file), "PFID MD21 PFID PSBC SKID ");
    // Bytes 4 to 7 are the size of the leading PFID chunk, now 0 since its list was cleared.
    EXPECT_EQ(load<std::uint32_t>(*file, 4), 0u);
    EXPECT_EQ(file->back(), std::byte{0x77});

    // Journal entries are caller-editable: a preserved index past the list
    // fails, a slot the shell does not know writes nothing.
    shell.journal.push_back({0, -1, 5});
    // Slot -1 marks a preserved chunk and the last number is its index. One chunk is preserved, so
    // index 0 is the only valid one and 5 must be reported.
    EXPECT_TRUE(fails_with(status_of(shell.write()), ErrorCode::ChunkSizeMismatch,
                           "journal references unknown chunk 5, only 1 preserved"));
    shell.journal.pop_back();
    for (std::int32_t slot : {-2, 0, 1, 2, 32, 1 << 30}) {
        // Each slot gets a fresh copy so that entries do not pile up. The entry goes to the front,
        // where a chunk written by mistake would shift the whole file.
        auto copy = shell;
        copy.journal.insert(copy.journal.begin(), {0, slot, 0});
        auto out = copy.write();
        ASSERT_TRUE(out) << slot;
        EXPECT_TRUE(same_bytes(*out, *file)) << slot;
    }

    struct Case {
        const char* what;
        Bytes file;
        ErrorCode code;
        std::string message;
    };
    const std::uint8_t six[6] = {};
    // The offset 0x8 in the messages is the start of the second chunk, right behind the empty
    // MD21. Six bytes are no multiple of 8 or 12 and also too short for the 8-byte slot of PABC,
    // whose error comes from the payload's own reader.
    const Case cases[] = {
        {"no MD21", ShellBuilder{}.chunk("SFID", "").bytes, ErrorCode::ChunkMissing, "required chunk MD21 is absent"},
        {"AFID not whole entries", ShellBuilder{}.chunk("MD21", "").chunk("AFID", std::as_bytes(std::span{six})).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk AFID at offset 0x8: size 6 is not a multiple of the 8-byte element"},
        {"EXPT not whole records", ShellBuilder{}.chunk("MD21", "").chunk("EXPT", std::as_bytes(std::span{six})).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk EXPT at offset 0x8: size 6 is not a multiple of the 12-byte element"},
        {"PABC cut", ShellBuilder{}.chunk("MD21", "").chunk("PABC", std::as_bytes(std::span{six})).bytes,
         ErrorCode::OffsetOutOfBounds,
         "offset member 'replacement_parent_sequence_lookups': M2Array slot overruns the image"},
    };
    for (const Case& c : cases) {
        M2ChunkedFile<V> s;
        EXPECT_TRUE(fails_with(s.read(c.file), c.code, c.message)) << c.what;
    }
}

TYPED_TEST(ShellFile, SweepOfCutsAndCorruptions) {
    constexpr ClientVersion V = TypeParam::value;
    M2ChunkedFile<V> shell;
    // The members filled here belong to the oldest set as well, so one setup serves each version,
    // mixing raw bytes, plain lists and offset images.
    shell.md21.data = Bytes(24, std::byte{1});
    shell.skin_fdids = {1, 2};
    shell.anim_fdids = {{1, 0, 5}};
    shell.texture_ac = {{1, 2}};
    shell.extended_particles.resize(1);
    shell.extended_particles2 = sample_exp2();
    shell.parent_sequence_blacklist.replacement_parent_sequence_lookups = {4};
    shell.parent_sequence_bounds.parent_sequence_bounds.resize(1);
    shell.particle_geoset_data.geosets = {1};
    auto file = shell.write();
    ASSERT_TRUE(file);
    M2ChunkedFile<V> back;
    ASSERT_TRUE(back.read(*file));
    // The undamaged file must be stable first; otherwise a failure in the sweeps would say nothing
    // about the damage.
    EXPECT_TRUE(same_bytes(*back.write(), *file));
    vostrel::testing::for_each_prefix(*file, [&](ByteSpan prefix, const std::string& what) {
        M2ChunkedFile<V> s;
        // A cut may fall between chunks or leave a short tail, so a prefix may well read. Whatever
        // reads must also write.
        if (s.read(prefix)) {
            ASSERT_TRUE(s.write()) << what;
        }
    });
    // Each damaged file is judged by the shared check for chunked files, which is given the shell
    // type of this version.
    vostrel::testing::for_each_byte_writes(*file, {.seed = 3, .rounds = 1000, .writes = 3},
                                           expect_chunked_outcome<M2ChunkedFile<V>>);
}

}  // namespace
}  // namespace vostrel::m2_test
