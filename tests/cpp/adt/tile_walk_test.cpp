// The terrain tile as a value and its chunk walk: what a new tile holds, that
// copies are independent, which chunks each layout knows, how a walk treats
// order, repeats, kinds and cell counts, and the failures of a damaged file
// with what they leave behind.

#include <type_traits>

#include "tile_fixtures.hpp"

namespace adt_tile {
namespace {

// The cell layouts the tile layouts hold.
static_assert(std::is_same_v<TileVanilla::Cell, MapChunk<versions::vanilla>>);
static_assert(std::is_same_v<TileTbc::Cell, TileVanilla::Cell>);
static_assert(std::is_same_v<TileWotlk::Cell, MapChunk<versions::wotlk>>);
static_assert(std::is_same_v<TileCata::Cell, MapChunk<versions::cata>>);
static_assert(std::is_same_v<TileBfa::Cell, TileCata::Cell>);
// The era parts each layout holds.
static_assert(!has_flying<TileVanilla> && has_flying<TileTbc> && !has_water<TileTbc> && has_water<TileWotlk>);
static_assert(!has_split<TileWotlk> && has_split<TileCata> && !has_fdids<TileCata> && has_fdids<TileBfa>);
static_assert(std::is_base_of_v<ADTBase, TileVanilla> && std::is_base_of_v<ADTBase, TileBfa>);

template <class Tile>
class TileWalk : public ::testing::Test {};
TYPED_TEST_SUITE(TileWalk, AllTiles);

TYPED_TEST(TileWalk, NewTileAndIndependentCopies) {
    const TypeParam fresh;
    EXPECT_EQ(fresh.mver, 18u);
    EXPECT_TRUE(fresh.chunks.empty());
    EXPECT_EQ(fresh.alpha_format, AlphaFormat::lowres_4bit);
    EXPECT_EQ(fresh.header, MHDRData{});
    if constexpr (has_split<TypeParam>) {
        EXPECT_FALSE(fresh.uses_texture_fdids);
    }

    TileShape shape;
    shape.texture_fdids = true;
    TypeParam tile;
    ASSERT_TRUE(tile.read(tile_file(shape, FileKind::monolithic).bytes, AlphaFormat::highres_8bit));
    if constexpr (has_split<TypeParam>) tile.obj1_bytes = Bytes(10, std::byte{1});
    TypeParam copy = tile;
    EXPECT_EQ(copy, tile);
    copy.chunks[7].alpha_maps[1][0] ^= 0xFF;
    copy.chunks[7].heights[3] = -1.0f;
    if constexpr (has_water<TypeParam>) copy.water.cells[0].instances[0].heightmap[0] = -5.0f;
    if constexpr (has_split<TypeParam>) copy.obj1_bytes[0] = std::byte{2};
    EXPECT_NE(copy, tile);
    expect_synthetic(tile, shape);
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) append_value(out, v);
    return out;
}

// Which tile-wide chunks each layout decodes; the rest are kept as read, in
// file order.
TYPED_TEST(TileWalk, EachLayoutDecodesOnlyItsOwnChunks) {
    const TileShape shape;
    ChunkFile f;
    f.record("MFBO", flying_bounds_record()).chunk("MH2O", liquid_payload(shape)).list("MTXF", texture_flags());
    f.record("MAMP", std::uint32_t{3}).list("MTXP", texture_params()).list("MDID", diffuse_ids());
    f.list("MHID", height_ids()).chunk("MCIN", Bytes(16)).chunk("ZZZZ", Bytes(5));
    TypeParam tile;
    ASSERT_TRUE(tile.parse_file(f.bytes, FileKind::monolithic));
    std::vector<std::string> kept;
    for (const std::string name : {"MFBO", "MH2O", "MTXF", "MAMP", "MTXP", "MDID", "MHID", "ZZZZ"}) {
        const bool known = (name == "MFBO" && has_flying<TypeParam>) ||
                           ((name == "MH2O" || name == "MTXF") && has_water<TypeParam>) ||
                           ((name == "MAMP" || name == "MTXP") && has_split<TypeParam>) ||
                           ((name == "MDID" || name == "MHID") && has_fdids<TypeParam>);
        if (!known) kept.push_back(name);
    }
    EXPECT_EQ(kept_names(tile.kept_chunks), kept);
    for (const KeptChunk& c : tile.kept_chunks) {
        const auto frame = std::ranges::find(f.frames, chunk_name(c.magic, false), &ChunkFile::Frame::name);
        ASSERT_NE(frame, f.frames.end());
        EXPECT_SAME_BYTES(c.payload, ByteSpan(f.bytes).subspan(frame->at + 8, frame->bytes));
    }
    tile.kept_chunks.clear();
    TypeParam expected;
    if constexpr (has_flying<TypeParam>) expected.flying_bounds = flying_bounds_record();
    if constexpr (has_water<TypeParam>) {
        ASSERT_TRUE(expected.water.parse(liquid_payload(shape)));
        expected.texture_flags = texture_flags();
    }
    if constexpr (has_split<TypeParam>) {
        expected.mamp = 3;
        expected.texture_params = texture_params();
    }
    if constexpr (has_fdids<TypeParam>) {
        expected.diffuse_texture_ids = diffuse_ids();
        expected.height_texture_ids = height_ids();
        expected.uses_texture_fdids = true;
    }
    EXPECT_EQ(tile, expected);
}

TEST(TileWalk, HeaderKeepsItsMeaningAndDropsItsChunkPositions) {
    MHDRData stored = header_record();
    stored.mcin_offset = stored.mtex_offset = stored.mmdx_offset = stored.mmid_offset = stored.mwmo_offset = 7;
    stored.mwid_offset = stored.mddf_offset = stored.modf_offset = stored.mfbo_offset = stored.mtxf_offset = 9;
    TileCata tile;
    ASSERT_TRUE(tile.parse_file(ChunkFile{}.record("MHDR", stored).bytes, FileKind::root));
    MHDRData expected;
    expected.flags = stored.flags;
    expected.mamp_value = stored.mamp_value;
    expected.reserved = stored.reserved;
    EXPECT_EQ(tile.header, expected);
}

// The walk takes chunks in any order; of a chunk that comes again the first
// copy stands (no MHDR names one in an _obj0 file), and the later is kept. A chunk of another kind of
// file is kept, not decoded: a write would move it into a file of its kind,
// over what that file holds.
TEST(TileWalk, OrderKindAndRepeats) {
    const TileShape shape{.cells = 2, .whole_grid = false};
    ChunkFile f;
    f.chunk("MCNK", cell_payload(shape, 0, FileKind::obj0));
    f.strings("MMDX", {"first.m2"}).list("MDDF", doodads()).strings("MMDX", {"a.m2", "b.m2"});
    f.list("MDDF", std::vector<common::SMDoodadDef>{});
    f.chunk("MCNK", cell_payload(shape, 1, FileKind::obj0)).record("MVER", std::uint32_t{23});
    f.strings("MTEX", {"elsewhere.blp"});
    TileWotlk tile;
    ASSERT_TRUE(tile.parse_file(f.bytes, FileKind::obj0));
    EXPECT_EQ(tile.mver, 23u);
    ASSERT_EQ(tile.model_filenames.entry_count(), 1u);
    EXPECT_EQ(tile.model_filenames.at(0), "first.m2");
    EXPECT_EQ(tile.doodad_placements, doodads());
    EXPECT_TRUE(tile.textures.empty());
    EXPECT_EQ(kept_names(tile.kept_chunks), (std::vector<std::string>{"MMDX", "MDDF", "MTEX"}));
    EXPECT_TRUE(tile.kept_chunks[1].payload.empty());
    ASSERT_EQ(tile.chunks.size(), 2u);
    EXPECT_EQ(tile.chunks[1].object_refs, std::vector<std::uint32_t>{object_ref_of(1)});
}

// Cells are filled in file order from the first, on every call, and appended
// only past the cells the tile already holds.
TEST(TileWalk, CellsFollowTheFileOrderOnEveryCall) {
    const TileShape shape{.cells = 10, .whole_grid = false};
    TileCata tile;
    ASSERT_TRUE(tile.parse_file(tile_file(shape, FileKind::root).bytes, FileKind::root));
    ASSERT_EQ(tile.chunks.size(), 10u);
    // A second file's MCNK chunks reach the same cells again: the cell parser
    // merges what each kind of file holds.
    ASSERT_TRUE(tile.parse_file(tile_file({.cells = 3, .whole_grid = false}, FileKind::tex0).bytes, FileKind::tex0));
    ASSERT_EQ(tile.chunks.size(), 10u);
    EXPECT_EQ(tile.chunks[2].header.area_id, 1002u);
    EXPECT_EQ(tile.chunks[2].alpha_maps[3], alpha_of(2, 3));
    EXPECT_TRUE(tile.chunks[3].layers.empty());

    // The cell headers' indices do not place a cell, and a file holds no
    // more cells than a tile: the 257th MCNK fails the read, naming the file.
    for (const FileKind kind : {FileKind::monolithic, FileKind::root, FileKind::tex0, FileKind::obj0}) {
        ChunkFile f;
        for (std::size_t c = 0; c < 257; ++c) f.chunk("MCNK", cell_payload({}, c % 16, kind));
        TileCata big;
        big.chunks.resize(256);
        auto r = big.parse_file(f.bytes, kind);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
        EXPECT_EQ(r.error().message, fmt::format("the {} holds more than 256 MCNK chunks (the 257th at {:#x})",
                                                 file_label(kind), f.frames[256].at));
        ASSERT_EQ(big.chunks.size(), 256u);
        if (has_header(kind)) {
            EXPECT_EQ(big.chunks[255].header.area_id, 1015u);
        }
    }
}

// What a damaged file fails with, and that the chunks before the damage were
// decoded. Offsets are those of the failing chunk's frame.
TEST(TileWalk, DamagedFilesFailNamingTheChunk) {
    struct Case {
        const char* name;
        ChunkFile file;
        ErrorCode code;
        std::string message;
    };
    std::vector<Case> cases;
    {
        ChunkFile f;
        f.chunk("MVER", u32s({21})).chunk("MTEX", Bytes(40), 41);
        cases.push_back(
            {"overrun by one byte", f, ErrorCode::ChunkTruncated, "ADT chunk MTEX at 0xc overruns the file"});
    }
    {
        ChunkFile f;
        f.chunk("MVER", u32s({21})).chunk("MHDR", Bytes(60, std::byte{1}));
        cases.push_back({"short header", f, ErrorCode::ChunkSizeMismatch,
                         "chunk MHDR at offset 0xc: size 60 != expected 64"});
    }
    {
        ChunkFile f;
        f.chunk("MVER", u32s({21})).chunk("MFBO", Bytes(37));
        cases.push_back({"long flying bounds", f, ErrorCode::ChunkSizeMismatch,
                         "chunk MFBO at offset 0xc: size 37 != expected 36"});
    }
    {
        ChunkFile f;
        f.chunk("MVER", u32s({21})).chunk("MCNK", Bytes(100));
        cases.push_back({"short cell", f, ErrorCode::ChunkTruncated, "MCNK header needs 128 bytes, got 100"});
    }
    {
        ChunkFile f;
        f.chunk("MVER", u32s({21})).chunk("MH2O", Bytes(3071));
        cases.push_back({"short liquid", f, ErrorCode::ChunkTruncated, "MH2O needs 3072 header bytes, got 3071"});
    }
    {
        // A damaged tag is named escaped.
        ChunkFile f;
        f.chunk("MVER", u32s({21}));
        append_value(f.bytes, std::uint32_t{0x0A4B4E43});  // C N K \n: reads "\x0aKNC"
        append_value(f.bytes, std::uint32_t{1});
        cases.push_back({"damaged tag", f, ErrorCode::ChunkTruncated, "ADT chunk \\x0aKNC at 0xc overruns the file"});
    }
    for (const Case& c : cases) {
        TileWotlk tile;
        auto r = tile.parse_file(c.file.bytes, FileKind::monolithic);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(r.error().native_error, 0u) << c.name;
        EXPECT_EQ(tile.mver, 21u) << c.name << ": the chunk before the damage was decoded";
    }

    // A header of the wrong size still has its chunk positions zeroed.
    TileWotlk tile;
    ChunkFile f;
    f.chunk("MHDR", Bytes(60, std::byte{0xFF}));
    ASSERT_FALSE(tile.parse_file(f.bytes, FileKind::monolithic));
    EXPECT_EQ(tile.header.mcin_offset | tile.header.mh2o_offset | tile.header.mtxf_offset, 0u);
    // Of two headers the first stands, as a reader finds it at the file's
    // start: one of the wrong size after it is kept, not decoded.
    ChunkFile two;
    two.chunk("MHDR", Bytes(64, std::byte{0xFF})).chunk("MHDR", Bytes(60));
    ASSERT_TRUE(tile.parse_file(two.bytes, FileKind::monolithic));
    EXPECT_EQ(tile.header.flags, 0xFFFFFFFFu);
    EXPECT_EQ(tile.header.mamp_value, 0xFF);
    EXPECT_EQ(tile.header.mcin_offset | tile.header.mh2o_offset | tile.header.mtxf_offset, 0u);
    EXPECT_EQ(kept_names(tile.kept_chunks), std::vector<std::string>{"MHDR"});
    EXPECT_EQ(tile.kept_chunks[0].payload.size(), 60u);
}

// Fewer than 8 bytes after the last chunk, or in all, end the walk quietly.
TEST(TileWalk, ShortTailsAreIgnored) {
    for (std::size_t tail = 0; tail < 8; ++tail) {
        ChunkFile f;
        if (tail % 2) f.record("MVER", std::uint32_t{30});
        f.raw(Bytes(tail, std::byte{0x4D}));
        TileVanilla tile;
        ASSERT_TRUE(tile.parse_file(f.bytes, FileKind::monolithic)) << tail;
        EXPECT_EQ(tile.mver, tail % 2 ? 30u : 18u) << tail;
    }
}

}  // namespace
}  // namespace adt_tile
