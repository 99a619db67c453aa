// The WMO group body of every layout: its member set and journal slots, the
// parse with its refusals, the writer's replay and completion order, and
// byte-exact round trips.

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "group_fixtures.hpp"

namespace wmo_test {
namespace {

// Slots of the header and of a few own members per layout, and the era
// chunks a layout takes as members.
struct LayoutSlots {
    std::int32_t header, mopy, motv, mocv, mliq, mori;
    std::size_t era_chunks;
};

template <class B>
LayoutSlots expected_slots();
template <>
LayoutSlots expected_slots<GVanilla>() {
    return {3, 4, 8, 14, 16, 17, 0};
}
template <>
LayoutSlots expected_slots<GCata>() {
    return {6, 7, 11, 17, 19, 20, 3};
}
template <>
LayoutSlots expected_slots<GMop>() {
    return {7, 8, 12, 18, 20, 21, 4};
}
template <>
LayoutSlots expected_slots<GWod>() {
    return {8, 9, 13, 19, 21, 22, 5};
}
template <>
LayoutSlots expected_slots<GLegion>() {
    return {11, 12, 16, 22, 24, 25, 8};
}
template <>
LayoutSlots expected_slots<GBfa>() {
    return {16, 17, 21, 27, 29, 30, 13};
}
template <>
LayoutSlots expected_slots<GShadowlands>() {
    return {21, 22, 26, 32, 34, 35, 18};
}
template <>
LayoutSlots expected_slots<GDragonflight>() {
    return {24, 25, 29, 35, 37, 38, 21};
}

template <class B>
class GroupBodyLayout : public ::testing::Test {};
TYPED_TEST_SUITE(GroupBodyLayout, AllBodies);

TYPED_TEST(GroupBodyLayout, OwnMembersTakeTheSlotsOfTheirLayout) {
    const LayoutSlots want = expected_slots<TypeParam>();
    const Bytes payload = body_payload()
                              .chunk("MOPY", ""sv)
                              .chunk("MOTV", ""sv)
                              .chunk("MOCV", ""sv)
                              .chunk("MLIQ", Bytes(30))
                              .chunk("MORI", ""sv)
                              .bytes;
    TypeParam body;
    ASSERT_TRUE(body.read(payload));
    ASSERT_EQ(body.journal.size(), 5u);
    EXPECT_EQ(body.journal[0].slot, want.mopy);
    EXPECT_EQ(body.journal[1].slot, want.motv);
    EXPECT_EQ(body.journal[2].slot, want.mocv);
    EXPECT_EQ(body.journal[3].slot, want.mliq);
    EXPECT_EQ(body.journal[4].slot, want.mori);
    EXPECT_EQ(want.mopy, want.header + 1);
}

// Every era chunk a layout knows becomes a member; the others are preserved.
TYPED_TEST(GroupBodyLayout, EraChunksOfLaterLayoutsArePreserved) {
    static constexpr std::array<std::string_view, 21> era_chunks{
        "MORB", "MOTA", "MOBS", "MDAL", "MOPL", "MOPB", "MOLS", "MOLP", "MLSS", "MLSP", "MLSK",
        "MOP2", "MPVR", "MOVX", "MAVR", "MBVR", "MFVR", "MNLR", "MOGX", "MPY2", "MOQG"};
    FileBuilder payload = body_payload();
    for (auto name : era_chunks) payload.chunk(name, ""sv);
    TypeParam body;
    ASSERT_TRUE(body.read(payload.bytes));
    const LayoutSlots want = expected_slots<TypeParam>();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < era_chunks.size(); ++i) {
        const JournalEntry& e = body.journal[i];
        if (e.slot >= 0) {
            ++taken;
            EXPECT_GE(e.slot, 3);
            EXPECT_LT(e.slot, want.header) << era_chunks[i];
        }
    }
    EXPECT_EQ(taken, want.era_chunks);
    EXPECT_EQ(body.preserved.size(), era_chunks.size() - want.era_chunks);
    EXPECT_SAME_BYTES(write_ok(body), payload.bytes);
}

TYPED_TEST(GroupBodyLayout, FreshBodyWritesItsHeaderAlone) {
    const TypeParam body;
    EXPECT_EQ(body.texcoords.count, 0u);
    EXPECT_EQ(body.vertex_colors.count, 0u);
    const Bytes image = write_ok(body);
    ASSERT_EQ(image.size(), 68u);
    // Only the split-group links of the newer header differ from zero.
    const bool links = std::is_same_v<decltype(body.header), SMOGroupHeader<versions::shadowlands>>;
    for (std::size_t i = 0; i < 68; ++i)
        EXPECT_EQ(image[i], std::byte{(links && i >= 64) ? std::uint8_t{0xFF} : std::uint8_t{0}}) << i;
}

TYPED_TEST(GroupBodyLayout, BuiltBodyReadsBackEqualAndWritesTheSameBytes) {
    const TypeParam built = filled_body<TypeParam>();
    const Bytes image = write_ok(built);
    TypeParam back;
    ASSERT_TRUE(back.read(image));
    TypeParam expected = built;
    expected.journal = back.journal;
    EXPECT_EQ(back, expected);
    EXPECT_TRUE(back.preserved.empty());
    EXPECT_SAME_BYTES(write_ok(back), image);
}

// The writer announces each optional list it writes in the header's flags, as
// a reader that follows the flags needs; a flag set for an empty list stays.
TYPED_TEST(GroupBodyLayout, FlagsAnnounceTheListsWritten) {
    using B = TypeParam;
    struct Case {
        std::string name;
        std::function<void(B&)> edit;
        std::uint32_t flags, flags2;
    };
    std::vector<Case> cases{
        {"nothing", [](B&) {}, 0, 0},
        {"light references", [](B& b) { b.light_refs = {1}; }, 0x200, 0},
        {"doodad references", [](B& b) { b.doodad_refs = {1, 2}; }, 0x800, 0},
        {"a BSP tree", [](B& b) { b.bsp_nodes.resize(1); }, 0x1, 0},
        {"BSP faces alone", [](B& b) { b.bsp_face_indices = {0}; }, 0x1, 0},
        {"a colour layer", [](B& b) {
             b.vertex_colors.count = 1;
             b.vertex_colors.items[0].resize(3);
         }, 0x4, 0},
        {"two colour layers", [](B& b) {
             b.vertex_colors.count = 2;
             b.vertex_colors.items[0].resize(3);
             b.vertex_colors.items[1].resize(3);
         }, 0x4 | 0x1000000, 0},
        {"an empty colour layer", [](B& b) { b.vertex_colors.count = 1; }, 0, 0},
        // Each colour flag announces one layer, whichever it is.
        {"a colour layer under the second flag", [](B& b) {
             b.header.flags = 0x1000000;
             b.vertex_colors.count = 1;
             b.vertex_colors.items[0].resize(3);
         }, 0x1000000, 0},
        {"two colour layers under the second flag", [](B& b) {
             b.header.flags = 0x1000000;
             b.vertex_colors.count = 2;
             b.vertex_colors.items[0].resize(3);
             b.vertex_colors.items[1].resize(3);
         }, 0x4 | 0x1000000, 0},
        {"two colour layers under the first flag", [](B& b) {
             b.header.flags = 0x4;
             b.vertex_colors.count = 2;
             b.vertex_colors.items[0].resize(3);
             b.vertex_colors.items[1].resize(3);
         }, 0x4 | 0x1000000, 0},
        {"a liquid", [](B& b) { b.liquid = filled_liquid(); }, 0x1000, 0},
        {"strip indices", [](B& b) { b.trans_batch_indices = {0, 1, 2}; }, 0x20000, 0},
        {"two texture-coordinate sets", [](B& b) {
             b.texcoords.count = 2;
             b.texcoords.items[0].resize(2);
             b.texcoords.items[1].resize(2);
         }, 0x2000000, 0},
        {"three sets", [](B& b) {
             b.texcoords.count = 3;
             for (std::size_t k = 0; k < 3; ++k) b.texcoords.items[k].resize(2);
         }, 0x40000000, 0},
        {"three sets, two announced", [](B& b) {
             b.header.flags = 0x2000000;
             b.texcoords.count = 3;
             for (std::size_t k = 0; k < 3; ++k) b.texcoords.items[k].resize(2);
         }, 0x2000000 | 0x40000000, 0},
        {"flags of empty lists kept", [](B& b) { b.header.flags = 0x800 | 0x200 | 0x4 | 0x1000 | 0x8; },
         0x800 | 0x200 | 0x4 | 0x1000 | 0x8, 0},
        {"other bits kept", [](B& b) {
             b.header.flags = 0x2008;
             b.header.flags2 = 0x40;
             b.doodad_refs = {3};
         }, 0x2808, 0x40},
    };
    // Shipped groups hold a strip override for every batch and no strips flag.
    if constexpr (requires(B b) { b.batch_overrides; })
        cases.push_back({"strip batch overrides", [](B& b) { b.batch_overrides.resize(1); }, 0, 0});
    if constexpr (requires(B b) { b.terrain_cut_planes; })
        cases.push_back({"terrain-cutting planes", [](B& b) { b.terrain_cut_planes.resize(1); }, 0, 0x1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        B body;
        c.edit(body);
        EXPECT_EQ(body.written_flags(), c.flags);
        EXPECT_EQ(body.written_flags2(), c.flags2);
        B back;
        ASSERT_TRUE(back.read(write_ok(body)));
        EXPECT_EQ(back.header.flags, c.flags);
        EXPECT_EQ(back.header.flags2, c.flags2);
        // Equal as written: the body held and its re-read.
        EXPECT_EQ(back, body);
    }
}

// The shape of shipped 8.x exterior groups: flags 0x83000809, one colour
// layer announced by has_two_mocv alone, two texture-coordinate sets under
// has_two_motv, doodads and a BSP tree, and (from 4.3.4 on) a strip override
// for its batch under no strips flag. Read and written with no edit, it comes
// back byte for byte, and validates clean.
TYPED_TEST(GroupBodyLayout, ShippedExteriorGroupComesBackByteForByte) {
    using B = TypeParam;
    using Header = decltype(B{}.header);
    constexpr std::uint32_t shipped_flags = 0x83000809;
    FileBuilder file = body_payload(0);
    patch_u32(file.bytes, offsetof(Header, flags), shipped_flags);
    file.bytes[offsetof(Header, ext_batch_count)] = std::byte{1};
    CAaBspNode leaf;
    leaf.n_faces = 1;
    // Indices 0 to 3 over vertices 0 to 2, in both batch layouts.
    Bytes batch_bytes(24);
    batch_bytes[16] = std::byte{3};
    batch_bytes[20] = std::byte{2};
    file.chunk("MOPY", Bytes(2))
        .list("MOVI", std::vector<std::uint16_t>{0, 1, 2})
        .chunk("MOVT", Bytes(36))
        .chunk("MONR", Bytes(36))
        .chunk("MOTV", Bytes(24))
        .chunk("MOTV", Bytes(24))
        .chunk("MOBA", batch_bytes)
        .list("MODR", std::vector<std::uint16_t>{0})
        .record("MOBN", leaf)
        .list("MOBR", std::vector<std::uint16_t>{0})
        .chunk("MOCV", Bytes(12));
    if constexpr (requires(B b) { b.batch_overrides; }) file.chunk("MORB", Bytes(8));
    B body;
    ASSERT_TRUE(body.read(file.bytes));
    ASSERT_EQ(body.vertex_colors.size(), 1u);
    ASSERT_EQ(body.texcoords.size(), 2u);
    EXPECT_EQ(body.written_flags(), shipped_flags);
    EXPECT_SAME_BYTES(write_ok(body), file.bytes);
    ValidationReport report;
    body.check_structure(report);
    body.check_contracts(report);
    EXPECT_TRUE(report.issues().empty()) << report.issues().front().message;
}

// A read body given a list its file lacked (a colour layer, a texture-
// coordinate set, strip indices) equals the re-read of its write: equality
// compares the chunks as written, not the journal of the file read.
TYPED_TEST(GroupBodyLayout, ReadBodyGivenAListEqualsItsReRead) {
    using B = TypeParam;
    const Bytes file = body_payload(0)
                           .chunk("MOPY", Bytes(2))
                           .list("MOVI", std::vector<std::uint16_t>{0, 1, 2})
                           .chunk("MOVT", Bytes(36))
                           .chunk("MOTV", Bytes(24))
                           .chunk("ZZZZ", Bytes(4))
                           .bytes;
    const std::vector<std::pair<std::string, std::function<void(B&)>>> edits{
        {"a colour layer", [](B& b) {
             b.vertex_colors.count = 1;
             b.vertex_colors.items[0].resize(3);
         }},
        {"a second colour layer", [](B& b) {
             b.vertex_colors.count = 2;
             b.vertex_colors.items[0].resize(3);
             b.vertex_colors.items[1].resize(3);
         }},
        {"a texture-coordinate set", [](B& b) {
             b.texcoords.count = 2;
             b.texcoords.items[1].resize(3);
         }},
        {"strip indices", [](B& b) { b.trans_batch_indices = {0, 1, 2}; }},
        {"all three", [](B& b) {
             b.vertex_colors.count = 1;
             b.vertex_colors.items[0].resize(3);
             b.texcoords.count = 3;
             b.texcoords.items[1].resize(3);
             b.texcoords.items[2].resize(3);
             b.trans_batch_indices = {2, 1, 0};
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        B body;
        ASSERT_TRUE(body.read(file));
        edit(body);
        const Bytes written = write_ok(body);
        B back;
        ASSERT_TRUE(back.read(written));
        EXPECT_EQ(back, body);
        EXPECT_SAME_BYTES(write_ok(back), written);
        // A body that writes other chunks is another body.
        B other = back;
        other.preserved.clear();
        other.journal.erase(std::ranges::find(other.journal, -1, &JournalEntry::slot));
        EXPECT_NE(other, body);
    }
}

// Chunks shuffled, with unknown, repeated and surplus set chunks and trailing
// bytes among them: the payload comes back as it was, and reading it again
// into the same body gives the same body.
TYPED_TEST(GroupBodyLayout, ShuffledPayloadWithExtrasComesBackByteForByte) {
    const Bytes image = write_ok(filled_body<TypeParam>());
    auto chunks = chunks_of(ByteSpan{image}.subspan(68));
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(chunks.begin(), chunks.end(), rng);
        FileBuilder file = body_payload(static_cast<std::uint8_t>(round));
        for (const auto& c : chunks) file.chunk(c.name, c.payload);
        file.chunk("MOTV", Bytes(8)).chunk("MOTV", Bytes(16)).chunk("MOCV", Bytes(4)).chunk("MOPY", Bytes(2));
        file.chunk("XXXX", ""sv).raw(Bytes(round + 1));
        file.bytes = announced<TypeParam>(file.bytes);
        TypeParam body;
        ASSERT_TRUE(body.read(file.bytes));
        EXPECT_EQ(body.texcoords.count, 4u);
        EXPECT_EQ(body.trailing.size(), static_cast<std::size_t>(round + 1));
        EXPECT_SAME_BYTES(write_ok(body), file.bytes);
        TypeParam again = body;
        ASSERT_TRUE(again.read(file.bytes));
        EXPECT_EQ(again, body);
    }
}

// The worked journal: one layout preserves MORB, the next takes it.
TEST(GroupBodyParse, JournalRecordsMembersPreservedChunksAndTrailingBytes) {
    const Bytes payload = body_payload()
                              .chunk("MOPY", Bytes(2))
                              .chunk("MOVI", Bytes(6))
                              .chunk("MOVT", Bytes(12))
                              .chunk("MONR", Bytes(12))
                              .chunk("MOTV", Bytes(8))
                              .chunk("MOTV", Bytes(8))
                              .chunk("MOBA", Bytes(24))
                              .chunk("MORB", Bytes(8))
                              .chunk("MOPY", Bytes(4))
                              .raw(Bytes(3, std::byte{0xAB}))
                              .bytes;
    GVanilla vanilla;
    ASSERT_TRUE(vanilla.read(payload));
    const std::vector<JournalEntry> want{{code("MOPY"), 4, 0}, {code("MOVI"), 5, 0},  {code("MOVT"), 6, 0},
                                         {code("MONR"), 7, 0}, {code("MOTV"), 8, 0},  {code("MOTV"), 8, 1},
                                         {code("MOBA"), 9, 0}, {code("MORB"), -1, 0}, {code("MOPY"), -1, 1}};
    EXPECT_EQ(vanilla.journal, want);
    EXPECT_EQ(vanilla.texcoords.count, 2u);
    EXPECT_EQ(vanilla.trailing, Bytes(3, std::byte{0xAB}));
    EXPECT_EQ(vanilla.preserved.size(), 2u);

    GCata cata;
    ASSERT_TRUE(cata.read(payload));
    EXPECT_EQ(cata.journal[7], (JournalEntry{code("MORB"), 3, 0}));
    EXPECT_EQ(cata.journal[8], (JournalEntry{code("MOPY"), -1, 0}));
    EXPECT_EQ(cata.journal[0].slot, 7);
    EXPECT_EQ(cata.batch_overrides.size(), 1u);
}

TEST(GroupBodyParse, SetListsFillUpToTheirCapacityAndPreserveTheRest) {
    FileBuilder payload = body_payload();
    for (int i = 0; i < 5; ++i) payload.chunk("MOTV", Bytes(8 * i));
    for (int i = 0; i < 3; ++i) payload.chunk("MOCV", Bytes(4));
    payload.chunk("MOC2", Bytes(4)).chunk("MOC2", Bytes(4));
    payload.bytes = announced<GVanilla>(payload.bytes);
    GVanilla body;
    ASSERT_TRUE(body.read(payload.bytes));
    EXPECT_EQ(body.texcoords.count, 4u);
    EXPECT_TRUE(body.texcoords.items[0].empty());  // a set of size 0 still counts
    EXPECT_EQ(body.texcoords.items[3].size(), 3u);
    EXPECT_EQ(body.vertex_colors.count, 2u);
    EXPECT_EQ(body.journal[3], (JournalEntry{code("MOTV"), 8, 3}));
    EXPECT_EQ(body.journal[4], (JournalEntry{code("MOTV"), -1, 0}));
    EXPECT_EQ(body.journal[7], (JournalEntry{code("MOCV"), -1, 1}));
    EXPECT_EQ(body.journal[9], (JournalEntry{code("MOC2"), -1, 2}));
    EXPECT_SAME_BYTES(write_ok(body), payload.bytes);
}

struct ParseFailure {
    const char* name;
    Bytes payload;
    ErrorCode code;
    std::string message;
};

TEST(GroupBodyParse, MalformedPayloadsAreRefusedWithTheirMessages) {
    const std::vector<ParseFailure> cases{
        {"empty", {}, ErrorCode::ChunkTruncated, "header prelude at offset 0x0: 68 bytes needed, 0 left"},
        {"short header", Bytes(67), ErrorCode::ChunkTruncated,
         "header prelude at offset 0x0: 68 bytes needed, 67 left"},
        {"overrun",
         [] {
             FileBuilder b = body_payload().chunk("MOVT", Bytes(12));
             b.chunk("MOPY", Bytes(2));
             patch_u32(b.bytes, 68 + 20 + 4, 3);
             return b.bytes;
         }(),
         ErrorCode::ChunkTruncated, "chunk MOPY at offset 0x58: size 3 overruns the buffer"},
        {"batch of 25", body_payload().chunk("MOBA", Bytes(25)).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MOBA at offset 0x44: size 25 is not a multiple of the 24-byte element"},
        {"node of 20", body_payload().chunk("MOBN", Bytes(20)).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MOBN at offset 0x44: size 20 is not a multiple of the 16-byte element"},
        {"short liquid", body_payload().chunk("MLIQ", Bytes(29)).bytes, ErrorCode::ChunkTruncated,
         "MLIQ header needs 30 bytes, got 29"},
    };
    for (const auto& c : cases) {
        GDragonflight body;
        auto r = body.read(c.payload);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

TEST(GroupBodyParse, EdgesOfTheChunkWalk) {
    GVanilla body;
    ASSERT_TRUE(body.read(body_payload().bytes));
    EXPECT_TRUE(body.journal.empty());
    ASSERT_TRUE(body.read(body_payload().raw(Bytes(7)).bytes));
    EXPECT_EQ(body.trailing.size(), 7u);
    EXPECT_TRUE(body.journal.empty());
    // A chunk that ends exactly at the end is whole; an id in reading order is not MOPY.
    const Bytes exact = body_payload().chunk_code_raw(chunk_code("MOPY", true), Bytes(2)).bytes;
    ASSERT_TRUE(body.read(exact));
    EXPECT_TRUE(body.trailing.empty());
    EXPECT_TRUE(body.polys.empty());
    EXPECT_EQ(body.journal.at(0).slot, -1);
    // A newer payload parses with the oldest layout, its batch read as the older record.
    const Bytes newer = write_ok(filled_body<GDragonflight>());
    ASSERT_TRUE(body.read(newer));
    EXPECT_EQ(body.batches.size(), 2u);
    EXPECT_SAME_BYTES(write_ok(body), newer);
}

TEST(GroupRecords, SameBytesReadThroughEachLayout) {
    // MOBN all 0xFF: both children -1, every other field all ones.
    GVanilla body;
    ASSERT_TRUE(body.read(body_payload().chunk("MOBN", Bytes(16, std::byte{0xFF})).bytes));
    ASSERT_EQ(body.bsp_nodes.size(), 1u);
    const CAaBspNode& node = body.bsp_nodes[0];
    EXPECT_EQ(node.flags, 0xFFFF);
    EXPECT_EQ(node.neg_child, -1);
    EXPECT_EQ(node.pos_child, -1);
    EXPECT_EQ(node.face_start, 0xFFFFFFFFu);
    EXPECT_EQ(CAaBspNode{}.neg_child, -1);

    // Bytes 10 and 11 of a batch: the third box_max component, or material_id_large.
    Bytes batch(24);
    for (std::size_t i = 0; i < 24; ++i) batch[i] = std::byte(i + 1);
    const Bytes payload = body_payload().chunk("MOBA", batch).bytes;
    GWod old_layout;
    GLegion new_layout;
    ASSERT_TRUE(old_layout.read(payload));
    ASSERT_TRUE(new_layout.read(payload));
    EXPECT_EQ(old_layout.batches[0].box_max[2], 0x0C0B);
    EXPECT_EQ(new_layout.batches[0].material_id_large, 0x0C0B);
    EXPECT_EQ(new_layout.batches[0].start_index, 0x100F0E0Du);
    EXPECT_SAME_BYTES(write_ok(new_layout), payload);

    // Signed reading of a shadow batch count; PointLight and PointLightAnim
    // order intensity and attenuation differently.
    ShadowBatch shadow{};
    const std::uint16_t raw_count = 0x8000;
    std::memcpy(reinterpret_cast<char*>(&shadow) + 16, &raw_count, 2);
    EXPECT_EQ(shadow.count, -32768);
    EXPECT_EQ(offsetof(PointLight, intensity), 20u);
    EXPECT_EQ(offsetof(PointLightAnim, atten_start), 20u);
}

// Every payload comes back as it was read: the liquid with the bytes past its
// tiles, records with their undefined bits.
TEST(GroupBodyWrite, LiquidKeepsBytesPastItsTilesAndRecordsKeepUndefinedBits) {
    Bytes liquid(64);
    liquid[0] = liquid[4] = std::byte{2};
    liquid[8] = liquid[12] = std::byte{1};
    liquid[63] = std::byte{0xA5};
    const Bytes poly2{std::byte{0x28}, std::byte{0x01}, std::byte{0xFF}, std::byte{0xFF}};
    GDragonflight body;
    ASSERT_TRUE(body.read(body_payload().chunk("MLIQ", liquid).chunk("MPY2", poly2).chunk("MOLS", Bytes(57)).bytes));
    EXPECT_EQ(body.polys2.at(0).flags, 0x0128);
    EXPECT_EQ(body.liquid.vertices.size(), 4u);
    EXPECT_EQ(body.liquid.tiles.size(), 1u);
    const auto chunks = chunks_of(ByteSpan{write_ok(body)}.subspan(68));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].payload, liquid);
    EXPECT_EQ(chunks[1].payload, poly2);
    EXPECT_EQ(chunks[2].payload.size(), 57u);
}

// The liquid's 30-byte header leaves its vertices off their alignment
// wherever the payload starts on one, and on it where the payload does not:
// at every shift of the payload the grids read the bytes as they lie, and the
// liquid writes the payload back.
TEST(GroupLiquid, SameGridsAtEveryAddress) {
    Bytes payload;
    const MLIQData grid = filled_liquid();
    ASSERT_TRUE(grid.write(payload));
    const Bytes past{std::byte{0xA5}, std::byte{0x5A}, std::byte{0x01}};
    payload.insert(payload.end(), past.begin(), past.end());
    const ByteSpan vertex_bytes = std::as_bytes(std::span{grid.vertices});
    for (std::size_t shift = 0; shift < 2 * alignof(SMOLVert); ++shift) {
        SCOPED_TRACE(fmt::format("payload shifted by {}", shift));
        Bytes buffer(shift);
        buffer.insert(buffer.end(), payload.begin(), payload.end());
        MLIQData read;
        read.vertices = distinct<SMOLVert>(9, 0x70);  // a longer list before
        ASSERT_TRUE(read.read(ByteSpan{buffer}.subspan(shift)));
        ASSERT_EQ(read.vertices.size(), grid.vertices.size());
        EXPECT_SAME_BYTES(std::as_bytes(std::span{read.vertices}), vertex_bytes);
        EXPECT_EQ(read.tiles, grid.tiles);
        EXPECT_EQ(read.trailing, past);
        Bytes again;
        ASSERT_TRUE(read.write(again));
        EXPECT_SAME_BYTES(again, payload);
    }
}

TEST(GroupBodyWrite, CompletionOrderOfTheNewestLayouts) {
    GDragonflight df;
    df.polys = {SMOPoly{}};
    df.polys2 = {Poly2{0x0128, 3}};
    df.indices = {0, 1, 2};
    df.large_indices = {0, 1, 2};
    df.batches.resize(1);
    df.query_faces = {1};
    df.query_face_start = {0};
    df.tangents.data = Bytes(3);
    EXPECT_EQ(names_of(ByteSpan{write_ok(df)}.subspan(68)),
              (std::vector<std::string>{"MOGX", "MOPY", "MPY2", "MOVI", "MOVX", "MOBA", "MOQG", "MOTA"}));
    GShadowlands sl;
    sl.indices = {0};
    sl.large_indices = {0};
    sl.vertices.resize(1);
    EXPECT_EQ(names_of(ByteSpan{write_ok(sl)}.subspan(68)), (std::vector<std::string>{"MOVI", "MOVX", "MOVT"}));
}

TEST(GroupBodyWrite, ReplayAndCompletionAfterEdits) {
    GVanilla body;
    ASSERT_TRUE(
        body.read(body_payload().chunk("MOVT", Bytes(12)).chunk("MOTV", Bytes(8)).chunk("MOTV", Bytes(8)).bytes));
    body.vertices.clear();        // journaled: written in place with size 0
    body.texcoords.count = 3;     // a third set: written by the completion pass, even empty
    body.indices = {1, 2, 3};     // filled after reading: after the journaled chunks, in order
    const Bytes image = write_ok(body);
    const auto chunks = chunks_of(ByteSpan{image}.subspan(68));
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].name, "MOVT");
    EXPECT_TRUE(chunks[0].payload.empty());
    EXPECT_EQ(chunks[3].name, "MOVI");
    EXPECT_EQ(chunks[4].name, "MOTV");
    EXPECT_TRUE(chunks[4].payload.empty());

    // Sets lost after reading: the journal's entries for them are passed over.
    body.texcoords.count = 1;
    EXPECT_EQ(names_of(ByteSpan{write_ok(body)}.subspan(68)), (std::vector<std::string>{"MOVT", "MOTV", "MOVI"}));
}

// A liquid that no journal entry names is written only when it has vertices;
// one without them that holds anything else is refused by the body and by its
// group file, where a journaled one is written as it stands.
TEST(GroupBodyWrite, LiquidWithoutVerticesIsRefusedUnlessTheJournalNamesIt) {
    auto liquid = [](std::int32_t vx, std::int32_t vy, std::int32_t tx, std::int32_t ty, std::size_t tiles) {
        MLIQData l;
        l.verts_dim = {vx, vy};
        l.tiles_dim = {tx, ty};
        l.tiles.resize(tiles);
        return l;
    };
    struct Case {
        const char* name;
        MLIQData liquid;
        std::string message;  // empty: written
    };
    MLIQData bytes_alone;
    bytes_alone.trailing = Bytes(3, std::byte{1});
    const std::vector<Case> cases{
        {"tiles without a vertex grid", liquid(0, 0, 2, 2, 4),
         "liquid holds 4 tiles and no vertices (grids 0 x 0 and 2 x 2); a liquid without vertices is not written"},
        {"one tile", liquid(0, 0, 1, 1, 1),
         "liquid holds 1 tiles and no vertices (grids 0 x 0 and 1 x 1); a liquid without vertices is not written"},
        {"a vertex grid its list does not fill", liquid(3, 3, 2, 2, 4),
         "liquid.vertices: count 0 != 3x3 grid"},
        {"bytes past an empty grid", bytes_alone,
         "liquid holds 0 tiles and no vertices (grids 0 x 0 and 0 x 0); a liquid without vertices is not written"},
        {"nothing at all", MLIQData{}, ""},
    };
    for (const Case& c : cases) {
        GLegion body;
        body.vertices.resize(1);
        body.liquid = c.liquid;
        WMOGroup<versions::legion> group;
        group.body = body;
        auto written = body.write();
        auto file = group.write();
        if (c.message.empty()) {
            ASSERT_TRUE(written && file) << c.name;
            EXPECT_EQ(names_of(ByteSpan{*written}.subspan(68)), std::vector<std::string>{"MOVT"}) << c.name;
            continue;
        }
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().code, ErrorCode::InvalidEntityState) << c.name;
        EXPECT_EQ(written.error().message, c.message) << c.name;
        ASSERT_FALSE(file) << c.name;
        EXPECT_EQ(file.error().message, c.message) << c.name;
    }

    // Read from a file, the same liquid is written where it stood and reads back.
    GLegion body;
    body.liquid = liquid(2, 2, 1, 1, 1);
    body.liquid.vertices.resize(4);
    ASSERT_TRUE(body.read(write_ok(body)));
    body.liquid.vertices.clear();
    body.liquid.verts_dim = {0, 0};
    GLegion back;
    ASSERT_TRUE(back.read(write_ok(body)));
    EXPECT_EQ(back.liquid, body.liquid);
}

TEST(GroupBodyWrite, PreservedChunksByAnyNegativeSlotAndUnknownIndex) {
    GVanilla body;
    ASSERT_TRUE(body.read(body_payload().chunk("ZZZZ", ""sv).chunk("YYYY", Bytes(3)).bytes));
    body.journal[0].slot = -2;
    const Bytes image = write_ok(body);
    EXPECT_EQ(names_of(ByteSpan{image}.subspan(68)), (std::vector<std::string>{"ZZZZ", "YYYY"}));
    body.journal[1].index = 2;
    auto r = body.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "journal references unknown chunk 2, only 2 preserved");
    // A slot that names no chunk member writes nothing.
    body.journal = {{0, 3, 0}, {0, 0, 0}};
    EXPECT_EQ(write_ok(body).size(), 68u);
}

}  // namespace
}  // namespace wmo_test
