// The terrain cell reader over every layout: a full cell of the clients'
// shape, the extents MCNR, MCAL and MCLQ take, each sub-chunk's edge cases,
// the passes of a split tile into one cell, and the failures.

#include <cmath>
#include <limits>

#include "mcnk_builder.hpp"

namespace adt_test {
namespace {

template <class Cell>
class CellRead : public ::testing::Test {};
TYPED_TEST_SUITE(CellRead, AllCells);

Result<void> parse(auto& cell, const McnkBuilder& b, FileKind kind = FileKind::monolithic,
                   AlphaFormat alpha = AlphaFormat::highres_8bit) {
    return cell.parse_mcnk(b.bytes, kind, alpha);
}

// A header whose bookkeeping is all set, so that a test sees it zeroed.
SMChunk busy_header(std::uint32_t flags = 0) {
    SMChunk h;
    h.flags = flags;
    h.index_x = 3;
    h.index_y = 4;
    h.area_id = 99;
    h.layer_count = h.doodad_ref_count = h.mcvt_offset = h.mcnr_offset = h.mcly_offset = h.mcrf_offset = 1;
    h.mcal_offset = h.mcsh_offset = h.mcsh_size = h.object_ref_count = h.mcse_offset = 1;
    h.sound_emitter_count = h.mclq_offset = h.mccv_offset = h.mclv_offset = 1;
    h.reserved = 5;
    return h;
}

// The header as a read leaves it: bookkeeping zeroed, the hole mask kept
// where the flags say the two words hold it.
SMChunk derived_cleared(SMChunk h) {
    const bool holes = (h.flags & static_cast<std::uint32_t>(MapChunkFlags::high_res_holes)) != 0;
    const std::uint32_t w14 = h.mcvt_offset, w18 = h.mcnr_offset;
    SMChunk out;
    out.flags = h.flags;
    out.index_x = h.index_x;
    out.index_y = h.index_y;
    out.area_id = h.area_id;
    out.holes_low_res = h.holes_low_res;
    out.unknown_but_used = h.unknown_but_used;
    out.predominant_texture = h.predominant_texture;
    out.no_effect_doodad = h.no_effect_doodad;
    out.position = h.position;
    out.reserved = h.reserved;
    if (holes) {
        out.mcvt_offset = w14;
        out.mcnr_offset = w18;
    }
    return out;
}

std::vector<std::uint8_t> repaired(std::vector<std::uint8_t> map) {
    repair_map_edge(map);
    return map;
}

// What each kind of file gives the cell: a single file everything, a root
// file the terrain, a _tex0 file the textures; the sub-chunks of another
// file's kind are kept as read.
template <class Cell>
void expect_full_cell(const Cell& cell, const FullCell& c, FileKind kind, AlphaFormat format) {
    const bool headed = kind == FileKind::monolithic || kind == FileKind::root;
    const bool terrain = kind != FileKind::tex0;
    const bool textures = kind != FileKind::root;
    EXPECT_EQ(cell.header, headed ? derived_cleared(c.header) : SMChunk{});
    EXPECT_EQ(cell.heights, terrain ? c.heights : std::vector<float>{});

    if (terrain) {
        ASSERT_EQ(cell.normals.size(), 145u);
        for (std::size_t k = 0; k < 435; ++k)
            ASSERT_EQ(static_cast<std::uint8_t>(cell.normals[k / 3].normal[k % 3]),
                      std::to_integer<std::uint8_t>(c.normals[k]))
                << k;
        for (std::size_t k = 0; k < 13; ++k)
            EXPECT_EQ(cell.normals_padding[k], std::to_integer<std::uint8_t>(c.normals[435 + k])) << k;
    } else {
        EXPECT_TRUE(cell.normals.empty());
    }

    std::vector<SMLayer> layers = c.layers;
    for (auto& l : layers) l.offset_in_mcal = 0;
    EXPECT_EQ(cell.layers, textures ? layers : std::vector<SMLayer>{});

    if (textures) {
        // Layer 0 has no map; layer 1 holds the MCAL head in the map's depth;
        // layer 2 the compressed ramp (row r = 4r). Neither header passes the
        // full-map flag, so every map gets its edge repaired.
        ASSERT_EQ(cell.alpha_maps.size(), 3u);
        EXPECT_TRUE(cell.alpha_maps[0].empty());
        std::vector<std::uint8_t> plain(alpha_map_texels);
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (format == AlphaFormat::highres_8bit) {
                plain[i] = static_cast<std::uint8_t>(9 + i);
            } else {
                const auto b = static_cast<std::uint8_t>(9 + i / 2);
                plain[i] = static_cast<std::uint8_t>((i % 2 ? b >> 4 : b & 0xF) * 17);
            }
        }
        EXPECT_EQ(cell.alpha_maps[1], repaired(plain));
        std::vector<std::uint8_t> ramp(alpha_map_texels);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<std::uint8_t>(std::min<std::size_t>(i / 64, 62) * 4);
        EXPECT_EQ(cell.alpha_maps[2], ramp);

        std::vector<std::uint8_t> shadow(alpha_map_texels);
        for (std::size_t i = 0; i < shadow.size(); ++i)
            shadow[i] = (std::to_integer<std::uint8_t>(c.mcsh[i / 8]) >> (i % 8)) & 1;
        EXPECT_EQ(cell.shadow_map, repaired(shadow));
    } else {
        EXPECT_TRUE(cell.alpha_maps.empty());
        EXPECT_TRUE(cell.shadow_map.empty());
    }

