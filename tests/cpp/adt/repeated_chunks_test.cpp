// A chunk a file holds more than once, at both levels of a tile file (its
// top-level chunks and a cell's sub-chunks), under one rule: the copy a
// reader finds stands (the one a header's offset names, where one does;
// else the first), the others are kept where they stood, and a member the
// user emptied, appended to or shortened saves and reads back as edited, at
// a fixed point. Every list of both levels, in every file of every layout
// that holds it, with the other copy before or after the standing one and
// the header naming either.

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/adt/cell_chunks.hpp"
#include "formats/adt/tile_chunks.hpp"
#include "mcnk_builder.hpp"
#include "tile_fixtures.hpp"

namespace adt_test {
namespace {

using adt_tile::AllTiles;
using adt_tile::has_split;

// The fixture holds no state: a run builds its files inside the test, so the tile type is all that
// varies. The type decides which cases exist, which files are tried and which header fields can
// name a copy.
template <class Tile>
class RepeatedChunks : public ::testing::Test {};
TYPED_TEST_SUITE(RepeatedChunks, AllTiles);

// The edits a script makes of a member.
enum Edit : unsigned { none = 1, clear = 2, append = 4, remove_one = 8 };
// The edits are single bits, so a case can hold the ones it allows as a mask. `none` is 1 and not
// 0 because the test skips an edit where `c.edits & e` is 0, and the save without an edit has to
// run too.
constexpr unsigned every_edit = none | clear | append | remove_one;
constexpr unsigned grid_edits = none | clear;  // a grid holds its 145 vertices or nothing

const char* edit_name(Edit e) {
    switch (e) {
        case none: return "no edit";
        case clear: return "cleared";
        case append: return "appended to";
        case remove_one: return "one removed";
    }
    // Reached only by a value that is not one of the four single bits, such as two edits or-ed
    // together.
    return "?";
}

// Where the other copy goes: right before the one the file holds, right
// after it, or after everything else (a top-level chunk after the cells, a
// sub-chunk after the cell's others).
enum class Place { before, after, last };
const char* place_name(Place p) {
    return p == Place::before ? "before" : p == Place::after ? "right after" : "after the rest";
}

// Which copy the header names: neither (the field is 0), the one the file
// holds, or the other.
enum class Named { neither, held, other };
const char* named_name(Named n) { return n == Named::neither ? "neither" : n == Named::held ? "the held" : "the other"; }

template <class T>
Bytes bytes_from(const std::vector<T>& values) {
    Bytes out;
    append_array(out, values);
    return out;
}

// Consecutive values tell two copies apart at every index: floats(145, 50.0f) runs from 50 to 194,
// while the held MCVT of cell_subs runs from 1 to 145.
Bytes floats(std::size_t n, float from) {
    std::vector<float> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(from + static_cast<float>(i));
    return bytes_from(v);
}

template <class Tile>
using CellOf = typename Tile::Cell;

// A cell's emitters, each told apart by its first word.
template <class Cell>
Bytes emitters(std::size_t n, std::uint32_t first) {
    // The record size comes from the layout's own SoundEmitter, and the bytes after the first word
    // stay zero. emitters(3, 70) gives the ids 70, 71 and 72, against 1 and 2 in the held copy.
    Bytes out(n * sizeof(typename Cell::SoundEmitter));
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t id = first + static_cast<std::uint32_t>(i);
        std::memcpy(out.data() + i * sizeof(typename Cell::SoundEmitter), &id, 4);
    }
    return out;
}

Bytes liquid(float base) {
    MCLQData l;
    // The range matches the vertices below: k runs from 0 to 80, so their last values go from
    // `base` to `base + 80`.
    l.height_range = {base, base + 80.0f};
    for (std::size_t k = 0; k < 81; ++k) l.vertices.push_back({1, 2, 3, 4, base + static_cast<float>(k)});
    l.tiles.assign(64, 0x0F);
    Bytes out;
    // An EXPECT, since a fatal ASSERT returns without a value and cannot stand in a function that
    // returns Bytes.
    EXPECT_TRUE(l.to_bytes(out));
    return out;
}

// A member one chunk fills, the chunk's code, and the edits that keep a
// tile writable.
template <class Tile>
struct Case {
    std::string code;
    bool cell{false};  // a sub-chunk of cell `edited_cell`, else a top-level chunk
    // A mask of Edit bits; the test skips the edits whose bit is not set here.
    unsigned edits{every_edit};
    // Has to differ from the copy the file holds, or the test could not tell which of the two the
    // reader took.
    Bytes other;  // the other copy's payload
    // Called on a fresh copy of the tile read, with one edit at a time. It has to leave the tile
    // alone for `none`, as that save is compared like the others.
    std::function<void(Tile&, Edit)> edit;
};

// Has to stay below the 8 cells of the shape the test builds. cell_payload derives the header's
// indices from it: 4 gives index_x 4 and index_y 0.
constexpr std::size_t edited_cell = 4;

// `none` matches no branch and changes nothing. Removing takes the first entry, so the entries
// behind it move up, and an empty list stays as it is.
template <class Tile, class List>
void edit_list(List& list, Edit e, typename List::value_type added = {}) {
    if (e == clear) list.clear();
    if (e == append) list.push_back(added);
    if (e == remove_one && !list.empty()) list.erase(list.begin());
}

// Lists the cases by what the layout has as a whole; which file kind holds a chunk is left to
// held_in, which filters this list for each kind. A new case needs a payload unlike the held one,
// and for a sub-chunk an entry in cell_subs too.
template <class Tile>
std::vector<Case<Tile>> cases() {
    using Cell = CellOf<Tile>;
    std::vector<Case<Tile>> out;
    // Captures nothing, so the edits below can hold it by value and stay valid after this function
    // has returned.
    const auto cell = [](Tile& t) -> Cell& { return t.chunks[edited_cell]; };
    // Top-level lists and blocks.
    out.push_back({"MTEX", false, none | clear | append, bytes_from(std::vector<char>{'a', '.', 'b', 'l', 'p', 0}),
                   [](Tile& t, Edit e) {
                       if (e == clear) t.textures = StringBlock{};
                       if (e == append) (void)t.textures.add("tileset\\added.blp");
                   }});
    out.push_back({"MMDX", false, none | clear, bytes_from(std::vector<char>{'m', '.', 'm', '2', 0}),
                   [](Tile& t, Edit e) {
                       if (e == clear) t.model_filenames = StringBlock{};
                   }});
    out.push_back({"MMID", false, every_edit, bytes_from(std::vector<std::uint32_t>{7, 8}),
                   [](Tile& t, Edit e) { edit_list<Tile>(t.model_name_offsets, e, 0u); }});
    out.push_back({"MWID", false, every_edit, bytes_from(std::vector<std::uint32_t>{9}),
                   [](Tile& t, Edit e) { edit_list<Tile>(t.wmo_name_offsets, e, 0u); }});
    {
        std::vector<common::SMDoodadDef> d(1);
        d[0].unique_id = 999;
        out.push_back({"MDDF", false, every_edit, bytes_from(d),
                       [](Tile& t, Edit e) { edit_list<Tile>(t.doodad_placements, e); }});
        std::vector<common::SMMapObjDef> o(2);
        o[1].unique_id = 998;
        out.push_back({"MODF", false, every_edit, bytes_from(o),
                       [](Tile& t, Edit e) { edit_list<Tile>(t.wmo_placements, e); }});
    }
    if constexpr (adt_tile::has_water<Tile>) {
        out.push_back({"MTXF", false, every_edit, bytes_from(std::vector<SMTextureFlags>{{0x99}}),
                       [](Tile& t, Edit e) { edit_list<Tile>(t.texture_flags, e); }});
        // Two liquid cells, where the shape of the test's tile has one, so that the two MH2O
        // payloads differ.
        out.push_back({"MH2O", false, grid_edits, adt_tile::liquid_payload({.liquid_cells = 2}),
                       [](Tile& t, Edit e) {
                           if (e == clear) t.water = MH2OData{};
                       }});
    }
    if constexpr (adt_tile::has_flying<Tile>) {
        MFBOPlanes p;
        p.maximum[0] = 7;
        out.push_back({"MFBO", false, grid_edits, bytes_from(std::vector<MFBOPlanes>{p}), [](Tile& t, Edit e) {
                           if (e != clear) return;
                           t.flying_bounds = {};
                           // The header flag goes along with the planes, so that the edited tile
                           // does not announce bounds it no longer has.
                           t.header.flags &= ~static_cast<std::uint32_t>(MapHeaderFlags::has_mfbo);
                       }});
    }
    if constexpr (has_split<Tile>)
        out.push_back({"MTXP", false, every_edit, bytes_from(std::vector<SMTextureParams>{{9, 1.0f, 2.0f, 3}}),
                       [](Tile& t, Edit e) { edit_list<Tile>(t.texture_params, e); }});

    // A cell's sub-chunks.
    out.push_back({"MCVT", true, grid_edits, floats(145, 50.0f), [cell](Tile& t, Edit e) {
                       if (e == clear) cell(t).heights.clear();
                   }});
    // These 448 bytes go in without a declared size of their own, whereas the held MCNR of
    // cell_subs declares 435 and has 13 bytes of padding behind them. The case so covers both
    // forms.
    out.push_back({"MCNR", true, grid_edits, filled(448, 0x40), [cell](Tile& t, Edit e) {
                       if (e == clear) cell(t).normals.clear();
                   }});
    if constexpr (has_colors<Cell>)
        out.push_back({"MCCV", true, grid_edits, filled(580, 0x21), [cell](Tile& t, Edit e) {
                           if (e == clear) cell(t).vertex_colors.clear();
                       }});
    if constexpr (has_cata<Cell>) {
        out.push_back({"MCLV", true, grid_edits, filled(580, 0x31), [cell](Tile& t, Edit e) {
                           if (e == clear) cell(t).vertex_lighting.clear();
                       }});
        // Twelve bytes against the eight of the held copy, so the two differ in length as well as
        // in content.
        out.push_back({"MCMT", true, every_edit, filled(12, 0x51),
                       [cell](Tile& t, Edit e) { edit_list<Tile>(cell(t).material_ids, e); }});
    }
    if constexpr (has_legacy_liquid<Cell>)
        out.push_back({"MCLQ", true, grid_edits, liquid(300.0f), [cell](Tile& t, Edit e) {
                           if (e != clear) return;
                           cell(t).legacy_liquid = {};
                           // Further liquids may stand only behind a first one, so emptying the
                           // first alone would leave a cell that no read produces.
                           cell(t).extra_legacy_liquids.clear();
                           // cell_payload sets this flag on the cell, so it has to go with the
                           // liquid it announces.
                           cell(t).header.flags &= ~static_cast<std::uint32_t>(MapChunkFlags::lq_ocean);
                       }});
    out.push_back({"MCSE", true, every_edit, emitters<Cell>(3, 70),
                   [cell](Tile& t, Edit e) { edit_list<Tile>(cell(t).sound_emitters, e); }});
    // Layers and alpha maps are parallel lists, one map entry for each layer, so each edit is made
    // to both. An appended layer has flags 0 and comes with an empty map; removing one drops the
    // first entry of each list.
    out.push_back({"MCLY", true, every_edit, bytes_from(std::vector<SMLayer>{{3, 0, 0, -1}}), [cell](Tile& t, Edit e) {
                       edit_list<Tile>(cell(t).layers, e, SMLayer{2, 0, 0, -1});
                       edit_list<Tile>(cell(t).alpha_maps, e);
                   }});
    out.push_back({"MCSH", true, grid_edits, Bytes(512, std::byte{0}), [cell](Tile& t, Edit e) {
                       if (e == clear) cell(t).shadow_map.clear();
                   }});
    // One chunk fills two lists, split by the header's doodad_ref_count, which cell_payload sets
    // to 1. The payload [2, 1, 0] so reads as doodad reference 2 and object references 1 and 0;
    // the held [1, 0] reads as doodad 1 and object 0.
    out.push_back({"MCRF", true, every_edit, bytes_from(std::vector<std::uint32_t>{2, 1, 0}), [cell](Tile& t, Edit e) {
                       // The comma keeps both clears under the one `if`; with a semicolon in its
                       // place the second would run for every edit.
                       if (e == clear) cell(t).object_refs.clear(), cell(t).doodad_refs.clear();
                       if (e == append) cell(t).doodad_refs.push_back(0);
                       // Empties the whole object list: one entry where the held copy stands, two
                       // where the other does.
                       if (e == remove_one) cell(t).object_refs.clear();
                   }});
    out.push_back({"MCRD", true, every_edit, bytes_from(std::vector<std::uint32_t>{2, 0}),
                   [cell](Tile& t, Edit e) { edit_list<Tile>(cell(t).doodad_refs, e, 1u); }});
    out.push_back({"MCRW", true, every_edit, bytes_from(std::vector<std::uint32_t>{1}),
                   [cell](Tile& t, Edit e) { edit_list<Tile>(cell(t).object_refs, e, 0u); }});
    return out;
}

// A sub-chunk of a cell's payload.
struct Sub {
    std::string code;
    Bytes bytes;
    // The size the sub-chunk states, where it is not the number of bytes stored. Only MCNR uses it
    // here, stating 435 in front of 448 bytes.
    std::optional<std::uint32_t> declared{};
};

// The edited cell as a file of `kind` holds it: every sub-chunk the layout
// models there, once.
template <class Tile>
std::vector<Sub> cell_subs(FileKind kind) {
    using Cell = CellOf<Tile>;
    // A monolithic file holds in one cell what the split layouts spread over root, _tex0 and
    // _obj0, so it takes the first two blocks below and gives its references as one MCRF instead
    // of MCRD and MCRW.
    const bool single = kind == FileKind::monolithic;
    std::vector<Sub> s;
    if (single || kind == FileKind::root) {
        s.push_back({"MCVT", floats(145, 1.0f)});
        if constexpr (has_colors<Cell>) s.push_back({"MCCV", filled(580, 0x11)});
        if constexpr (has_cata<Cell>) s.push_back({"MCLV", filled(580, 0x61)});
        // 145 normals of 3 bytes make the 435 declared; the other 13 of the 448 bytes are padding.
        s.push_back({"MCNR", filled(448, 3), 435});
        if constexpr (has_legacy_liquid<Cell>) s.push_back({"MCLQ", liquid(10.0f)});
        s.push_back({"MCSE", emitters<Cell>(2, 1)});
    }
    if (single || kind == FileKind::tex0) {
        // Both layers have flags 0 and so use no alpha map, which is why the cell needs no MCAL.
        s.push_back({"MCLY", bytes_from(std::vector<SMLayer>{{0, 0, 0, -1}, {1, 0, 0, 5}})});
        // 64x64 shadow bits fill 512 bytes. All are set here and all are clear in the other copy.
        s.push_back({"MCSH", Bytes(512, std::byte{0xFF})});
        if constexpr (has_cata<Cell>) s.push_back({"MCMT", filled(8, 0x71)});
    }
    if (single) s.push_back({"MCRF", bytes_from(std::vector<std::uint32_t>{1, 0})});
    if (kind == FileKind::obj0) {
        s.push_back({"MCRD", bytes_from(std::vector<std::uint32_t>{1})});
        s.push_back({"MCRW", bytes_from(std::vector<std::uint32_t>{0})});
    }
    return s;
}

// The payload of `subs` behind the header the kind holds, its offset field
// `field` (where named) pointing at sub-chunk `named_at`.
Bytes cell_payload(FileKind kind, const std::vector<Sub>& subs, std::uint32_t SMChunk::*field,
                   std::optional<std::size_t> named_at) {
    McnkBuilder b;
    const bool header = has_header(kind);
    // Offsets count from the start of the MCNK chunk, its 8-byte frame included. Behind the
    // 128-byte header the first sub-chunk lies at 8 + 128 = 136; if that is an MCVT of 580 bytes,
    // the next one lies at 136 + 8 + 580 = 724.
    std::uint32_t at = 8 + (header ? sizeof(SMChunk) : 0);
    SMChunk h{};
    h.flags = static_cast<std::uint32_t>(MapChunkFlags::has_mcsh) |
              static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map) |
              static_cast<std::uint32_t>(MapChunkFlags::lq_ocean);
    h.index_x = edited_cell % 16;
    h.index_y = edited_cell / 16;
    // Splits MCRF: the first reference is a doodad's and the rest are objects'.
    h.doodad_ref_count = 1;
    for (std::size_t i = 0; i < subs.size(); ++i) {
        // A null `field` or an empty `named_at` leaves the offsets at 0, since an empty optional
        // equals no index.
        if (field && named_at == i) h.*field = at;
        // Advances by the bytes stored, not by the size declared. For MCNR the declared 435 would
        // put the offset of each later sub-chunk 13 bytes short.
        at += 8 + static_cast<std::uint32_t>(subs[i].bytes.size());
    }
    if (header) b.header(h);
    for (const Sub& s : subs) b.sub(s.code, s.bytes, s.declared);
    return b.bytes;
}

