// Reading WMO root files: journal, preserved chunks, trailing bytes and every
// refusal with its code and text.

#include "root_fixtures.hpp"

namespace wmo_test {
namespace {

template <class R>
class RootParse : public ::testing::Test {};
TYPED_TEST_SUITE(RootParse, AllLayouts);

// Computes the slot from the layout's own description, so the journals expected below hold for
// every layout: MVER gives 5 for Vanilla and 12 for Bfa. The name must be a member; find returns
// the end for any other, and the result would be one past the last slot.
template <class R>
std::int32_t slot_of(std::string_view name) {
    const auto members = member_chunks<R>();
    return 3 + static_cast<std::int32_t>(std::ranges::find(members, name) - members.begin());
}

TYPED_TEST(RootParse, MinimalFileInEitherOrder) {
    const Bytes forward = FileBuilder{}.mver().mohd().bytes;
    const Bytes backward = FileBuilder{}.mohd().mver().bytes;
    // Each chunk has an 8-byte head, so MVER takes 8 + 4 = 12 bytes and MOHD 8 + 64 = 72. The
    // offsets 0xc and 0x54 in the refusal texts further down come from the same sums.
    ASSERT_EQ(forward.size(), 84u);
    for (const Bytes* file : {&forward, &backward}) {
        TypeParam root;
        ASSERT_TRUE(root.read(*file));
        EXPECT_EQ(root.mver, 17u);
        EXPECT_EQ(root.header, wmo::root::chunks::SMOHeader{});
        const JournalEntry mver{code("MVER"), slot_of<TypeParam>("MVER"), 0};
        const JournalEntry mohd{code("MOHD"), slot_of<TypeParam>("MOHD"), 0};
        // The journal follows the order in the file, while the slots stay those of the layout. The
        // two files therefore give the same two entries, swapped.
        const auto journal = file == &forward ? std::vector{mver, mohd} : std::vector{mohd, mver};
        EXPECT_EQ(root.journal, journal);
        EXPECT_SAME_BYTES(write_ok(root), *file);
    }
}

TYPED_TEST(RootParse, ReadingReplacesEverythingOfAnEarlierFile) {
    // The first file fills every member and, with its one stray byte, the trailing bytes too, so
    // whatever the second read fails to clear is there to be seen.
    TypeParam used = filled_root<TypeParam>();
    Bytes first = write_ok(used);
    first.push_back(std::byte{9});
    // Has only the two required chunks, between them an unknown one, and two trailing bytes.
    // Members, journal, preserved chunks and trailing bytes all differ from the first file.
    const Bytes second = FileBuilder{}.mohd().chunk("ABCD", "kept"sv).mver().raw(bytes_of("\1\2"sv)).bytes;
    ASSERT_TRUE(used.read(first));
    ASSERT_TRUE(used.read(second));
    TypeParam fresh;
    ASSERT_TRUE(fresh.read(second));
    // Compares whole roots against one that never saw the first file, so a leftover in any
    // compared member counts, not just in those named here.
    EXPECT_EQ(used, fresh);
    EXPECT_SAME_BYTES(write_ok(used), second);
}

// The label only appears in failure output. Code and message are both compared in full, so
// rewording a refusal in the reader means changing its case here.
struct FailureCase {
    std::string_view what;
    Bytes file;
    ErrorCode code;
    std::string message;
};

std::vector<FailureCase> failure_cases() {
    wmo::root::chunks::SMOHeader h;
    std::vector<FailureCase> cases;
    // No chunk is there to object to, so the refusal comes from the check for required chunks,
    // which names MVER first.
    cases.push_back({"empty data", {}, ErrorCode::ChunkMissing, "required chunk MVER is absent"});
    cases.push_back({"MVER of 8 bytes", FileBuilder{}.record("MVER", std::uint64_t{17}).mohd().bytes,
                     ErrorCode::ChunkSizeMismatch, "chunk MVER at offset 0x0: size 8 != expected 4"});
    // The payload is cut from a whole header, 60 of its 64 bytes. The offset in the text is that
    // of the chunk's head, 12 = 0xc, not of its payload.
    cases.push_back({"MOHD of 60 bytes",
                     FileBuilder{}.mver().chunk("MOHD", ByteSpan(std::as_bytes(std::span{&h, 1})).first(60)).bytes,
                     ErrorCode::ChunkSizeMismatch, "chunk MOHD at offset 0xc: size 60 != expected 64"});
    // A list must divide evenly: 100 = 64 + 36 leaves a partial material. The message names the
    // element size rather than an expected size, since any multiple would do.
    cases.push_back({"MOMT of 100 bytes", FileBuilder{}.mver().mohd().chunk("MOMT", Bytes(100)).bytes,
                     ErrorCode::ChunkSizeMismatch,
                     "chunk MOMT at offset 0x54: size 100 is not a multiple of the 64-byte element"});
    cases.push_back({"MODD of 41 bytes", FileBuilder{}.mver().mohd().chunk("MODD", Bytes(41)).bytes,
                     ErrorCode::ChunkSizeMismatch,
                     "chunk MODD at offset 0x54: size 41 is not a multiple of the 40-byte element"});
    // The head still promises two bytes after the last one is removed, so the size passes the end
    // by exactly one, the smallest overrun there is.
    Bytes overrun = FileBuilder{}.mver().mohd().chunk("MOGN", "ab"sv).bytes;
    overrun.pop_back();
    cases.push_back({"a size one byte past the end", overrun, ErrorCode::ChunkTruncated,
                     "chunk MOGN at offset 0x54: size 2 overruns the buffer"});
    // ABCD goes in as raw bytes, not turned around as chunk() would do, so the text shows DCBA.
    // The largest 32-bit size also catches a bounds check done in 32 bits: 20 + 0xFFFFFFFF would
    // wrap round to 19 and seem to fit.
    Bytes unknown = FileBuilder{}.mver().raw(bytes_of("ABCD"sv)).bytes;
    append_value(unknown, std::uint32_t{0xFFFFFFFF});
    cases.push_back({"an unknown chunk overruns, named as stored reversed", unknown, ErrorCode::ChunkTruncated,
                     "chunk DCBA at offset 0xc: size 4294967295 overruns the buffer"});
    // The empty MOMT is accepted, zero being a multiple of 64, so the missing header is the only
    // thing left to refuse.
    cases.push_back({"MOHD missing", FileBuilder{}.mver().chunk("MOMT", ""sv).bytes, ErrorCode::ChunkMissing,
                     "required chunk MOHD is absent"});
    cases.push_back({"both missing, MVER named first", FileBuilder{}.chunk("MOGI", ""sv).bytes, ErrorCode::ChunkMissing,
                     "required chunk MVER is absent"});
    // A well-formed chunk of size 4 and value 17 whose id is spelled forwards. It is read as an
    // unknown chunk, so MVER still counts as absent.
    cases.push_back({"ids in reading order are not members",
                     FileBuilder{}.raw(bytes_of("MVER\4\0\0\0\x11\0\0\0"sv)).mohd().bytes, ErrorCode::ChunkMissing,
                     "required chunk MVER is absent"});
    return cases;
}

TYPED_TEST(RootParse, RefusesWhatItCannotRead) {
    for (const FailureCase& c : failure_cases()) {
        TypeParam root;
        const auto result = root.read(c.file);
        // Ends the test at the first file that is wrongly accepted, because error() has nothing to
        // give when the read succeeded. The label tells which case it was.
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what;
        EXPECT_EQ(result.error().message, c.message) << c.what;
        EXPECT_EQ(result.error().native_error, 0u) << c.what;
    }
}

TYPED_TEST(RootParse, FailureKeepsWhatCameBeforeTheFailingChunk) {
    wmo::root::chunks::SMOMaterial material;
    material.shader = 7;
    // The bad chunk, MOGI with 33 bytes, sits between chunks that read well and a MOHD and
    // trailing bytes that are never reached. Version 18 differs from the usual 17, which shows
    // that the value came from the file.
    const Bytes file = FileBuilder{}
                           .mver(18)
                           .list("MOMT", std::vector{material})
                           .chunk("XXXX", "kept"sv)
                           .chunk("MOGI", Bytes(33))
                           .mohd()
                           .raw(bytes_of("\1\2\3"sv))
                           .bytes;
    TypeParam root;
    const auto result = root.read(file);
    ASSERT_FALSE(result);
    // The size error is reported although MOHD has not been seen either: the walk stops at the bad
    // chunk, before required chunks are checked.
    EXPECT_EQ(result.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(root.mver, 18u);
    EXPECT_EQ(root.materials, std::vector{material});
    EXPECT_TRUE(root.group_infos.empty());
    // The three entries are MVER, MOMT and the unknown XXXX.
    ASSERT_EQ(root.journal.size(), 3u);  // the failing chunk leaves no entry
    EXPECT_EQ(root.preserved.size(), 1u);
    EXPECT_TRUE(root.trailing.empty());
}

TYPED_TEST(RootParse, ShortDataBecomesTrailingBytes) {
    // One to seven bytes cannot hold the 8-byte head of a chunk, so they are kept as trailing
    // bytes instead of being refused as a truncated chunk. The read then fails only for want of
    // MVER.
    for (std::size_t n = 1; n < 8; ++n) {
        const Bytes data(n, std::byte{0x5A});
        TypeParam root;
        const auto result = root.read(data);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "required chunk MVER is absent");
        EXPECT_EQ(root.trailing, data);
        EXPECT_TRUE(root.journal.empty());
    }
}

TYPED_TEST(RootParse, RepeatsUnknownsAndLeftoversArePreserved) {
    wmo::root::chunks::SMOHeader second;
    // Marks the repeated header, so that the comparison with a default header below fails if the
    // repeat ever replaces the first one.
    second.n_groups = 99;
    const Bytes file = FileBuilder{}
                           .mver()
                           .mohd()
                           .chunk("MOHD", "short"sv)  // a repeat is not checked
                           .record("MOHD", second)
                           .chunk("MOMT", ""sv)
                           .raw(Bytes(12))  // a chunk of code 0 and size 0, then four bytes
                           .bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    EXPECT_EQ(root.header, wmo::root::chunks::SMOHeader{});
    // The two repeats of MOHD and the chunk of code 0. The first MOHD went to the header and is
    // not among them.
    ASSERT_EQ(root.preserved.size(), 3u);
    EXPECT_EQ(root.preserved[0].payload, bytes_of("short"sv));
    EXPECT_EQ(root.preserved[2].magic, 0u);
    EXPECT_TRUE(root.preserved[2].payload.empty());
    EXPECT_EQ(root.trailing, Bytes(4));
    // Repeats get slot -1 just like unknown chunks, and share one count with them: the two MOHD
    // repeats have index 0 and 1, the chunk of code 0 has index 2.
    const std::vector<JournalEntry> journal{{code("MVER"), slot_of<TypeParam>("MVER"), 0},
                                            {code("MOHD"), slot_of<TypeParam>("MOHD"), 0},
                                            {code("MOHD"), -1, 0},
                                            {code("MOHD"), -1, 1},
                                            {code("MOMT"), slot_of<TypeParam>("MOMT"), 0},
                                            {0, -1, 2}};
    EXPECT_EQ(root.journal, journal);
    // The repeated header goes out verbatim: its counts are not recomputed.
    EXPECT_SAME_BYTES(write_ok(root), file);
}

TYPED_TEST(RootParse, PayloadKindsTakeTheirBytes) {
    const Bytes file = FileBuilder{}
                           .mver(17)
                           .mohd()
                           .chunk("MOGN", "\0Tent\0\0Hall\0\0\0"sv)
                           .chunk("MOSB", "sky.m2\0\0"sv)
                           .list("MOPV", std::vector<common::C3Vector>{{1, 2, 3}, {4, 5, 6}})
                           .chunk("MOMX", ""sv)
                           .bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    EXPECT_EQ(root.mver, 17u);
    // The block keeps all 14 bytes, yet only two entries come out, as runs of zeros produce no
    // empty names. Tent begins at 1 and ends with the zero at 5, another zero follows at 6, and
    // Hall begins at 7.
    EXPECT_EQ(root.group_names.size(), 14u);
    ASSERT_EQ(root.group_names.entries().size(), 2u);
    EXPECT_EQ(root.group_names.entries()[1].offset, 7u);
    EXPECT_EQ(root.group_names.entries()[1].value, "Hall");
    // The skybox name is held as raw bytes, so both closing zeros stay part of it.
    EXPECT_EQ(root.skybox_name.data, bytes_of("sky.m2\0\0"sv));
    EXPECT_EQ(root.portal_vertices.size(), 2u);
    EXPECT_EQ(root.portal_vertices[1].z, 6.0f);
    EXPECT_TRUE(root.momx.empty());
    // Also covers the empty MOMX: its member holds nothing, but the journal has an entry for it,
    // so the chunk is written again with size 0.
    EXPECT_SAME_BYTES(write_ok(root), file);
}

TEST(RootParseEras, SkyboxFileDataIdsAreAList) {
    Bfa root;
    ASSERT_TRUE(root.read(FileBuilder{}.mver().mohd().list("MOSI", std::vector<std::uint32_t>{5, 6}).bytes));
    EXPECT_EQ(root.skybox_fdid, (std::vector<std::uint32_t>{5, 6}));
    // Reads into the same root again. The list must be emptied rather than keep 5 and 6, and the
    // empty chunk still earns the third journal entry.
    ASSERT_TRUE(root.read(FileBuilder{}.mver().mohd().chunk("MOSI", ""sv).bytes));
    EXPECT_TRUE(root.skybox_fdid.empty());
    EXPECT_EQ(root.journal.size(), 3u);
}

}  // namespace
}  // namespace wmo_test
