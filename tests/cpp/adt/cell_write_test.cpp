// The terrain cell writer: the payload each file kind receives, the header
// fields derived from where the sub-chunks land, the alpha and shadow maps as
// stored, what it refuses (paired with the validation finding), round trips
// through the reader for every layout and kind, hostile cells reached
// through the reader, and the cells of the real 3.3.5 tile.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "mcnk_builder.hpp"
#include "tests/support/byte_diff.hpp"
#include "tests/support/damage_sweep.hpp"
#include "tests/support/samples.hpp"

namespace adt_test {
namespace {

constexpr std::uint32_t use_map = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
constexpr std::uint32_t compressed = static_cast<std::uint32_t>(LayerFlags::alpha_map_compressed);
constexpr std::array all_kinds{FileKind::monolithic, FileKind::root, FileKind::tex0,
                               FileKind::obj0,       FileKind::obj1, FileKind::lod};

// One sub-chunk of a written payload: its name, where its frame starts in
// the payload, its declared size and the bytes it spans (MCNR's padding
// included, as the reader takes it).
struct Sub {
    std::string name;
    std::size_t at;
    std::uint32_t declared;
    ByteSpan data;
};

std::vector<Sub> walk(ByteSpan payload, FileKind kind) {
    std::vector<Sub> out;
    std::size_t at = has_header(kind) ? sizeof(SMChunk) : 0;
    while (payload.size() - at >= 8) {
        const auto tag = load_le<std::uint32_t>(payload, at);
        const auto declared = load_le<std::uint32_t>(payload, at + 4);
        const std::string name = chunk_name(tag, false);
        const std::size_t extent = name == "MCNR" && declared == 435 ? 448 : declared;
        if (extent > payload.size() - at - 8) {
            ADD_FAILURE() << name << " at " << at << " overruns the payload";
            break;
        }
        out.push_back({name, at, declared, payload.subspan(at + 8, extent)});
        at += 8 + extent;
    }
    EXPECT_EQ(at, payload.size()) << "bytes after the last sub-chunk";
    return out;
}

std::vector<std::string> names(const std::vector<Sub>& subs) {
    std::vector<std::string> out;
    for (const Sub& s : subs) out.push_back(s.name);
    return out;
}

template <class Cell>
Bytes written(const Cell& cell, FileKind kind, AlphaFormat alpha) {
    Bytes out;
    auto r = cell.to_bytes(out, kind, alpha);
    EXPECT_TRUE(r) << r.error().message;
    return out;
}

template <class Cell>
Cell parsed(ByteSpan payload, FileKind kind, AlphaFormat alpha, Cell cell = {}) {
    auto r = cell.parse_mcnk(payload, kind, alpha);
    EXPECT_TRUE(r) << r.error().message;
    return cell;
}

using vostrel::testing::first_difference;

// The full cell of the reader's tests, read as a monolithic cell and flagged
// as holding whole maps, as a tile read leaves it (a write stores the flag).
// The sub-chunks of later layouts it kept are dropped: they go back into the
// file they came from only, and the tests of kept sub-chunks are below. Its
// legacy liquid's floats are counting bytes, some of them NaN, which compare
// unequal to themselves: they are replaced by plain values.
template <class Cell>
Cell full(AlphaFormat alpha) {
    Cell cell = parsed<Cell>(build(full_cell<Cell>(alpha), FileKind::monolithic).bytes, FileKind::monolithic, alpha);
    cell.header.flags |= static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
    cell.kept_chunks.clear();
    if constexpr (has_legacy_liquid<Cell>) {
        MCLQData& liquid = cell.legacy_liquid;
        EXPECT_EQ(liquid.vertices.size(), MCLQData::vertex_count);
        for (std::size_t i = 0; i < liquid.vertices.size(); ++i) liquid.vertices[i].height = 0.25f * float(i);
        EXPECT_EQ(liquid.flows.size(), 2u);
        liquid.flows[0] = {{{1, 2, 3}, 4}, {5, 6, 7}, 8, 9, 10};
        liquid.flows[1] = {{{-1, -2, -3}, 40}, {0, 1, 0}, 0.5f, 0.25f, 2};
    }
    return cell;
}

template <class Cell>
class CellWrite : public ::testing::Test {};
TYPED_TEST_SUITE(CellWrite, AllCells);

// The worked cell: 145 heights and normals and one layer without a map. The
// header fields no sub-chunk names keep what the cell holds.
TYPED_TEST(CellWrite, WorkedCellLandsWhereTheHeaderSays) {
    TypeParam cell;
    cell.header.flags = 0x8000;
    cell.header.mcrf_offset = 0x1111;
    cell.header.doodad_ref_count = 3;
    cell.header.object_ref_count = 4;
    cell.header.mcal_offset = 0x2222;
    cell.header.mcal_size = 0x3333;
    cell.heights.assign(cell_vertex_count, 1.5f);
    cell.normals.assign(cell_vertex_count, MCNREntry{{1, 127, -2}});
    cell.normals_padding.fill(0xEE);
    cell.layers = {{4, 0, 0x77, -1}};
    cell.alpha_maps = {{}};

    const Bytes out = written(cell, FileKind::monolithic, AlphaFormat::lowres_4bit);
    ASSERT_EQ(out.size(), 128u + 8 + 580 + 8 + 448 + 8 + 16);
    const auto subs = walk(out, FileKind::monolithic);
    EXPECT_EQ(names(subs), (std::vector<std::string>{"MCVT", "MCNR", "MCLY"}));
    // MCNR declares its 435 normal bytes; the 13 padding bytes follow.
    EXPECT_EQ(subs[1].declared, 435u);
    EXPECT_EQ(load_le<std::uint8_t>(out, subs[1].at + 8 + 435), 0xEE);

    const auto h = load_le<SMChunk>(out, 0);
    EXPECT_EQ(h.mcvt_offset, 136u);
    EXPECT_EQ(h.mcnr_offset, 724u);
    EXPECT_EQ(h.mcly_offset, 1180u);
    EXPECT_EQ(h.layer_count, 1u);
    EXPECT_EQ(h.mcrf_offset, 0x1111u);
    EXPECT_EQ(h.doodad_ref_count, 3u);
    EXPECT_EQ(h.object_ref_count, 4u);
    EXPECT_EQ(h.mcal_offset, 0x2222u);
    EXPECT_EQ(h.mcal_size, 0x3333u);
    // The layer's offset is derived: no MCAL, so 0.
    EXPECT_EQ(load_le<SMLayer>(out, 1180 - 8 + 8).offset_in_mcal, 0u);
    EXPECT_EQ(load_le<SMLayer>(out, 1180 - 8 + 8).texture_id, 4u);
}

// Which sub-chunks each kind of file receives, in order, for the full cell.
TYPED_TEST(CellWrite, EachKindReceivesItsSubChunksInOrder) {
    const TypeParam cell = full<TypeParam>(AlphaFormat::highres_8bit);
    using Names = std::vector<std::string>;
    Names terrain{"MCVT"}, textures{"MCLY", "MCSH", "MCAL"};
    if constexpr (has_colors<TypeParam>) terrain.push_back("MCCV");
    if constexpr (has_cata<TypeParam>) terrain.push_back("MCLV");
    terrain.push_back("MCNR");
    if constexpr (has_legacy_liquid<TypeParam>) terrain.push_back("MCLQ");
    terrain.push_back("MCSE");
    if constexpr (has_cata<TypeParam>) textures.push_back("MCMT");
    Names monolithic = terrain;
    monolithic.insert(monolithic.end(), textures.begin(), textures.end());
    monolithic.push_back("MCRF");

    const std::map<FileKind, Names> expected{{FileKind::monolithic, monolithic}, {FileKind::root, terrain},
                                             {FileKind::tex0, textures},         {FileKind::obj0, {"MCRD", "MCRW"}},
                                             {FileKind::obj1, {}},               {FileKind::lod, {}}};
    for (const FileKind kind : all_kinds) {
        const Bytes out = written(cell, kind, AlphaFormat::highres_8bit);
        EXPECT_EQ(names(walk(out, kind)), expected.at(kind)) << "kind " << int(kind);
        if (!has_header(kind) && expected.at(kind).empty()) {
            EXPECT_TRUE(out.empty()) << "kind " << int(kind);
        }
    }
}

// Every header field that names a sub-chunk points at its frame, counted from
// the MCNK tag 8 bytes before the payload.
TYPED_TEST(CellWrite, HeaderNamesEveryWrittenSubChunk) {
    const TypeParam cell = full<TypeParam>(AlphaFormat::lowres_4bit);
    const Bytes out = written(cell, FileKind::monolithic, AlphaFormat::lowres_4bit);
    const auto h = load_le<SMChunk>(out, 0);
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> stamped{
        {"MCVT", {h.mcvt_offset, 0}}, {"MCNR", {h.mcnr_offset, 0}},  {"MCLY", {h.mcly_offset, 0}},
        {"MCRF", {h.mcrf_offset, 0}}, {"MCSE", {h.mcse_offset, 0}},  {"MCAL", {h.mcal_offset, h.mcal_size}},
        {"MCSH", {h.mcsh_offset, h.mcsh_size}},                      {"MCLQ", {h.mclq_offset, h.mclq_size}},
        {"MCCV", {h.mccv_offset, 0}}, {"MCLV", {h.mclv_offset, 0}}};
    for (const Sub& s : walk(out, FileKind::monolithic)) {
        if (!stamped.contains(s.name)) continue;
        const auto [offset, size] = stamped.at(s.name);
        EXPECT_EQ(offset, s.at + 8) << s.name;
        // As client files hold them: MCAL and MCLQ with their frame, MCSH
        // without it.
        if (size) {
            EXPECT_EQ(size, s.declared + (s.name == "MCSH" ? 0 : 8)) << s.name;
        }
        stamped.erase(s.name);
    }
    // Fields of sub-chunks this layout does not write keep the held 0.
    for (const auto& [name, field] : stamped) EXPECT_EQ(field.first | field.second, 0u) << name;
    EXPECT_EQ(h.layer_count, 3u);
    EXPECT_EQ(h.doodad_ref_count, 2u);
    EXPECT_EQ(h.object_ref_count, 3u);
    EXPECT_EQ(h.sound_emitter_count, 2u);
    // Everything else is the header as held, but for the flags that
    // announce what was written: the cell's colours go out under has_mccv.
    SMChunk rest = h;
    rest.mcvt_offset = rest.mcnr_offset = rest.mcly_offset = rest.mcrf_offset = rest.mcse_offset = 0;
    rest.mcal_offset = rest.mcal_size = rest.mcsh_offset = rest.mcsh_size = rest.mclq_offset = rest.mclq_size = 0;
    rest.mccv_offset = rest.mclv_offset = 0;
    rest.layer_count = rest.doodad_ref_count = rest.object_ref_count = rest.sound_emitter_count = 0;
    SMChunk held = cell.header;
    if constexpr (has_colors<TypeParam>) held.flags |= static_cast<std::uint32_t>(MapChunkFlags::has_mccv);
    EXPECT_EQ(rest, held);
}

// parse -> write -> parse gives the same cell: monolithic, and the root, _tex0
// and _obj0 payloads read in turn into one cell; a second write gives the
// same bytes. Both alpha depths, maps compressed and not.
TYPED_TEST(CellWrite, RoundTripsThroughTheReaderForEveryKind) {
    for (const AlphaFormat alpha : {AlphaFormat::lowres_4bit, AlphaFormat::highres_8bit}) {
        SCOPED_TRACE(::testing::Message() << "alpha " << int(alpha));
        const TypeParam cell = full<TypeParam>(alpha);
        ASSERT_EQ(cell.alpha_maps[1].size(), alpha_map_texels);
        ASSERT_EQ(cell.alpha_maps[2].size(), alpha_map_texels);

        const Bytes once = written(cell, FileKind::monolithic, alpha);
        const TypeParam back = parsed<TypeParam>(once, FileKind::monolithic, alpha);
        EXPECT_TRUE(back == cell);
        const Bytes twice = written(back, FileKind::monolithic, alpha);
        EXPECT_EQ(first_difference(once, twice), "identical");

        TypeParam split;
        for (const FileKind kind : {FileKind::root, FileKind::tex0, FileKind::obj0})
            split = parsed<TypeParam>(written(cell, kind, alpha), kind, alpha, std::move(split));
        EXPECT_TRUE(split == cell);
    }
}

// The user's path: read a cell, edit it (a height, a new blended layer with
// its map, no shadow map, one more reference, an emitter less), write it and
// read it again: the edits are all there.
TYPED_TEST(CellWrite, EditedCellReadsBackAsEdited) {
    TypeParam cell = full<TypeParam>(AlphaFormat::highres_8bit);
    cell.heights[77] = -1234.5f;
    std::vector<std::uint8_t> map(alpha_map_texels);
    for (std::size_t t = 0; t < map.size(); ++t) map[t] = static_cast<std::uint8_t>((t % 64) * 4);
    repair_map_edge(map);  // the cell's maps are repaired on reading, as its flags ask
    cell.layers.push_back({11, use_map | compressed, 0, 5});
    cell.alpha_maps.push_back(map);
    cell.shadow_map.clear();
    cell.object_refs.push_back(99);
    cell.sound_emitters.pop_back();
    const Bytes out = written(cell, FileKind::monolithic, AlphaFormat::highres_8bit);
    EXPECT_TRUE(parsed<TypeParam>(out, FileKind::monolithic, AlphaFormat::highres_8bit) == cell);
    TypeParam split;
    for (const FileKind kind : {FileKind::root, FileKind::tex0, FileKind::obj0})
        split = parsed<TypeParam>(written(cell, kind, AlphaFormat::highres_8bit), kind, AlphaFormat::highres_8bit,
                                  std::move(split));
    EXPECT_TRUE(split == cell);
}

// A cell held with full 64x64 maps (the tile reader's do_not_fix_alpha_map)
// keeps every texel, the last row and column included.
TYPED_TEST(CellWrite, FullSurfacesKeepTheirEdges) {
    TypeParam cell;
    cell.header.flags = static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
    std::vector<std::uint8_t> noise(alpha_map_texels), shadow(alpha_map_texels);
    std::mt19937 rng(7);
    for (auto& t : noise) t = static_cast<std::uint8_t>(rng());
    for (auto& t : shadow) t = static_cast<std::uint8_t>(rng() & 1);
    cell.layers = {{0, 0, 0, -1}, {1, use_map | compressed, 0, -1}, {2, use_map, 0, -1}};
    cell.alpha_maps = {{}, noise, noise};
    cell.shadow_map = shadow;
    const Bytes out = written(cell, FileKind::tex0, AlphaFormat::highres_8bit);
    TypeParam back;
    back.header = cell.header;
    back = parsed<TypeParam>(out, FileKind::tex0, AlphaFormat::highres_8bit, std::move(back));
    EXPECT_TRUE(back == cell);
}

// Alpha maps as stored: a layer without a map shares its offset with the next;
// a compressed map's bytes then an 8-bit map's 4096; 4-bit maps take 2048.
TEST(CellWriteMaps, LayerOffsetsFollowTheEncodedMaps) {
    std::vector<std::uint8_t> half(alpha_map_texels, 0);
    std::fill(half.begin(), half.begin() + 2048, std::uint8_t{0xFF});
    Bytes packed;
    encode_alpha_map(AlphaFormat::highres_8bit, half, true, packed);
    ASSERT_EQ(packed.size(), 64u * 2);  // one fill run of 64 per row

    CellWotlk cell;
    cell.layers = {{0, 0, 0, -1}, {1, use_map | compressed, 0, -1}, {2, 0, 0, -1}, {3, use_map, 0, -1}};
    cell.alpha_maps = {{}, half, {}, half};
    struct Case {
        AlphaFormat alpha;
        std::vector<std::uint32_t> offsets;
        std::size_t mcal;
    };
    for (const Case& c : {Case{AlphaFormat::highres_8bit, {0, 0, 128, 128}, 128 + 4096},
                          Case{AlphaFormat::lowres_4bit, {0, 0, 128, 128}, 128 + 2048}}) {
        const Bytes out = written(cell, FileKind::tex0, c.alpha);
        const auto subs = walk(out, FileKind::tex0);
        ASSERT_EQ(names(subs), (std::vector<std::string>{"MCLY", "MCAL"}));
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(load_le<SMLayer>(subs[0].data, 16 * i).offset_in_mcal, c.offsets[i]) << i;
        ASSERT_EQ(subs[1].data.size(), c.mcal);
        EXPECT_EQ(first_difference(subs[1].data.first(128), packed), "identical");
        if (c.alpha == AlphaFormat::highres_8bit) {
            EXPECT_EQ(first_difference(subs[1].data.subspan(128), std::as_bytes(std::span(half))), "identical");
        } else {
            EXPECT_EQ(load_le<std::uint8_t>(subs[1].data, 128), 0xFF);
        }
    }
}

// Texel 8j + k in bit k of byte j; only the lowest bit of a texel counts.
// A compressed map stored as this writer would not store it: in each 128
// texels, 63 literals, then one fill run of 65 that crosses into the next
// row (the writer ends every run at its row and closes a row with a copy
// run). Column 63 of every even row differs from column 62, so that the
// edge repair changes the map.
Bytes crossing_runs() {
    Bytes out;
    for (std::size_t seg = 0; seg < 32; ++seg) {
        out.push_back(std::byte{63});
        for (std::size_t t = 0; t < 63; ++t) out.push_back(static_cast<std::byte>((seg * 7 + t * 3) & 0xFF));
        out.push_back(std::byte{0x80 | 65});
        out.push_back(static_cast<std::byte>(200 + seg));
    }
    return out;
}

// A cell of two maps, read from a payload: layer 1's compressed in the
// stream above, layer 2's 8-bit after it. `whole` sets do_not_fix_alpha_map.
CellWotlk stored_maps_cell(bool whole) {
    const Bytes runs = crossing_runs();
    Bytes mcal = runs;
    const Bytes wide = filled(alpha_map_texels, 9);
    mcal.insert(mcal.end(), wide.begin(), wide.end());
    const std::vector<SMLayer> layers{{0, 0, 0, -1},
                                      {1, use_map | compressed, 0, -1},
                                      {2, use_map, static_cast<std::uint32_t>(runs.size()), -1}};
    SMChunk h{};
    h.flags = whole ? static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map) : 0;
    McnkBuilder b;
    b.header(h).list("MCLY", layers).sub("MCAL", mcal);
    CellWotlk cell = parsed<CellWotlk>(b.bytes, FileKind::monolithic, AlphaFormat::highres_8bit);
    cell.header.flags |= static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);  // as a tile read leaves it
    return cell;
}