// `frames` of `file` again, with `extra` placed by `where` around the first
// frame of `code` (or in its place, with `replace`).
vostrel::testing::ChunkFile top_file(const vostrel::testing::ChunkFile& file, const std::string& code,
                                     std::optional<Place> where, ByteSpan extra, bool replace) {
    // Rebuilds the file frame by frame. Payloads are copied unchanged, so offsets inside them
    // still describe the old positions, and callers run index_tile_file on the result. Where the
    // file has no frame of `code`, `before`, `after` and `replace` do nothing, while `last` still
    // appends the extra chunk.
    vostrel::testing::ChunkFile out;
    // Confines the insertion or replacement to the first frame of `code`; later ones are copied as
    // they are.
    bool done = false;
    for (const auto& frame : file.frames) {
        const ByteSpan payload = ByteSpan(file.bytes).subspan(frame.at + 8, frame.bytes);
        const bool held = !done && frame.name == code;
        if (held && where == Place::before) out.chunk(code, extra);
        out.chunk(frame.name, held && replace ? extra : payload);
        if (held && where == Place::after) out.chunk(code, extra);
        done = done || held;
    }
    if (where == Place::last) out.chunk(code, extra);
    return out;
}

// Where MHDR's field `field` lies in its payload.
std::size_t field_at(std::uint32_t MHDRData::*field) {
    // Measured on a real object, because offsetof takes a member's name and not a pointer to
    // member chosen at run time.
    MHDRData h{};
    return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(&(h.*field)) -
                                    reinterpret_cast<const std::byte*>(&h));
}

