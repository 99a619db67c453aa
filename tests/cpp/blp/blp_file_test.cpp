/*
 * Checks reading, editing and writing of BLP2 files held in memory. BlpFile builds the input,
 * BLP::read fills the entity together with a record of the source layout (offsets, sizes, gaps and
 * file size), and BLP::write either replays that layout byte for byte or packs the levels one
 * after another behind the 1172-byte header region. Many tests turn on which of the two paths is
 * taken: the replay needs payload sizes that still match the source tables and a layout that is
 * consistent in itself. The rest cover refused headers, level entries that do not fit, mip sizes
 * and equality.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sys/mman.h>

#include "formats/blp/blp.hpp"
#include "tests/support/blp_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::blp;
using formats::blp::test::BlpFile;
using formats::blp::test::filled;

namespace {

// Names the first differing byte so that a failed round trip says where.
::testing::AssertionResult same_bytes(const Bytes& a, const Bytes& b) {
    if (a == b) return ::testing::AssertionSuccess();
    // If one buffer is a prefix of the other, the reported position is the length of the shorter
    // one.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                         << i;
}

// On failure the entity is still returned, in whatever state read left it, after the failure has
// been recorded.
BLP read_ok(const Bytes& file) {
    BLP blp;
    auto r = blp.read(file);
    EXPECT_TRUE(r) << r.error().message;
    return blp;
}

Bytes write_ok(const BLP& blp) {
    auto r = blp.write();
    EXPECT_TRUE(r) << r.error().message;
    // A failed write yields an empty buffer, so a caller that goes on to look at the tables needs
    // a successful write.
    return r ? *r : Bytes{};
}

// Offsets and sizes of the header tables of a written file.
std::pair<std::array<std::uint32_t, 16>, std::array<std::uint32_t, 16>> tables(const Bytes& file) {
    // Each table has 16 entries of four bytes: offsets from byte 20, sizes from byte 84. The file
    // must hold at least 148 bytes.
    std::array<std::uint32_t, 16> o{}, s{};
    std::memcpy(o.data(), file.data() + 20, 64);
    std::memcpy(s.data(), file.data() + 84, 64);
    return {o, s};
}

}  // namespace

struct ReadFailure {
    // Also becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    Bytes file;
    ErrorCode code;
    std::string message;
};

class BlpReadFailure : public ::testing::TestWithParam<ReadFailure> {};

TEST_P(BlpReadFailure, FailsBeforeTouchingTheEntity) {
    // An entity holding another texture keeps it when the header is refused.
    BLP blp = read_ok(BlpFile{}.append_level(0, filled(16, 0x11)).bytes());
    // The copy is compared after the failed read, so a changed header field, level or layout
    // record would show.
    const BLP before = blp;
    auto r = blp.read(GetParam().file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, GetParam().code);
    EXPECT_EQ(r.error().message, GetParam().message);
    EXPECT_EQ(r.error().native_error, 0u);
    EXPECT_EQ(blp, before);
}

// Each case breaks one header rule. The short file is a single byte below the 1172-byte minimum,
// and formats 10 and 12 are the neighbours of 11, which is accepted, so a plain range check would
// not be enough.
INSTANTIATE_TEST_SUITE_P(
    Header, BlpReadFailure,
    ::testing::Values(
        ReadFailure{"short", Bytes(1171), ErrorCode::ChunkTruncated, "BLP file is 1171 bytes; the header region is 1172"},
        ReadFailure{"blp1", [] { BlpFile f; f.magic = 0x31504C42; return f.bytes(); }(),
                    ErrorCode::FormatVersionMismatch, "not a BLP2 file (magic 0x31504c42)"},
        ReadFailure{"encoding", [] { BlpFile f; f.color_encoding = 5; return f.bytes(); }(), ErrorCode::NotSupported,
                    "BLP colorEncoding 5 is unknown"},
        ReadFailure{"format10", [] { BlpFile f; f.preferred_format = 10; return f.bytes(); }(),
                    ErrorCode::NotSupported, "BLP preferredFormat 10 is unknown"},
        ReadFailure{"format12", [] { BlpFile f; f.preferred_format = 12; return f.bytes(); }(),
                    ErrorCode::NotSupported, "BLP preferredFormat 12 is unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries are taken in ascending order and the first bad one ends the read. Level 0 is kept, while
// the valid level 2 behind the bad entry is not reached.
TEST(BlpRead, LevelBeyondTheFileFailsAfterResetKeepingEarlierLevels) {
    struct Case {
        std::uint32_t offset, size;
        std::string message;
    };
    for (const Case& c : {Case{1188, 100, "BLP mip 1 spans [1188, 1288) beyond the 1204-byte file"},
                          // the end is computed without wrapping in 32 bits
                          Case{0xFFFFFFF0u, 0x100, "BLP mip 1 spans [4294967280, 4294967536) beyond the 1204-byte file"}}) {
        BlpFile f;
        f.append_level(0, filled(16, 1)).append_level(2, filled(16, 2));
        // Level 1 is pointed past the end of a file of 1172 + 16 + 16 = 1204 bytes. In the second
        // case a 32-bit sum would wrap to 240 and seem to lie inside the file.
        f.offsets[1] = c.offset;
        f.sizes[1] = c.size;
        f.width = 8;
        BLP blp = read_ok(BlpFile{}.append_level(0, filled(32, 9)).bytes());
        auto r = blp.read(f.bytes());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
        EXPECT_EQ(r.error().message, c.message);
        // The new header has already replaced the old one at this point, as has level 0: the
        // earlier texture had width 4 and a 32-byte payload.
        EXPECT_EQ(blp.width, 8u);
        ASSERT_EQ(blp.mip_count(), 1u);
        EXPECT_EQ(blp.mips[0], filled(16, 1));
        // Without a complete read there is no layout to replay, so neither the flag nor any gap
        // may remain.
        EXPECT_FALSE(blp.has_source_layout);
        EXPECT_TRUE(blp.gaps.empty());
    }
}

TEST(BlpRead, TakesHeaderFieldsAndPalette) {
    BlpFile f;
    // An unusual version is kept as it is and does not make the read fail.
    f.version = 7;
    f.color_encoding = 1;
    f.alpha_depth = 4;
    f.preferred_format = 11;
    f.mip_flags = 0x12;
    f.width = 256;
    f.height = 64;
    BLP blp = read_ok(f.append_level(0, filled(10, 3)).bytes());
    EXPECT_EQ(blp.version, 7u);
    EXPECT_EQ(blp.color_encoding, ColorEncoding::Palettized);
    EXPECT_EQ(blp.alpha_depth, 4);
    EXPECT_EQ(blp.preferred_format, PixelFormat::Bc5);
    EXPECT_EQ(blp.mip_flags, 0x12);
    EXPECT_EQ(blp.width, 256u);
    EXPECT_EQ(blp.height, 64u);
    // The builder fills palette byte i with i * 7, padding bytes included.
    EXPECT_EQ(blp.palette[1].b, 28);
    // Entry 1 covers palette bytes 4 to 7, with blue first and alpha last: 4 * 7 = 28 and 7 * 7 =
    // 49. The last alpha wraps in a byte, 7161 modulo 256 = 249.
    EXPECT_EQ(blp.palette[1].a, 49);
    EXPECT_EQ(blp.palette[255].a, static_cast<std::uint8_t>(1023 * 7));
}

TEST(BlpRead, ReadingReplacesEverythingOfTheEarlierFile) {
    BLP blp = read_ok(BlpFile{}.append_level(0, filled(16, 1)).append_level(3, filled(4, 2)).put(1300, filled(5, 7)).bytes());
    // Makes sure that the earlier file really left gaps behind; otherwise the check for their
    // removal would prove nothing.
    ASSERT_FALSE(blp.gaps.empty());
    const Bytes plain = BlpFile{}.bytes();
    ASSERT_TRUE(blp.read(plain));
    BLP fresh = read_ok(plain);
    EXPECT_EQ(blp, fresh);
    EXPECT_EQ(blp.mip_count(), 0u);
    EXPECT_TRUE(blp.gaps.empty());
}

TEST(BlpRoundTrip, UnchangedEntitiesWriteTheirFileBackByteForByte) {
    struct Case {
        const char* name;
        Bytes file;
    };
    BlpFile zero_offset;  // offset 0 with a size: absent, and the size entry is repeated
    zero_offset.append_level(0, filled(16, 1)).append_level(2, filled(8, 2));
    zero_offset.sizes[1] = 99;
    BlpFile size_without_level;  // an offset without a size
    size_without_level.append_level(0, filled(16, 1));
    size_without_level.offsets[1] = 1234;
    BlpFile shared;  // two levels over the same bytes
    shared.append_level(0, filled(16, 1)).level(1, 1172, filled(16, 1));
    BlpFile overlap;  // levels overlapping each other and the header region
    // The payload at 100 lies in the size table, on the entries of levels 4 and 5. Those are zero,
    // so zero bytes are the only content that agrees with the tables written over them.
    overlap.level(0, 1172, filled(32, 5)).level(1, 1180, filled(32, 5)).level(2, 100, filled(8, 0));
    BlpFile gaps;  // bytes between payloads and after the last one
    gaps.level(0, 1180, filled(16, 1)).level(1, 1200, filled(8, 2)).put(1172, filled(8, 0xAB)).put(1220, filled(3, 0xCD));
    for (const Case& c : {Case{"empty tables", BlpFile{}.bytes()}, Case{"zero offset", zero_offset.bytes()},
                          Case{"offset only", size_without_level.bytes()}, Case{"shared", shared.bytes()},
                          Case{"overlap", overlap.bytes()}, Case{"gaps", gaps.bytes()}}) {
        SCOPED_TRACE(c.name);
        BLP blp = read_ok(c.file);
        EXPECT_TRUE(same_bytes(write_ok(blp), c.file));
        // Reading the written file again must also restore the same layout record, since equality
        // includes it.
        EXPECT_EQ(read_ok(write_ok(blp)), blp);
    }
}

// Gaps are the stretches no level covers: 1172 to 1180 before level 0, 1196 to 1200 between the
// levels, and 1208 to 1223 at the end. The last one takes in the zero bytes before the marker at
// 1220.
TEST(BlpRead, LevelsAndGapsFollowTheTables) {
    BlpFile f;
    f.level(0, 1180, filled(16, 1)).level(3, 1200, filled(8, 2)).put(1172, filled(8, 0xAB)).put(1220, filled(3, 0xCD));
    f.sizes[1] = 50;  // no offset: absent
    BLP blp = read_ok(f.bytes());
    // The count is the highest stored level plus one, so the absent levels 1 and 2 are empty slots
    // in between.
    ASSERT_EQ(blp.mip_count(), 4u);
    EXPECT_TRUE(blp.mips[1].empty());
    EXPECT_TRUE(blp.mips[2].empty());
    EXPECT_EQ(blp.mips[3], filled(8, 2));
    ASSERT_EQ(blp.gaps.size(), 3u);
    EXPECT_EQ(blp.gaps[0], (LayoutGap{1172, filled(8, 0xAB)}));
    EXPECT_EQ(blp.gaps[1], (LayoutGap{1196, filled(4, 0)}));
    Bytes tail = filled(12, 0);
    tail.insert(tail.end(), 3, std::byte{0xCD});
    EXPECT_EQ(blp.gaps[2], (LayoutGap{1208, tail}));
    // The size of an absent level is kept in the source table, as the replay has to write it back.
    EXPECT_EQ(blp.source_sizes[1], 50u);
    EXPECT_EQ(blp.source_size, 1223u);

    auto missing = blp.mip(1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(missing.error().message, "BLP mip level 1 is not stored (4 levels present)");
    // A level past the end gives the same error as an empty slot within the range.
    EXPECT_EQ(blp.mip(7).error().message, "BLP mip level 7 is not stored (4 levels present)");
    EXPECT_EQ(*blp.mip(3), filled(8, 2));
}

TEST(BlpWrite, SameSizeReplacementStaysInTheSourceLayout) {
    BlpFile f;
    f.level(0, 1180, filled(16, 1)).level(1, 1200, filled(8, 2)).put(1172, filled(8, 0xAB)).put(1230, filled(2, 0xCD));
    const Bytes file = f.bytes();
    BLP blp = read_ok(file);
    blp.width = 300;  // header changes keep the replay
    ASSERT_TRUE(blp.set_mip(1, filled(8, 0x77)));
    Bytes expected = file;
    // Only the eight bytes of level 1 and the width field at byte 12 may differ from the source;
    // the gap bytes must survive.
    std::memset(expected.data() + 1200, 0x77, 8);
    std::uint32_t w = 300;
    std::memcpy(expected.data() + 12, &w, 4);
    EXPECT_TRUE(same_bytes(write_ok(blp), expected));
}

TEST(BlpWrite, SharedBytesAreOverwrittenByTheLaterLevel) {
    BlpFile f;
    f.level(0, 1172, filled(16, 1)).level(1, 1172, filled(16, 1));
    BLP blp = read_ok(f.bytes());
    // The size is unchanged, so the replay still applies. The new bytes of level 0 are then
    // covered by level 1, and the output equals the source file.
    ASSERT_TRUE(blp.set_mip(0, filled(16, 9)));
    // Level 1 is written after level 0 over the same bytes.
    EXPECT_TRUE(same_bytes(write_ok(blp), f.bytes()));

    ASSERT_TRUE(blp.set_mip(1, filled(8, 3)));  // a new size: canonical layout, both stored separately
    const Bytes canonical = write_ok(blp);
    auto [offsets, sizes] = tables(canonical);
    EXPECT_EQ(offsets[0], 1172u);
    EXPECT_EQ(sizes[0], 16u);
    EXPECT_EQ(offsets[1], 1188u);
    EXPECT_EQ(sizes[1], 8u);
    EXPECT_EQ(canonical.size(), 1196u);
    BLP again = read_ok(canonical);
    // In the packed layout both levels have their own bytes, so the edit to level 0 is no longer
    // hidden.
    EXPECT_EQ(again.mips, blp.mips);
}

TEST(BlpWrite, CanonicalLayoutDropsGapsAndRestoringSizesBringsTheReplayBack) {
    BlpFile f;
    f.level(0, 1180, filled(16, 1)).put(1172, filled(8, 0xAB)).put(1300, filled(4, 0xCD));
    const Bytes file = f.bytes();
    BLP blp = read_ok(file);
    // 17 bytes no longer match the 16 in the source table, so the next write packs the level at
    // 1172 and leaves out the gaps.
    ASSERT_TRUE(blp.set_mip(0, filled(17, 1)));
    const Bytes canonical = write_ok(blp);
    EXPECT_EQ(canonical.size(), 1172u + 17u);
    EXPECT_EQ(tables(canonical).first[0], 1172u);
    // The layout record stays in the entity while it does not apply. Once size and content are
    // back, the original file comes out again, gaps included.
    ASSERT_TRUE(blp.set_mip(0, filled(16, 1)));
    EXPECT_TRUE(same_bytes(write_ok(blp), file));
}

TEST(BlpWrite, GrowingToALaterLevelLeavesEmptySlots) {
    BLP blp = read_ok(BlpFile{}.append_level(0, filled(16, 1)).bytes());
    ASSERT_TRUE(blp.set_mip(5, filled(4, 2)));
    EXPECT_EQ(blp.mip_count(), 6u);
    const Bytes out = write_ok(blp);
    auto [offsets, sizes] = tables(out);
    // The OR is zero only if both offset and size are zero, which marks the slot as absent.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(offsets[i] | sizes[i], 0u) << i;
    // Empty slots take no room: level 5 follows directly on level 0, at 1172 + 16.
    EXPECT_EQ(offsets[5], 1188u);
    BLP again = read_ok(out);
    ASSERT_EQ(again.mip_count(), 6u);
    EXPECT_EQ(again.mips[0], filled(16, 1));
    EXPECT_EQ(again.mips[5], filled(4, 2));
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(again.mips[i].empty());
}

TEST(BlpWrite, DefaultEntityWritesHeaderAndPaletteOnly) {
    BLP blp;
    blp.palette[3] = {1, 2, 3, 4};
    const Bytes out = write_ok(blp);
    ASSERT_EQ(out.size(), 1172u);
    BLP again = read_ok(out);
    EXPECT_EQ(again.palette, blp.palette);
    EXPECT_EQ(again.color_encoding, ColorEncoding::Dxt);
    EXPECT_EQ(again.preferred_format, PixelFormat::Dxt5);
    EXPECT_EQ(again.alpha_depth, 8);
    EXPECT_EQ(again.mip_flags, 1);
    EXPECT_EQ(again.version, 1u);
}

TEST(BlpWrite, MoreThanSixteenLevelsFailEvenWhenTheSourceLayoutWouldReplay) {
    BLP blp = read_ok(BlpFile{}.append_level(0, filled(16, 1)).bytes());
    // Levels 0 to 15 still match the source tables, so the count has to be checked before the
    // replay is chosen. set_mip refuses level 16, but the vector itself can be resized past the
    // limit.
    blp.mips.resize(17);
    blp.mips[16] = filled(4, 1);  // a caller pushing past the table: never dropped silently
    auto r = blp.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message, "a BLP addresses at most 16 mip levels, 17 stored");
}

TEST(BlpWrite, InconsistentSourceLayoutFallsBackToCanonical) {
    // A source layout edited by hand must never make the replay write outside its buffer.
    BLP blp = read_ok(BlpFile{}.level(0, 1172, filled(16, 1)).put(1200, filled(4, 2)).bytes());
    BLP bad_gap = blp;
    // The gap now starts far beyond the 1204-byte source file.
    bad_gap.gaps.back().offset = 4000;
    BLP bad_size = blp;
    // This size is smaller than the header region alone.
    bad_size.source_size = 100;
    for (const BLP& b : {bad_gap, bad_size}) {
        const Bytes out = write_ok(b);
        // The packed size, 1172 + 16, shows that the gap was dropped; a replay would give 1204
        // bytes.
        EXPECT_EQ(out.size(), 1188u);
    }
}

TEST(BlpSetMip, RefusesLevelsBeyondTheTableAndEmptyPayloads) {
    BLP blp;
    auto high = blp.set_mip(16, filled(1, 1));
    ASSERT_FALSE(high);
    EXPECT_EQ(high.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(high.error().message, "a BLP addresses at most 16 mip levels");
    auto empty = blp.set_mip(0, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "an empty payload cannot be stored (drop trailing levels by resizing instead)");
    // Both refusals must leave the entity unchanged, without a slot added for the refused level.
    EXPECT_EQ(blp, BLP{});
    EXPECT_TRUE(blp.set_mip(15, filled(1, 1)));
    EXPECT_EQ(blp.mip_count(), 16u);
}

TEST(BlpMipSize, HalvesPerLevelFlooredAtOne) {
    BLP blp;
    blp.width = 256;
    blp.height = 4;
    struct Case {
        std::uint32_t level, w, h;
    };
    // Levels 32 and 1000 need care because shifting a 32-bit value by 32 or more is undefined in
    // C++. At level 3 the height 4 would shift to 0 and is raised to 1.
    for (const Case& c : {Case{0, 256, 4}, Case{3, 32, 1}, Case{8, 1, 1}, Case{9, 1, 1}, Case{31, 1, 1},
                          Case{32, 1, 1}, Case{1000, 1, 1}}) {
        EXPECT_EQ(blp.mip_width(c.level), c.w) << c.level;
        EXPECT_EQ(blp.mip_height(c.level), c.h) << c.level;
    }
    blp.width = 0xFFFFFFFFu;
    // Here 1 is the true result of the shift by 31 and not of the lower limit; a shift by 30
    // leaves two bits, 3.
    EXPECT_EQ(blp.mip_width(31), 1u);
    EXPECT_EQ(blp.mip_width(30), 3u);
}

TEST(BlpEquality, ComparesTheSourceLayoutToo) {
    const Bytes file = BlpFile{}.append_level(0, filled(16, 1)).bytes();
    BLP a = read_ok(file), b = read_ok(file);
    EXPECT_EQ(a, b);
    // Changes a table entry without a level. The levels and the header are still equal, but the
    // two would be written differently.
    b.source_sizes[5] = 1;
    EXPECT_NE(a, b);
    BLP c = a;
    c.palette[0].a = 1;
    EXPECT_NE(a, c);
    BLP d = a;
    d.has_source_layout = false;
    EXPECT_NE(a, d);
}

TEST(BlpRead, RefusesSpansTheU32LayoutCannotHold) {
    // A sparse mapping stands in for a file of 4 GiB; only its header is touched.
    const std::size_t size = (std::size_t{1} << 32) + 16;
    // Anonymous pages are backed only when touched, and MAP_NORESERVE asks for no swap to be set
    // aside, so the large size costs little memory.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "no address space for a sparse 4 GiB mapping";
    const Bytes header = BlpFile{}.bytes();
    std::memcpy(p, header.data(), header.size());
    BLP blp;
    auto r = blp.read(ByteSpan(static_cast<const std::byte*>(p), size));
    // Unmapped before the assertions, because a failing ASSERT leaves the test at once and would
    // skip it.
    munmap(p, size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
    // The entity must still equal a default one, so nothing of the header may have been taken
    // before the refusal.
    EXPECT_EQ(blp, BLP{});
}

namespace {

// The shape common converters write: a 4x4 texture's three levels, then a
// fourth entry at the file's end whose size wraps the offset to 2^32.
BlpFile converter_texture() {
    BlpFile f;
    f.append_level(0, filled(16, 1)).append_level(1, filled(8, 2)).append_level(2, filled(8, 3));
    // Taken after the levels have been appended, so the entry starts at the end of the file, 1204.
    // Its size is 2^32 - 1204, which still fits in 32 bits.
    f.offsets[3] = static_cast<std::uint32_t>(f.body.size());
    f.sizes[3] = static_cast<std::uint32_t>(0x1'0000'0000ull - f.body.size());
    return f;
}

}  // namespace

// A 4x4 texture has levels of 4, 2 and 1 pixels, so level 3 is past the chain. Such an entry is no
// error when it does not fit: it gives no level but stays in the source tables for the replay.
TEST(BlpRead, EntryPastTheChainThatDoesNotFitIsKeptInTheLayoutOnly) {
    const Bytes file = converter_texture().bytes();
    BLP blp = read_ok(file);
    ASSERT_EQ(blp.mip_count(), 3u);
    EXPECT_EQ(blp.mips[2], filled(8, 3));
    EXPECT_EQ(blp.source_offsets[3], file.size());
    // Added in 64 bits, since a 32-bit sum would wrap to 0.
    EXPECT_EQ(std::uint64_t{blp.source_offsets[3]} + blp.source_sizes[3], 0x1'0000'0000ull);
    EXPECT_TRUE(blp.gaps.empty());
    EXPECT_TRUE(same_bytes(write_ok(blp), file));

    // Same-size edits keep the replay and the entry; a fourth level departs
    // from the tables, so the canonical write drops the entry with the layout.
    ASSERT_TRUE(blp.set_mip(1, filled(8, 7)));
    Bytes edited = file;
    std::memcpy(edited.data() + blp.source_offsets[1], filled(8, 7).data(), 8);
    EXPECT_TRUE(same_bytes(write_ok(blp), edited));
    // Eight bytes differ from the huge size in the source table, which ends the replay.
    ASSERT_TRUE(blp.set_mip(3, filled(8, 4)));
    const auto [offsets, sizes] = tables(write_ok(blp));
    // The packed level 3 happens to start at the same offset as the old entry, 1204, so it is the
    // size that tells them apart.
    EXPECT_EQ(offsets[3], file.size());
    EXPECT_EQ(sizes[3], 8u);
}

TEST(BlpRead, EntriesThatCouldBeLevelsStillFailWhenTheyDoNotFit) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
    };
    // The longer side sets the length of the chain: 8x4 and 4x8 both run 8, 4, 2, 1 and so include
    // level 3. With a zero dimension the entry is not excused either.
    for (const Case& c : {Case{"level 3 is in an 8x4 chain", 8, 4}, Case{"level 3 is in a 4x8 chain", 4, 8},
                          Case{"zero width", 0, 4}, Case{"zero height", 4, 0}}) {
        SCOPED_TRACE(c.name);
        BlpFile f = converter_texture();
        f.width = c.width;
        f.height = c.height;
        const Bytes file = f.bytes();
        BLP blp;
        auto r = blp.read(file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
        // The entry starts exactly at the end of the file, so the offset and the file length in
        // the message are the same number.
        EXPECT_EQ(r.error().message, fmt::format("BLP mip 3 spans [{}, 4294967296) beyond the {}-byte file",
                                                 file.size(), file.size()));
        EXPECT_FALSE(blp.has_source_layout);
    }
}
