// Which copy a cell models when a payload gives a member more than once: a
// repeated sub-chunk stands by the header's offset, else its first copy; a
// member two sub-chunks fill (an _obj0 file's MCRF beside MCRD or MCRW)
// stands by the first of them. The other copies are kept where they stood and
// a write gives every one back, pointing the header at the copy modelled.
// And a tile's writer gives each cell its place in the grid from where it
// stands in the tile.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "formats/adt/cell_chunks.hpp"
#include "formats/adt/tile_chunks.hpp"
#include "formats/adt/tile_files.hpp"
#include "mcnk_builder.hpp"
#include "tile_fixtures.hpp"

namespace adt_test {
namespace {

using adt_tile::AllTiles;
using adt_tile::synthetic;

template <class Cell>
class CellStanding : public ::testing::Test {};

template <ClientVersion V>
constexpr ClientVersion layout_of(const MapChunk<V>*) {
    return V;
}
TYPED_TEST_SUITE(CellStanding, AllCells);

// A sub-chunk as a payload stores it: its code and its bytes.
struct Sub {
    std::string code;
    Bytes payload;
};

// Where each sub-chunk of a header and `subs` lies from the MCNK tag: the
// header's offsets count from there, 8 bytes before the payload.
std::vector<std::uint32_t> offsets_of(const std::vector<Sub>& subs, bool header) {
    std::vector<std::uint32_t> out;
    std::uint32_t at = 8 + (header ? sizeof(SMChunk) : 0);
    for (const Sub& s : subs) {
        out.push_back(at);
        at += 8 + static_cast<std::uint32_t>(s.payload.size());
    }
    return out;
}

McnkBuilder payload_of(const std::optional<SMChunk>& header, const std::vector<Sub>& subs) {
    McnkBuilder b;
    if (header) b.header(*header);
    for (const Sub& s : subs) b.sub(s.code, s.payload);
    return b;
}

template <class Cell>
Cell parsed(const McnkBuilder& b, FileKind kind) {
    Cell cell;
    const auto r = cell.parse_mcnk(b.bytes, kind, AlphaFormat::highres_8bit);
    EXPECT_TRUE(r) << r.error().message;
    return cell;
}

std::vector<std::string> kept_codes(const auto& cell) {
    std::vector<std::string> out;
    for (const KeptChunk& k : cell.kept_chunks) out.push_back(chunk_name(k.magic, false));
    return out;
}

// The payload of the sub-chunk a reader that follows the header's offset
// `offset` finds in a written MCNK payload, with its code.
Sub named_by(ByteSpan mcnk, std::uint32_t offset) {
    const std::size_t at = offset - 8;
    const auto size = load_le<std::uint32_t>(mcnk, at + 4);
    return {chunk_name(load_le<std::uint32_t>(mcnk, at), false), Bytes(mcnk.begin() + at + 8, mcnk.begin() + at + 8 + size)};
}

// A sub-chunk given twice in a cell with a header: the cell models the copy
// the header's offset names, whichever it is, keeps the other where it
// stood, and a write points the header at the copy modelled, so that a
// reader that follows the header sees what the cell holds; the payload
// reads back equal and writes the same bytes again. Where the header names
// neither copy, the first stands. A named copy that is empty stands too,
// and is written empty to outdo the other again.
TYPED_TEST(CellStanding, TheCopyTheHeaderNamesStands) {
    using Cell = TypeParam;
    struct Sub2 {
        std::string code;
        std::uint32_t SMChunk::*offset;
        Bytes first, second;
    };
    std::vector<Sub2> subs{
        {"MCVT", &SMChunk::mcvt_offset, filled(145 * 4, 1), filled(145 * 4, 7)},
        {"MCLY", &SMChunk::mcly_offset, Bytes(16), Bytes(32, std::byte{0})},
        {"MCSH", &SMChunk::mcsh_offset, filled(512, 3), filled(512, 9)},
        {"MCSE", &SMChunk::mcse_offset, filled(sizeof(typename Cell::SoundEmitter), 4),
         filled(2 * sizeof(typename Cell::SoundEmitter), 5)},
        {"MCVT", &SMChunk::mcvt_offset, filled(145 * 4, 1), Bytes{}},
    };
    subs[1].first[0] = std::byte{5};  // the layers' texture ids tell the copies apart
    subs[1].second[0] = std::byte{6};
    if constexpr (has_colors<Cell>) subs.push_back({"MCCV", &SMChunk::mccv_offset, filled(145 * 4, 2), filled(145 * 4, 8)});
    if constexpr (has_cata<Cell>)
        subs.push_back({"MCLV", &SMChunk::mclv_offset, filled(145 * 4, 2), filled(145 * 4, 8)});
    const std::vector<FileKind> kinds =
        has_cata<Cell> ? std::vector<FileKind>{FileKind::monolithic, FileKind::root} : std::vector<FileKind>{FileKind::monolithic};
    for (const FileKind kind : kinds) {
        for (const Sub2& s : subs) {
            // The root file of a split tile holds the terrain, not the layers or maps.
            if (kind == FileKind::root && (s.code == "MCLY" || s.code == "MCSH")) continue;
            for (const int named : {0, 1, -1}) {
                SCOPED_TRACE(::testing::Message() << s.code << (s.second.empty() ? " (second empty)" : "")
                                                  << " in the " << file_label(kind) << ", named copy " << named);
                // An unknown sub-chunk between the copies stays between them.
                const std::vector<Sub> stored{{"MCNR", filled(448, 0x70)}, {s.code, s.first}, {"MCXX", filled(3, 0x60)},
                                              {s.code, s.second}};
                const auto at = offsets_of(stored, true);
                SMChunk h{};
                h.flags = static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
                if (named >= 0) h.*s.offset = at[1 + 2 * named];
                // The copies as they stand alone: what the cell should hold.
                const Bytes& standing = named == 1 ? s.second : s.first;
                const Bytes& other = named == 1 ? s.first : s.second;
                SMChunk alone_header = h;
                alone_header.*s.offset = 0;
                Cell expected = parsed<Cell>(payload_of(alone_header, {{"MCNR", filled(448, 0x70)}, {s.code, standing}}), kind);
                const Cell cell = parsed<Cell>(payload_of(h, stored), kind);
                expected.kept_chunks = cell.kept_chunks;
                EXPECT_TRUE(cell == expected);
                std::vector<std::string> kept = kept_codes(cell);
                std::vector<Bytes> kept_bytes;
                for (const KeptChunk& k : cell.kept_chunks)
                    if (chunk_name(k.magic, false) == s.code) kept_bytes.push_back(k.payload);
                EXPECT_TRUE(std::ranges::count(kept, "MCXX") == 1);
                ASSERT_FALSE(kept_bytes.empty());
                EXPECT_TRUE(std::ranges::find(kept_bytes, other) != kept_bytes.end());

                Bytes out;
                ASSERT_TRUE(cell.to_bytes(out, kind, AlphaFormat::highres_8bit));
                const auto written_header = load_le<SMChunk>(out, 0);
                if (written_header.*s.offset != 0) {
                    const Sub seen = named_by(out, written_header.*s.offset);
                    EXPECT_EQ(seen.code, s.code);
                    if (s.code != "MCLY" && s.code != "MCSH") {
                        EXPECT_EQ(seen.payload, standing);
                    }
                } else {
                    EXPECT_TRUE(standing.empty()) << "only a copy a write leaves out goes unnamed";
                }
                Cell again;
                ASSERT_TRUE(again.parse_mcnk(out, kind, AlphaFormat::highres_8bit));
                EXPECT_TRUE(again == cell);
                EXPECT_EQ(kept_codes(again), kept_codes(cell));
                Bytes twice;
                ASSERT_TRUE(again.to_bytes(twice, kind, AlphaFormat::highres_8bit));
                EXPECT_SAME_BYTES(twice, out);
            }
        }
    }
}

// An _obj0 file's references: MCRD and MCRW, or an MCRF whose values are
// all object references (and fills the doodad references with none). Where
// two of them fill a list, the first stands for it; a copy outdone in any
// list it fills is kept as read, undecoded. Every reference the file held is
// modelled or kept, and the cell reads back equal from what a write gives.
TYPED_TEST(CellStanding, ReferencesOfTwoSubChunksInAnObj0FileKeepBoth) {
    using Cell = TypeParam;
    using Refs = std::vector<std::uint32_t>;
    const auto refs = [](const Refs& values) {
        Bytes out;
        append_array(out, values);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Sub> stored;
        Refs doodads, objects;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {"MCRD, then an empty MCRF", {{"MCRD", refs({1, 2, 3})}, {"MCRF", {}}}, {1, 2, 3}, {}, {"MCRF"}},
        {"MCRD, then an MCRF of one", {{"MCRD", refs({1, 2, 3})}, {"MCRF", refs({9})}}, {1, 2, 3}, {}, {"MCRF"}},
        {"MCRD and MCRW, then an empty MCRF",
         {{"MCRD", refs({1, 2, 3})}, {"MCRW", refs({4})}, {"MCRF", {}}},
         {1, 2, 3},
         {4},
         {"MCRF"}},
        {"MCRW, then an MCRF", {{"MCRW", refs({4})}, {"MCRF", refs({9})}}, {}, {4}, {"MCRF"}},
        {"MCRF, then MCRD", {{"MCRF", refs({9})}, {"MCRD", refs({1})}}, {}, {9}, {"MCRD"}},
        {"MCRF, then MCRW", {{"MCRF", refs({9})}, {"MCRW", refs({4})}}, {}, {9}, {"MCRW"}},
        // The empty MCRW is kept behind the MCRW a write gives.
        {"MCRF, then an empty MCRW", {{"MCRF", refs({9, 8})}, {"MCRW", {}}}, {}, {9, 8}, {"MCRW"}},
        {"MCRD and MCRW alone", {{"MCRD", refs({1})}, {"MCRW", refs({4})}}, {1}, {4}, {}},
        {"MCRF alone", {{"MCRF", refs({9})}}, {}, {9}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cell cell = parsed<Cell>(payload_of(std::nullopt, c.stored), FileKind::obj0);
        EXPECT_EQ(cell.doodad_refs, c.doodads);
        EXPECT_EQ(cell.object_refs, c.objects);
        EXPECT_EQ(kept_codes(cell), c.kept);
        // Every reference stored is held, in the lists or in a kept copy.
        std::multiset<std::uint32_t> stored, held(cell.doodad_refs.begin(), cell.doodad_refs.end());
        held.insert(cell.object_refs.begin(), cell.object_refs.end());
        for (const Sub& s : c.stored)
            for (std::size_t i = 0; i + 4 <= s.payload.size(); i += 4) stored.insert(load_le<std::uint32_t>(s.payload, i));
        for (const KeptChunk& k : cell.kept_chunks)
            for (std::size_t i = 0; i + 4 <= k.payload.size(); i += 4) held.insert(load_le<std::uint32_t>(k.payload, i));
        for (const std::uint32_t v : stored) EXPECT_TRUE(held.contains(v)) << v;

        Bytes out;
        ASSERT_TRUE(cell.to_bytes(out, FileKind::obj0, AlphaFormat::highres_8bit));
        Cell again;
        ASSERT_TRUE(again.parse_mcnk(out, FileKind::obj0, AlphaFormat::highres_8bit));
        EXPECT_TRUE(again == cell);
        EXPECT_EQ(again.doodad_refs, c.doodads);
        EXPECT_EQ(again.object_refs, c.objects);
        EXPECT_EQ(kept_codes(again), c.kept);
        Bytes twice;
        ASSERT_TRUE(again.to_bytes(twice, FileKind::obj0, AlphaFormat::highres_8bit));
        EXPECT_SAME_BYTES(twice, out);
        // An edit of a list goes out and reads back in place of the kept copies.
        Cell edited = cell;
        edited.doodad_refs = {7};
        edited.object_refs = {6, 5};
        Bytes edited_out;
        ASSERT_TRUE(edited.to_bytes(edited_out, FileKind::obj0, AlphaFormat::highres_8bit));
        Cell edited_back;
        ASSERT_TRUE(edited_back.parse_mcnk(edited_out, FileKind::obj0, AlphaFormat::highres_8bit));
        EXPECT_EQ(edited_back.doodad_refs, (Refs{7}));
        EXPECT_EQ(edited_back.object_refs, (Refs{6, 5}));
    }
}

// The members more than one row of a cell's table fills in one kind of
// file, by the table: only the references of an _obj0 file, where MCRF is
// read beside MCRD and MCRW. A member that comes to be filled by two rows
// elsewhere needs the cases above for its own rows.
TYPED_TEST(CellStanding, MembersTwoRowsFillAreTheReferencesOfAnObj0File) {
    using Rows = detail::cell_rows<layout_of(static_cast<TypeParam*>(nullptr))>;
    for (const FileKind kind : {FileKind::monolithic, FileKind::root, FileKind::tex0, FileKind::obj0}) {
        std::set<std::string> shared;
        for (const auto& a : Rows::table)
            for (const auto& b : Rows::table)
                if (&a != &b && a.read_by(kind) && b.read_by(kind))
                    for (const std::string_view m : a.fills)
                        if (b.fills_member(m)) shared.insert(std::string(m));
        const std::set<std::string> expected =
            kind == FileKind::obj0 ? std::set<std::string>{"doodad_refs", "object_refs"} : std::set<std::string>{};
        EXPECT_EQ(shared, expected) << file_label(kind);
    }
}

// Which copy stands does not hang on how far apart the copies lie: with
// dozens of other sub-chunks between them (more than a cell of the
// clients' shape holds), a repeated sub-chunk and two that fill a member in
// common stand as they do side by side, the other copy kept.
TYPED_TEST(CellStanding, CopiesFarApartStandAsCopiesSideBySide) {
    using Cell = TypeParam;
    const auto ref = [](std::uint32_t value) {
        Bytes out;
        append_array(out, std::vector<std::uint32_t>{value});
        return out;
    };
    struct Case {
        const char* name;
        FileKind kind;
        Sub first, second;
    };
    const std::vector<Case> cases{
        {"MCVT twice", FileKind::monolithic, {"MCVT", filled(145 * 4, 1)}, {"MCVT", filled(145 * 4, 7)}},
        {"MCRF, then MCRD", FileKind::obj0, {"MCRF", ref(9)}, {"MCRD", ref(1)}},
    };
    SMChunk h{};
    h.flags = static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cell_of = [&](std::size_t between) {
            std::vector<Sub> subs{c.first};
            for (std::size_t i = 0; i < between; ++i) subs.push_back({"MCXX", filled(4, static_cast<std::uint8_t>(i))});
            subs.push_back(c.second);
            return parsed<Cell>(payload_of(c.kind == FileKind::obj0 ? std::nullopt : std::optional(h), subs), c.kind);
        };
        const auto copies_kept = [](const Cell& cell) {
            std::vector<std::string> codes = kept_codes(cell);
            std::erase(codes, "MCXX");
            return codes;
        };
        const Cell near = cell_of(1), far = cell_of(40);
        EXPECT_EQ(copies_kept(far), copies_kept(near));
        EXPECT_EQ(copies_kept(far), std::vector<std::string>{c.second.code});
        Cell far_as_near = far;
        far_as_near.kept_chunks = near.kept_chunks;
        EXPECT_TRUE(far_as_near == near);
    }
}

template <class Tile>
class TileCellPlaces : public ::testing::Test {};
TYPED_TEST_SUITE(TileCellPlaces, AllTiles);

// A tile's writer gives each cell its place in the grid from where it
// stands in the list, whatever its header holds: cells built in memory
// with no place, a cell copied over another, two cells swapped. The file
// it writes is whole by the rules the audit applies, and reads back as the
// tile (whose cells now hold their places).
TYPED_TEST(TileCellPlaces, CellsNameThePlaceTheyStandAt) {
    using Tile = TypeParam;
    struct Case {
        const char* name;
        void (*edit)(Tile&);
    };
    const std::vector<Case> cases{
        {"every place left at (0, 0)",
         [](Tile& t) {
             for (auto& c : t.chunks) c.header.index_x = c.header.index_y = 0;
         }},
        {"cell 0 copied over cell 5", [](Tile& t) { t.chunks[5] = t.chunks[0]; }},
        {"cells 1 and 200 swapped", [](Tile& t) { std::swap(t.chunks[1], t.chunks[200]); }},
        {"a place past the grid", [](Tile& t) { t.chunks[17].header.index_x = 99; }},
    };
    std::vector<FileKind> kinds{FileKind::monolithic};
    if constexpr (adt_tile::has_split<Tile>) kinds.push_back(FileKind::root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tile tile = synthetic<Tile>({.cells = 256, .layers = 2, .liquid_cells = 0});
        c.edit(tile);
        for (const FileKind kind : kinds) {
            SCOPED_TRACE(file_label(kind));
            const auto written = tile.to_bytes(kind, AlphaFormat::highres_8bit);
            ASSERT_TRUE(written) << written.error().message;
            const auto cells = adt_tile::cell_payloads(*written);
            ASSERT_EQ(cells.size(), 256u);
            for (std::size_t k = 0; k < cells.size(); ++k) {
                const auto h = load_le<SMChunk>(cells[k], 0);
                ASSERT_EQ(h.index_x, k % 16) << k;
                ASSERT_EQ(h.index_y, k / 16) << k;
            }
            EXPECT_EQ(not_a_whole_tile_file(*written, kind, "t.adt"), std::nullopt);
        }
        Tile back;
        back.chunks.resize(Tile::cell_count);
        for (const FileKind kind : adt_tile::has_split<Tile> ? std::vector<FileKind>{FileKind::root, FileKind::tex0,
                                                                                     FileKind::obj0}
                                                             : std::vector<FileKind>{FileKind::monolithic}) {
            const auto written = tile.to_bytes(kind, AlphaFormat::highres_8bit);
            ASSERT_TRUE(written && back.parse_file(*written, kind));
        }
        back.alpha_format = tile.alpha_format;
        EXPECT_TRUE(back == tile);
        EXPECT_EQ(back.chunks[5].header.index_x, 5u);
    }
}

// Every top-level list keeps the bytes past its last whole record, as a
// cell's sub-chunks do: the records are read, the rest kept, warned of,
// listed with the chunks a tile keeps, and written back at the list's end
// in the file it came from; the file reads back equal.
TYPED_TEST(TileCellPlaces, TopLevelListsKeepTheBytesPastTheirLastRecord) {
    using Tile = TypeParam;
    using Layout = detail::TileLayout<Tile>;
    std::size_t lists = 0;
    for (std::size_t r = 0; r < Layout::row_count; ++r) {
        const auto& row = Layout::rows[r];
        if (row.element == 0) continue;
        for (const FileKind kind : {FileKind::monolithic, FileKind::root, FileKind::tex0, FileKind::obj0}) {
            if (!row.held_by(kind)) continue;
            const std::string name = chunk_name(row.code, false);
            SCOPED_TRACE(name + " in the " + std::string(file_label(kind)));
            ++lists;
            const Bytes rest = filled(row.element > 1 ? row.element - 1 : 1, 0x70);
            for (const std::size_t records : {std::size_t{0}, std::size_t{2}}) {
                Bytes payload(records * row.element);
                append_bytes(payload, rest);
                vostrel::testing::ChunkFile file;
                file.record("MVER", std::uint32_t{18}).chunk(name, payload);
                // Height textures go with diffuse ones named by FileDataID.
                if (name == "MHID") file.chunk("MDID", Bytes(records * row.element));
                Tile tile;
                ASSERT_TRUE(tile.parse_file(file.bytes, kind));
                ASSERT_EQ(tile.remainders.size(), 1u);
                EXPECT_EQ(tile.remainders[0].magic, row.code);
                EXPECT_EQ(tile.remainders[0].payload, rest);
                const auto warned = std::ranges::count_if(tile.validate().issues(), [&](const auto& f) {
                    return f.severity == ValidationSeverity::warning && f.message.find(name) != std::string::npos &&
                           f.message.find("past its last whole record") != std::string::npos;
                });
                EXPECT_EQ(warned, 1);
                const auto listed = tile.preserved_chunks(kind).preserved;
                EXPECT_TRUE(std::ranges::any_of(listed, [&](const auto& c) { return c.magic == row.code; }));
                const auto out = tile.to_bytes(kind, AlphaFormat::highres_8bit);
                ASSERT_TRUE(out) << out.error().message;
                Tile back;
                ASSERT_TRUE(back.parse_file(*out, kind));
                EXPECT_EQ(back.remainders, tile.remainders);
                EXPECT_TRUE(back == tile);
                const auto again = back.to_bytes(kind, AlphaFormat::highres_8bit);
                ASSERT_TRUE(again);
                EXPECT_SAME_BYTES(*again, *out);
            }
        }
    }
    EXPECT_GE(lists, 4u) << "MMID, MWID, MDDF and MODF at least";
}

}  // namespace
}  // namespace adt_test