ByteSpan mcal_of(const Bytes& payload) {
    for (const Sub& s : walk(payload, FileKind::monolithic))
        if (s.name == "MCAL") return s.data;
    ADD_FAILURE() << "no MCAL written";
    return {};
}

// A compressed map read and written untouched goes back as it was stored,
// byte for byte; one touched in any way (a texel, a whole map replaced, the
// layers reordered, the flag cleared, the cell copied and then edited, maps
// that were repaired on reading) is written from the values it holds, and
// every written cell reads back as held.
TEST(CellWriteMaps, CompressedMapsKeepTheirStoredBytesUntilTouched) {
    const Bytes runs = crossing_runs();
    struct Case {
        const char* name;
        bool whole;  // do_not_fix_alpha_map in the file
        std::function<void(CellWotlk&)> edit;
        bool as_stored;
    };
    const std::vector<Case> cases{
        {"untouched", true, [](CellWotlk&) {}, true},
        {"untouched, copied to another cell", true, [](CellWotlk& c) { c = CellWotlk(c); }, true},
        {"one texel edited", true, [](CellWotlk& c) { c.alpha_maps[1][4000] ^= 1; }, false},
        {"last texel edited", true, [](CellWotlk& c) { c.alpha_maps[1][4095] ^= 0x80; }, false},
        {"map replaced", true, [](CellWotlk& c) { c.alpha_maps[1].assign(alpha_map_texels, 5); }, false},
        {"layers reordered", true,
         [](CellWotlk& c) {
             std::swap(c.layers[1], c.layers[2]);
             std::swap(c.alpha_maps[1], c.alpha_maps[2]);
         },
         false},
        {"map of another layer moved in", true,
         [](CellWotlk& c) {
             c.alpha_maps[1] = c.alpha_maps[2];
             c.alpha_maps.pop_back();
             c.layers.pop_back();
         },
         false},
        {"layer inserted before", true,
         [](CellWotlk& c) {
             c.layers.insert(c.layers.begin() + 1, SMLayer{3, use_map | compressed, 0, -1});
             c.alpha_maps.insert(c.alpha_maps.begin() + 1, std::vector<std::uint8_t>(alpha_map_texels, 77));
         },
         false},
        {"compressed flag cleared", true, [](CellWotlk& c) { c.layers[1].flags = use_map; }, false},
        {"copied, then edited", true,
         [](CellWotlk& c) {
             CellWotlk copy = c;
             copy.alpha_maps[1][17] = 1;
             c = copy;
         },
         false},
        {"repaired on reading", false, [](CellWotlk&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellWotlk cell = stored_maps_cell(c.whole);
        c.edit(cell);
        const Bytes out = written(cell, FileKind::monolithic, AlphaFormat::highres_8bit);
        EXPECT_TRUE(parsed<CellWotlk>(out, FileKind::monolithic, AlphaFormat::highres_8bit) == cell);
        const ByteSpan mcal = mcal_of(out);
        const ByteSpan first = mcal.first(std::min(mcal.size(), runs.size()));
        EXPECT_EQ(first_difference(first, runs) == "identical", c.as_stored) << first_difference(first, runs);
        // A second write of what the first reads back is the first.
        const CellWotlk back = parsed<CellWotlk>(out, FileKind::monolithic, AlphaFormat::highres_8bit);
        EXPECT_EQ(first_difference(written(back, FileKind::monolithic, AlphaFormat::highres_8bit), out), "identical");
    }
}

// The stored bytes never decide equality: a cell read from them equals the
// same cell built from its values, and both write maps that read back equal.
TEST(CellWriteMaps, StoredBytesAreNoPartOfEquality) {
    const CellWotlk read = stored_maps_cell(true);
    CellWotlk built;
    built.header = read.header;
    built.layers = read.layers;
    built.alpha_maps = read.alpha_maps;
    EXPECT_TRUE(read == built);
    const auto back = [](const CellWotlk& c) {
        return parsed<CellWotlk>(written(c, FileKind::monolithic, AlphaFormat::highres_8bit), FileKind::monolithic,
                                 AlphaFormat::highres_8bit);
    };
    EXPECT_TRUE(back(read) == back(built));
}

TEST(CellWriteMaps, ShadowMapPacksEightTexelsAByte) {
    CellVanilla cell;
    cell.shadow_map.assign(alpha_map_texels, 0);
    for (std::size_t t : {0, 7, 4095}) cell.shadow_map[t] = 1;
    cell.shadow_map[9] = 3;
    cell.shadow_map[10] = 2;
    const Bytes out = written(cell, FileKind::tex0, AlphaFormat::lowres_4bit);
    const auto subs = walk(out, FileKind::tex0);
    ASSERT_EQ(names(subs), (std::vector<std::string>{"MCSH"}));
    ASSERT_EQ(subs[0].data.size(), 512u);
    EXPECT_EQ(load_le<std::uint8_t>(subs[0].data, 0), 0x81);
    EXPECT_EQ(load_le<std::uint8_t>(subs[0].data, 1), 0x02);
    EXPECT_EQ(load_le<std::uint8_t>(subs[0].data, 511), 0x80);
}

// What the header keeps, what the reference sub-chunks hold, and the
// emitter count of emitter bytes of no whole number of records, one small
// cell each.
TEST(CellWriteHeader, HeldFieldsReferencesAndRawEmitters) {
    {   // The 64-bit hole mask stays in bytes 20 to 27 although MCVT and MCNR are written.
        CellCata cell;
        cell.header.flags = static_cast<std::uint32_t>(MapChunkFlags::high_res_holes) |
                            static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
        cell.header.mcvt_offset = 0x89ABCDEF;
        cell.header.mcnr_offset = 0x01234567;
        cell.heights.assign(cell_vertex_count, 0.f);
        cell.normals.assign(cell_vertex_count, {});
        const Bytes out = written(cell, FileKind::root, AlphaFormat::lowres_4bit);
        EXPECT_EQ(load_le<SMChunk>(out, 0).holes_high_res(), 0x0123456789ABCDEFull);
        EXPECT_TRUE(parsed<CellCata>(out, FileKind::root, AlphaFormat::lowres_4bit) == cell);
    }
    {   // Object references alone: one MCRF, no doodad references counted.
        CellWotlk cell;
        cell.header.doodad_ref_count = 9;
        cell.object_refs = {5, 6};
        const Bytes out = written(cell, FileKind::monolithic, AlphaFormat::lowres_4bit);
        const auto subs = walk(out, FileKind::monolithic);
        ASSERT_EQ(names(subs), (std::vector<std::string>{"MCRF"}));
        EXPECT_EQ(subs[0].data.size(), 8u);
        const auto h = load_le<SMChunk>(out, 0);
        EXPECT_EQ(h.doodad_ref_count, 0u);
        EXPECT_EQ(h.object_ref_count, 2u);
        EXPECT_EQ(parsed<CellWotlk>(out, FileKind::monolithic, AlphaFormat::lowres_4bit).object_refs, cell.object_refs);
    }
    {   // _obj0: doodad references alone give one MCRD; none give nothing.
        CellCata cell;
        cell.doodad_refs = {1, 2, 3};
        EXPECT_EQ(names(walk(written(cell, FileKind::obj0, AlphaFormat::lowres_4bit), FileKind::obj0)),
                  (std::vector<std::string>{"MCRD"}));
        EXPECT_TRUE(written(CellCata{}, FileKind::obj0, AlphaFormat::lowres_4bit).empty());
    }
    {   // A root cell writes no layers, so their fields keep the held values.
        CellCata cell;
        cell.header.layer_count = 4;
        cell.header.mcly_offset = 0x40;
        cell.header.mcrf_offset = 0x50;
        cell.header.object_ref_count = 6;
        cell.layers.resize(2);
        cell.alpha_maps.resize(2);
        cell.object_refs = {1};
        const auto h = load_le<SMChunk>(written(cell, FileKind::root, AlphaFormat::lowres_4bit), 0);
        EXPECT_EQ(std::tuple(h.layer_count, h.mcly_offset, h.mcrf_offset, h.object_ref_count),
                  std::tuple(4u, 0x40u, 0x50u, 6u));
    }
    {   // Emitter bytes of no whole number of records go back as read, the
        // records counted, the rest a remainder as every list's.
        const auto check = [&](auto cell, std::uint32_t count) {
            SMChunk h{};
            h.flags = static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
            McnkBuilder b;
            b.header(h).sub("MCSE", filled(60));
            cell = parsed<decltype(cell)>(b.bytes, FileKind::monolithic, AlphaFormat::lowres_4bit);
            EXPECT_EQ(cell.sound_emitters.size(), count);
            const Bytes out = written(cell, FileKind::monolithic, AlphaFormat::lowres_4bit);
            const auto subs = walk(out, FileKind::monolithic);
            ASSERT_EQ(names(subs), (std::vector<std::string>{"MCSE"}));
            EXPECT_EQ(first_difference(subs[0].data, filled(60)), "identical");
            EXPECT_EQ(load_le<SMChunk>(out, 0).sound_emitter_count, count);
            const auto back = parsed<decltype(cell)>(out, FileKind::monolithic, AlphaFormat::lowres_4bit);
            EXPECT_EQ(first_difference(written(back, FileKind::monolithic, AlphaFormat::lowres_4bit), out), "identical");
        };
        check(CellWotlk{}, 2u);
        check(CellVanilla{}, 1u);
    }
}

// The payload is appended: what the buffer held stays, and the header's
// offsets count from the payload, not from the buffer.
TEST(CellWriteHeader, PayloadIsAppendedBehindWhatTheBufferHolds) {
    const CellCata cell = full<CellCata>(AlphaFormat::highres_8bit);
    const Bytes alone = written(cell, FileKind::monolithic, AlphaFormat::highres_8bit);
    Bytes out = filled(37);
    ASSERT_TRUE(cell.to_bytes(out, FileKind::monolithic, AlphaFormat::highres_8bit));
    EXPECT_EQ(first_difference(ByteSpan(out).first(37), filled(37)), "identical");
    EXPECT_EQ(first_difference(ByteSpan(out).subspan(37), alone), "identical");
}

// ---- Refusals ----

struct RatedFinding {
    ValidationSeverity severity;
    std::string path;
    std::string message;
    friend bool operator==(const RatedFinding&, const RatedFinding&) = default;
    friend std::ostream& operator<<(std::ostream& os, const RatedFinding& f) {
        return os << f.path << ": " << f.message;
    }
};

template <class Cell>
std::vector<RatedFinding> validation_findings(const Cell& cell) {
    ValidationReport report;
    validation::check_structure(cell, report);
    cell.check_alpha_maps(report);
    std::vector<RatedFinding> out;
    for (const auto& i : report.issues()) out.push_back({i.severity, i.path, i.message});
    return out;
}

template <class Cell>
std::vector<RatedFinding> writer_findings(const Cell& cell) {
    ValidationReport report;
    cell.check_writable(report);
    std::vector<RatedFinding> out;
    for (const auto& i : report.issues()) out.push_back({i.severity, i.path, i.message});
    return out;
}

struct RefusalCase {
    const char* name;
    std::function<void(CellWotlk&)> edit;
    RatedFinding finding;
};

// A cell whose bytes would read back as something else is refused for every
// kind, with the finding validation gives for it; the buffer is left as it
// was. The maps of other lengths are read neither past their end nor padded.
TEST(CellWriteRefusals, EachRefusalIsAValidationFinding) {
    const auto error = ValidationSeverity::error;
    const std::vector<RefusalCase> cases{
        {"144 normals", [](CellWotlk& c) { c.normals.resize(144); }, {error, "normals", "count 144 != required 145"}},
        {"a shadow map in its bit form", [](CellWotlk& c) { c.shadow_map.resize(512); },
         {error, "shadow_map", "count 512 != required 4096"}},
        {"a 2048-texel map on an 8-bit layer", [](CellWotlk& c) { c.alpha_maps[1].resize(2048); },
         {error, "alpha_maps[1]", "decoded alpha map holds 2048 texels, not 4096"}},
        {"a 5000-texel compressed map", [](CellWotlk& c) { c.alpha_maps[2].resize(5000); },
         {error, "alpha_maps[2]", "decoded alpha map holds 5000 texels, not 4096"}},
        {"one map more than layers", [](CellWotlk& c) { c.alpha_maps.emplace_back(); },
         {error, "alpha_maps", "count 4 != layers count 3"}},
        {"a layer without its map", [](CellWotlk& c) { c.layers.push_back({1, 0, 0, -1}); },
         {error, "alpha_maps", "count 3 != layers count 4"}},
        {"a map on a layer without use_alpha_map", [](CellWotlk& c) { c.layers[1].flags = 0; },
         {error, "alpha_maps[1]", "its layer lacks use_alpha_map; the map is not written"}},
        {"use_alpha_map without a map", [](CellWotlk& c) { c.alpha_maps[2].clear(); },
         {error, "layers[2]", "use_alpha_map is set but the layer has no alpha map"}},
        {"a legacy liquid of 100 vertices", [](CellWotlk& c) { c.legacy_liquid.vertices.resize(100); },
         {error, "legacy_liquid.vertices", "count 100 != required 81"}},
        {"a legacy liquid of 10 tile bytes", [](CellWotlk& c) { c.legacy_liquid.tiles.resize(10); },
         {error, "legacy_liquid.tiles", "count 10 != required 64"}},
        {"three flows", [](CellWotlk& c) { c.legacy_liquid.flows.resize(3); },
         {error, "legacy_liquid.flows", "count 3 exceeds the 2 flow slots"}},
        {"a legacy liquid without vertices", [](CellWotlk& c) { c.legacy_liquid.vertices.clear(); },
         {error, "legacy_liquid", "holds no vertices; a liquid without vertices is not written"}},
    };
    const CellWotlk base = full<CellWotlk>(AlphaFormat::highres_8bit);
    ASSERT_TRUE(writer_findings(base).empty());
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CellWotlk cell = base;
        c.edit(cell);
        EXPECT_EQ(writer_findings(cell), std::vector<RatedFinding>{c.finding});
        const auto all = validation_findings(cell);
        EXPECT_NE(std::find(all.begin(), all.end(), c.finding), all.end()) << "validation misses it";
        for (const FileKind kind : all_kinds) {
            Bytes out = filled(5);
            auto r = cell.to_bytes(out, kind, AlphaFormat::highres_8bit);
            ASSERT_FALSE(r) << "kind " << int(kind);
            EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
            EXPECT_TRUE(r.error().message.starts_with("MCNK cannot be written: ")) << r.error().message;
            EXPECT_NE(r.error().message.find(c.finding.path + ": " + c.finding.message), std::string::npos)
                << r.error().message;
            EXPECT_EQ(first_difference(out, filled(5)), "identical");
        }
    }
}

// Validation findings that are no refusal: list lengths the reader reads back
// as they are (heights, colours, lighting) and a map on layer 0, which the
// client ignores but which is written like any other.
TEST(CellWriteRefusals, FindingsThatStillWrite) {
    CellCata cell = full<CellCata>(AlphaFormat::highres_8bit);
    cell.heights.resize(100);
    cell.vertex_colors.resize(3);
    cell.vertex_lighting.resize(200);
    cell.layers[0].flags |= use_map;
    cell.alpha_maps[0].assign(alpha_map_texels, 9);
    const auto found = validation_findings(cell);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found.back(), (RatedFinding{ValidationSeverity::warning, "alpha_maps[0]",
                                     "layer 0 is the opaque base layer; its alpha map is ignored"}));
    EXPECT_TRUE(writer_findings(cell).empty());
    const Bytes out = written(cell, FileKind::monolithic, AlphaFormat::highres_8bit);
    EXPECT_TRUE(parsed<CellCata>(out, FileKind::monolithic, AlphaFormat::highres_8bit) == cell);
}