    // MCRF is a single file's: a split file keeps it.
    if (kind == FileKind::monolithic) {
        EXPECT_EQ(cell.doodad_refs, (std::vector<std::uint32_t>{10, 11}));
        EXPECT_EQ(cell.object_refs, (std::vector<std::uint32_t>{20, 21, 22}));
    } else {
        EXPECT_TRUE(cell.doodad_refs.empty());
        EXPECT_TRUE(cell.object_refs.empty());
    }

    using Emitter = typename Cell::SoundEmitter;
    std::vector<Emitter> emitters(2);
    std::memcpy(emitters.data(), c.mcse.data(), c.mcse.size());
    EXPECT_EQ(cell.sound_emitters, terrain ? emitters : std::vector<Emitter>{});

    if constexpr (has_colors<Cell>) {
        EXPECT_EQ(cell.vertex_colors, terrain ? c.colors : decltype(c.colors){});
    }
    if constexpr (has_cata<Cell>) {
        EXPECT_EQ(cell.vertex_lighting, terrain ? c.lighting : decltype(c.lighting){});
        EXPECT_EQ(cell.material_ids, textures ? c.materials : decltype(c.materials){});
    }
    if constexpr (has_legacy_liquid<Cell>) {
        const auto& liquid = cell.legacy_liquid;
        if (terrain) {
            EXPECT_EQ(liquid.height_range, load_le<common::CRange>(c.mclq, 0));
            ASSERT_EQ(liquid.vertices.size(), 81u);
            EXPECT_EQ(liquid.vertices[0], load_le<SLVert>(c.mclq, 8));
            EXPECT_EQ(liquid.vertices[80], load_le<SLVert>(c.mclq, 648));
            ASSERT_EQ(liquid.tiles.size(), 64u);
            EXPECT_EQ(liquid.tiles[0], std::to_integer<std::uint8_t>(c.mclq[656]));
            EXPECT_EQ(liquid.tiles[63], std::to_integer<std::uint8_t>(c.mclq[719]));
            ASSERT_EQ(liquid.flows.size(), 2u);
            EXPECT_EQ(liquid.flows[1], load_le<SWFlowv>(c.mclq, 764));
        } else {
            EXPECT_TRUE(liquid.empty());
        }
    }

    // The other kinds' sub-chunks are kept, in the order they came (beside
    // those the layout does not know, kept by every kind).
    const auto known = [](std::string_view n) {
        if (n == "MCCV") return has_colors<Cell>;
        if (n == "MCLV" || n == "MCMT") return has_cata<Cell>;
        if (n == "MCLQ") return has_legacy_liquid<Cell>;
        return true;
    };
    std::vector<std::string> expected;
    const std::vector<const char*> root_only{"MCLY", "MCRF", "MCSH", "MCAL", "MCMT"};
    const std::vector<const char*> tex_only{"MCVT", "MCCV", "MCLV", "MCNR", "MCRF", "MCLQ", "MCSE"};
    if (kind != FileKind::monolithic)
        for (const char* n : kind == FileKind::root ? root_only : tex_only)
            if (known(n)) expected.push_back(n);
    std::vector<std::string> kept;
    for (const auto& k : cell.kept_chunks)
        if (const std::string n = chunk_name(k.magic, false); known(n)) kept.push_back(n);
    EXPECT_EQ(kept, expected);
}

TYPED_TEST(CellRead, FullCellOfEveryKindAndDepth) {
    for (const AlphaFormat format : {AlphaFormat::lowres_4bit, AlphaFormat::highres_8bit})
        for (const FileKind kind : {FileKind::monolithic, FileKind::root, FileKind::tex0}) {
            SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << ", format " << int(format));
            const FullCell c = full_cell<TypeParam>(format);
            TypeParam cell;
            auto r = parse(cell, build(c, kind), kind, format);
            ASSERT_TRUE(r) << r.error().message;
            expect_full_cell(cell, c, kind, format);
        }
}

// A header of exactly 128 bytes gives the header and nothing else; one byte
// less fails; kinds without a header leave it as an earlier pass set it.
TYPED_TEST(CellRead, HeaderAloneAndHeaderTooShort) {
    McnkBuilder b;
    b.header(busy_header());
    for (const FileKind kind : {FileKind::monolithic, FileKind::root}) {
        TypeParam cell;
        ASSERT_TRUE(parse(cell, b, kind));
        TypeParam expected;
        expected.header = derived_cleared(busy_header());
        EXPECT_EQ(cell, expected);

        TypeParam cut;
        auto r = cut.parse_mcnk(ByteSpan(b.bytes).first(127), kind, AlphaFormat::lowres_4bit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated);
        EXPECT_EQ(r.error().message, "MCNK header needs 128 bytes, got 127");
        EXPECT_EQ(cut, TypeParam{});
    }
    for (const FileKind kind : {FileKind::tex0, FileKind::obj0}) {
        TypeParam cell;
        cell.header = busy_header();
        ASSERT_TRUE(cell.parse_mcnk({}, kind, AlphaFormat::lowres_4bit));
        EXPECT_EQ(cell.header, busy_header());
    }
}