// Points MHDR's field of `code` at the copy of it `nth` in the file (none:
// 0).
void name_top_copy(Bytes& file, const std::string& code, std::optional<std::size_t> nth) {
    using Layout = detail::TileLayout<ADT<versions::wotlk>>;
    // The field is looked up in the wotlk layout whatever tile type is under test. A file without
    // MHDR, or a code that has no offset field in that layout, is left unchanged.
    const auto frames = adt_tile::top_frames(file);
    const auto mhdr = std::ranges::find_if(frames, [](const auto& f) { return f.code == chunk_code("MHDR", false); });
    if (mhdr == frames.end()) return;
    const auto row = Layout::row_of(code);
    if (!row || !Layout::rows[*row].offset) return;
    const std::size_t field = field_at(Layout::rows[*row].offset);
    // Stays 0, which names no copy, where `nth` is empty or the file has fewer copies than it asks
    // for.
    std::uint32_t offset = 0;
    std::size_t k = 0;
    // `k` moves on only at frames of the wanted code, so it counts copies and not frames. The
    // offset is taken from the start of MHDR's payload: with MHDR at 12, a chunk at 84 gets 84 -
    // (12 + 8) = 64.
    for (const auto& f : frames)
        if (f.code == chunk_code(code, false) && nth && k++ == *nth) offset = static_cast<std::uint32_t>(f.at - (mhdr->at + 8));
    std::memcpy(file.data() + mhdr->at + 8 + field, &offset, 4);
}