namespace adt_test {
namespace {

// A payload read in one walk and the same payload with a later copy of one
// of its sub-chunks, which makes the read choose the copy that stands (the
// first): both give the same members, the second keeping the later copy
// besides. Every sub-chunk of a cell of the clients' shape, in every file
// of the layout that holds a cell.
TYPED_TEST(CellStanding, APayloadReadInOneWalkOrWithAChoiceGivesTheSameMembers) {
    using Cell = TypeParam;
    const FullCell full = full_cell<Cell>(AlphaFormat::highres_8bit);
    const std::vector<std::pair<std::string, std::size_t>> subs{
        {"MCVT", 580}, {"MCCV", 580}, {"MCLV", 580}, {"MCNR", 448}, {"MCLY", full.layers.size() * 16},
        {"MCRF", full.refs.size() * 4}, {"MCSH", 512}, {"MCAL", full.mcal.size()}, {"MCLQ", 804},
        {"MCSE", full.mcse.size()}, {"MCMT", 4}};
    const std::vector<FileKind> kinds = has_cata<Cell>
        ? std::vector<FileKind>{FileKind::monolithic, FileKind::root, FileKind::tex0, FileKind::obj0}
        : std::vector<FileKind>{FileKind::monolithic};
    for (const FileKind kind : kinds) {
        const McnkBuilder plain = build(full, kind);
        Cell once = parsed<Cell>(plain, kind);
        const std::size_t kept = once.kept_chunks.size();  // the sub-chunks the layout or the file does not hold
        once.kept_chunks.clear();
        for (const auto& [name, size] : subs) {
            SCOPED_TRACE(::testing::Message() << "a later " << name << " in the " << file_label(kind));
            McnkBuilder twice = plain;
            twice.sub(name, filled(size, 0x11));
            Cell chosen = parsed<Cell>(twice, kind);
            ASSERT_EQ(chosen.kept_chunks.size(), kept + 1);
            EXPECT_EQ(std::ranges::count_if(chosen.kept_chunks, [&](const KeptChunk& k) {
                          return chunk_name(k.magic, false) == name && k.payload == filled(size, 0x11);
                      }),
                      1);
            // The full cell's filled bytes make floats no == holds (NaN):
            // the members compare as a write gives them.
            chosen.kept_chunks.clear();
            Bytes a, b;
            ASSERT_TRUE(chosen.to_bytes(a, kind, AlphaFormat::highres_8bit));
            ASSERT_TRUE(once.to_bytes(b, kind, AlphaFormat::highres_8bit));
            EXPECT_SAME_BYTES(a, b);
        }
    }
}

}  // namespace
}  // namespace adt_test