// With high_res_holes the words at 0x14 and 0x18 are the hole mask and
// survive the read; without it they are MCVT and MCNR offsets and are zeroed.
TYPED_TEST(CellRead, HighResolutionHoleMaskSurvivesOnlyUnderItsFlag) {
    for (const bool flagged : {true, false}) {
        SMChunk h = busy_header(flagged ? static_cast<std::uint32_t>(MapChunkFlags::high_res_holes) : 0);
        h.mcvt_offset = 0x89ABCDEF;
        h.mcnr_offset = 0x01234567;
        EXPECT_EQ(h.holes_high_res(), 0x0123456789ABCDEFull);
        McnkBuilder b;
        b.header(h);
        TypeParam cell;
        ASSERT_TRUE(parse(cell, b));
        EXPECT_EQ(cell.header.holes_high_res(), flagged ? 0x0123456789ABCDEFull : 0u) << flagged;
    }
}

// MCNR spans 448 bytes only when it declares the 435 normal bytes and the
// 13 padding bytes are there; any other size spans what it declares, so a
// short MCNR never swallows the sub-chunk behind it.
TYPED_TEST(CellRead, NormalsTakeTheirPaddingOnlyWhenDeclared435) {
    const std::vector<float> heights{1.0f, 2.0f};
    struct Case {
        const char* name;
        std::size_t bytes;        // normal bytes written
        std::uint32_t declared;   // size in the frame
        bool heights_after;       // an MCVT follows
        std::size_t padding_from; // where the padding bytes start, 0 for none
    };
    for (const Case& c : {
             Case{"declared 435 with padding, then MCVT", 448, 435, true, 435},
             Case{"declared 435 at the very end", 435, 435, false, 0},

             Case{"declared 448", 448, 448, true, 435},
             Case{"declared 300, then MCVT", 300, 300, true, 0},
             Case{"declared 434, then MCVT", 434, 434, true, 0},
         }) {
        McnkBuilder b;
        b.header({});
        b.sub("MCNR", filled(c.bytes, 0x80), c.declared);
        if (c.heights_after) b.list("MCVT", heights);
        TypeParam cell;
        auto r = parse(cell, b);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        ASSERT_EQ(cell.normals.size(), 145u) << c.name;
        const std::size_t used = std::min<std::size_t>(c.declared, 435);
        for (std::size_t k = 0; k < 435; ++k)
            ASSERT_EQ(static_cast<std::uint8_t>(cell.normals[k / 3].normal[k % 3]),
                      k < used ? static_cast<std::uint8_t>(0x80 + k) : 0)
                << c.name << " byte " << k;
        std::array<std::uint8_t, 13> padding{};
        if (c.padding_from)
            for (std::size_t k = 0; k < 13; ++k) padding[k] = static_cast<std::uint8_t>(0x80 + 435 + k);
        EXPECT_EQ(cell.normals_padding, padding) << c.name;
        EXPECT_EQ(cell.heights, c.heights_after ? heights : std::vector<float>{}) << c.name;
    }
}

// Of a repeated sub-chunk the header names no copy of, the first stands
// whole: a second, shorter MCNR leaves no trace in it, and is kept.
TYPED_TEST(CellRead, RepeatedSubChunksStandByTheFirst) {
    const auto bytes_from = [](const std::vector<float>& v) {
        Bytes out;
        append_array(out, v);
        return out;
    };
    McnkBuilder b;
    b.header({});
    b.sub("MCNR", filled(448, 1), 435).sub("MCNR", filled(6, 50));
    b.list("MCVT", std::vector<float>{1, 2, 3}).list("MCVT", std::vector<float>{4});
    TypeParam cell;
    ASSERT_TRUE(parse(cell, b));
    EXPECT_EQ(cell.normals[1].normal, (std::array<std::int8_t, 3>{4, 5, 6}));
    EXPECT_EQ(cell.normals[144].normal, (std::array<std::int8_t, 3>{-79, -78, -77}));
    std::array<std::uint8_t, 13> padding{};
    for (std::size_t k = 0; k < 13; ++k) padding[k] = static_cast<std::uint8_t>(1 + 435 + k);
    EXPECT_EQ(cell.normals_padding, padding);
    EXPECT_EQ(cell.heights, (std::vector<float>{1, 2, 3}));
    ASSERT_EQ(cell.kept_chunks.size(), 2u);
    for (const KeptChunk& k : cell.kept_chunks)
        EXPECT_EQ(k.payload, k.magic == code("MCNR") ? filled(6, 50) : bytes_from(std::vector<float>{4}));
}