// The payload of the chunk MHDR's field of `code` names; none where the
// field is 0 or names no chunk of that code.
std::optional<Bytes> top_named_payload(ByteSpan file, const std::string& code) {
    using Layout = detail::TileLayout<ADT<versions::wotlk>>;
    const auto frames = adt_tile::top_frames(file);
    const auto mhdr = std::ranges::find_if(frames, [](const auto& f) { return f.code == chunk_code("MHDR", false); });
    const auto row = Layout::row_of(code);
    if (mhdr == frames.end() || !row || !Layout::rows[*row].offset) return std::nullopt;
    const std::size_t field = field_at(Layout::rows[*row].offset);
    const auto offset = load_le<std::uint32_t>(file, mhdr->at + 8 + field);
    if (offset == 0) return std::nullopt;
    // Position and code both have to match, so an offset into the middle of a chunk, or to a chunk
    // of another kind, gives no payload.
    for (const auto& f : frames)
        if (f.at == mhdr->at + 8 + offset && f.code == chunk_code(code, false))
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(f.at + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(f.end()));
    return std::nullopt;
}

template <class Tile>
Tile read_file(ByteSpan bytes, FileKind kind) {
    Tile t;
    // Sized to the full grid before the read, so that `chunks[edited_cell]` exists and tiles read
    // from different files have equally many cells to compare.
    t.chunks.resize(Tile::cell_count);
    t.alpha_format = AlphaFormat::highres_8bit;
    const auto r = t.parse_file(bytes, kind);
    // Does not stop the test: a failed read is reported, and the tile is returned with whatever
    // the read left in it.
    EXPECT_TRUE(r) << r.error().message;
    return t;
}