// ---- Hostile cells, reached through the reader ----

// Whatever a damaged payload reads as, writing it either is refused as
// unwritable or gives bytes that read back to a cell that writes the very
// same bytes again. Every prefix and seeded corruptions of a written cell.
template <class Cell>
void expect_stable_or_refused(ByteSpan damaged, FileKind kind, AlphaFormat alpha, const std::string& what) {
    Cell cell;
    if (!cell.parse_mcnk(damaged, kind, alpha)) return;
    Bytes once;
    auto r = cell.to_bytes(once, kind, alpha);
    if (!r) {
        EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState) << what << ": " << r.error().message;
        EXPECT_TRUE(once.empty()) << what;
        return;
    }
    Cell back;
    if (!has_header(kind)) back.header = cell.header;  // the flags that govern the map repair
    auto again = back.parse_mcnk(once, kind, alpha);
    ASSERT_TRUE(again) << what << ": " << again.error().message;
    Bytes twice;
    ASSERT_TRUE(back.to_bytes(twice, kind, alpha)) << what;
    ASSERT_EQ(first_difference(once, twice), "identical") << what;
}

TYPED_TEST(CellWrite, DamagedCellsWriteStablyOrAreRefused) {
    std::mt19937 rng(0xCE11);
    for (const AlphaFormat alpha : {AlphaFormat::lowres_4bit, AlphaFormat::highres_8bit})
        for (const FileKind kind : {FileKind::monolithic, FileKind::tex0}) {
            const Bytes image = written(full<TypeParam>(alpha), kind, alpha);
            vostrel::testing::for_each_prefix(
                image,
                [&](ByteSpan cut, const std::string& what) {
                    expect_stable_or_refused<TypeParam>(cut, kind, alpha, fmt::format("kind {} {}", int(kind), what));
                },
                {.spread = 64});
            const auto subs = walk(image, kind);
            for (int trial = 0; trial < 600; ++trial) {
                Bytes damaged = image;
                for (int f = 0, flips = 1 + static_cast<int>(rng() % 4); f < flips; ++f) {
                    std::size_t at = rng() % damaged.size();
                    if (rng() % 2) at = subs[rng() % subs.size()].at + rng() % 24;  // frames and the records behind them
                    damaged[std::min(at, damaged.size() - 1)] = static_cast<std::byte>(rng() & 0xFF);
                }
                expect_stable_or_refused<TypeParam>(damaged, kind, alpha, fmt::format("kind {} trial {}", int(kind), trial));
            }
        }
}