// MCAL and MCLQ span the sizes the header gives them (less their frame) in
// files with a header, where those bytes are present; elsewhere, and when
// the header says 0, they span what they declare.
TYPED_TEST(CellRead, LegacyLiquidAndAlphaExtentsComeFromTheHeader) {
    auto liquid_cell = [](std::uint32_t mclq_size, std::size_t present, FileKind kind) {
        SMChunk h;
        h.mclq_size = mclq_size;
        McnkBuilder b;
        if (kind == FileKind::monolithic) b.header(h);
        // Zeros, so that where MCLQ spans only its declared 0 bytes the rest
        // walks as empty sub-chunks of no known tag.
        Bytes liquid(present);
        const std::uint32_t flows = 2;
        if (present >= 724) std::memcpy(liquid.data() + 720, &flows, 4);
        b.sub("MCLQ", liquid, 0);
        TypeParam cell;
        auto r = parse(cell, b, kind);
        return std::pair{r.has_value(), cell};
    };
    if constexpr (has_legacy_liquid<TypeParam>) {
        auto [ok, cell] = liquid_cell(812, 804, FileKind::monolithic);
        ASSERT_TRUE(ok);
        EXPECT_EQ(cell.legacy_liquid.flows.size(), 2u);
        EXPECT_EQ(cell.legacy_liquid.vertices.size(), 81u);
        // 804 bytes are not there: the declared 0 is used.
        auto [short_ok, short_cell] = liquid_cell(812, 800, FileKind::monolithic);
        EXPECT_TRUE(short_ok);
        EXPECT_EQ(short_cell.legacy_liquid, MCLQData{});
        // Without a header the declared size rules.
        // (808 bytes: the 804 walk on as 101 empty sub-chunks, none left over.)
        auto [tex_ok, tex_cell] = liquid_cell(812, 808, FileKind::tex0);
        EXPECT_TRUE(tex_ok);
        EXPECT_EQ(tex_cell.legacy_liquid, MCLQData{});
    }

    // An MCAL declared empty whose header size covers the map behind it. The
    // map is zeros and a marker that, walked as sub-chunks, is a tag of no
    // known sub-chunk.
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    Bytes map(4096);
    map[4088] = std::byte{0x42};
    for (const auto& [mcal_size, expect_value] : {std::pair<std::uint32_t, std::uint8_t>{8 + 4096, 0x42},
                                                  {0, 0x00}, {4, 0x00}, {8 + 5000, 0x00}}) {
        SMChunk h;
        h.flags = static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
        h.mcal_size = mcal_size;
        McnkBuilder b;
        b.header(h).list("MCLY", std::vector<SMLayer>{{0, use, 0, -1}});
        b.sub("MCAL", map, 0);
        TypeParam cell;
        auto r = parse(cell, b);
        ASSERT_TRUE(r) << mcal_size << ": " << r.error().message;
        ASSERT_EQ(cell.alpha_maps.size(), 1u);
        ASSERT_EQ(cell.alpha_maps[0].size(), 4096u) << mcal_size;
        EXPECT_EQ(cell.alpha_maps[0][4088], expect_value) << mcal_size;
    }
}

TYPED_TEST(CellRead, LegacyLiquidFlowsGoAsFarAsCountAndBytes) {
    if constexpr (!has_legacy_liquid<TypeParam>) {
        GTEST_SKIP() << "the layout has no legacy liquid";
    } else {
        struct Case {
            std::size_t bytes;
            std::uint32_t count;
            std::size_t flows;
        };
        for (const Case& c : {Case{764, 2, 1}, Case{804, 2, 2}, Case{804, 5, 2}, Case{804, 1, 1}, Case{763, 2, 0},
                              Case{724, 2, 0}}) {
            Bytes liquid = filled(c.bytes, 0x30);
            std::memcpy(liquid.data() + 720, &c.count, 4);
            McnkBuilder b;
            b.header({}).sub("MCLQ", liquid);
            TypeParam cell;
            ASSERT_TRUE(parse(cell, b));
            EXPECT_EQ(cell.legacy_liquid.flows.size(), c.flows) << c.bytes << " bytes, count " << c.count;
            EXPECT_EQ(cell.legacy_liquid.tiles.size(), 64u);
        }
        // Too short for the flow count: no list of liquids. The liquid
        // already held stays and the payload is kept as read, to go back
        // where it stood.
        for (const std::size_t bytes : {std::size_t{1}, std::size_t{723}}) {
            TypeParam cell;
            cell.legacy_liquid.tiles = {1, 2, 3};
            McnkBuilder b;
            b.header({}).sub("MCLQ", filled(bytes)).list("MCVT", std::vector<float>{1});
            ASSERT_TRUE(parse(cell, b)) << bytes;
            EXPECT_EQ(cell.legacy_liquid.tiles, (std::vector<std::uint8_t>{1, 2, 3})) << bytes;
            EXPECT_TRUE(cell.extra_legacy_liquids.empty()) << bytes;
            ASSERT_EQ(cell.kept_chunks.size(), 1u) << bytes;
            EXPECT_EQ(cell.kept_chunks[0].magic, code("MCLQ"));
            EXPECT_EQ(cell.kept_chunks[0].payload, filled(bytes)) << bytes;
            EXPECT_EQ(cell.heights, std::vector<float>{1}) << bytes;
        }
        // Whole liquids followed by too few bytes for another: the liquids
        // are read and the bytes after them kept as the remainder.
        for (const std::size_t bytes : {std::size_t{805}, std::size_t{900}, std::size_t{1527}, std::size_t{1608 + 5}}) {
            TypeParam cell;
            McnkBuilder b;
            b.header({}).sub("MCLQ", filled(bytes)).list("MCVT", std::vector<float>{1});
            ASSERT_TRUE(parse(cell, b)) << bytes;
            const std::size_t whole = bytes / 804;
            EXPECT_EQ(cell.legacy_liquid.tiles.size(), 64u) << bytes;
            EXPECT_EQ(cell.extra_legacy_liquids.size(), whole - 1) << bytes;
            EXPECT_TRUE(cell.kept_chunks.empty()) << bytes;
            ASSERT_EQ(cell.remainders.size(), 1u) << bytes;
            EXPECT_EQ(cell.remainders[0].magic, code("MCLQ"));
            const Bytes stored = filled(bytes);
            EXPECT_EQ(cell.remainders[0].payload, Bytes(stored.begin() + 804 * whole, stored.end()));
            EXPECT_EQ(cell.heights, std::vector<float>{1}) << bytes;
        }
        // Liquids back to back, the last one cut to no less than its flow
        // count, are a list: nothing is kept.
        for (const std::size_t bytes : {std::size_t{804}, std::size_t{1528}, std::size_t{1608}}) {
            TypeParam cell;
            McnkBuilder b;
            b.header({}).sub("MCLQ", filled(bytes));
            ASSERT_TRUE(parse(cell, b)) << bytes;
            EXPECT_EQ(cell.legacy_liquid.tiles.size(), 64u) << bytes;
            EXPECT_EQ(cell.extra_legacy_liquids.size(), bytes / 804 + (bytes % 804 ? 1 : 0) - 1) << bytes;
            EXPECT_TRUE(cell.kept_chunks.empty()) << bytes;
        }
    }
}