std::size_t count_code(const std::vector<KeptChunk>& kept, const std::string& code) {
    return static_cast<std::size_t>(
        std::ranges::count_if(kept, [&](const KeptChunk& k) { return k.magic == chunk_code(code, false); }));
}

template <class Tile>
std::vector<FileKind> kinds_of() {
    // A split tile is read and saved one file at a time, so each of its three files is a run of
    // its own with only that file's chunks in the tile.
    if constexpr (has_split<Tile>) return {FileKind::root, FileKind::tex0, FileKind::obj0};
    return {FileKind::monolithic};
}

template <class Tile>
const std::vector<KeptChunk>& kept_of(const Tile& t, bool cell) {
    return cell ? t.chunks[edited_cell].kept_chunks : t.kept_chunks;
}

// Whether the layout's file of `kind` models `code` at the case's level,
// and the header field that names it there.
template <class Tile>
bool held_in(const Case<Tile>& c, FileKind kind, std::uint32_t SMChunk::*& cell_field, bool& top_field) {
    // Both results are reset first, so a case that is turned down, or a file kind without a
    // header, leaves no field from an earlier call.
    cell_field = nullptr;
    top_field = false;
    if (c.cell) {
        const auto* row = detail::cell_rows<cell_layout<Tile::version>>::row_of(chunk_code(c.code, false));
        if (!row || !row->held_by(kind)) return false;
        // May still be null where the layout has no offset field for this sub-chunk; the test then
        // tries only the runs in which the header names neither copy.
        if (has_header(kind)) cell_field = row->offset;
        return true;
    }
    using Layout = detail::TileLayout<Tile>;
    const auto r = Layout::row_of(c.code);
    if (!r || !Layout::rows[*r].held_by(kind)) return false;
    top_field = has_header(kind) && Layout::rows[*r].offset != nullptr;
    return true;
}

