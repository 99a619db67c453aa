// Writing terrain tile files: the fixed chunk order of each file kind in every
// layout, the MHDR and MCIN tables against where the chunks really landed,
// the pinned bytes of an empty tile, the chunks written on conditions, what a
// write refuses, and write -> read giving the tile back, the same bytes
// again at the next write.

#include <algorithm>
#include <functional>
#include <map>

#include "formats/adt/tile_chunks.hpp"
#include "formats/adt/tile_files.hpp"
#include "tile_fixtures.hpp"

namespace adt_tile {
namespace {

struct Placed {
    std::string name;
    std::size_t at;
    std::uint32_t size;
};

// The file's top-level chunks, walked here rather than by the tile reader.
std::vector<Placed> walk(ByteSpan file) {
    std::vector<Placed> out;
    std::size_t at = 0;
    while (file.size() - at >= 8) {
        const auto size = load_le<std::uint32_t>(file, at + 4);
        if (size > file.size() - at - 8) {
            ADD_FAILURE() << "chunk at " << at << " overruns the file";
            break;
        }
        out.push_back({chunk_name(load_le<std::uint32_t>(file, at), false), at, size});
        at += 8 + std::size_t{size};
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return out;
}

// The chunk names in order, a run of MCNK chunks as one "MCNK*".
std::string sequence(const std::vector<Placed>& chunks) {
    std::string out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].name == "MCNK" && i > 0 && chunks[i - 1].name == "MCNK") continue;
        if (!out.empty()) out += ' ';
        out += chunks[i].name == "MCNK" ? "MCNK*" : chunks[i].name;
    }
    return out;
}

template <class Tile>
Bytes write_ok(const Tile& tile, FileKind kind, AlphaFormat alpha = AlphaFormat::highres_8bit) {
    auto bytes = tile.to_bytes(kind, alpha);
    EXPECT_TRUE(bytes) << bytes.error().message;
    return bytes ? *bytes : Bytes{};
}

// What the split-tile read does with the three files it parses.
template <class Tile>
Tile read_split(const Bytes& root, const Bytes& tex0, const Bytes& obj0,
                AlphaFormat alpha = AlphaFormat::highres_8bit) {
    Tile tile;
    tile.alpha_format = alpha;
    tile.chunks.resize(256);
    for (const auto& [bytes, kind] : {std::pair{&root, FileKind::root}, std::pair{&tex0, FileKind::tex0},
                                      std::pair{&obj0, FileKind::obj0}}) {
        auto r = tile.parse_file(*bytes, kind);
        EXPECT_TRUE(r) << r.error().message;
    }
    for (auto& cell : tile.chunks) cell.header.flags |= full_maps_flag;
    return tile;
}

// Every offset MHDR and MCIN hold names the chunk the walk finds there.
void expect_tables_match_the_walk(ByteSpan file) {
    const std::vector<Placed> chunks = walk(file);
    std::map<std::string, std::size_t> first;
    std::vector<Placed> cells;
    for (const Placed& c : chunks) {
        first.try_emplace(c.name, c.at);
        if (c.name == "MCNK") cells.push_back(c);
    }
    if (first.contains("MHDR")) {
        const std::size_t payload = first["MHDR"] + 8;
        const MHDRData h = load_le<MHDRData>(file, payload);
        const std::pair<const char*, std::uint32_t> named[] = {
            {"MCIN", h.mcin_offset}, {"MTEX", h.mtex_offset}, {"MMDX", h.mmdx_offset}, {"MMID", h.mmid_offset},
            {"MWMO", h.mwmo_offset}, {"MWID", h.mwid_offset}, {"MDDF", h.mddf_offset}, {"MODF", h.modf_offset},
            {"MFBO", h.mfbo_offset}, {"MH2O", h.mh2o_offset}, {"MTXF", h.mtxf_offset}};
        for (const auto& [name, offset] : named)
            EXPECT_EQ(offset, first.contains(name) ? first[name] - payload : 0u) << name;
    }
    if (first.contains("MCIN")) {
        for (std::size_t j = 0; j < 256; ++j) {
            const std::size_t entry = first["MCIN"] + 8 + 16 * j;
            const std::uint32_t offset = j < cells.size() ? static_cast<std::uint32_t>(cells[j].at) : 0;
            const std::uint32_t size = j < cells.size() ? cells[j].size + 8 : 8;
            EXPECT_EQ(load_le<std::uint32_t>(file, entry), offset) << "cell " << j;
            EXPECT_EQ(load_le<std::uint32_t>(file, entry + 4), size) << "cell " << j;
            EXPECT_EQ(load_le<std::uint64_t>(file, entry + 8), 0u) << "cell " << j;
        }
    }
}