// ---- The real 3.3.5 tile ----

using vostrel::testing::load_sample;

// The header fields that locate a sub-chunk.
struct HeaderField {
    std::string name;
    std::uint32_t SMChunk::*offset;
    std::uint32_t SMChunk::*size;
};
const std::array<HeaderField, 10> header_fields{{{"MCVT", &SMChunk::mcvt_offset, nullptr},
                                                 {"MCNR", &SMChunk::mcnr_offset, nullptr},
                                                 {"MCLY", &SMChunk::mcly_offset, nullptr},
                                                 {"MCRF", &SMChunk::mcrf_offset, nullptr},
                                                 {"MCAL", &SMChunk::mcal_offset, &SMChunk::mcal_size},
                                                 {"MCSH", &SMChunk::mcsh_offset, &SMChunk::mcsh_size},
                                                 {"MCSE", &SMChunk::mcse_offset, nullptr},
                                                 {"MCLQ", &SMChunk::mclq_offset, &SMChunk::mclq_size},
                                                 {"MCCV", &SMChunk::mccv_offset, nullptr},
                                                 {"MCLV", &SMChunk::mclv_offset, nullptr}}};

std::vector<ByteSpan> mcnk_payloads(ByteSpan file) {
    std::vector<ByteSpan> out;
    for (std::size_t at = 0; file.size() - at >= 8;) {
        const auto size = load_le<std::uint32_t>(file, at + 4);
        if (size > file.size() - at - 8) break;
        if (load_le<std::uint32_t>(file, at) == code("MCNK")) out.push_back(file.subspan(at + 8, size));
        at += 8 + std::size_t{size};
    }
    return out;
}