// Each arrangement is read twice, once with both copies and once with only the copy that should
// stand, and the two tiles have to agree apart from what was kept. The tile with both copies then
// goes through each allowed edit, a save, a re-read and a second save. A chunk the header can name
// gets 3 places times 3 namings, 9 arrangements; any other gets 3.
TYPED_TEST(RepeatedChunks, EveryListStandsByTheCopyAReaderFindsAndSavesItsEditsAtAFixedPoint) {
    using Tile = TypeParam;
    const adt_tile::TileShape shape{.cells = 8, .layers = 2, .liquid_cells = 1};
    // Counts cases that pass held_in, once per file kind. The check at the end keeps the test from
    // passing when the filter turns nearly all of them down.
    std::size_t covered = 0;
    for (const FileKind kind : kinds_of<Tile>()) {
        for (const Case<Tile>& c : cases<Tile>()) {
            std::uint32_t SMChunk::*cell_field = nullptr;
            bool top_field = false;
            if (!held_in(c, kind, cell_field, top_field)) continue;
            ++covered;
            const bool named_by_header = c.cell ? cell_field != nullptr : top_field;
            const std::vector<Sub> subs = cell_subs<Tile>(kind);
            const auto held_sub = std::ranges::find_if(subs, [&](const Sub& s) { return s.code == c.code; });
            // Dereferences `held_sub`, so cell_subs has to list each sub-chunk that held_in
            // accepts for this kind. Top-level cases leave `held` empty and do not use it.
            const Bytes held = c.cell ? held_sub->bytes : Bytes{};
            for (const Place place : {Place::before, Place::after, Place::last}) {
                for (const Named named : {Named::neither, Named::held, Named::other}) {
                    if (!named_by_header && named != Named::neither) continue;
                    SCOPED_TRACE(::testing::Message() << c.code << " in the " << file_label(kind) << ", the other copy "
                                                      << place_name(place) << ", the header naming "
                                                      << named_name(named));
                    const bool other_first = place == Place::before;
                    // Naming wins over order. An other copy placed before stands if the header
                    // names neither, but not if it names the held one; placed after, it stands
                    // only when named.
                    const bool other_stands = named == Named::other || (named == Named::neither && other_first);
                    // The file, and the file of the standing copy alone.
                    const vostrel::testing::ChunkFile base = adt_tile::tile_file(shape, kind);
                    Bytes file, alone;
                    if (c.cell) {
                        std::vector<Sub> stored = subs;
                        const auto at = static_cast<std::size_t>(held_sub - subs.begin());
                        // Example with the held sub-chunk at index 0: `before` puts the other copy
                        // at 0 and moves the held one to 1; `after` puts it at 1 and leaves the
                        // held one at 0. If the held sub-chunk is the cell's last, `after` and
                        // `last` give the same payload.
                        const std::size_t other_at = place == Place::before ? at : place == Place::after ? at + 1 : subs.size();
                        stored.insert(stored.begin() + static_cast<std::ptrdiff_t>(other_at), Sub{c.code, c.other});
                        const std::size_t held_at = other_at <= at ? at + 1 : at;
                        std::optional<std::size_t> named_at;
                        if (named == Named::held) named_at = held_at;
                        if (named == Named::other) named_at = other_at;
                        file = adt_tile::with_cell(base, edited_cell, cell_payload(kind, stored, cell_field, named_at)).bytes;
                        std::vector<Sub> standing = subs;
                        // Replaces the whole entry, declared size included, so the lone copy is
                        // stored just as the other copy is in the file with both.
                        if (other_stands) standing[at] = {c.code, c.other};
                        // The header names nothing here. That does not upset the comparison, since
                        // a successful read leaves the header's offsets at 0.
                        alone = adt_tile::with_cell(base, edited_cell, cell_payload(kind, standing, nullptr, {})).bytes;
                    } else {
                        auto f = top_file(base, c.code, place, c.other, false);
                        adt_tile::index_tile_file(f.bytes);
                        file = f.bytes;
                        // Counted among the copies of this code only: the held one is the second
                        // if the other was put before it, else the first.
                        const std::size_t held_nth = other_first ? 1 : 0, other_nth = other_first ? 0 : 1;
                        // Runs after index_tile_file, so that the copy chosen here is the one MHDR
                        // ends up naming.
                        if (top_field)
                            name_top_copy(file, c.code,
                                          named == Named::neither ? std::nullopt
                                          : named == Named::held  ? std::optional(held_nth)
                                                                  : std::optional(other_nth));
                        auto a = other_stands ? top_file(base, c.code, std::nullopt, c.other, true) : base;
                        adt_tile::index_tile_file(a.bytes);
                        alone = a.bytes;
                    }
                    const Tile tile = read_file<Tile>(file, kind);
                    Tile expected = read_file<Tile>(alone, kind);
                    // The other copy is kept, as read.
                    ASSERT_EQ(count_code(kept_of(tile, c.cell), c.code), 1u);
                    // The ASSERT above guarantees a match, so the iterator can be dereferenced
                    // below.
                    const auto kept = std::ranges::find_if(kept_of(tile, c.cell), [&](const KeptChunk& k) {
                        return k.magic == chunk_code(c.code, false);
                    });
                    if (c.cell) {
                        EXPECT_EQ(kept->payload, other_stands ? held : c.other);
                    } else if (!other_stands) {
                        EXPECT_EQ(kept->payload, c.other);
                    }
                    // The file with one copy has nothing of this code to keep, so these lists are
                    // taken over from the tile under test. The comparison then covers everything
                    // else.
                    expected.kept_chunks = tile.kept_chunks;
                    expected.remainders = tile.remainders;
                    expected.chunks[edited_cell].kept_chunks = tile.chunks[edited_cell].kept_chunks;
                    EXPECT_TRUE(tile == expected) << "the tile holds the copy a reader finds";

                    for (const Edit e : {none, clear, append, remove_one}) {
                        if ((c.edits & e) == 0) continue;
                        SCOPED_TRACE(edit_name(e));
                        // A fresh copy for each edit, so that edits do not add up.
                        Tile edited = tile;
                        c.edit(edited, e);
                        const auto out = edited.to_bytes(kind, AlphaFormat::highres_8bit);
                        ASSERT_TRUE(out) << out.error().message;
                        const Tile back = read_file<Tile>(*out, kind);
                        EXPECT_TRUE(back == edited) << "the re-read equals the tile saved";
                        // The second save starts from the re-read tile. Equal bytes show that
                        // saving and reading again changes nothing further.
                        const auto again = back.to_bytes(kind, AlphaFormat::highres_8bit);
                        ASSERT_TRUE(again);
                        EXPECT_SAME_BYTES(*again, *out);
                        // A copy a save leaves out is one validate() says so of.
                        if (count_code(kept_of(back, c.cell), c.code) == 0) {
                            const auto report = edited.validate();
                            EXPECT_TRUE(std::ranges::any_of(report.issues(), [&](const auto& f) {
                                return f.message.find(c.code) != std::string::npos &&
                                       f.message.find("not written back") != std::string::npos;
                            }));
                        }
                        // A reader that follows MHDR finds what the tile holds, in
                        // the saved file as in the file read.
                        if (top_field && e == none) {
                            const auto standing = expected.to_bytes(kind, AlphaFormat::highres_8bit);
                            ASSERT_TRUE(standing);
                            EXPECT_EQ(top_named_payload(*out, c.code), top_named_payload(*standing, c.code));
                            // With neither copy named the field in `file` is 0 and gives no
                            // payload, so there is nothing to set against the lone copy's file.
                            if (named != Named::neither) {
                                EXPECT_EQ(top_named_payload(file, c.code), top_named_payload(alone, c.code));
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GE(covered, 10u);
}

template <class Tile>
class SplitReferences : public ::testing::Test {};
using SplitTiles = ::testing::Types<adt_tile::TileCata, adt_tile::TileBfa>;
TYPED_TEST_SUITE(SplitReferences, SplitTiles);

// An _obj0 cell's references given by MCRD and MCRW and by an MCRF whose
// values are all object references: of sub-chunks that fill a list in
// common, the first that fills none an earlier one stood for stands, and a
// copy outdone in any list it fills is kept, undecoded. A save of the cell
// with no edit is a fixed point, and each edit of either list reads back.
TYPED_TEST(SplitReferences, ReferencesTheObj0GivesTwiceStandByTheFirstAndKeepEveryEdit) {
    using Tile = TypeParam;
    using Refs = std::vector<std::uint32_t>;
    struct Case {
        const char* name;
        std::vector<Sub> stored;
        Refs doodads, objects;
        // Names of the sub-chunks that must end up in `kept_chunks`, in order.
        std::vector<std::string> kept;
    };
    const auto refs = [](const Refs& v) { return bytes_from(v); };
    // MCRD fills the doodad list, MCRW the object list and MCRF both. In [1], [9], [4], MCRD takes
    // the doodads, so MCRF is outdone and kept whole, and the object list is still free for MCRW.
    // An empty sub-chunk claims its list too: behind an empty MCRW, MCRF [1, 2] is kept and both
    // lists stay empty. MCRF claims the doodads even though it gives none here, so a later MCRD
    // [5] is kept.
    const std::vector<Case> cases{
        {"an empty MCRD, an empty MCRW, then MCRF [1, 2]",
         {{"MCRD", {}}, {"MCRW", {}}, {"MCRF", refs({1, 2})}},
         {},
         {},
         {"MCRF"}},
        {"an empty MCRW, then MCRF [1, 2]", {{"MCRW", {}}, {"MCRF", refs({1, 2})}}, {}, {}, {"MCRF"}},
        {"MCRF [1, 2], then MCRD [5]", {{"MCRF", refs({1, 2})}, {"MCRD", refs({5})}}, {}, {1, 2}, {"MCRD"}},
        {"MCRD [1], MCRF [9], MCRW [4]",
         {{"MCRD", refs({1})}, {"MCRF", refs({9})}, {"MCRW", refs({4})}},
         {1},
         {4},
         {"MCRF"}},
        {"MCRF [9, 8], then an empty MCRW", {{"MCRF", refs({9, 8})}, {"MCRW", {}}}, {}, {9, 8}, {"MCRW"}},
        {"MCRW [4], MCRD [1], MCRD [2]",
         {{"MCRW", refs({4})}, {"MCRD", refs({1})}, {"MCRD", refs({2})}},
         {1},
         {4},
         {"MCRD"}},
    };
    struct Change {
        const char* name;
        // A plain function pointer, so the lambdas below must not capture anything.
        void (*edit)(Refs& doodads, Refs& objects);
    };
    const std::vector<Change> changes{
        {"no edit", [](Refs&, Refs&) {}},
        {"a doodad reference appended", [](Refs& d, Refs&) { d.push_back(0); }},
        {"an object reference appended", [](Refs&, Refs& o) { o.push_back(1); }},
        {"both lists cleared",
         [](Refs& d, Refs& o) {
             d.clear();
             o.clear();
         }},
        {"the first object reference removed",
         [](Refs&, Refs& o) {
             // Some cases read no object references; for those this change amounts to no edit.
             if (!o.empty()) o.erase(o.begin());
         }},
    };
    const auto base = adt_tile::tile_file({.cells = 2, .layers = 1, .liquid_cells = 0}, FileKind::obj0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = adt_tile::with_cell(base, 0, cell_payload(FileKind::obj0, c.stored, nullptr, {})).bytes;
        const Tile tile = read_file<Tile>(file, FileKind::obj0);
        const auto& cell = tile.chunks[0];
        EXPECT_EQ(cell.doodad_refs, c.doodads);
        EXPECT_EQ(cell.object_refs, c.objects);
        EXPECT_EQ(adt_tile::kept_names(cell.kept_chunks), c.kept);
        const auto warned = std::ranges::count_if(tile.validate().issues(), [](const auto& f) {
            return f.message.find("the cell does not decode") != std::string::npos;
        });
        // One warning is due for each copy kept undecoded, no more and no fewer.
        EXPECT_EQ(static_cast<std::size_t>(warned), c.kept.size());
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            Tile edited = tile;
            change.edit(edited.chunks[0].doodad_refs, edited.chunks[0].object_refs);
            const auto out = edited.to_bytes(FileKind::obj0, AlphaFormat::highres_8bit);
            ASSERT_TRUE(out) << out.error().message;
            const Tile back = read_file<Tile>(*out, FileKind::obj0);
            EXPECT_TRUE(back == edited);
            // Already implied by the comparison of whole tiles; a failure here tells which list
            // differs.
            EXPECT_EQ(back.chunks[0].doodad_refs, edited.chunks[0].doodad_refs);
            EXPECT_EQ(back.chunks[0].object_refs, edited.chunks[0].object_refs);
            // The outdone copy has to survive each edit, also when both lists were cleared, and
            // must not take the place of a list the user emptied.
            EXPECT_EQ(adt_tile::kept_names(back.chunks[0].kept_chunks), c.kept);
            const auto again = back.to_bytes(FileKind::obj0, AlphaFormat::highres_8bit);
            ASSERT_TRUE(again);
            EXPECT_SAME_BYTES(*again, *out);
        }
    }
}

}  // namespace
}  // namespace adt_test