// The pinned image of a tile with nothing in it: MVER, MHDR, MCIN at their
// fixed places, then the zero-length tables, each offset derived from them.
TEST(TileWrite, EmptyVanillaTileIsPinned) {
    MHDRData header;
    header.mcin_offset = 64;  // MCIN at 84, the MHDR payload at 20
    header.mtex_offset = 4168;
    header.mmdx_offset = 4176;
    header.mmid_offset = 4184;
    header.mwmo_offset = 4192;
    header.mwid_offset = 4200;
    header.mddf_offset = 4208;
    header.modf_offset = 4216;
    Bytes index;
    for (std::size_t j = 0; j < 256; ++j) append_value(index, std::array<std::uint32_t, 4>{0, 8, 0, 0});
    ChunkFile expected;
    expected.record("MVER", std::uint32_t{18}).record("MHDR", header).chunk("MCIN", index);
    for (const char* name : {"MTEX", "MMDX", "MMID", "MWMO", "MWID", "MDDF", "MODF"}) expected.empty(name);

    const Bytes written = write_ok(TileVanilla{}, FileKind::monolithic);
    ASSERT_EQ(written.size(), 4244u);
    EXPECT_SAME_BYTES(written, expected.bytes);
}

template <class Tile>
class TileWriteAll : public ::testing::Test {};
TYPED_TEST_SUITE(TileWriteAll, AllTiles);

// Each file kind holds its chunks in the one fixed order, in every layout,
// and its offset tables name where they landed.
TYPED_TEST(TileWriteAll, FilesHoldTheirChunksInTheFixedOrder) {
    using Tile = TypeParam;
    const Tile tile = synthetic<Tile>({.texture_fdids = true});
    std::string tables = "MTEX MMDX MMID MWMO MWID MDDF MODF";
    std::string root_tail = "MCNK*";
    std::string tex_tail;
    if constexpr (has_water<Tile>) root_tail = "MH2O MCNK*";
    if constexpr (has_flying<Tile>) root_tail += " MFBO";
    if constexpr (has_water<Tile>) tex_tail = " MTXF";
    if constexpr (has_split<Tile>) tex_tail += " MTXP";
    std::string textures = "MTEX";
    if constexpr (has_fdids<Tile>) textures = "MTEX MDID MHID";  // names the tile holds are kept beside the ids
    if constexpr (has_split<Tile>) textures = "MAMP " + textures;

    std::vector<std::pair<FileKind, std::string>> files{
        {FileKind::monolithic, "MVER MHDR MCIN " + textures + " MMDX MMID MWMO MWID MDDF MODF " + root_tail + tex_tail}};
    if constexpr (has_split<Tile>) {
        files.push_back({FileKind::root, "MVER MHDR " + root_tail});
        files.push_back({FileKind::tex0, "MVER " + textures + " MCNK*" + tex_tail});
        files.push_back({FileKind::obj0, "MVER MMDX MMID MWMO MWID MDDF MODF MCNK*"});
        files.push_back({FileKind::obj1, "MVER MCNK*"});
        files.push_back({FileKind::lod, "MVER MCNK*"});
    }
    for (const auto& [kind, order] : files) {
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind));
        const Bytes file = write_ok(tile, kind);
        const auto chunks = walk(file);
        EXPECT_EQ(sequence(chunks), order);
        EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const Placed& c) { return c.name == "MCNK"; }), 256);
        EXPECT_EQ(load_le<std::uint32_t>(file, 8), 18u);
        if (kind == FileKind::monolithic) {
            EXPECT_EQ(chunks[1].at, 12u);
            EXPECT_EQ(chunks[2].at, 84u);
            EXPECT_EQ(chunks[3].at, 4188u);
        }
        if (kind == FileKind::obj1 || kind == FileKind::lod) {
            EXPECT_EQ(chunks.back().size, 0u);
        }
        expect_tables_match_the_walk(file);
        EXPECT_SAME_BYTES(write_ok(tile, kind), file) << "a second write";
    }
    // The header as held, but for the offsets.
    MHDRData h = load_le<MHDRData>(write_ok(tile, has_split<Tile> ? FileKind::root : FileKind::monolithic), 20);
    EXPECT_EQ(h.flags, tile.header.flags);
    EXPECT_EQ(h.mamp_value, tile.header.mamp_value);
    EXPECT_EQ(h.reserved, tile.header.reserved);
}