// The layout-specific sub-chunks are read only by the layouts that have
// them; elsewhere they are skipped, whatever their size.
TYPED_TEST(CellRead, LayoutsReadOnlyTheirOwnSubChunks) {
    McnkBuilder b;
    b.header({});
    b.sub("MCMT", filled(6)).sub("MCLV", filled(6)).sub("MCCV", filled(8));
    TypeParam cell;
    auto r = parse(cell, b);
    ASSERT_TRUE(r) << r.error().message;
    if constexpr (has_colors<TypeParam>) {
        EXPECT_EQ(cell.vertex_colors.size(), 2u);
    }
    if constexpr (has_cata<TypeParam>) {
        EXPECT_EQ(cell.material_ids.size(), 1u);
        EXPECT_EQ(cell.vertex_lighting.size(), 1u);
        EXPECT_EQ(cell.remainders.size(), 2u);
    } else {
        EXPECT_TRUE(cell.remainders.empty());
    }
}

// Every sub-chunk the cell decodes keeps the bytes past its last whole
// record (a list's short last element, MCSH past 512 bytes, MCNR past its
// padding) under its own code, and a write puts them back at its end, in
// the file they came from: the payload goes out as it came, its size (and
// the header's, where it gives one) counting them, and reads back equal.
// An _obj0 file's MCRF is written as MCRW, which takes its remainder.
TYPED_TEST(CellRead, RemaindersOfEverySubChunkGoBackBehindIt) {
    struct Case {
        std::string tag;
        Bytes payload;
        std::size_t remainder;
        FileKind kind{FileKind::monolithic};
        std::string written_as{};
    };
    std::vector<Case> cases{
        {"MCVT", filled(10), 2},
        {"MCLY", filled(16 + 5), 5},
        {"MCLY", filled(7), 7},
        {"MCRF", filled(4 * 3 + 1), 1},
        {"MCSH", filled(512 + 3), 3},
        {"MCNR", filled(448 + 4), 4},
        {"MCRD", filled(4 + 2), 2, FileKind::obj0},
        {"MCRW", filled(3), 3, FileKind::obj0},
        {"MCRF", filled(8 + 3), 3, FileKind::obj0, "MCRW"},
        {"MCVT", filled(4 * 145 + 1), 1, FileKind::root},
        {"MCLY", filled(16 + 1), 1, FileKind::tex0},
    };
    if constexpr (has_colors<TypeParam>) cases.push_back({"MCCV", filled(4 * 145 + 3), 3});
    if constexpr (has_cata<TypeParam>) {
        cases.push_back({"MCLV", filled(4 * 145 + 2), 2, FileKind::root});
        cases.push_back({"MCMT", filled(4 + 1), 1, FileKind::tex0});
    }
    if constexpr (has_legacy_liquid<TypeParam>) cases.push_back({"MCLQ", filled(804 + 100), 100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag + " in the " + std::string(file_label(c.kind)));
        const std::string written_as = c.written_as.empty() ? c.tag : c.written_as;
        McnkBuilder b;
        if (has_header(c.kind)) b.header({});
        b.sub(c.tag, c.payload);
        TypeParam cell;
        ASSERT_TRUE(parse(cell, b, c.kind)) << c.tag;
        ASSERT_EQ(cell.remainders.size(), 1u);
        EXPECT_EQ(cell.remainders[0].magic, code(written_as));
        EXPECT_EQ(cell.remainders[0].file, c.kind);
        EXPECT_EQ(cell.remainders[0].payload, Bytes(c.payload.end() - c.remainder, c.payload.end()));
        EXPECT_TRUE(cell.kept_chunks.empty());

        Bytes out;
        ASSERT_TRUE(cell.to_bytes(out, c.kind, AlphaFormat::highres_8bit));
        const std::size_t at = has_header(c.kind) ? sizeof(SMChunk) : 0;
        ASSERT_GE(out.size(), at + 8);
        EXPECT_EQ(load_le<std::uint32_t>(out, at), code(written_as));
        const auto declared = load_le<std::uint32_t>(out, at + 4);
        EXPECT_EQ(out.size(), at + 8 + declared) << "the remainder lies inside the declared size";
        EXPECT_EQ(Bytes(out.end() - c.remainder, out.end()), cell.remainders[0].payload);
        if (written_as == c.tag && c.tag != "MCSH" && c.tag != "MCLQ" && c.tag != "MCLY") {
            EXPECT_EQ(Bytes(out.begin() + at + 8, out.end()), c.payload);
        }
        if (c.tag == "MCSH") {
            EXPECT_EQ(load_le<SMChunk>(out, 0).mcsh_size, declared);
        }
        if (c.tag == "MCLQ") {
            EXPECT_EQ(load_le<SMChunk>(out, 0).mclq_size, declared + 8);
        }

        TypeParam back;
        ASSERT_TRUE(back.parse_mcnk(out, c.kind, AlphaFormat::highres_8bit));
        EXPECT_TRUE(back == cell);
        EXPECT_EQ(back.remainders, cell.remainders);
        // Emptied, a list still goes out for its remainder; a map or grid
        // emptied takes its remainder with it, and compares so.
        TypeParam emptied = cell;
        emptied.heights.clear(), emptied.layers.clear(), emptied.alpha_maps.clear(), emptied.shadow_map.clear();
        emptied.normals.clear(), emptied.doodad_refs.clear(), emptied.object_refs.clear();
        if constexpr (has_colors<TypeParam>) emptied.vertex_colors.clear();
        if constexpr (has_cata<TypeParam>) emptied.vertex_lighting.clear(), emptied.material_ids.clear();
        if constexpr (has_legacy_liquid<TypeParam>) emptied.legacy_liquid = {}, emptied.extra_legacy_liquids.clear();
        Bytes empty_out;
        ASSERT_TRUE(emptied.to_bytes(empty_out, c.kind, AlphaFormat::highres_8bit));
        TypeParam empty_back;
        ASSERT_TRUE(empty_back.parse_mcnk(empty_out, c.kind, AlphaFormat::highres_8bit));
        EXPECT_TRUE(empty_back == emptied);
        const bool list = c.tag != "MCSH" && c.tag != "MCNR" && c.tag != "MCLQ";
        EXPECT_EQ(empty_back.remainders.size(), list ? 1u : 0u);
    }
}