// Each cell of Azeroth_38_46 written back: it reads back equal, and every
// sub-chunk the writer stores (here heights, normals with their padding,
// layers and the shadow map) carries the file's own bytes. The file carries
// empty MCRF, MCAL, MCLQ and MCSE sub-chunks, which the writer leaves out (32
// bytes of frames); otherwise its header is the file's, every size field as
// the client wrote it: only the offsets behind a sub-chunk left out move
// back by its frame, the fields of one left out are 0, and the flags say the
// maps are whole.
TEST(CellWriteSample, AzerothCellsWriteBackTheirOwnBytes) {
    const Bytes file = load_sample("3.3.5/Azeroth_38_46.adt");
    if (file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks 3.3.5/Azeroth_38_46.adt";
    const AlphaFormat alpha = AlphaFormat::lowres_4bit;  // Azeroth's WDT sets neither big alpha nor height texturing
    const auto cells = mcnk_payloads(file);
    ASSERT_EQ(cells.size(), 256u);
    std::map<std::string, std::size_t> compared;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "cell " << i);
        const ByteSpan original = cells[i];
        CellWotlk cell = parsed<CellWotlk>(original, FileKind::monolithic, alpha);
        // What the tile's read does to every cell: its maps are then full 64x64 surfaces.
        cell.header.flags |= static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
        const Bytes out = written(cell, FileKind::monolithic, alpha);
        EXPECT_TRUE(parsed<CellWotlk>(out, FileKind::monolithic, alpha) == cell);

        std::map<std::string, ByteSpan> theirs;
        for (const Sub& s : walk(original, FileKind::monolithic)) theirs.emplace(s.name, s.data);
        for (const Sub& s : walk(out, FileKind::monolithic)) {
            ASSERT_TRUE(theirs.contains(s.name)) << s.name << " is not in the file";
            EXPECT_EQ(first_difference(s.data, theirs.at(s.name)), "identical") << s.name;
            ++compared[s.name];
        }
        EXPECT_EQ(out.size() + 32, original.size());
        SMChunk expected = load_le<SMChunk>(original, 0);
        expected.flags |= static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
        std::set<std::string> kept_subs;
        for (const Sub& s : walk(out, FileKind::monolithic)) kept_subs.insert(s.name);
        std::uint32_t moved = 0;  // the frames left out so far
        for (const Sub& s : walk(original, FileKind::monolithic)) {
            const auto field = std::ranges::find(header_fields, s.name, &HeaderField::name);
            ASSERT_NE(field, header_fields.end()) << s.name;
            if (kept_subs.contains(s.name)) {
                expected.*field->offset -= moved;
                continue;
            }
            EXPECT_TRUE(s.data.empty()) << s.name << " is left out but holds bytes";
            moved += 8 + static_cast<std::uint32_t>(s.data.size());
            expected.*field->offset = 0;
            if (field->size) expected.*field->size = 0;
        }
        EXPECT_EQ(load_le<SMChunk>(out, 0), expected);
    }
    const std::map<std::string, std::size_t> every_cell{{"MCVT", 256}, {"MCNR", 256}, {"MCLY", 256}, {"MCSH", 256}};
    EXPECT_EQ(compared, every_cell);
}

}  // namespace
}  // namespace adt_test