// Written and read again, the tile is the one that was written: through one
// file, and through a split tile's three.
TYPED_TEST(TileWriteAll, WrittenTilesReadBackEqual) {
    using Tile = TypeParam;
    for (const TileShape& shape : {TileShape{}, TileShape{.layers = 2, .liquid_cells = 0, .texture_fdids = true},
                                 TileShape{.noisy_maps = false}}) {
        Tile tile = synthetic<Tile>(shape);
        tile.chunks[7].heights[3] = -12.5f;
        tile.chunks[9].shadow_map.clear();
        for (const AlphaFormat alpha : {AlphaFormat::highres_8bit, AlphaFormat::lowres_4bit}) {
            if (alpha == AlphaFormat::lowres_4bit) {
                // 4-bit maps keep the high nibble: hold maps that survive it,
                // stored uncompressed.
                for (auto& cell : tile.chunks)
                    for (std::size_t l = 1; l < cell.layers.size(); ++l) {
                        for (auto& texel : cell.alpha_maps[l]) texel = static_cast<std::uint8_t>((texel >> 4) * 17);
                        cell.layers[l].flags &= ~static_cast<std::uint32_t>(LayerFlags::alpha_map_compressed);
                    }
            }
            Tile back;
            if constexpr (has_split<Tile>) {
                back = read_split<Tile>(write_ok(tile, FileKind::root, alpha), write_ok(tile, FileKind::tex0, alpha),
                                        write_ok(tile, FileKind::obj0, alpha), alpha);
                back.alpha_format = tile.alpha_format;
            } else {
                ASSERT_TRUE(back.read(write_ok(tile, FileKind::monolithic, alpha), alpha));
                back.alpha_format = tile.alpha_format;
            }
            EXPECT_EQ(back, tile) << "alpha " << static_cast<int>(alpha);
            // One file holds every chunk of every layout.
            Tile whole;
            ASSERT_TRUE(whole.read(write_ok(tile, FileKind::monolithic, alpha), alpha));
            whole.alpha_format = tile.alpha_format;
            EXPECT_EQ(whole, tile);
        }
    }
}

