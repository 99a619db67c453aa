// The group liquid (MLIQ) with its hostile dimensions, and the group file
// container: its reader, its writer, and the real 3.3.5 group byte for byte.

#include <algorithm>
#include <limits>

#include "group_fixtures.hpp"
#include "tests/support/damage_sweep.hpp"

namespace wmo_test {
namespace {

// Lays out a 30-byte header (four dimensions of 16 bytes in all, a 12-byte vector, a 2-byte
// material id of 7), then `body_bytes` bytes. The dimensions and the body length are independent,
// so a test can make them disagree.
Bytes liquid_payload(std::int32_t vx, std::int32_t vy, std::int32_t tx, std::int32_t ty, std::size_t body_bytes) {
    Bytes out;
    for (std::int32_t v : {vx, vy, tx, ty}) append_value(out, v);
    append_value(out, common::C3Vector{1, 2, 3});
    append_value(out, std::uint16_t{7});
    // Each body byte holds its own index, wrapping after 255, so a test can tell by value which
    // byte ended up where: the last of 34 body bytes is 33.
    for (std::size_t i = 0; i < body_bytes; ++i) out.push_back(std::byte(i));
    return out;
}

// One payload and the result its read must give. `message` is compared in full for refused
// payloads and left empty for accepted ones, where it is not looked at.
struct LiquidCase {
    const char* name;
    Bytes payload;
    ErrorCode code;  // InvalidEntityState stands for success here
    std::string message;
};

// Usable as the success marker because no case in the table expects this code as a real error.
constexpr ErrorCode ok = ErrorCode::InvalidEntityState;
constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();

TEST(GroupLiquid, DimensionsAreCheckedBeforeAnythingIsAllocated) {
    // A vertex takes 8 bytes and a tile 1, so 2 x 2 vertices and 1 tile need 30 + 32 + 1 = 63
    // bytes, and 32 body bytes give 62. In the huge grid the count is 2147483647 * 4 = 8589934588,
    // which needs 64-bit arithmetic. In the last case the vertex count still fits 64 bits, but
    // eight times it does not. The pair -2 x -2 has the plausible product 4, so each sign has to
    // be checked, not the product.
    const std::vector<LiquidCase> cases{
        {"empty payload", {}, ErrorCode::ChunkTruncated, "MLIQ header needs 30 bytes, got 0"},
        {"29 bytes", Bytes(29), ErrorCode::ChunkTruncated, "MLIQ header needs 30 bytes, got 29"},
        {"all dimensions zero", liquid_payload(0, 0, 0, 0, 0), ok, ""},
        {"one byte short", liquid_payload(2, 2, 1, 1, 32), ErrorCode::ChunkTruncated,
         "MLIQ body needs 63 bytes (4 verts, 1 tiles), got 62"},
        {"negative width", liquid_payload(-1, 4, 0, 0, 64), ErrorCode::ChunkSizeMismatch,
         "MLIQ dimensions -1 x 4 verts, 0 x 0 tiles are negative"},
        {"both negative, positive product", liquid_payload(-2, -2, 1, 1, 64), ErrorCode::ChunkSizeMismatch,
         "MLIQ dimensions -2 x -2 verts, 1 x 1 tiles are negative"},
        {"negative tiles", liquid_payload(1, 1, 0, -5, 64), ErrorCode::ChunkSizeMismatch,
         "MLIQ dimensions 1 x 1 verts, 0 x -5 tiles are negative"},
        {"huge grid", liquid_payload(big, 4, 0, 0, 8), ErrorCode::ChunkTruncated,
         "MLIQ body needs 68719476734 bytes (8589934588 verts, 0 tiles), got 38"},
        {"overflowing size", liquid_payload(big, big, 1, 1, 8), ErrorCode::ChunkTruncated,
         "MLIQ body size overflows (4611686014132420609 verts, 1 tiles)"},
    };
    for (const auto& c : cases) {
        // A new liquid for each case, so the emptiness check at the end speaks of this read alone
        // and not of leftovers from an earlier one.
        MLIQData liquid;
        auto r = liquid.read(c.payload);
        if (c.code == ok) {
            EXPECT_TRUE(r) << c.name;
            // An accepted payload has no error to look at, so the checks on code and message are
            // skipped.
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        // A refused read must leave no partly filled grid behind.
        EXPECT_TRUE(liquid.vertices.empty() && liquid.tiles.empty()) << c.name;
    }
}

TEST(GroupLiquid, DecodesAndEncodesTheGrids) {
    MLIQData liquid;
    ASSERT_TRUE(liquid.read(liquid_payload(0, 0, 0, 0, 0)));
    // A grid with zero dimensions counts as empty, yet it still writes its full 30-byte header, as
    // the comparison below shows.
    EXPECT_TRUE(liquid.empty());
    Bytes out;
    ASSERT_TRUE(liquid.write(out));
    EXPECT_EQ(out, liquid_payload(0, 0, 0, 0, 0));

    // A byte past the tiles is kept and written back; tiles need not be one
    // less than the vertices.
    ASSERT_TRUE(liquid.read(liquid_payload(2, 2, 1, 1, 34)));
    EXPECT_EQ(liquid.vertices.size(), 4u);
    EXPECT_EQ(liquid.tiles.size(), 1u);
    EXPECT_EQ(liquid.material_id, 7u);
    // Four vertices and one tile use body bytes 0 to 32, so the 34th byte, whose value is 33, is
    // the one left over.
    EXPECT_EQ(liquid.trailing, Bytes{std::byte{33}});
    // Emptied so that the comparison covers the second write alone.
    out.clear();
    ASSERT_TRUE(liquid.write(out));
    EXPECT_EQ(out, liquid_payload(2, 2, 1, 1, 34));
    // The reported size includes the header and the kept trailing byte: 30 + 32 + 1 + 1 = 64.
    EXPECT_EQ(liquid.size(), out.size());
    // A second read replaces what the first kept.
    ASSERT_TRUE(liquid.read(liquid_payload(3, 3, 3, 3, 81)));
    // Nine vertices take 72 bytes and nine tiles 9, which is exactly the 81 given, so the trailing
    // byte of the previous read must be gone.
    EXPECT_EQ(liquid.tiles.size(), 9u);
    EXPECT_TRUE(liquid.trailing.empty());
}

TEST(GroupLiquid, MagmaReadingIsTheSameEightBytes) {
    // The first four bytes are read as two little-endian 16-bit numbers: 34 12 is 0x1234 = 4660,
    // and FE FF is 0xFFFE, which is -2 when signed. The float after them is common to both
    // readings.
    SMOLVert v{0x34, 0x12, 0xFE, 0xFF, 2.5f};
    EXPECT_EQ(v.as_magma(), (SMOMVert{4660, -2, 2.5f}));
    // The opposite direction: -1 becomes FF FF and 1 becomes 01 00, low byte first.
    v.set_magma(SMOMVert{-1, 1, 7.0f});
    EXPECT_EQ(v, (SMOLVert{0xFF, 0xFF, 0x01, 0x00, 7.0f}));
}

// A liquid whose lists disagree with its dimensions would be a chunk no
// reader accepts, so the group write refuses it.
TEST(GroupLiquid, WriteRefusesGridsThatDisagreeWithTheDimensions) {
    // A named change to a valid liquid. The lambdas capture nothing, which is what lets them
    // convert to a plain function pointer.
    struct Edit {
        const char* name;
        void (*apply)(MLIQData&);
    };
    // Every edit starts from the filled liquid of 3 x 2 vertices and 2 x 1 tiles, so its lists
    // hold 6 and 2 elements. Growing y to 3, for example, asks for 9 vertices while 6 are there.
    const std::vector<Edit> edits{
        {"vertices emptied", [](MLIQData& l) { l.vertices.clear(); }},
        {"a tile added", [](MLIQData& l) { l.tiles.emplace_back(); }},
        {"dimension grown", [](MLIQData& l) { l.verts_dim.y = 3; }},
        {"negative dimensions with the product's count",
         [](MLIQData& l) {
             // The product is still 6, equal to the number of vertices held, so comparing counts
             // alone would let this through.
             l.verts_dim = {-3, -2};
         }},
    };
    GVanilla body;
    body.liquid = filled_liquid();
    ASSERT_TRUE(body.read(write_ok(body)));  // the liquid is now journaled
    for (const auto& e : edits) {
        // Each edit works on its own copy, so that a refusal is due to that edit and not to one
        // before it.
        GVanilla edited = body;
        e.apply(edited.liquid);
        auto r = edited.write();
        ASSERT_FALSE(r) << e.name;
        EXPECT_NE(r.error().message.find("liquid"), std::string::npos) << r.error().message;
        // The same body inside a group file must make the outer write fail too, rather than give a
        // file with a bad or absent body.
        WMOGroup<versions::vanilla> group;
        group.body = edited;
        EXPECT_FALSE(group.write()) << e.name;
    }
}

// An empty fixture whose only use is its type parameter: every typed test below runs once for each
// body layout in `AllBodies`.
template <class B>
class GroupFile : public ::testing::Test {};
TYPED_TEST_SUITE(GroupFile, AllBodies);

TYPED_TEST(GroupFile, BuiltGroupRoundTripsByteForByte) {
    group_of_t<TypeParam> group;
    group.body = filled_body<TypeParam>();
    const Bytes image = write_ok(group);
    EXPECT_EQ(names_of(image), (std::vector<std::string>{"MVER", "MOGP"}));
    group_of_t<TypeParam> back;
    ASSERT_TRUE(back.read(image));
    // Writing what was read must repeat the first image, which covers the order of the chunks as
    // well as their contents.
    EXPECT_SAME_BYTES(write_ok(back), image);
    EXPECT_EQ(back.mver, 17u);
    EXPECT_EQ(back.body.liquid, group.body.liquid);
}

// Reading replaces: a used group read again journals one file, not two.
TYPED_TEST(GroupFile, ReadIntoAUsedGroupReplacesItsContents) {
    // The first image holds four chunks: a version, an ABCD chunk, and the version and body of a
    // complete group file. A second read that appended would leave six journal entries instead of
    // two.
    group_of_t<TypeParam> first;
    first.body = filled_body<TypeParam>();
    const Bytes image = FileBuilder{}.mver().chunk("ABCD", "x"sv).raw(write_ok(first)).bytes;
    // The 20 bytes skipped are the whole version chunk (8-byte header and 4-byte value) and the
    // 8-byte header of MOGP, which leaves just the body's payload to wrap again.
    const Bytes group_image = FileBuilder{}.mver().chunk("MOGP", ByteSpan{write_ok(first)}.subspan(20)).bytes;
    group_of_t<TypeParam> group;
    ASSERT_TRUE(group.read(image));
    ASSERT_TRUE(group.read(group_image));
    EXPECT_EQ(group.journal.size(), 2u);
    // ABCD was kept by the first read and must not survive the second.
    EXPECT_TRUE(group.preserved.empty());
    EXPECT_EQ(names_of(write_ok(group)), (std::vector<std::string>{"MVER", "MOGP"}));
    EXPECT_SAME_BYTES(write_ok(group), group_image);
}

TEST(GroupFileContainer, FreshGroupWritesVersionThenHeaderOnlyBody) {
    // Nothing was read into this group, so its journal is empty and the writer falls back on its
    // own order, version before body.
    const WMOGroup<versions::shadowlands> group;
    const Bytes image = write_ok(group);
    Bytes want = FileBuilder{}.mver(17).bytes;
    Bytes body(68);
    // A default body header is zero except for its last four bytes, at offsets 64 to 67, which are
    // all ones.
    body[64] = body[65] = body[66] = body[67] = std::byte{0xFF};
    want = FileBuilder{}.raw(want).chunk("MOGP", body).bytes;
    EXPECT_SAME_BYTES(image, want);
}

TEST(GroupFileContainer, OrderAndExtrasOfTheFileAreKept) {
    const Bytes body = write_ok(GVanilla{});
    // The body comes before the version, a chunk of an unknown name lies between them, the version
    // occurs twice, and five bytes follow that are too few for an 8-byte chunk header.
    const Bytes image =
        FileBuilder{}.chunk("MOGP", body).chunk("QQQQ", ""sv).mver(17).mver(16).raw(Bytes(5, std::byte{1})).bytes;
    WMOGroup<versions::vanilla> group;
    ASSERT_TRUE(group.read(image));
    // The first version chunk sets the value; the later 16 does not override it.
    EXPECT_EQ(group.mver, 17u);
    EXPECT_EQ(group.journal.size(), 4u);
    // The repeated version is kept as a preserved chunk. Its index is 1 because QQQQ took index 0.
    // The five loose bytes have no journal entry, yet the write returns them.
    EXPECT_EQ(group.journal[3], (JournalEntry{code("MVER"), -1, 1}));
    EXPECT_SAME_BYTES(write_ok(group), image);
    // A journal naming the body alone writes the version after it.
    group.journal = {{code("MOGP"), 4, 0}};
    // QQQQ and the second version no longer have an entry, so they are not written, while the
    // required version is added although the journal does not name it.
    EXPECT_EQ(names_of(write_ok(group)), (std::vector<std::string>{"MOGP", "MVER"}));
}

// A journal slot below -1 names a preserved chunk as -1 does, in the group
// file as in its body: none is dropped, and an index past them is refused.
TEST(GroupFileContainer, AnyNegativeSlotNamesAPreservedChunk) {
    const Bytes image = FileBuilder{}
                            .chunk("AAAA", "first"sv)
                            .mver()
                            .chunk("MOGP", write_ok(GVanilla{}))
                            .chunk("BBBB", ""sv)
                            .chunk("CCCC", "last"sv)
                            .bytes;
    WMOGroup<versions::vanilla> group;
    ASSERT_TRUE(group.read(image));
    ASSERT_EQ(group.journal.size(), 5u);
    // Entries 0, 3 and 4 are AAAA, BBBB and CCCC, with preserved indices 0, 1 and 2. Only their
    // slots change here, so the output must stay the same, even for the lowest possible slot.
    group.journal[0].slot = -2;
    group.journal[3].slot = std::numeric_limits<std::int32_t>::min();
    group.journal[4].slot = -100;
    EXPECT_SAME_BYTES(write_ok(group), image);
    // With three preserved chunks the valid indices are 0 to 2, so 3 is the first one out of
    // range.
    group.journal[4].index = 3;
    auto r = group.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(r.error().message, "journal references unknown chunk 3, only 3 preserved");
}

// Like `LiquidCase`, but every entry is expected to fail, so no marker for success is needed.
struct ParseCase {
    const char* name;
    Bytes bytes;
    ErrorCode code;
    std::string message;
};

TEST(GroupFileContainer, MalformedFilesAreRefused) {
    const Bytes body = write_ok(GVanilla{});
    // The version is asked for before the body, so an empty file reports MVER. Offsets inside the
    // body start at its payload: MOBA follows the 68-byte header and is reported at 0x44, although
    // 20 more bytes precede it in the file.
    const std::vector<ParseCase> cases{
        {"empty", {}, ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"only trailing", Bytes(5), ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"no body", FileBuilder{}.mver().raw(Bytes(3)).bytes, ErrorCode::ChunkMissing, "required chunk MOGP is absent"},
        {"long version", FileBuilder{}.chunk("MVER", Bytes(8)).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MVER at offset 0x0: size 8 != expected 4"},
        {"short body", FileBuilder{}.mver().chunk("MOGP", Bytes(60)).bytes, ErrorCode::ChunkTruncated,
         "header prelude at offset 0x0: 68 bytes needed, 60 left"},
        {"sub-chunk offsets count from the body",
         FileBuilder{}.mver().chunk("MOGP", FileBuilder{}.raw(body).chunk("MOBA", Bytes(25)).bytes).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk MOBA at offset 0x44: size 25 is not a multiple of the 24-byte element"},
    };
    for (const auto& c : cases) {
        WMOGroup<versions::vanilla> group;
        auto r = group.read(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

// Hostile group files: whatever a read accepts writes and reads back to itself;
// whatever it refuses, it refuses with a chunk error, never a crash or a
// different kind of failure.
template <class G>
void expect_sound_group_outcome(ByteSpan data, const std::string& what) {
    G group;
    const auto result = group.read(data);
    if (result) {
        // The second write is compared with the first one, not with `data`, because an accepted
        // damaged file need not be written back exactly as it came.
        const Bytes out = write_ok(group);
        G again;
        ASSERT_TRUE(again.read(out)) << what;
        EXPECT_SAME_BYTES(write_ok(again), out);
        return;
    }
    // A group file of another version is refused by its version, as the
    // read of a whole object refuses it.
    const ErrorCode code = result.error().code;
    // True only for group types that have a static `check_read`; for the others a version mismatch
    // counts as a wrong kind of failure.
    constexpr bool checks_version = requires(const G& g) { G::check_read(g); };
    EXPECT_TRUE(code == ErrorCode::ChunkTruncated || code == ErrorCode::ChunkSizeMismatch ||
                code == ErrorCode::ChunkMissing || (checks_version && code == ErrorCode::FormatVersionMismatch))
        << what << ": " << result.error().message;
}

TYPED_TEST(GroupFile, PrefixesAndSeededCorruptionsFailCleanly) {
    using G = group_of_t<TypeParam>;
    G built;
    built.body = filled_body<TypeParam>();
    // Starting from a body with every list filled lets cuts and damage reach every kind of chunk
    // the layout has.
    const Bytes image = write_ok(built);
    vostrel::testing::for_each_prefix(image, expect_sound_group_outcome<G>, {.step = 3});
    vostrel::testing::for_each_chunk_damage(image, 0x6A0F, 600, expect_sound_group_outcome<G>);
}

// Client files carry bytes past the liquid's tiles; an unchanged group
// rewrites them byte for byte, and an edited one keeps them after its tiles.
TYPED_TEST(GroupFile, LiquidBytesPastTheTilesComeBackAfterReadEditAndWrite) {
    using G = group_of_t<TypeParam>;
    struct Case {
        const char* name;
        Bytes liquid;
    };
    // The bytes past the tiles number 1, 7, 40 and 12. For 2 x 2 vertices and 1 tile the grids
    // take 33 body bytes, so 40 leave 7. Forty bytes are enough to hold a chunk header, so they
    // must not be parsed as a chunk.
    const std::vector<Case> cases{
        {"one byte", liquid_payload(2, 2, 1, 1, 34)},
        {"seven bytes", liquid_payload(2, 2, 1, 1, 40)},
        {"more than a chunk header", liquid_payload(3, 2, 2, 1, 8 * 6 + 2 + 40)},
        {"an empty grid", liquid_payload(0, 0, 0, 0, 12)},
    };
    for (const Case& c : cases) {
        // The header flags are set to match the contents first, since the writer derives them and
        // the file would otherwise not come back byte for byte. MORI after the liquid shows that
        // reading goes on at the right place.
        const Bytes body = announced<TypeParam>(
            body_payload().chunk("MLIQ", c.liquid).list("MORI", std::vector<std::uint16_t>{1, 2}).bytes);
        const Bytes file = FileBuilder{}.mver().chunk("MOGP", body).bytes;
        G group;
        ASSERT_TRUE(group.read(file)) << c.name;
        EXPECT_SAME_BYTES(write_ok(group), file);

        const std::size_t past = group.body.liquid.trailing.size();
        // Without this, a read that dropped the extra bytes would make the comparison of the tails
        // below compare nothing and pass.
        ASSERT_GT(past, 0u) << c.name;
        // The edit changes a value but no length. The empty grid has no vertex to change, so that
        // case is written unedited.
        if (!group.body.liquid.vertices.empty()) group.body.liquid.vertices[0].height = 9.5f;
        G again;
        ASSERT_TRUE(again.read(write_ok(group))) << c.name;
        EXPECT_EQ(again.body.liquid, group.body.liquid) << c.name;
        EXPECT_EQ(again.body.trans_batch_indices, (std::vector<std::uint16_t>{1, 2})) << c.name;
        const auto chunks = chunks_of(ByteSpan{write_ok(again.body)}.subspan(68));
        ASSERT_EQ(chunks.size(), 2u) << c.name;
        EXPECT_EQ(chunks[0].payload.size(), c.liquid.size()) << c.name;
        // Only the tail is compared with the original payload, because the edited height makes the
        // earlier bytes differ.
        EXPECT_TRUE(std::equal(c.liquid.end() - static_cast<std::ptrdiff_t>(past), c.liquid.end(),
                               chunks[0].payload.end() - static_cast<std::ptrdiff_t>(past)))
            << c.name;
    }
}

// Texture-coordinate sets and colour layers removed from a group that was
// read: the group writes the ones it still holds, every other chunk in its
// place, and reads back with exactly those.
TYPED_TEST(GroupFile, SetsRemovedAfterReadingAreWrittenWithoutThem) {
    using G = group_of_t<TypeParam>;
    // An edit with the number of sets and layers that must remain after it. The filled body starts
    // with three texture-coordinate sets and two colour layers.
    struct Edit {
        const char* name;
        void (*apply)(TypeParam&);
        std::size_t texcoords, colours;
    };
    // Lowering `count` is what removes a set. The vectors past it stay filled, and the writer must
    // ignore them.
    const std::vector<Edit> edits{
        {"last texture-coordinate set", [](TypeParam& b) { b.texcoords.count = 2; }, 2, 2},
        {"every texture-coordinate set", [](TypeParam& b) { b.texcoords.count = 0; }, 0, 2},
        {"first texture-coordinate set",
         [](TypeParam& b) {
             // Removing the first set moves the other two down before `count` drops, so the sets
             // in use stay next to each other from index 0.
             b.texcoords.items[0] = b.texcoords.items[1];
             b.texcoords.items[1] = b.texcoords.items[2];
             b.texcoords.count = 2;
         },
         2, 2},
        {"second colour layer", [](TypeParam& b) { b.vertex_colors.count = 1; }, 3, 1},
        {"both colour layers and a set",
         [](TypeParam& b) {
             b.vertex_colors.count = 0;
             b.texcoords.count = 1;
         },
         1, 0},
    };
    G built;
    built.body = filled_body<TypeParam>();
    G read;
    ASSERT_TRUE(read.read(write_ok(built)));
    // The chunk order before any edit, without the 68-byte body header, from which the expected
    // order of each edit is worked out.
    const std::vector<std::string> names = names_of(ByteSpan{write_ok(read.body)}.subspan(68));
    for (const Edit& e : edits) {
        G edited = read;
        e.apply(edited.body);
        const Bytes image = write_ok(edited);
        G again;
        ASSERT_TRUE(again.read(image)) << e.name;
        EXPECT_EQ(again.body.texcoords.size(), e.texcoords) << e.name;
        EXPECT_EQ(again.body.vertex_colors.size(), e.colours) << e.name;
        for (std::size_t k = 0; k < e.texcoords; ++k) EXPECT_EQ(again.body.texcoords[k], edited.body.texcoords[k]);
        for (std::size_t k = 0; k < e.colours; ++k)
            EXPECT_EQ(again.body.vertex_colors[k], edited.body.vertex_colors[k]);
        // The other chunks keep the order they were read in.
        std::vector<std::string> kept;
        // These count the MOTV and MOCV chunks met so far, and each rises only on its own name.
        // With two sets left, the first two MOTV keep their places and the third is dropped,
        // whichever set the edit removed.
        std::size_t motv = 0, mocv = 0;
        for (const std::string& name : names) {
            if (name == "MOTV" && motv++ >= e.texcoords) continue;
            if (name == "MOCV" && mocv++ >= e.colours) continue;
            kept.push_back(name);
        }
        EXPECT_EQ(names_of(ByteSpan{write_ok(again.body)}.subspan(68)), kept) << e.name;
        EXPECT_SAME_BYTES(write_ok(again), image);
    }
}

// The real 3.3.5 group, reached only through VOSTREL_SAMPLES.
TEST(GroupSample, TrollTentGroupReadsAndWritesBackByteForByte) {
    // The sample is optional, so its absence skips the test instead of failing it.
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes file = load_sample("3.3.5/trolltent_000.wmo");
    ASSERT_FALSE(file.empty());
    WMOGroup<vostrel::formats::wmo::group::layout<versions::wotlk>> group;
    ASSERT_TRUE(group.read(file));
    // Both lists being empty means that every chunk of the file and of its body was decoded into a
    // member, so the byte comparison below tests the encoders and not mere copying.
    EXPECT_TRUE(group.preserved.empty());
    EXPECT_TRUE(group.body.preserved.empty());
    EXPECT_FALSE(group.body.vertices.empty());
    // Each polygon is a triangle with three entries in the index list.
    EXPECT_EQ(group.body.indices.size(), group.body.polys.size() * 3);
    EXPECT_SAME_BYTES(write_ok(group), file);
}

// The real group given a colour layer, a second texture-coordinate set or
// strip indices equals the re-read of its write, whose second write gives the
// same bytes; the flags announce what was given.
TEST(GroupSample, TrollTentGroupGivenAListEqualsItsReRead) {
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    using G = WMOGroup<vostrel::formats::wmo::group::layout<versions::wotlk>>;
    const Bytes file = load_sample("3.3.5/trolltent_000.wmo");
    struct Edit {
        const char* name;
        void (*apply)(G&);
        std::uint32_t flags;
    };
    // The sample's flags are 0x9, and each edit must add exactly one bit to them, so the colour
    // layer gives 0xD. The edits do not touch the flags themselves; the write has to announce the
    // new list.
    const Edit edits[] = {
        {"a colour layer",
         [](G& g) {
             g.body.vertex_colors.count = 1;
             // One colour for each vertex, zero-initialised or default, so that the new layer
             // matches the vertex list in length.
             g.body.vertex_colors.items[0].resize(g.body.vertices.size());
         },
         0x9 | 0x4},
        {"a texture-coordinate set",
         [](G& g) {
             g.body.texcoords.count = 2;
             g.body.texcoords.items[1] = g.body.texcoords.items[0];
         },
         0x9 | 0x2000000},
        {"strip indices", [](G& g) { g.body.trans_batch_indices = {0, 1, 2}; }, 0x9 | 0x20000},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        G group;
        // The file is read anew for each edit, so that only one added list, and one added flag, is
        // present at a time.
        ASSERT_TRUE(group.read(file));
        ASSERT_EQ(group.body.header.flags, 0x9u);
        e.apply(group);
        const Bytes written = write_ok(group);
        G back;
        ASSERT_TRUE(back.read(written));
        EXPECT_EQ(back.body.header.flags, e.flags);
        EXPECT_EQ(back, group);
        EXPECT_SAME_BYTES(write_ok(back), written);
    }
}

}  // namespace
}  // namespace wmo_test
