/*
 * Exercises chunked entities through their whole cycle: reading bytes, editing members, writing
 * bytes back and validating. Inputs are built in memory with FileBuilder, and results are compared
 * as bytes, member values or exact error messages. Reading notes the order of chunks in a journal,
 * keeps unmodeled or surplus chunks in preserved and leaves a tail shorter than a chunk header in
 * trailing. Writing replays the journal and then adds what it does not mention, while an entity
 * filled by hand comes out in canonical order. WdlLike differs: it gives up its stored journal
 * once that no longer matches its lists.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sample_files.hpp"
#include "test_entities.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace chunk_test;
using namespace std::literals;

namespace {

// Chunk code as stored in files built with ChunkOrder::reversed; fwd is the counterpart for the
// forward files of BoneLike. Mixing the two up makes journal comparisons fail, because the same
// four letters give different numbers.
constexpr std::uint32_t rev(std::string_view name) { return chunk_code(name, false); }
constexpr std::uint32_t fwd(std::string_view name) { return chunk_code(name, true); }

// Describes where two buffers part. When one is a prefix of the other, the index stops at the
// shorter length and that buffer's excerpt is empty, so the sizes tell the story.
std::string hex_diff(const Bytes& a, const Bytes& b) {
    const auto n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    auto show = [&](const Bytes& x) {
        std::string s;
        // Both bounds are needed: the excerpt stops after 16 bytes or at the end of this buffer,
        // whichever comes first.
        for (std::size_t k = i; k < x.size() && k < i + 16; ++k) s += fmt::format("{:02x} ", std::to_integer<int>(x[k]));
        return s;
    };
    return fmt::format("sizes {} and {}, first difference at byte {:#x}: [{}] vs [{}]", a.size(), b.size(), i,
                       show(a), show(b));
}

// Copies both arguments first, so each expression runs once even though the values are used again
// for the message. The do/while wrapper makes the macro behave as a single statement.
#define EXPECT_BYTES_EQ(a, b)                          \
    do {                                               \
        const Bytes a_ = (a);                          \
        const Bytes b_ = (b);                          \
        EXPECT_TRUE(a_ == b_) << hex_diff(a_, b_);     \
    } while (0)

// Reads into a fresh entity. A failed read is recorded as a non-fatal failure and the entity is
// still returned, so a test carries on with whatever the read left behind.
template <class E>
E read_ok(const Bytes& file) {
    E e;
    auto r = e.read(file);
    // error() is asked for only when there is one; the message expression must not touch it on
    // success.
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return e;
}

// Counterpart of read_ok for writing. A failure is recorded and yields empty bytes, so a later
// comparison may report a second, consequential failure.
template <class E>
Bytes write_ok(const E& e) {
    auto r = e.write();
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Bytes{};
}

}  // namespace

// --- round trips ---

struct RoundTripCase {
    const char* name;
    Bytes file;
    // Type-erased read and write, which lets cases for different entity types share one vector.
    std::function<Result<Bytes>(const Bytes&)> round_trip;
};

// Builds the round trip for one entity type. The entity is created inside the lambda, so repeated
// calls share no state.
template <class E>
std::function<Result<Bytes>(const Bytes&)> via() {
    return [](const Bytes& in) -> Result<Bytes> {
        E e;
        VOSTREL_TRY(e.read(in));
        return e.write();
    };
}

std::vector<RoundTripCase> round_trip_cases() {
    // Used twice: as a file of its own and as the payload nested in the group case.
    const Bytes body = body_file(2, 1).bytes;
    // The case with five uv chunks and three color chunks exceeds the capacities of 4 and 2, so
    // its surplus has to survive through preserved. The last case puts MVER at the end with the
    // value 16 and leaves several chunks empty: reproduction must depend neither on canonical
    // order, nor on the usual 17, nor on payloads being present.
    return {
        {"root", root_file().bytes, via<RootLike>()},
        {"body", body, via<GroupBodyLike>()},
        {"body_with_five_uv_chunks", body_file(5, 3).bytes, via<GroupBodyLike>()},
        {"group", group_file(body).bytes, via<GroupLike>()},
        {"bone", bone_file().bytes, via<BoneLike>()},
        {"bone_prelude_only", FileBuilder(ChunkOrder::forward).value(std::uint32_t{3}).bytes, via<BoneLike>()},
        {"wdl", wdl_file().bytes, via<WdlLike>()},
        {"root_empty_chunks", FileBuilder(ChunkOrder::reversed)
                                  .record("MOHD", header_for(0, 0))
                                  .chunk("MOGI", ""sv)
                                  .chunk("MOTX", ""sv)
                                  .chunk("MOMX", ""sv)
                                  .record("MVER", std::uint32_t{16})
                                  .bytes,
         via<RootLike>()},
    };
}

// The parameter is the number of extra bytes appended to each file.
class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, ReproducesInputWithTrailingBytes) {
    for (const auto& c : round_trip_cases()) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        // Each appended byte has a different value, so a lost or reordered tail byte shows up in
        // the comparison.
        for (std::size_t i = 0; i < GetParam(); ++i) file.push_back(static_cast<std::byte>(0xA0 + i));
        auto out = c.round_trip(file);
        // Has to be fatal, since the next line dereferences the result. It also ends the test, so
        // the cases after a failing one do not run for this parameter.
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_BYTES_EQ(*out, file);
    }
}
// The end of the range is exclusive, giving 0 to 7 bytes. A chunk header takes 8 (code and size),
// so none of these tails can be taken for another chunk.
INSTANTIATE_TEST_SUITE_P(Trailing, RoundTrip, ::testing::Range<std::size_t>(0, 8));

// --- parsing ---

TEST(Parse, JournalSlotsComeFromTheDescription) {
    const RootLike root = read_ok<RootLike>(root_file().bytes);
    // Slots: journal, preserved, trailing are 0..2; file_ids is the first described member.
    const std::vector<JournalEntry> expected{
        {rev("GFID"), 3, 0}, {rev("MVER"), 4, 0}, {rev("XTRA"), -1, 0}, {rev("MOHD"), 5, 0},
        {rev("MOTX"), 6, 0}, {rev("MOGI"), 7, 0}, {rev("MOMX"), 9, 0},  {rev("MOTX"), -1, 1},
    };
    EXPECT_EQ(root.journal, expected);
    ASSERT_EQ(root.preserved.size(), 2u);
    EXPECT_EQ(root.preserved[0], (PreservedChunk{rev("XTRA"), bytes_of("unknown payload")}));
    EXPECT_EQ(root.preserved[1], (PreservedChunk{rev("MOTX"), bytes_of("again\0"sv)}));
    EXPECT_EQ(root.file_ids, (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(root.header, header_for(2, 0));
    // Textures are looked up by byte offset within the chunk: "a.blp" plus three zero bytes takes
    // 8 bytes, so the second name starts at 8.
    EXPECT_EQ(root.textures.at(0), "a.blp");
    EXPECT_EQ(root.textures.at(8), "b.blp");
    EXPECT_EQ(root.groups, some_groups(2));
    EXPECT_EQ(root.opaque.data, bytes_of("opaque"));
    EXPECT_TRUE(root.trailing.empty());

    // A prelude has no chunk header and gets no journal entry, yet version still occupies slot 3.
    // That is why the first chunk member here has slot 4.
    const BoneLike bone = read_ok<BoneLike>(bone_file().bytes);
    EXPECT_EQ(bone.version, 0x10000u);
    EXPECT_EQ(bone.journal, (std::vector<JournalEntry>{
                                {fwd("BIDA"), 4, 0}, {fwd("BOMT"), 5, 0}, {fwd("SKA1"), 6, 0}, {fwd("SKS1"), 7, 0}}));
    EXPECT_EQ(bone.sequences.values, (std::vector<std::uint32_t>{70, 80}));
}

TEST(Parse, BoundedListsFillUpToCapacityThenPreserve) {
    // Five MOTV and three MOCV chunks go in; the lists hold four and two. The fifth and the third
    // are kept as preserved chunks rather than rejected.
    const GroupBodyLike body = read_ok<GroupBodyLike>(body_file(5, 3).bytes);
    EXPECT_EQ(body.header, some_group_header());
    EXPECT_EQ(body.uvs.count, 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(body.uvs[i][0].x, float(i));
    EXPECT_EQ(body.colors.count, 2u);
    ASSERT_EQ(body.preserved.size(), 2u);
    EXPECT_EQ(body.preserved[0].magic, rev("MOTV"));
    EXPECT_EQ(body.preserved[1].magic, rev("MOCV"));
    std::vector<std::uint32_t> uv_indices;
    // The surplus MOTV is journaled too, but with slot -1 and an index into preserved, so it must
    // be left out when collecting occurrence numbers.
    for (const auto& e : body.journal)
        if (e.magic == rev("MOTV") && e.slot >= 0) uv_indices.push_back(e.index);
    EXPECT_EQ(uv_indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// The empty second PVPD chunk still counts as an element. Dropping it would lose a chunk on
// writing and shift the occurrence numbers after it.
TEST(Parse, RepeatedChunksAppendOneElementEach) {
    const WdlLike wdl = read_ok<WdlLike>(wdl_file().bytes);
    ASSERT_EQ(wdl.heights.size(), 2u);
    EXPECT_EQ(wdl.heights[1], heights(2));
    EXPECT_EQ(wdl.holes.size(), 2u);
    ASSERT_EQ(wdl.points.size(), 2u);
    EXPECT_EQ(wdl.points[0].size(), 2u);
    EXPECT_TRUE(wdl.points[1].empty());
    EXPECT_TRUE(journal_covers_lists(wdl));
}

TEST(Parse, NestedEntityParsesItsPayload) {
    const Bytes body = body_file(1, 0).bytes;
    const GroupLike group = read_ok<GroupLike>(group_file(body).bytes);
    // The nested payload must give the same entity as reading those bytes alone, including the
    // body's own journal. The parent's journal lists only its own two chunks.
    EXPECT_EQ(group.body, read_ok<GroupBodyLike>(body));
    EXPECT_EQ(group.journal, (std::vector<JournalEntry>{{rev("MVER"), 3, 0}, {rev("MOGP"), 4, 0}}));
}

struct ParseFailure {
    const char* name;
    std::function<Result<void>()> parse;
    ErrorCode code;
    // Compared in full, so offsets, sizes and wording are all part of what is pinned.
    std::string message;
};

TEST(Parse, Failures) {
    // Entity and bytes are captured by value, which lets the calls run later, after these locals
    // have been built up. mutable is needed because read changes the captured entity.
    auto parse = [](auto entity, Bytes file) { return [entity, file]() mutable { return entity.read(file); }; };
    const Bytes body = body_file(1, 0).bytes;
    Bytes bad_body = body;
    bad_body.push_back(std::byte{0});  // the 68-byte header plus 0x2c bytes of MOPY/MOVI
    // Places a faulty chunk at a known offset: 68 bytes of header, then 8 + 2 bytes of MOPY, put
    // MOVT at 78, or 0x4e. Its 7 bytes are no multiple of 12.
    const Bytes bad_nested = FileBuilder(ChunkOrder::reversed)
                                 .value(GroupHeader{})
                                 .list("MOPY", std::vector<std::uint16_t>{1})
                                 .chunk("MOVT", "1234567"sv)
                                 .bytes;

    // Most offsets follow from a leading MVER record of 8 + 4 bytes, which puts the next chunk at
    // 0xc; after the 4-byte bone prelude it is 0x4. The SKS1 case announces three values but
    // supplies one, hence the 4 bytes that follow. In the last case the code's bytes are not all
    // printable, so the message escapes them and keeps the letter A.
    const std::vector<ParseFailure> cases{
        {"empty root", parse(RootLike{}, {}), ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"empty group", parse(GroupLike{}, {}), ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"root without header", parse(RootLike{}, FileBuilder(ChunkOrder::reversed).record("MVER", 17u).bytes),
         ErrorCode::ChunkMissing, "required chunk MOHD is absent"},
        {"wdl checks MVER before MAOF", parse(WdlLike{}, FileBuilder(ChunkOrder::reversed).chunk("MAOF", ""sv).bytes),
         ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"empty bone", parse(BoneLike{}, {}), ErrorCode::ChunkTruncated,
         "header prelude at offset 0x0: 4 bytes needed, 0 left"},
        {"short body", parse(GroupBodyLike{}, Bytes(67)), ErrorCode::ChunkTruncated,
         "header prelude at offset 0x0: 68 bytes needed, 67 left"},
        {"overrun by one",
         parse(RootLike{}, [] {
             auto b = FileBuilder(ChunkOrder::reversed).record("MVER", 17u).bytes;
             append_value(b, rev("MOGP"));
             append_value(b, std::uint32_t{5000});
             // Supplies 4999 bytes for an announced 5000, the smallest possible overrun.
             b.resize(b.size() + 4999);
             return b;
         }()),
         ErrorCode::ChunkTruncated, "chunk MOGP at offset 0xc: size 5000 overruns the buffer"},
        {"record size", parse(RootLike{}, FileBuilder(ChunkOrder::reversed).record("MVER", 17u).chunk("MOHD", Bytes(60)).bytes),
         ErrorCode::ChunkSizeMismatch, "chunk MOHD at offset 0xc: size 60 != expected 64"},
        {"forward list size", parse(BoneLike{}, FileBuilder(ChunkOrder::forward).value(0u).chunk("BOMT", Bytes(65)).bytes),
         ErrorCode::ChunkSizeMismatch, "chunk BOMT at offset 0x4: size 65 is not a multiple of the 64-byte element"},
        // Offsets inside MOGP count from the start of its payload.
        // A member's own reader ends the parse with its own error.
        {"own codec", parse(BoneLike{}, FileBuilder(ChunkOrder::forward).value(0u).list("SKS1", std::vector<std::uint32_t>{3, 1}).bytes),
         ErrorCode::OffsetOutOfBounds, "image holds 3 values, 4 bytes follow"},
        {"nested", parse(GroupLike{}, group_file(bad_nested).bytes), ErrorCode::ChunkSizeMismatch,
         "chunk MOVT at offset 0x4e: size 7 is not a multiple of the 12-byte element"},
        {"repeated record", parse(WdlLike{}, FileBuilder(ChunkOrder::reversed).record("MVER", 18u).chunk("MARE", Bytes(1089)).bytes),
         ErrorCode::ChunkSizeMismatch, "chunk MARE at offset 0xc: size 1089 != expected 1090"},
        {"damaged code", parse(RootLike{}, FileBuilder(ChunkOrder::reversed).value(0x00FF0A41u).value(9u).bytes),
         ErrorCode::ChunkTruncated, "chunk \\x00\\xff\\x0aA at offset 0x0: size 9 overruns the buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.parse();
        // Fatal, because error() is read right after.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
        // These are format errors, so no operating system code goes with them.
        EXPECT_EQ(r.error().native_error, 0u);
    }
}

TEST(Parse, ShortInputBecomesTrailingBytes) {
    // 1 to 7 bytes are the lengths that cannot hold the 8-byte chunk header; zero is covered by
    // the exact-end check after the loop.
    for (std::size_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        const Bytes tail(n, std::byte{0x5A});
        // Without a prelude every type requires a chunk: the bytes are kept, the parse fails.
        RootLike root;
        Bytes file = tail;
        // Calls parse_chunks directly on root, so the trailing bytes it stored can be inspected
        // although the parse failed.
        auto r = parse_chunks(root, file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing);
        EXPECT_EQ(root.trailing, tail);
        // After a prelude, with nothing required, the parse succeeds.
        file = FileBuilder(ChunkOrder::forward).value(7u).raw(tail).bytes;
        const BoneLike bone = read_ok<BoneLike>(file);
        EXPECT_EQ(bone.trailing, tail);
        EXPECT_TRUE(bone.journal.empty());
        EXPECT_BYTES_EQ(write_ok(bone), file);
    }
    // A chunk that ends exactly at the end of the data leaves no trailing bytes.
    const RootLike root = read_ok<RootLike>(
        FileBuilder(ChunkOrder::reversed).record("MVER", 17u).record("MOHD", RootHeader{}).bytes);
    EXPECT_TRUE(root.trailing.empty());
}

// --- reading replaces ---

TEST(Read, StartsFromTheDefaultState) {
    Bytes first = root_file().bytes;
    // Gives the first read a trailing byte, so the check below can tell that trailing was really
    // reset.
    first.push_back(std::byte{1});
    // MOHD comes before MVER here, so a journal left over from the first file could not pass for
    // this one.
    const Bytes second = FileBuilder(ChunkOrder::reversed).record("MOHD", header_for(0, 0)).record("MVER", 17u).bytes;

    RootLike root;
    root.loaded_groups = 3;  // a member that is no chunk is reset as well
    ASSERT_TRUE(root.read(first));
    ASSERT_TRUE(root.read(second));
    EXPECT_EQ(root, read_ok<RootLike>(second));
    EXPECT_TRUE(root.preserved.empty());
    EXPECT_TRUE(root.trailing.empty());
    EXPECT_TRUE(root.groups.empty());
    EXPECT_TRUE(root.textures.empty());
    EXPECT_EQ(root.loaded_groups, 0u);
    // The first file alone leaves eight entries; a journal that was appended to instead of
    // replaced would hold ten.
    EXPECT_EQ(root.journal.size(), 2u);

    // Reading the same bytes twice equals one read; bounded lists restart too.
    GroupBodyLike body;
    ASSERT_TRUE(body.read(body_file(3, 2).bytes));
    // Without a restart, the second pass would find three of four uv slots taken and push two of
    // its three chunks into preserved.
    ASSERT_TRUE(body.read(body_file(3, 2).bytes));
    EXPECT_EQ(body, read_ok<GroupBodyLike>(body_file(3, 2).bytes));
    ASSERT_TRUE(body.read(body_file(1, 0).bytes));
    EXPECT_EQ(body.uvs.count, 1u);
    // This list lies past the new count, but its old contents must be gone as well, not merely
    // hidden by the count.
    EXPECT_TRUE(body.uvs[1].empty());

    // A failed read leaves nothing of the earlier contents either.
    ASSERT_FALSE(body.read(Bytes(10)));
    // Ten bytes are too few for the 68-byte prelude, so the read fails before any chunk; the
    // earlier uv list must be gone all the same.
    EXPECT_EQ(body.uvs.count, 0u);
    EXPECT_TRUE(body.journal.empty());
}

TEST(Read, AcceptsBytesThatTheEntityItselfHolds) {
    BoneLike bone;
    bone.image.data = bone_file().bytes;
    // The input is a buffer owned by the entity being replaced. Reading must therefore finish with
    // those bytes before it resets or overwrites the members.
    ASSERT_TRUE(bone.read(bone.image.data));
    EXPECT_EQ(bone, read_ok<BoneLike>(bone_file().bytes));
}

// --- emitting ---

TEST(Emit, FromScratchWritesRequiredMembersInCanonicalOrder) {
    // With an empty journal there is nothing to replay. MVER and MOHD are written from their
    // defaults, and empty optional members are left out.
    RootLike root;
    const Bytes expected =
        FileBuilder(ChunkOrder::reversed).record("MVER", 17u).record("MOHD", RootHeader{}).bytes;
    EXPECT_BYTES_EQ(write_ok(root), expected);

    // Members that hold something follow the client's order, not the declaration order.
    root.file_ids = {5};
    root.opaque.data = bytes_of("zz");
    ASSERT_TRUE(root.textures.add("t.blp"));
    root.groups = some_groups(1);
    // The material count is written as stored, whereas the expected group count of 1 comes from
    // the size of groups and is never set here.
    root.header.material_count = 1;
    EXPECT_BYTES_EQ(write_ok(root), FileBuilder(ChunkOrder::reversed)
                                        .record("MVER", 17u)
                                        .record("MOHD", [] {
                                            RootHeader h;
                                            h.material_count = 1;
                                            h.group_count = 1;
                                            return h;
                                        }())
                                        .chunk("MOTX", "t.blp\0"sv)
                                        .list("MOGI", some_groups(1))
                                        .chunk("MOMX", "zz"sv)
                                        .list("GFID", std::vector<std::uint32_t>{5})
                                        .bytes);

    // The body writes its prelude first, then only what holds something.
    GroupBodyLike body;
    // The count decides how many MOTV chunks are written, not their contents: uvs[0] stays empty
    // and still produces a chunk, which keeps uvs[1] at occurrence 1.
    body.uvs.count = 2;
    body.uvs[1] = {{1, 2}};
    EXPECT_BYTES_EQ(write_ok(body), FileBuilder(ChunkOrder::reversed)
                                        .value(GroupHeader{})
                                        .chunk("MOTV", ""sv)
                                        .list("MOTV", std::vector<common::C2Vector>{{1, 2}})
                                        .bytes);

    // A member with its own codec is written when it holds something, by its encoder.
    BoneLike bone;
    // Only the prelude remains: the 4-byte version, which is zero by default.
    EXPECT_BYTES_EQ(write_ok(bone), Bytes(4));
    // The encoder puts the number of values first, so the single value 9 becomes {1, 9}.
    bone.sequences.values = {9};
    EXPECT_BYTES_EQ(write_ok(bone), FileBuilder(ChunkOrder::forward)
                                        .value(0u)
                                        .list("SKS1", std::vector<std::uint32_t>{1, 9})
                                        .bytes);

    // A nested body is framed inside its parent's chunk.
    GroupLike group;
    group.body = body;
    EXPECT_BYTES_EQ(write_ok(group), group_file(write_ok(body)).bytes);
}

TEST(Emit, WriterOverrideDerivesHeaderCounts) {
    RootLike root = read_ok<RootLike>(root_file().bytes);
    // Grows groups from 2 to 3 without touching the header. The written count must follow the
    // list, while header fields with no list behind them, such as material_count and rest, pass
    // through unchanged.
    root.groups.push_back(GroupInfo{});
    root.portals.resize(2);
    const Bytes out = write_ok(root);
    const RootLike again = read_ok<RootLike>(out);
    EXPECT_EQ(again.header.group_count, 3u);
    EXPECT_EQ(again.header.portal_count, 2u);
    EXPECT_EQ(again.header.material_count, 3u);
    EXPECT_EQ(again.header.rest[5], 0xDEADBEEFu);
    // The stored header is not touched by writing.
    EXPECT_EQ(root.header.group_count, 2u);
}

TEST(Emit, EditedMembersKeepTheirPlace) {
    RootLike root = read_ok<RootLike>(root_file().bytes);
    // The journal entry is what keeps this chunk alive; an empty list without one is not written
    // at all.
    root.file_ids.clear();  // written at its old place as an empty chunk
    root.opaque.data = bytes_of("new");
    FileBuilder expected(ChunkOrder::reversed);
    expected.chunk("GFID", ""sv)
        .record("MVER", std::uint32_t{17})
        .chunk("XTRA", "unknown payload"sv)
        .record("MOHD", header_for(2, 0))
        .chunk("MOTX", "a.blp\0\0\0b.blp\0\0\0"sv)
        .list("MOGI", some_groups(2))
        .chunk("MOMX", "new"sv)
        .chunk("MOTX", "again\0"sv);
    EXPECT_BYTES_EQ(write_ok(root), expected.bytes);
}

TEST(Emit, GrownListsAppendAtTheirCanonicalPlace) {
    GroupBodyLike body = read_ok<GroupBodyLike>(body_file(1, 0).bytes);
    // The journal knows only occurrence 0. Occurrences 1 and 2 are therefore added after the
    // replay, not next to the first MOTV, and uvs[1] goes out empty because the count covers it.
    body.uvs.count = 3;
    body.uvs[2] = {{9, 9}};
    body.colors.count = 1;
    const Bytes out = write_ok(body);
    // The replay ends with MOTA; the remainder follows in canonical order.
    const Bytes expected = FileBuilder(ChunkOrder::reversed)
                               .raw(body_file(1, 0).bytes)
                               .chunk("MOTV", ""sv)
                               .list("MOTV", std::vector<common::C2Vector>{{9, 9}})
                               .chunk("MOCV", ""sv)
                               .bytes;
    EXPECT_BYTES_EQ(out, expected);
}

TEST(Emit, JournalFailures) {
    GroupBodyLike body = read_ok<GroupBodyLike>(body_file(3, 0).bytes);
    // Removing occurrences is not tolerated the way clearing a plain list is. The journal still
    // names occurrences 0, 1 and 2; the first is written, and the next has nothing to refer to.
    body.uvs.count = 1;
    auto r = body.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(r.error().message, "journal references occurrence 1 of chunk MOTV, only 1 present");

    RootLike root = read_ok<RootLike>(root_file().bytes);
    // Two chunks are preserved, so the valid indexes are 0 and 1, and 2 is the first one past the
    // end.
    root.journal.push_back(JournalEntry{rev("ABCD"), -1, 2});
    r = root.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(r.error().message, "journal references unknown chunk 2, only 2 preserved");

    // Slots the type does not know, and slots of members that are no chunk, write nothing.
    root = read_ok<RootLike>(root_file().bytes);
    // Inserted at the front, so that any byte written for these entries would shift the whole file
    // and fail the comparison.
    root.journal.insert(root.journal.begin(), {{rev("ABCD"), 99, 0}, {rev("ABCD"), 0, 0}, {rev("ABCD"), 11, 0},
                                               {rev("MNLD"), 10, 0}, {rev("ABCD"), -7, 0}});
    EXPECT_BYTES_EQ(write_ok(root), root_file().bytes);

    // A nested entity's failure ends the parent's write.
    GroupLike group = read_ok<GroupLike>(group_file(body_file(2, 0).bytes).bytes);
    group.body.uvs.count = 0;
    r = group.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "journal references occurrence 0 of chunk MOTV, only 0 present");
}

TEST(Emit, BoundedCountBeyondCapacityIsClamped) {
    GroupBodyLike body;
    // Writing stops at the two lists that exist. Both are empty, so two empty MOCV chunks are
    // written and read back as a count of 2.
    body.colors.count = 1000;  // a count set by a script, past the two lists the member has
    const GroupBodyLike again = read_ok<GroupBodyLike>(write_ok(body));
    EXPECT_EQ(again.colors.count, 2u);
}

// --- journal substitution ---

TEST(JournalSubstitution, StoredJournalWhileItDescribesTheLists) {
    WdlLike wdl = read_ok<WdlLike>(wdl_file().bytes);
    // Replacing an element leaves the number of elements as it was, so the journal still covers
    // the lists and is replayed.
    wdl.heights[0] = heights(7);  // same lengths: the stored order stays
    const WdlLike again = read_ok<WdlLike>(write_ok(wdl));
    EXPECT_EQ(again.journal, wdl.journal);
    EXPECT_EQ(again.heights[0], heights(7));
}

TEST(JournalSubstitution, CanonicalJournalWhenListsChanged) {
    WdlLike wdl = read_ok<WdlLike>(wdl_file().bytes);
    // A preserved chunk is journaled as well, to show what the switch costs: the canonical order
    // writes no XTRA.
    wdl.preserved.push_back(PreservedChunk{rev("XTRA"), {}});
    wdl.journal.push_back(JournalEntry{rev("XTRA"), -1, 0});
    // Only zero or nonzero matters in these values. Heightmaps are assigned to the nonzero slots
    // in slot order, so 300 becomes the first offset although 100 is smaller.
    wdl.tile_offsets = {300, 100, 0, 200};
    wdl.heights.push_back(heights(3));
    wdl.holes.pop_back();
    EXPECT_FALSE(journal_covers_lists(wdl));
    // The nonzero slots of the written table point at the heightmaps as laid out.
    const Bytes expected = FileBuilder(ChunkOrder::reversed)
                               .record("MVER", std::uint32_t{18})
                               .chunk("MWMO", "x.wmo\0"sv)
                               .list("MAOF", std::vector<std::uint32_t>{50, 1148, 0, 2246})
                               .record("MARE", heights(1))
                               .record("MARE", heights(2))
                               .record("MARE", heights(3))
                               .record("MAHO", TileHoles{})
                               .list("PVPD", std::vector<common::C4Vector>(2))
                               .list("PVPD", std::vector<common::C4Vector>{})
                               .bytes;
    EXPECT_BYTES_EQ(write_ok(wdl), expected);
    EXPECT_EQ(wdl.tile_offsets, (std::vector<std::uint32_t>{300, 100, 0, 200}));  // the entity keeps its own
}

TEST(JournalSubstitution, ContractErrorsAndWrittenImageCheckFailTheWrite) {
    WdlLike wdl = read_ok<WdlLike>(wdl_file().bytes);
    // The additional heightmap makes the journal stale, and this write reports the entity's
    // validation errors instead of returning bytes.
    wdl.heights.push_back(heights(3));  // no tile slot points at it
    auto r = wdl.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message, "entity fails validation with 1 error(s), 0 warning(s):\n  error: heights: 3 "
                                 "heightmaps for 2 tiles");

    // The stored journal is consistent, but the written table no longer points at every heightmap.
    wdl = read_ok<WdlLike>(wdl_file().bytes);
    // The number of heightmaps is unchanged, so the journal stays in use. The error then comes
    // from comparing the written chunks with the table, not from the validation report.
    wdl.tile_offsets = {0, 0, 0, 1};
    r = wdl.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message, "2 written heightmaps but 1 nonzero tile_offsets slots");
}

// --- validation ---

TEST(Validate, StepsRunInOrderWithPathPrefixes) {
    GroupLike group = read_ok<GroupLike>(group_file(body_file(1, 0).bytes).bytes);
    EXPECT_TRUE(group.validate().ok());
    EXPECT_TRUE(group.ensure_valid());

    group.mver = 16;
    // The body has three vertices, so 0 is valid, 3 is the first index out of range and 9 lies
    // well past it. This gives two of the three errors; mver gives the third.
    group.body.indices = {0, 3, 9};
    group.body.header.flags |= 0x8000;
    const ValidationReport report = group.validate();
    ASSERT_EQ(report.size(), 4u);
    // Prefixes compose from the inside out.
    EXPECT_EQ(report.issues()[3], (ValidationIssue{ValidationSeverity::warning, "body.header.flags",
                                                   "unused flag 0x8000 set"}));
    EXPECT_EQ(report.issues()[0], (ValidationIssue{ValidationSeverity::error, "mver", "value 16 != required 17"}));
    EXPECT_EQ(report.issues()[1].path, "body.indices[1]");
    EXPECT_EQ(report.issues()[2].path, "body.indices[2]");
    EXPECT_EQ(report.issues()[2].message, "index 9 out of range: vertices holds 3 element(s)");
    auto r = group.ensure_valid();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_TRUE(r.error().message.starts_with("entity fails validation with 3 error(s), 1 warning(s):\n  error: mver:"));

    // An entity without checks reports nothing.
    BoneLike bone;
    bone.version = 12345;
    EXPECT_EQ(bone.validate(), ValidationReport{});
    EXPECT_TRUE(bone.ensure_valid());
}

TEST(Validate, WarningsAloneDoNotFail) {
    RootLike root;
    root.header.flags = 4;
    const ValidationReport report = root.validate();
    EXPECT_EQ(report.warning_count(), 1u);
    EXPECT_TRUE(report.ok());
    EXPECT_TRUE(root.ensure_valid());
    // Adds an error to the existing warning, and only then does ensure_valid fail.
    root.file_ids = {1};
    EXPECT_FALSE(root.ensure_valid());
}

// A thousand warnings fill the report; the error after them is dropped but still counted.
struct Many : ChunkedFile<Many> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    std::uint32_t mver{0};
    static constexpr auto description() {
        VOSTREL_SELF(Many);
        return describe::type<vostrel_self>("Many").fields(VOSTREL_CHUNK(mver, "MVER"));
    }
    static void warnings(const Many&, ValidationReport& r) {
        for (int i = 0; i < 1000; ++i) r.add_warning("", "w");
    }
    static void late_error(const Many&, ValidationReport& r) { r.add_error("x", "dropped"); }
    // The steps run in array order, and the error must come second. Placed first, it would be
    // stored before the report is full, and the test would no longer cover a dropped error.
    static constexpr std::array<ValidationStep<Many>, 2> validation_steps{{{"", &warnings}, {"late", &late_error}}};
};

TEST(Validate, EveryErrorPastTheCapFailsEnsureValid) {
    const ValidationReport report = Many{}.validate();
    EXPECT_EQ(report.size(), 1000u);
    EXPECT_TRUE(report.truncated());
    // Counted although it is not among the stored issues. ok() has to rely on this count, since a
    // search through the stored 1000 would find warnings only.
    EXPECT_EQ(report.error_count(), 1u);
    EXPECT_FALSE(report.ok());
    auto r = Many{}.ensure_valid();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(
        "entity fails validation with 1 error(s), 1000 warning(s) (report truncated):"));
}

TEST(Operations, DescribeThePythonTexts) {
    // Operations are fetched by position, so inserting or reordering one shifts the checks below.
    // The texts are pinned word for word, line breaks included.
    constexpr auto ops = ChunkedFile<RootLike>::operations();
    EXPECT_EQ(describe::get<0>(ops).name, "read");
    EXPECT_EQ(describe::get<0>(ops).summary,
              "Deserialize file bytes into this entity, replacing its contents. Unmodeled chunks are preserved so an "
              "unmodified entity rewrites byte-for-byte.");
    EXPECT_EQ(describe::get<0>(ops).args[0].name, "data");
    EXPECT_EQ(describe::get<1>(ops).returns, "the file bytes");
    EXPECT_TRUE(describe::get<2>(ops).summary.starts_with("Check the logical integrity contracts this file must satisfy to "
                                                     "LOAD in\nthe client \xe2\x80\x94 companion-chunk counts"));
    EXPECT_TRUE(describe::get<2>(ops).summary.ends_with("warnings mark states real\nclient files ship."));
    EXPECT_EQ(describe::get<2>(ops).returns, "every violated contract, in member order");
    EXPECT_EQ(describe::get<3>(ops).returns, "nothing; raises when validate() finds any error");
}