// The chunks written on a condition, each with the offset MHDR gives it.
TEST(TileWrite, ConditionalChunks) {
    const auto names = [](const Bytes& file) { return sequence(walk(file)); };
    const auto header = [](const Bytes& file) { return load_le<MHDRData>(file, 20); };
    const std::uint32_t mfbo = static_cast<std::uint32_t>(MapHeaderFlags::has_mfbo);

    // MFBO: with has_mfbo, bounds of zeros too; without it, only bounds that
    // hold heights, which would otherwise be lost.
    TileTbc flying;
    EXPECT_EQ(names(write_ok(flying, FileKind::monolithic)), "MVER MHDR MCIN MTEX MMDX MMID MWMO MWID MDDF MODF");
    EXPECT_EQ(header(write_ok(flying, FileKind::monolithic)).mfbo_offset, 0u);
    flying.header.flags = mfbo;
    Bytes file = write_ok(flying, FileKind::monolithic);
    EXPECT_EQ(names(file), "MVER MHDR MCIN MTEX MMDX MMID MWMO MWID MDDF MODF MFBO");
    EXPECT_EQ(header(file).mfbo_offset, 4244u - 20);
    EXPECT_SAME_BYTES(ByteSpan(file).subspan(4252), Bytes(36));
    flying.header.flags = 0;
    flying.flying_bounds.minimum[4] = -7;
    file = write_ok(flying, FileKind::monolithic);
    EXPECT_EQ(walk(file).back().name, "MFBO");
    EXPECT_EQ(header(file).flags, 0u) << "the flag is never set by the writer";

    // MH2O: for liquid layers, and for attribute blocks without layers.
    TileWotlk wet;
    place_grid(wet);
    wet.water.cells.resize(256);
    EXPECT_EQ(names(write_ok(wet, FileKind::monolithic)).find("MH2O"), std::string::npos);
    wet.water.cells[3].has_attributes = true;
    file = write_ok(wet, FileKind::monolithic);
    EXPECT_NE(names(file).find("MODF MH2O"), std::string::npos);
    EXPECT_NE(header(file).mh2o_offset, 0u);
    TileWotlk back;
    ASSERT_TRUE(back.read(file, AlphaFormat::lowres_4bit));
    EXPECT_EQ(back.water, wet.water);

    // Texture chunks by layout: MDID and MHID, empty or not, for a tile
    // naming its textures by FileDataID; the 4.x layout has no such chunks
    // and always writes its names.
    TileBfa by_id;
    by_id.uses_texture_fdids = true;
    file = write_ok(by_id, FileKind::tex0);
    EXPECT_EQ(names(file), "MVER MAMP MDID MHID");
    EXPECT_EQ(header(write_ok(by_id, FileKind::monolithic)).mtex_offset, 0u);
    TileCata cata;
    cata.uses_texture_fdids = true;
    ASSERT_TRUE(cata.textures.add("tileset\\a.blp"));
    file = write_ok(cata, FileKind::tex0);
    EXPECT_EQ(names(file), "MVER MAMP MTEX");
    TileCata cata_back = read_split<TileCata>(write_ok(cata, FileKind::root), file, write_ok(cata, FileKind::obj0));
    EXPECT_EQ(cata_back.textures, cata.textures);

    // MAMP whatever it holds; MTXF and MTXP only when they hold records.
    EXPECT_EQ(load_le<std::uint32_t>(write_ok(TileCata{}, FileKind::tex0), 20), 0u);
    EXPECT_EQ(names(write_ok(TileCata{}, FileKind::monolithic)),
              "MVER MHDR MCIN MAMP MTEX MMDX MMID MWMO MWID MDDF MODF");

    // A short tile: its cells, and MCIN entries of offset 0, size 8 past them.
    TileVanilla short_tile;
    short_tile.chunks.resize(10);
    file = write_ok(short_tile, FileKind::monolithic);
    EXPECT_EQ(std::ranges::count(walk(file), std::string("MCNK"), &Placed::name), 10);
    expect_tables_match_the_walk(file);
}