TYPED_TEST(CellRead, OverrunsFailAndTrailingBytesAreIgnored) {
    McnkBuilder b;
    b.header(busy_header()).sub("MCVT", filled(8)).sub("MCVT", filled(8), 9);
    TypeParam cell;
    auto r = parse(cell, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated);
    EXPECT_EQ(r.error().message, "MCNK sub-chunk MCVT overruns the chunk");
    EXPECT_EQ(cell.heights.size(), 2u);
    EXPECT_EQ(cell.header, busy_header()) << "the finishing step did not run";

    // A damaged tag reaches the message escaped.
    McnkBuilder odd;
    odd.header({});
    append_value(odd.bytes, std::uint32_t{0x0A00414D});
    append_value(odd.bytes, std::uint32_t{100});
    r = parse(cell, odd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "MCNK sub-chunk \\x0a\\x00AM overruns the chunk");

    // Unknown tags are kept; 1 to 7 bytes at the end are no sub-chunk a
    // write could give back, and fail the read rather than vanish.
    for (std::size_t tail = 0; tail < 8; ++tail) {
        McnkBuilder ok;
        ok.header({}).sub("XXXX", filled(5)).sub("MCVT", filled(4)).raw(filled(tail, 0xFF));
        TypeParam c;
        auto read = parse(c, ok);
        if (tail == 0) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(c.heights.size(), 1u);
            continue;
        }
        ASSERT_FALSE(read) << tail;
        EXPECT_EQ(read.error().code, ErrorCode::ChunkTruncated);
        EXPECT_EQ(read.error().message, fmt::format("MCNK ends with {} bytes that are no whole sub-chunk", tail));
    }
}

TYPED_TEST(CellRead, ReferencesSplitByTheHeaderDoodadCount) {
    const std::vector<std::uint32_t> values{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        FileKind kind;
        std::uint32_t doodads;
        std::size_t expect_doodads;
    };
    for (const Case& c : {Case{FileKind::monolithic, 3, 3}, Case{FileKind::monolithic, 20, 10},
                          Case{FileKind::monolithic, 0, 0}, Case{FileKind::obj0, 3, 0}}) {
        SMChunk h;
        h.doodad_ref_count = c.doodads;
        McnkBuilder b;
        if (c.kind != FileKind::obj0) b.header(h);
        Bytes mcrf(bytes_of(values).begin(), bytes_of(values).end());
        mcrf.push_back(std::byte{0xEE});  // a partial value, ignored
        b.sub("MCRF", mcrf);
        TypeParam cell;
        cell.header = h;  // an obj0 pass finds the root's header in place
        ASSERT_TRUE(parse(cell, b, c.kind));
        EXPECT_EQ(cell.doodad_refs, std::vector<std::uint32_t>(values.begin(), values.begin() + c.expect_doodads));
        EXPECT_EQ(cell.object_refs, std::vector<std::uint32_t>(values.begin() + c.expect_doodads, values.end()));
    }
    // The _obj0 file's MCRD and MCRW in a single file are kept, not decoded.
    {
        McnkBuilder single;
        single.header({}).list("MCRD", std::vector<std::uint32_t>{1}).list("MCRW", std::vector<std::uint32_t>{2});
        TypeParam cell;
        ASSERT_TRUE(parse(cell, single, FileKind::monolithic));
        EXPECT_TRUE(cell.doodad_refs.empty() && cell.object_refs.empty());
        ASSERT_EQ(cell.kept_chunks.size(), 2u);
        EXPECT_EQ(cell.kept_chunks[1].magic, code("MCRW"));
    }
    // A split root's MCRF belongs to no file a split tile decodes it from: kept.
    SMChunk h;
    h.doodad_ref_count = 3;
    McnkBuilder b;
    b.header(h).list("MCRF", values);
    TypeParam cell;
    ASSERT_TRUE(parse(cell, b, FileKind::root));
    EXPECT_TRUE(cell.doodad_refs.empty());
    EXPECT_TRUE(cell.object_refs.empty());
    ASSERT_EQ(cell.kept_chunks.size(), 1u);
    EXPECT_EQ(cell.kept_chunks[0].magic, code("MCRF"));
}

