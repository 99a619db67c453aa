// Reading a low-resolution map from bytes: the failures and their messages,
// what is kept verbatim, the journal of the per-tile chunks, and records
// whose every bit survives.

#include <bit>
#include <cmath>
#include <limits>

#include "wdl_fixtures.hpp"

namespace wdl_test {
namespace {

// One row of the failure table: the bytes to read and the exact error that must come back. The
// name only labels a failed expectation, so it can be reworded freely.
struct ParseCase {
    std::string name;
    Bytes file;
    ErrorCode code;
    // Compared as a whole string, so a change in the parser's wording, offset format or size
    // wording fails the row.
    std::string message;
};

// The rows are read as Legion, and a new row must fail under that layout. Offsets in the messages
// count from the start of the file to the chunk's header, not to its payload.
std::vector<ParseCase> parse_failures() {
    std::vector<ParseCase> cases;
    cases.push_back({"empty input", {}, ErrorCode::ChunkMissing, "required chunk MVER is absent"});
    // Five bytes cannot hold the 8-byte chunk header, so no chunk is found and the error is the
    // missing MVER, not a truncation.
    cases.push_back({"five bytes", bytes_of("abcde"), ErrorCode::ChunkMissing, "required chunk MVER is absent"});
    cases.push_back({"no MAOF", FileBuilder{}.mver().bytes, ErrorCode::ChunkMissing, "required chunk MAOF is absent"});
    // With both required chunks absent, MVER is the one reported.
    cases.push_back({"neither required chunk", FileBuilder{}.chunk("UNKN", "x"sv).bytes, ErrorCode::ChunkMissing,
                     "required chunk MVER is absent"});
    // UNKN takes 8 header bytes and 8 payload bytes, so MARE starts at 16, or 0x10. It claims 100
    // bytes where 50 follow. The file has no MVER either, so this row also pins that the overrun
    // is reported ahead of the missing chunk.
    cases.push_back({"a heightmap overrunning the file",
                     FileBuilder{}.chunk("UNKN", "8 bytes!"sv).header("MARE", 100).raw(Bytes(50)).bytes,
                     ErrorCode::ChunkTruncated, "chunk MARE at offset 0x10: size 100 overruns the buffer"});
    cases.push_back({"an unknown chunk overrunning the file",
                     FileBuilder{}.chunk("UNKN", "8 bytes!"sv).header("ABCD", 100).raw(Bytes(50)).bytes,
                     ErrorCode::ChunkTruncated, "chunk ABCD at offset 0x10: size 100 overruns the buffer"});
    // A code that is no text reaches the message escaped.
    cases.push_back({"a code of control bytes overrunning the file",
                     FileBuilder{}.raw(bytes_of("\x01\x02\x03\x04\xff\0\0\0"sv)).bytes, ErrorCode::ChunkTruncated,
                     "chunk \\x04\\x03\\x02\\x01 at offset 0x0: size 255 overruns the buffer"});
    // The offset adds up from 12 bytes of MVER, 8 + 4096 * 4 = 16392 of MAOF and 12 of UNKN:
    // 16416, or 0x4020. The payload is all there, so this is a size mismatch and not an overrun.
    cases.push_back({"a heightmap of the wrong size",
                     FileBuilder{}.mver().maof(tile_table(1)).chunk("UNKN", "four"sv).zeros("MARE", 1000).bytes,
                     ErrorCode::ChunkSizeMismatch, "chunk MARE at offset 0x4020: size 1000 != expected 1090"});
    cases.push_back({"an empty MVER", FileBuilder{}.zeros("MVER", 0).bytes, ErrorCode::ChunkSizeMismatch,
                     "chunk MVER at offset 0x0: size 0 != expected 4"});
    cases.push_back({"a hole mask of the wrong size", FileBuilder{}.mver().zeros("MAHO", 31).bytes,
                     ErrorCode::ChunkSizeMismatch, "chunk MAHO at offset 0xc: size 31 != expected 32"});
    // 100 bytes hold one 64-byte record and 36 bytes over. The remainder is refused, not dropped.
    cases.push_back({"placements that are no whole records", FileBuilder{}.mver().zeros("MODF", 100).bytes,
                     ErrorCode::ChunkSizeMismatch, "chunk MODF at offset 0xc: size 100 is not a multiple of the "
                                                   "64-byte element"});
    cases.push_back({"a tile table that is no whole slots", FileBuilder{}.mver().zeros("MAOF", 6).bytes,
                     ErrorCode::ChunkSizeMismatch, "chunk MAOF at offset 0xc: size 6 is not a multiple of the "
                                                   "4-byte element"});
    return cases;
}

// Each case gets a fresh map, so no row depends on what an earlier one left. The ASSERT guards the
// error() calls below it and ends the whole test at the first file that is wrongly accepted.
TEST(Parse, FailuresNameTheChunkAndWhatIsWrong) {
    for (const ParseCase& c : parse_failures()) {
        Legion map;
        const auto r = map.read(c.file);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(r.error().native_error, 0) << c.name;
    }
}

TEST(Parse, BytesTooFewForAChunkAreKeptEvenWhenTheReadFails) {
    Legion map;
    // The read fails for want of MVER, yet the five bytes must already be stored by then.
    EXPECT_FALSE(map.read(bytes_of("abcde")));
    EXPECT_EQ(map.trailing, bytes_of("abcde"));
}

// A chunk that fails to decode leaves no element behind and no journal entry;
// what came before it stays.
TEST(Parse, AFailedHeightmapLeavesWhatCameBefore) {
    Legion map;
    EXPECT_FALSE(map.read(FileBuilder{}.mver().maof(tile_table(2)).mare(5).zeros("MARE", 1000).bytes));
    ASSERT_EQ(map.heightmaps.size(), 1u);
    EXPECT_EQ(map.heightmaps[0].outer[0], 5);
    // MVER, MAOF and the first MARE make three entries; a fourth would mean the 1000-byte MARE was
    // journalled before its size was checked.
    EXPECT_EQ(map.journal.size(), 3u);
}

TEST(Parse, AcceptsAnyCountTheChunksAllow) {
    // Two MAOF slots stand in place of the 4096 that tile_table gives, and MLMB holds three bytes:
    // the parser checks that MAOF divides into 4-byte slots, not how many there are.
    const Bfa map = read_ok<Bfa>(FileBuilder{}.mver().chunk("MLMB", "abc"sv).maof({7, 0}).chunk("MAOC", "x"sv).bytes);
    EXPECT_EQ(map.mlmb, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(map.tile_offsets, (std::vector<std::uint32_t>{7, 0}));
    ASSERT_EQ(map.preserved.size(), 1u);  // no occlusion meshes from 7.x on
    EXPECT_EQ(map.preserved[0].magic, code("MAOC"));
}

// Repeats of single-chunk members and unknown codes are kept where they stood.
TEST(Parse, RepeatsAndUnknownChunksArePreservedInPlace) {
    FileBuilder file;
    file.mver().zeros("ZERO", 0).mver(17).maof({}).raw(bytes_of("\x01\x02\x03\x04\x02\0\0\0hi"sv));
    const Vanilla map = read_ok<Vanilla>(file.bytes);
    // The first MVER fills the member. The second, holding 17, goes to the preserved chunks and
    // does not overwrite the 18 or fail the version check.
    EXPECT_EQ(map.mver, 18u);
    ASSERT_EQ(map.preserved.size(), 3u);
    EXPECT_EQ(map.preserved[0], (PreservedChunk{code("ZERO"), {}}));
    EXPECT_EQ(map.preserved[1].magic, code("MVER"));
    EXPECT_EQ(map.preserved[2].payload, bytes_of("hi"));
    // Slot -1 marks a preserved chunk, and the index then points into the preserved list: ZERO is
    // 0, the second MVER 1, the control-byte code 2. Journal entry 3, between them, is MAOF.
    EXPECT_EQ(map.journal[1], (JournalEntry{code("ZERO"), -1, 0}));
    EXPECT_EQ(map.journal[2], (JournalEntry{code("MVER"), -1, 1}));
    EXPECT_EQ(map.journal[4], (JournalEntry{0x04030201, -1, 2}));
    EXPECT_SAME_BYTES(write_ok(map), file.bytes);
}

TEST(Parse, TheJournalRecordsHowTheTileChunksInterleave) {
    FileBuilder file;
    file.mver().maof(tile_table(3)).mare(1).zeros("MAOE", 32).mare(2).mare(3).zeros("MAOE", 32);
    const Legion map = read_ok<Legion>(file.bytes);
    EXPECT_EQ(map.heightmaps.size(), 3u);
    EXPECT_EQ(map.ocean_masks.size(), 2u);
    // Skips the entries of MVER and MAOF. In the rest, each kind counts its own elements, so the
    // second MAOE has index 1 although it follows the third MARE. Slots 14 and 8 are those of the
    // Legion layout.
    const std::vector<JournalEntry> tiles(map.journal.begin() + 2, map.journal.end());
    EXPECT_EQ(tiles, (std::vector<JournalEntry>{{0x4D415245, 14, 0},
                                                {0x4D414F45, 8, 0},
                                                {0x4D415245, 14, 1},
                                                {0x4D415245, 14, 2},
                                                {0x4D414F45, 8, 1}}));
}

TEST(Parse, BytesAfterTheLastChunk) {
    const Bytes base = FileBuilder{}.mver().maof({}).bytes;
    // Fewer than a header: trailing bytes.
    Bytes three = base;
    append_bytes(three, bytes_of("xyz"));
    const Tww short_tail = read_ok<Tww>(three);
    EXPECT_EQ(short_tail.trailing, bytes_of("xyz"));
    EXPECT_SAME_BYTES(write_ok(short_tail), three);
    // A whole header: a chunk.
    Bytes eight = base;
    // Eight zero bytes read as a header with code 0 and size 0, hence one preserved chunk with an
    // empty payload.
    append_bytes(eight, Bytes(8));
    const Tww long_tail = read_ok<Tww>(eight);
    EXPECT_TRUE(long_tail.trailing.empty());
    EXPECT_EQ(long_tail.preserved, (std::vector<PreservedChunk>{{0, {}}}));
    EXPECT_SAME_BYTES(write_ok(long_tail), eight);
}

// Reading bytes replaces the map: nothing of an earlier file survives, and
// the per-tile journal indices name elements of the new file only.
TEST(Parse, ReadingBytesReplacesTheMap) {
    // Fills several kinds of state at once (a preserved chunk, a doodad, a tile, an ocean mask,
    // trailing bytes), so a member that the next read forgets to reset shows up in the comparison
    // with a fresh map.
    const Bytes first =
        FileBuilder{}.mver().chunk("UNKN", "a"sv).zeros("MLDD", 36).maof(tile_table(1)).mare(1).zeros("MAOE", 32).raw(bytes_of("tail")).stamp().bytes;
    const Bytes second = FileBuilder{}.mver().maof(tile_table(1)).mare(2).zeros("MAHO", 32).stamp().bytes;
    Legion map = read_ok<Legion>(first);
    ASSERT_TRUE(map.read(second));
    EXPECT_EQ(map, read_ok<Legion>(second));
    EXPECT_EQ(map.journal.back(), (JournalEntry{code("MAHO"), 3, 0}));
    EXPECT_SAME_BYTES(write_ok(map), second);
    // A failing read leaves only what its own parse stored.
    EXPECT_FALSE(map.read(FileBuilder{}.mver(17).bytes));
    EXPECT_EQ(map.mver, 17u);
    EXPECT_TRUE(map.heightmaps.empty() && map.holes.empty() && map.tile_offsets.empty());
}

// Records are byte images: extreme values, NaNs, negative zeros and the
// signedness of the sky scene's fields survive a read and a write.
TEST(Parse, RecordsSurviveBitForBit) {
    TileHeights heights;
    heights.outer.fill(-32768);
    heights.inner.fill(32767);
    TileHoles holes;
    holes.rows.fill(0xFFFF);
    SkyScene scene;
    scene.condition_index = -1;
    scene.condition_count = std::numeric_limits<std::int16_t>::min();
    scene.object_index = 0x8000;
    scene.object_count = -2;
    // A NaN with extra bits set in its low part, so that replacing it with a default NaN would
    // change the bytes.
    const float nan = std::bit_cast<float>(0x7FC01234u);
    LodExtent extent;
    extent.radius = nan;
    extent.bounds.min.x = -0.0f;
    LodDoodadFade fade{-0.0f, nan};
    SkySceneObject object;
    object.scale = nan;
    object.rotation.y = -0.0f;
    SkySceneObjectParams params{nan, -0.0f};

    FileBuilder file;
    file.mver()
        .list("MLDX", std::vector{extent})
        .list("MLDF", std::vector{fade})
        .chunk("MLDB", "odd"sv)
        .chunk("MLMB", ""sv)
        .list("MSSN", std::vector{scene})
        .list("MSSO", std::vector{object})
        .list("MSSF", std::vector{params})
        .maof(tile_table(1))
        .record("MARE", heights)
        .record("MAHO", holes)
        .stamp();
    const Tww map = read_ok<Tww>(file.bytes);
    EXPECT_EQ(map.heightmaps[0], heights);
    EXPECT_EQ(map.holes[0], holes);
    EXPECT_EQ(map.sky_scenes[0].condition_index, -1);
    EXPECT_EQ(map.sky_scenes[0].condition_count, -32768);
    EXPECT_EQ(map.sky_scenes[0].object_index, 0x8000);
    EXPECT_EQ(map.sky_scenes[0].object_count, -2);
    // NaN compares unequal to itself and -0.0f equal to 0.0f, so plain equality cannot check these
    // fields; isnan and signbit can.
    EXPECT_TRUE(std::isnan(map.lod_doodad_extents[0].radius));
    EXPECT_TRUE(std::signbit(map.lod_doodad_fades[0].fade_start));
    EXPECT_EQ(map.mldb.data, bytes_of("odd"));
    // The byte comparison covers what is not checked singly: the NaN's exact bits, the scene
    // object and its parameters, and the empty MLMB, which must be written again as a chunk of
    // size 0.
    EXPECT_SAME_BYTES(write_ok(map), file.bytes);
}

// Occlusion meshes are opaque: any length, none included, comes back.
TEST(Parse, OcclusionMeshesOfAnyLengthComeBack) {
    FileBuilder file;
    file.mver().maof(tile_table(3)).mare(1).chunk("MAOC", ""sv).mare(2).chunk("MAOC", "odd"sv).mare(3).stamp();
    const Tbc map = read_ok<Tbc>(file.bytes);
    // Three tiles but two meshes: the empty MAOC still takes an element, which keeps "odd" at
    // index 1, and the third tile has none.
    ASSERT_EQ(map.occlusion_meshes.size(), 2u);
    EXPECT_TRUE(map.occlusion_meshes[0].empty());
    EXPECT_EQ(map.occlusion_meshes[1].data, bytes_of("odd"));
    EXPECT_SAME_BYTES(write_ok(map), file.bytes);
}

}  // namespace
}  // namespace wdl_test