// A version a read refuses: validate() reports it, every file's write
// refuses it with that text and the read's code, and a read of a file that
// holds it refuses it with the same, naming the file; every layout and file
// kind alike.
template <class Tile>
void expect_version_refused_alike(std::uint32_t mver) {
    SCOPED_TRACE(mver);
    const std::string fault = fmt::format("is {}; terrain files are written as version 18", mver);
    Tile tile = synthetic<Tile>();
    const Bytes good = write_ok(tile, FileKind::monolithic);
    tile.mver = mver;
    const auto report = tile.validate();
    EXPECT_TRUE(std::ranges::any_of(report.issues(), [&](const auto& i) {
        return i.severity == ValidationSeverity::error && i.path == "mver" && i.message == fault;
    }));
    for (const FileKind kind : {FileKind::monolithic, FileKind::root, FileKind::tex0, FileKind::obj0}) {
        const auto r = tile.to_bytes(kind, AlphaFormat::highres_8bit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::FormatVersionMismatch);
        EXPECT_EQ(r.error().message, "mver: " + fault);
    }
    Bytes other = good;
    patch_u32(other, 8, mver);  // MVER's payload
    Tile back;
    const auto read = back.read(other, AlphaFormat::highres_8bit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::FormatVersionMismatch);
    EXPECT_EQ(read.error().message, "the ADT file: mver: " + fault);
}

TEST(TileWrite, AVersionTheReadRefusesIsRefusedAlikeByValidateTheWritesAndTheRead) {
    for (const std::uint32_t mver : {0u, 17u, 19u}) {
        expect_version_refused_alike<TileVanilla>(mver);
        expect_version_refused_alike<TileWotlk>(mver);
        expect_version_refused_alike<TileCata>(mver);
        expect_version_refused_alike<TileBfa>(mver);
    }
}

struct Refusal {
    std::string name;
    std::function<void(TileBfa&)> edit;
    std::string message;  // the first finding's line
};

