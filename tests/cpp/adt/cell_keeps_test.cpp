// What a terrain tile of the 1.12.1 to 3.3.5 cell layouts keeps of its cells
// through a read, a write and a read again: an MCLQ of several liquids keeps
// every one, and an MCSE kept raw keeps the emitter count its header gave.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/adt/adt.hpp"
#include "mcnk_builder.hpp"
#include "tile_builder.hpp"
#include "tests/support/finding_checks.hpp"

namespace adt_test {
namespace {

using TileVanilla = ADT<versions::vanilla>;
using TileWotlk = ADT<versions::wotlk>;

template <class Tile>
class CellKeeps : public ::testing::Test {};
using LegacyTiles = ::testing::Types<TileVanilla, TileWotlk>;
TYPED_TEST_SUITE(CellKeeps, LegacyTiles);

// A whole tile file whose first MCNK holds `cell`, the others blank.
Bytes tile_file(const McnkBuilder& cell) {
    Bytes file;
    append_value(file, code("MVER"));
    append_value(file, std::uint32_t{4});
    append_value(file, std::uint32_t{18});
    append_value(file, code("MCNK"));
    append_value(file, static_cast<std::uint32_t>(cell.bytes.size()));
    append_bytes(file, cell.bytes);
    return adt_tile::whole_tile_file(file, FileKind::monolithic);
}

template <class Tile>
Tile read_tile(ByteSpan file) {
    Tile tile;
    const auto r = tile.read(file, AlphaFormat::lowres_4bit);
    EXPECT_TRUE(r) << r.error().message;
    return tile;
}

// The sub-chunk `name` of the first MCNK of a written tile, with the header.
struct WrittenSub {
    SMChunk header{};
    std::uint32_t declared{0};
    Bytes payload;
};

WrittenSub written_sub(ByteSpan file, std::string_view name) {
    WrittenSub out;
    std::size_t at = 0;
    while (file.size() - at >= 8) {
        const auto size = load_le<std::uint32_t>(file, at + 4);
        if (load_le<std::uint32_t>(file, at) != code("MCNK")) {
            at += 8 + size;
            continue;
        }
        const ByteSpan mcnk = file.subspan(at + 8, size);
        out.header = load_le<SMChunk>(mcnk, 0);
        for (std::size_t p = sizeof(SMChunk); mcnk.size() - p >= 8;) {
            const auto sub = load_le<std::uint32_t>(mcnk, p + 4);
            if (load_le<std::uint32_t>(mcnk, p) == code(name)) {
                out.declared = sub;
                out.payload.assign(mcnk.begin() + p + 8, mcnk.begin() + p + 8 + sub);
                return out;
            }
            p += 8 + sub + (load_le<std::uint32_t>(mcnk, p) == code("MCNR") ? 13 : 0);
        }
        break;
    }
    ADD_FAILURE() << name << " was not written";
    return out;
}

// One 804-byte liquid of values derived from `seed`, with `flows` flows.
MCLQData liquid_of(std::uint8_t seed, std::size_t flows) {
    MCLQData liquid;
    liquid.height_range = {float(seed), float(seed) + 0.5f};
    for (std::size_t i = 0; i < MCLQData::vertex_count; ++i)
        liquid.vertices.push_back({std::uint8_t(seed + i), std::uint8_t(i), 7, 0, float(seed) + 0.25f * float(i)});
    for (std::size_t i = 0; i < MCLQData::tile_count; ++i) liquid.tiles.push_back(std::uint8_t(seed ^ i));
    for (std::size_t k = 0; k < flows; ++k)
        liquid.flows.push_back({{{float(seed), float(k), 3}, 4}, {0, 1, 0}, 0.5f, float(seed), 3});
    return liquid;
}

Bytes liquid_bytes(std::uint8_t seed, std::size_t flows) {
    Bytes out;
    EXPECT_TRUE(liquid_of(seed, flows).to_bytes(out));
    return out;
}

constexpr std::uint32_t liquid_flags(std::initializer_list<MapChunkFlags> flags) {
    std::uint32_t bits = 0;
    for (MapChunkFlags f : flags) bits |= static_cast<std::uint32_t>(f);
    return bits;
}

// Two and three liquids side by side, declared by MCLQ's own size or by the
// header's size_liquid over an MCLQ declared as 0, as client files store it;
// a last liquid cut short keeps the flows its bytes hold.
TYPED_TEST(CellKeeps, EveryLegacyLiquidOfAnMclq) {
    struct Liquid {
        std::uint8_t seed;
        std::size_t flows;  // stored
        std::size_t read_flows;
    };
    struct Case {
        const char* name;
        std::vector<Liquid> liquids;
        std::uint32_t flags;
        bool sized_by_header;
        std::size_t last_cut_to;  // bytes of the last liquid, 0 for all
    };
    using F = MapChunkFlags;
    const std::vector<Case> cases{
        {"river and ocean", {{0x10, 1, 1}, {0x30, 2, 2}}, liquid_flags({F::lq_river, F::lq_ocean}), false, 0},
        {"sized by the header", {{0x10, 0, 0}, {0x30, 2, 2}}, liquid_flags({F::lq_ocean, F::lq_magma}), true, 0},
        {"three liquids", {{1, 2, 2}, {2, 1, 1}, {3, 0, 0}}, liquid_flags({F::lq_river, F::lq_ocean, F::lq_slime}),
         false, 0},
        {"a last liquid without its second flow", {{0x10, 2, 2}, {0x50, 2, 1}},
         liquid_flags({F::lq_river, F::lq_magma}), false, 770},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes mclq;
        for (const Liquid& l : c.liquids) append_bytes(mclq, liquid_bytes(l.seed, l.flows));
        if (c.last_cut_to) mclq.resize(mclq.size() - MCLQData::payload_size + c.last_cut_to);
        SMChunk h{};
        h.flags = c.flags;
        if (c.sized_by_header) h.mclq_size = static_cast<std::uint32_t>(mclq.size() + 8);
        McnkBuilder b;
        b.header(h);
        if (c.sized_by_header) {
            b.sub("MCLQ", mclq, 0);
        } else {
            b.sub("MCLQ", mclq);
        }
        b.sub("MCSE", {});

        const TypeParam tile = read_tile<TypeParam>(tile_file(b));
        const auto& cell = tile.chunks.at(0);
        ASSERT_EQ(cell.extra_legacy_liquids.size(), c.liquids.size() - 1);
        for (std::size_t k = 0; k < c.liquids.size(); ++k) {
            const MCLQData& got = k == 0 ? cell.legacy_liquid : cell.extra_legacy_liquids[k - 1];
            EXPECT_TRUE(got == liquid_of(c.liquids[k].seed, c.liquids[k].read_flows)) << k;
        }

        // Written back whole: 804 bytes a liquid, the header's size with the frame.
        const auto out = tile.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(out) << out.error().message;
        const WrittenSub sub = written_sub(*out, "MCLQ");
        EXPECT_EQ(sub.payload.size(), c.liquids.size() * MCLQData::payload_size);
        EXPECT_EQ(sub.header.mclq_size, sub.payload.size() + 8);
        EXPECT_EQ(sub.header.flags & c.flags, c.flags);
        const TypeParam again = read_tile<TypeParam>(*out);
        EXPECT_TRUE(again.chunks.at(0) == cell);
    }
}

// Further liquids are written whole after the first, so what could not read
// back that way is refused, and validation reports it.
TYPED_TEST(CellKeeps, FurtherLiquidsThatWouldNotReadBackAreRefused) {
    using Cell = typename TypeParam::Cell;
    McnkBuilder b;
    b.header({}).sub("MCLQ", [] {
        Bytes two = liquid_bytes(1, 1);
        append_bytes(two, liquid_bytes(2, 2));
        return two;
    }());
    const Cell base = read_tile<TypeParam>(tile_file(b)).chunks.at(0);
    ASSERT_EQ(base.extra_legacy_liquids.size(), 1u);
    struct Case {
        const char* name;
        void (*edit)(Cell&);
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a first liquid without vertices", [](Cell& c) { c.legacy_liquid = MCLQData{}; }, "extra_legacy_liquids",
         "1 liquids follow a legacy_liquid without vertices, which is not written"},
        {"a further liquid without vertices", [](Cell& c) { c.extra_legacy_liquids.push_back(MCLQData{}); },
         "extra_legacy_liquids[1]", "holds no vertices; a further liquid is written whole"},
        {"a further liquid of three flows", [](Cell& c) { c.extra_legacy_liquids[0].flows.resize(3); },
         "extra_legacy_liquids[0].flows", "count 3 exceeds the 2 flow slots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell cell = base;
        c.edit(cell);
        ValidationReport report;
        validation::check_structure(cell, report);
        Bytes out;
        const auto r = cell.to_bytes(out, FileKind::monolithic, AlphaFormat::lowres_4bit);
        vostrel::testing::expect_single_finding(report, r, c.path, c.message);
        EXPECT_TRUE(out.empty());
    }
}

// An MCSE that is no whole number of records is kept raw, and the header's
// count goes back with it: two 28-byte emitters in a 52-byte layout, a count
// that disagrees with the bytes, and one that agrees.
TYPED_TEST(CellKeeps, EmittersOfAShortLastRecordKeepTheRest) {
    using Cell = typename TypeParam::Cell;
    constexpr std::size_t record = sizeof(typename Cell::SoundEmitter);
    struct Case {
        const char* name;
        std::size_t bytes;
        std::uint32_t count;
    };
    const std::vector<Case> cases{
        {"two emitters of the other layout", record == 52 ? 56u : 104u, 2},
        {"a count the bytes do not span", 30, 7},
        {"a count of zero", 30, 0},
        {"the count of the whole records", 2 * record + 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMChunk h{};
        h.sound_emitter_count = c.count;
        McnkBuilder b;
        b.header(h).sub("MCSE", filled(c.bytes, 0x40));
        const TypeParam tile = read_tile<TypeParam>(tile_file(b));
        // The whole records are the emitters, the rest the remainder; the
        // header's count follows the emitters.
        EXPECT_EQ(tile.chunks.at(0).sound_emitters.size(), c.bytes / record);
        EXPECT_EQ(tile.chunks.at(0).remainders.size(), c.bytes % record != 0 ? 1u : 0u);

        const auto out = tile.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(out) << out.error().message;
        const WrittenSub sub = written_sub(*out, "MCSE");
        EXPECT_EQ(sub.payload, filled(c.bytes, 0x40));
        EXPECT_EQ(sub.header.sound_emitter_count, c.bytes / record);
        const TypeParam again = read_tile<TypeParam>(*out);
        EXPECT_TRUE(again.chunks.at(0) == tile.chunks.at(0));
    }
}

// Sub-chunks the cell does not model stay where they stood, also after an
// edit empties the sub-chunk before them: the written cell reads back equal,
// though its kept sub-chunks now follow an earlier step, and gives the same
// bytes again. Two kept sub-chunks that come to follow one step keep their
// order.
TYPED_TEST(CellKeeps, KeptSubChunksAfterAnEmptiedSubChunkReadBackEqual) {
    using Cell = typename TypeParam::Cell;
    struct Case {
        const char* name;
        void (*edit)(Cell&);
    };
    const std::vector<Case> cases{
        {"the normals emptied", [](Cell& c) { c.normals.clear(); }},
        {"the emitters emptied", [](Cell& c) { c.sound_emitters.clear(); }},
        {"the heights and normals emptied", [](Cell& c) { c.heights.clear(), c.normals.clear(); }},
        {"the references emptied", [](Cell& c) { c.doodad_refs.clear(), c.object_refs.clear(); }},
    };
    McnkBuilder b;
    b.header({}).sub("MCVT", Bytes(145 * 4)).sub("MCXA", filled(3, 1)).sub("MCNR", filled(448, 2));
    b.sub("MCXB", filled(5, 3)).sub("MCSE", filled(sizeof(typename Cell::SoundEmitter), 4)).sub("MCXC", filled(2, 5));
    b.sub("MCRF", filled(8, 0)).sub("MCXD", filled(1, 6));
    const TypeParam base = read_tile<TypeParam>(tile_file(b));
    ASSERT_EQ(base.chunks.at(0).kept_chunks.size(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam tile = base;
        c.edit(tile.chunks[0]);
        const auto out = tile.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(out) << out.error().message;
        const TypeParam again = read_tile<TypeParam>(*out);
        EXPECT_TRUE(again == tile);
        EXPECT_FALSE(again.chunks[0].kept_chunks == tile.chunks[0].kept_chunks) << "the edit moves no kept step";
        const auto twice = again.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(twice);
        EXPECT_EQ(*twice, *out);
        // A kept sub-chunk that moved is still unequal to one of other bytes.
        TypeParam other = tile;
        other.chunks[0].kept_chunks[1].payload = filled(5, 9);
        EXPECT_FALSE(again == other);
    }
}

// The header announces the shadow map and the legacy liquid as the cell
// writes them: a shadow map read under a clear has_mcsh is kept and then
// announced; one the cell loses is no longer announced, and neither are
// the liquid kinds of a cell without a liquid. Each written cell reads back
// equal to the cell as held.
TYPED_TEST(CellKeeps, FlagsAnnounceTheShadowMapAndLiquidAsWritten) {
    using Cell = typename TypeParam::Cell;
    using F = MapChunkFlags;
    const std::uint32_t ocean = liquid_flags({F::lq_ocean}), shadow = liquid_flags({F::has_mcsh});
    struct Case {
        const char* name;
        std::uint32_t stored_flags;
        void (*edit)(Cell&);
        std::uint32_t announced;  // of has_mcsh and the liquid kinds
    };
    const std::vector<Case> cases{
        {"a shadow map under a clear flag", ocean, [](Cell&) {}, shadow | ocean},
        {"the shadow map dropped", shadow | ocean, [](Cell& c) { c.shadow_map.clear(); }, ocean},
        {"the liquid dropped", shadow | ocean, [](Cell& c) { c.legacy_liquid = MCLQData{}; }, shadow},
        {"both dropped", shadow | ocean | liquid_flags({F::lq_river}),
         [](Cell& c) { c.shadow_map.clear(), c.legacy_liquid = MCLQData{}; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMChunk h{};
        h.flags = c.stored_flags | liquid_flags({F::impassable});
        McnkBuilder b;
        b.header(h).sub("MCVT", Bytes(145 * 4)).sub("MCLQ", liquid_bytes(1, 0)).sub("MCSH", filled(512, 0x5A));
        TypeParam tile = read_tile<TypeParam>(tile_file(b));
        ASSERT_EQ(tile.chunks.at(0).shadow_map.size(), alpha_map_texels);
        c.edit(tile.chunks[0]);
        const auto out = tile.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(out) << out.error().message;
        const std::uint32_t flags = written_sub(*out, "MCVT").header.flags;
        EXPECT_EQ(flags & (shadow | 0x3C), c.announced);
        EXPECT_TRUE(flags & liquid_flags({F::impassable}));
        EXPECT_TRUE(read_tile<TypeParam>(*out) == tile);
    }
}

}  // namespace
}  // namespace adt_test