TYPED_TEST(CellRead, SoundEmittersOfWholeRecordsOrKeptRaw) {
    using Emitter = typename TypeParam::SoundEmitter;
    constexpr std::size_t size = sizeof(Emitter);
    EXPECT_EQ(size, (std::is_same_v<TypeParam, CellVanilla> ? 52u : 28u));
    TypeParam cell;
    McnkBuilder two;
    two.header({}).sub("MCSE", filled(2 * size));
    ASSERT_TRUE(parse(cell, two));
    EXPECT_EQ(cell.sound_emitters.size(), 2u);

    // An odd size gives its whole records, the rest kept as the remainder...
    McnkBuilder odd;
    odd.header({}).sub("MCSE", filled(size + 2, 0x77));
    ASSERT_TRUE(parse(cell, odd));
    EXPECT_EQ(cell.sound_emitters.size(), 1u);
    ASSERT_EQ(cell.remainders.size(), 1u);
    const Bytes odd_bytes = filled(size + 2, 0x77);
    EXPECT_EQ(cell.remainders[0].payload, Bytes(odd_bytes.begin() + size, odd_bytes.end()));

    // ... until whole records replace both.
    McnkBuilder none;
    none.header({}).sub("MCSE", {});
    ASSERT_TRUE(parse(cell, none));
    EXPECT_TRUE(cell.sound_emitters.empty());
    EXPECT_TRUE(cell.remainders.empty());
}

TYPED_TEST(CellRead, AlphaMapsFollowTheirLayers) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    const std::uint32_t full = static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
    SMChunk h;
    h.flags = full;
    const Bytes mcal = filled(4096 + 100, 1);
    McnkBuilder b;
    {
        // An MCAL before any layer decodes no map.
        McnkBuilder early;
        early.header(h).sub("MCAL", mcal).list("MCLY", std::vector<SMLayer>{{0, 0, 0, -1}, {1, use, 100, -1}});
        TypeParam cell;
        ASSERT_TRUE(parse(cell, early));
        ASSERT_EQ(cell.alpha_maps.size(), 2u);
        EXPECT_TRUE(cell.alpha_maps[1].empty());
    }
    b.header(h);
    b.list("MCLY", std::vector<SMLayer>{{0, 0, 0, -1},
                                        {1, use, 100, -1},
                                        {2, use, 4196, -1},     // at the end: decodes from nothing
                                        {3, use, 4197, -1},     // past the end: stays empty
                                        {4, use, 100, -1}});    // shares layer 1's map
    b.sub("MCAL", mcal);
    TypeParam cell;
    ASSERT_TRUE(parse(cell, b));
    ASSERT_EQ(cell.alpha_maps.size(), 5u);
    std::vector<std::uint8_t> from_100(alpha_map_texels);
    for (std::size_t i = 0; i < from_100.size(); ++i) from_100[i] = static_cast<std::uint8_t>(101 + i);
    EXPECT_TRUE(cell.alpha_maps[0].empty());
    EXPECT_EQ(cell.alpha_maps[1], from_100);
    EXPECT_EQ(cell.alpha_maps[2], std::vector<std::uint8_t>(alpha_map_texels, 0));
    EXPECT_TRUE(cell.alpha_maps[3].empty());
    EXPECT_EQ(cell.alpha_maps[4], from_100);
    for (const SMLayer& l : cell.layers) EXPECT_EQ(l.offset_in_mcal, 0u);

    // A new layer list keeps the maps of the layers that remain; a partial
    // record at its end is ignored.
    const std::vector<SMLayer> two{{0, 0, 0, -1}, {1, use, 0, -1}};
    Bytes mcly(bytes_of(two).begin(), bytes_of(two).end());
    mcly.resize(mcly.size() + 15, std::byte{0x55});
    McnkBuilder fewer;
    fewer.header(h).sub("MCLY", mcly);
    ASSERT_TRUE(parse(cell, fewer));
    EXPECT_EQ(cell.layers, two);
    ASSERT_EQ(cell.alpha_maps.size(), 2u);
    EXPECT_EQ(cell.alpha_maps[1], from_100);
}

// The maps of a cell without the full-map flag are stored 63x63: the last
// column and row are repaired, the shadow map's too.
TYPED_TEST(CellRead, MapsWithoutTheFullMapFlagAreRepaired) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    Bytes shadow(512);
    for (std::size_t r = 0; r < 64; ++r) shadow[r * 8 + 7] = std::byte{0x40};  // column 62 set in every row
    shadow[62 * 8] = std::byte{0x01};                                         // (62, 0) set
    for (const bool full : {false, true}) {
        SMChunk h;
        h.flags = full ? static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map) : 0;
        McnkBuilder b;
        b.header(h).list("MCLY", std::vector<SMLayer>{{0, use, 0, -1}}).sub("MCAL", filled(4096, 0));
        b.sub("MCSH", shadow);
        TypeParam cell;
        ASSERT_TRUE(parse(cell, b));
        const auto& s = cell.shadow_map;
        ASSERT_EQ(s.size(), 4096u);
        EXPECT_EQ(s[0 * 64 + 62], 1);
        EXPECT_EQ(s[0 * 64 + 63], full ? 0 : 1) << full;
        EXPECT_EQ(s[63 * 64 + 0], full ? 0 : 1) << full;
        const auto& a = cell.alpha_maps[0];
        EXPECT_EQ(a[63], full ? 63 : 62) << full;
        EXPECT_EQ(a[63 * 64 + 5], full ? static_cast<std::uint8_t>(63 * 64 + 5) : static_cast<std::uint8_t>(62 * 64 + 5))
            << full;
    }
}