// A tile whose file would not read back as it is held is refused, with the
// finding validation gives; the tile is not touched.
TEST(TileWrite, RefusesWhatWouldNotReadBack) {
    const std::vector<Refusal> cases{
        {"cells past a tile's 256", [](TileBfa& t) { t.chunks.resize(300); },
         "error: chunks: count 300 != the 256 chunks of a tile"},
        {"FileDataIDs of a tile naming textures by MTEX",
         [](TileBfa& t) {
             t.uses_texture_fdids = false;
             t.height_texture_ids = {7};
         },
         "error: height_texture_ids: holds 1 FileDataIDs but uses_texture_fdids is clear; they are not written"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TileBfa tile = synthetic<TileBfa>();
        c.edit(tile);
        const TileBfa before = tile;
        for (const FileKind kind : {FileKind::monolithic, FileKind::root, FileKind::tex0, FileKind::obj0}) {
            const auto r = tile.to_bytes(kind, AlphaFormat::highres_8bit);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
            EXPECT_TRUE(r.error().message.starts_with("ADT cannot be written: entity fails validation with 1 error(s)"))
                << r.error().message;
            EXPECT_NE(r.error().message.find("\n  " + c.message), std::string::npos) << r.error().message;
        }
        EXPECT_EQ(tile, before);
        EXPECT_FALSE(tile.validate().ok());
    }

    // A cell the cell writer refuses fails the file, named by its position.
    TileWotlk tile = synthetic<TileWotlk>();
    tile.chunks[5].normals.resize(3);
    const auto r = tile.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_TRUE(r.error().message.starts_with("chunks[5]: MCNK cannot be written: ")) << r.error().message;
}

// A top-level list given twice keeps the copy the next one outdoes and the
// bytes past the last copy's records: a write gives back both copies once,
// and the written file, read and written again, gives the same bytes (a
// second copy shorter than a record once came back as a kept copy and a
// remainder both, one chunk more at every save). Every list row, in every
// file that holds it; whole records, a short tail, nothing, in either copy.
TYPED_TEST(TileWriteAll, ARepeatedListGoesBackOnceAndSavesToAFixedPoint) {
    using Tile = TypeParam;
    using Layout = detail::TileLayout<Tile>;
    for (std::size_t r = 0; r < Layout::row_count; ++r) {
        const auto& row = Layout::rows[r];
        if (row.element == 0) continue;
        const std::string name = chunk_name(row.code, false);
        const auto payload = [&](std::size_t records, std::size_t tail) {
            Bytes out(records * row.element + tail);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(0x40 + i % 31);
            return out;
        };
        if (row.element < 2) continue;
        const std::size_t short_tail = row.element - 1;
        const std::vector<std::pair<Bytes, Bytes>> copies{
            {payload(2, 0), payload(0, short_tail)}, {payload(2, short_tail), payload(0, short_tail)},
            {payload(0, short_tail), payload(2, 0)}, {payload(2, 0), payload(0, 0)},
            {payload(0, short_tail), payload(0, 0)}, {payload(1, 0), payload(2, short_tail)}};
        for (const FileKind kind : {FileKind::monolithic, FileKind::root, FileKind::tex0, FileKind::obj0}) {
            if (!row.held_by(kind)) continue;
            for (std::size_t c = 0; c < copies.size(); ++c) {
                SCOPED_TRACE(name + " in the " + std::string(file_label(kind)) + ", copies " + std::to_string(c));
                ChunkFile file;
                file.record("MVER", std::uint32_t{18}).chunk(name, copies[c].first).chunk(name, copies[c].second);
                if (name == "MHID") file.chunk("MDID", Bytes{});
                Tile tile;
                ASSERT_TRUE(tile.parse_file(file.bytes, kind));
                const Bytes out = write_ok(tile, kind);
                const auto chunks = walk(out);
                EXPECT_EQ(std::ranges::count(chunks, name, &Placed::name), 2) << sequence(chunks);
                Tile back;
                ASSERT_TRUE(back.parse_file(out, kind));
                EXPECT_EQ(back.remainders, tile.remainders);
                EXPECT_SAME_BYTES(write_ok(back, kind), out);
            }
        }
    }
}

// A tile file holding MHDR or MCIN twice, the second copy after the cells:
// the first copy is the one a reader finds (MHDR leads the file, MCIN is
// where MHDR points), so it stands and the writer derives it. The later
// MHDR goes back after the cells as it was, the first one's offsets counting
// it; the later MCIN, an index of where the cells lay as read, is not
// written back at all (the write moves the cells it indexed). The written
// file passes the rules a read holds it to and writes the same bytes again;
// each copy is repeated in each file that holds it.
TYPED_TEST(TileWriteAll, AHeaderOrIndexGivenTwiceSavesAFileThatReadsBack) {
    using Tile = TypeParam;
    const Tile tile = synthetic<Tile>();
    const FileKind kind = has_split<Tile> ? FileKind::root : FileKind::monolithic;
    const Bytes written = write_ok(tile, kind);
    // The tile as a read of its files gives it, `file` in the place of the one under test.
    const auto read = [&](const Bytes& file) {
        if constexpr (has_split<Tile>) {
            return read_split<Tile>(file, write_ok(tile, FileKind::tex0), write_ok(tile, FileKind::obj0));
        } else {
            Tile t;
            EXPECT_TRUE(t.parse_file(file, kind));
            return t;
        }
    };
    for (const std::string name : {"MHDR", "MCIN"}) {
        const auto chunks = walk(written);
        const auto copy = std::ranges::find(chunks, name, &Placed::name);
        if (copy == chunks.end()) continue;  // a split root has no MCIN
        SCOPED_TRACE(name);
        Bytes input = written;
        Bytes again(written.begin() + copy->at, written.begin() + copy->at + 8 + copy->size);
        // The later copy differs from the first: its offsets are stale, its flags another.
        again[8] = static_cast<std::byte>(0x5a);
        append_bytes(input, again);
        ASSERT_EQ(not_a_whole_tile_file(input, kind, "t.adt"), std::nullopt);
        const Tile first = read(input);
        EXPECT_EQ(first.header, tile.header) << "the first header stands";
        const Bytes out = write_ok(first, kind);
        EXPECT_EQ(not_a_whole_tile_file(out, kind, "t.adt"), std::nullopt);
        if (name == "MCIN")
            EXPECT_SAME_BYTES(out, written) << "the file comes back without the later index";
        else
            EXPECT_SAME_BYTES(out, input) << "the file comes back as it was";
        EXPECT_SAME_BYTES(write_ok(read(out), kind), out);
    }
}

}  // namespace
}  // namespace adt_tile