// The passes of a split tile into one cell: the root gives the header and
// heights, _tex0 the layers and maps (repaired or not by the root header's
// flags), _obj0 the references.
TYPED_TEST(CellRead, SplitTilePassesMergeIntoOneCell) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    for (const bool full : {false, true}) {
        SMChunk h = busy_header(full ? static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map) : 0);
        h.doodad_ref_count = 1;
        McnkBuilder root, tex, obj;
        root.header(h).list("MCVT", std::vector<float>{1, 2});
        tex.list("MCLY", std::vector<SMLayer>{{0, use, 0, -1}}).sub("MCAL", filled(4096, 0));
        obj.list("MCRF", std::vector<std::uint32_t>{4, 5, 6});
        TypeParam cell;
        ASSERT_TRUE(parse(cell, root, FileKind::root));
        ASSERT_TRUE(parse(cell, tex, FileKind::tex0));
        ASSERT_TRUE(parse(cell, obj, FileKind::obj0));
        EXPECT_EQ(cell.header, derived_cleared(h));
        EXPECT_EQ(cell.heights, (std::vector<float>{1, 2}));
        ASSERT_EQ(cell.alpha_maps.size(), 1u);
        EXPECT_EQ(cell.alpha_maps[0][63], full ? 63 : 62) << full;
        EXPECT_TRUE(cell.doodad_refs.empty());
        EXPECT_EQ(cell.object_refs, (std::vector<std::uint32_t>{4, 5, 6}));
    }
    // A _tex0 payload read into a fresh cell has no full-map flag: repaired.
    TypeParam fresh;
    McnkBuilder tex;
    tex.list("MCLY", std::vector<SMLayer>{{0, use, 0, -1}}).sub("MCAL", filled(4096, 0));
    ASSERT_TRUE(parse(fresh, tex, FileKind::tex0));
    EXPECT_EQ(fresh.alpha_maps[0][63], 62);
}

// A payload may ask for more 64x64 maps than its bytes could ever hold: a
// 16-byte layer record each, or an empty MCSH. A cell of the clients' shape
// decodes all of its maps; past that the read fails instead of allocating.
TYPED_TEST(CellRead, MapsBeyondWhatThePayloadPaysForFail) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    const std::uint32_t packed = use | static_cast<std::uint32_t>(LayerFlags::alpha_map_compressed);
    {
        // Four compressed maps sharing 128 bytes, and a shadow map: fine.
        std::vector<std::uint8_t> same(alpha_map_texels, 0xFF);
        Bytes mcal;
        encode_alpha_map(AlphaFormat::lowres_4bit, same, true, mcal);
        McnkBuilder b;
        b.list("MCLY", std::vector<SMLayer>(4, SMLayer{0, packed, 0, -1})).sub("MCAL", mcal).sub("MCSH", {});
        TypeParam cell;
        auto r = parse(cell, b, FileKind::tex0);
        ASSERT_TRUE(r) << r.error().message;
        for (const auto& map : cell.alpha_maps) EXPECT_EQ(map, same);
    }
    McnkBuilder b;
    b.header({}).list("MCLY", std::vector<SMLayer>(5000, SMLayer{0, use, 0, -1})).sub("MCAL", {});
    TypeParam cell;
    auto r = parse(cell, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated);
    EXPECT_EQ(r.error().message, fmt::format("chunk MCAL at offset {:#x}: the cell decodes more 64x64 maps than its "
                                             "{} bytes can hold",
                                             b.frames.back().at, b.bytes.size()));
}

TEST(CellRecords, LayerAnimationAndMagmaReading) {
    SMLayer layer;
    EXPECT_EQ(layer.effect_id, -1);
    layer.flags = 0x3F;
    EXPECT_EQ(layer.animation_rotation(), 7u);
    EXPECT_EQ(layer.animation_speed(), 7u);
    layer.flags = 0x1D;  // rotation 5, speed 3
    EXPECT_EQ(layer.animation_rotation(), 5u);
    EXPECT_EQ(layer.animation_speed(), 3u);

    const SLVert vert{0x01, 0x02, 0x03, 0x04, 2.5f};
    const SMVert magma = vert.as_magma();
    EXPECT_EQ(magma.s, 0x0201);
    EXPECT_EQ(magma.t, 0x0403);
    EXPECT_EQ(magma.height, 2.5f);
}

// Floats compare as numbers (NaN equals nothing, -0 equals +0); everything
// else, the header's reserved word included, bitwise.
TEST(CellRecords, EqualityComparesFloatsAsNumbers) {
    SMChunk a, b;
    a.position.z = 0.0f;
    b.position.z = -0.0f;
    EXPECT_EQ(a, b);
    b.reserved = 1;
    EXPECT_NE(a, b);
    SWFlowv f;
    f.velocity = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(f, f);
    // The padding behind the normals compares bitwise where it is written:
    // behind normals, not in a cell without them.
    CellWotlk x, y;
    y.normals_padding[12] = 1;
    EXPECT_EQ(x, y);
    x.normals.resize(cell_vertex_count);
    y.normals.resize(cell_vertex_count);
    EXPECT_NE(x, y);
}

}  // namespace
}  // namespace adt_test
