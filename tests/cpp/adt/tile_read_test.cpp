// Reading whole terrain tiles: from a single file's bytes in every layout,
// and through file systems on every road: a project directory and an MPQ
// chain for monolithic and 4.x split tiles, a CASC storage for 8.x split
// tiles, with missing, unresolvable, unreadable and malformed split files;
// and the real 3.3.5 Azeroth tile through a project directory.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "fs/file_system.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "tile_clients.hpp"
#include "tile_fixtures.hpp"

namespace adt_tile {
namespace {

template <class Tile>
class TileRead : public ::testing::Test {};
TYPED_TEST_SUITE(TileRead, AllTiles);

// A single file holding every chunk reads whole in every layout: each takes
// what it knows, every cell flagged as holding full maps.
TYPED_TEST(TileRead, SingleFileReadsWhole) {
    for (const TileShape& shape :
         {TileShape{}, TileShape{.cells = 100, .layers = 2, .liquid_cells = 4, .texture_fdids = true},
          TileShape{.cells = 256, .layers = 1, .liquid_cells = 0}}) {
        SCOPED_TRACE(::testing::Message() << shape.cells << " cells");
        TypeParam tile;
        auto r = tile.read(tile_file(shape, FileKind::monolithic).bytes, AlphaFormat::highres_8bit);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(tile.alpha_format, AlphaFormat::highres_8bit);
        expect_synthetic(tile, shape);
    }
}

// A file short of a whole tile fails the read in every layout, naming what
// it holds, where a read would give blank cells that a save stores over the
// file: no bytes, a header without cells, cells short of the grid, a single
// file without its index.
TYPED_TEST(TileRead, FilesShortOfAWholeTileFailTheRead) {
    ChunkFile header;
    header.record("MVER", std::uint32_t{18}).record("MHDR", header_record());
    ChunkFile one_cell;
    one_cell.record("MVER", std::uint32_t{18}).chunk("MCNK", cell_payload({}, 0, FileKind::monolithic));
    ChunkFile headed_cell = header;
    headed_cell.chunk("MCNK", cell_payload({}, 0, FileKind::monolithic));
    Bytes unindexed = tile_file({}, FileKind::monolithic).bytes;
    const std::size_t index_at = 12 + 8 + sizeof(MHDRData);
    ASSERT_EQ(load_le<std::uint32_t>(unindexed, index_at), chunk_code("MCIN", false));
    unindexed.erase(unindexed.begin() + index_at, unindexed.begin() + index_at + 8 + 4096);
    const struct {
        const char* name;
        Bytes bytes;
        const char* why;
    } cases[] = {
        {"no bytes", Bytes{}, "the ADT file is empty"},
        {"a header alone", header.bytes, "the ADT file holds 0 MCNK cells, only MVER, MHDR; a whole tile holds 256"},
        {"a version and one cell", one_cell.bytes, "the ADT file holds 1 MCNK cells; a whole tile holds 256"},
        {"a header and one cell", headed_cell.bytes, "the ADT file holds 1 MCNK cells; a whole tile holds 256"},
        {"no chunk index", unindexed, "the ADT file has no MCIN chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam tile;
        auto r = tile.read(c.bytes, AlphaFormat::lowres_4bit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing);
        EXPECT_EQ(r.error().message, c.why);
        for (const auto& cell : tile.chunks) ASSERT_EQ(cell.header.flags & full_maps_flag, 0u) << "no cell flagged";
    }
}

// Reading replaces everything the tile held, also when the new read fails;
// a failed read flags no cell.
TYPED_TEST(TileRead, ReadingReplacesEvenWhenItFails) {
    TileShape shape{.texture_fdids = true};
    TypeParam tile;
    ASSERT_TRUE(tile.read(tile_file(shape, FileKind::monolithic).bytes, AlphaFormat::highres_8bit));
    if constexpr (has_split<TypeParam>) tile.lod_bytes = Bytes(3);

    ChunkFile damaged;
    damaged.record("MVER", std::uint32_t{18}).chunk("MCNK", cell_payload(shape, 0, FileKind::monolithic));
    damaged.chunk("MTEX", Bytes(4), 5);
    auto r = tile.read(damaged.bytes, AlphaFormat::lowres_4bit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("ADT chunk MTEX at {:#x} overruns the file", damaged.frames[2].at));
    EXPECT_EQ(tile.alpha_format, AlphaFormat::lowres_4bit);
    ASSERT_EQ(tile.chunks.size(), 256u);
    EXPECT_EQ(tile.chunks[0].header.area_id, 1000u);
    EXPECT_EQ(tile.chunks[0].header.flags & full_maps_flag, 0u) << "a failed read flags no cell";
    EXPECT_EQ(tile.chunks[1], typename TypeParam::Cell{});
    EXPECT_TRUE(tile.textures.empty() && tile.doodad_placements.empty());
    if constexpr (has_water<TypeParam>) {
        EXPECT_TRUE(tile.water.cells.empty());
    }
    if constexpr (has_split<TypeParam>) {
        EXPECT_TRUE(tile.lod_bytes.empty() && tile.texture_params.empty());
    }
    if constexpr (has_fdids<TypeParam>) {
        EXPECT_TRUE(tile.diffuse_texture_ids.empty());
    }
}

// A tile read into again, whose cells keep their buffers for the new read,
// ends as a new tile read from the same bytes, whatever it held before: more
// layers, maps, liquids and cells, or fewer.
TYPED_TEST(TileRead, ReadingIntoAUsedTileEqualsAFreshRead) {
    const TileShape full{}, plain{.cells = 100, .layers = 1, .liquid_cells = 0};
    for (const auto& [before, after] : {std::pair{full, plain}, std::pair{plain, full}, std::pair{full, full}}) {
        SCOPED_TRACE(::testing::Message() << before.layers << " layers, then " << after.layers);
        const Bytes file = tile_file(after, FileKind::monolithic).bytes;
        TypeParam fresh;
        ASSERT_TRUE(fresh.read(file, AlphaFormat::highres_8bit));
        TypeParam used;
        ASSERT_TRUE(used.read(tile_file(before, FileKind::monolithic).bytes, AlphaFormat::highres_8bit));
        ASSERT_TRUE(used.read(file, AlphaFormat::highres_8bit));
        EXPECT_TRUE(used == fresh);
        expect_synthetic(used, after);
        const auto a = used.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
        const auto b = fresh.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_TRUE(*a == *b);
        }
    }
}

// The depth a read is given is the depth every cell decodes its maps at:
// the same 4096 MCAL bytes are one 8-bit map or the first 2048 as 4-bit.
// Cells decode their maps at the depth the read is given; a map stored
// uncompressed at the other depth shows by its size and fails the read,
// naming the cell, instead of decoding into a map a save would corrupt.
TEST(TileRead, CellsDecodeAtTheDepthTheReadIsGiven) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    const auto file_of = [&](std::size_t map_bytes) {
        Bytes mcal(map_bytes);
        for (std::size_t i = 0; i < mcal.size(); ++i) mcal[i] = static_cast<std::byte>(i * 7);
        ChunkFile cell;
        SMChunk h = header_of(2);
        h.flags |= full_maps_flag;
        append_value(cell.bytes, h);
        cell.list("MCLY", std::vector<SMLayer>{{0, 0, 0, -1}, {1, use, 0, -1}}).chunk("MCAL", mcal);
        ChunkFile file;
        file.record("MVER", std::uint32_t{18}).record("MHDR", header_record());
        for (int k = 0; k < 3; ++k) file.chunk("MCNK", k == 2 ? cell.bytes : blank_cell_payload(k, FileKind::monolithic));
        return std::pair{whole_tile_file(file.bytes, FileKind::monolithic), mcal};
    };
    for (const AlphaFormat format : {AlphaFormat::highres_8bit, AlphaFormat::lowres_4bit}) {
        const bool wide = format == AlphaFormat::highres_8bit;
        const auto [bytes, mcal] = file_of(wide ? 4096 : 2048);
        TileWotlk tile;
        ASSERT_TRUE(tile.read(bytes, format));
        EXPECT_EQ(tile.alpha_format, format);
        EXPECT_EQ(tile.chunks[2].alpha_maps[1], decode_alpha_map(format, mcal, false, false));
        if (wide) {
            std::vector<std::uint8_t> texels(mcal.size());
            std::memcpy(texels.data(), mcal.data(), mcal.size());
            EXPECT_EQ(tile.chunks[2].alpha_maps[1], texels);
        }
        // The same file read at the other depth.
        const AlphaFormat other = wide ? AlphaFormat::lowres_4bit : AlphaFormat::highres_8bit;
        auto r = tile.read(bytes, other);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
        EXPECT_EQ(r.error().message,
                  fmt::format("MCNK cell 2 of the ADT file: the uncompressed alpha map of layer 1 spans {} bytes of "
                              "MCAL, a {} map's, not the {} of a {} map: the tile's alpha maps are stored at the "
                              "other depth",
                              mcal.size(), wide ? "highres_8bit" : "lowres_4bit", wide ? 2048 : 4096,
                              wide ? "lowres_4bit" : "highres_8bit"));
    }
}

// ---- through file systems ---------------------------------------------------

// Which split files of a synthetic tile to write, and the raw _obj1 and
// _lod contents.
struct SplitSet {
    bool tex0{true};
    bool obj0{true};
    Bytes obj1{Bytes(33, std::byte{0x0B})};
    Bytes lod{Bytes(17, std::byte{0x0D})};
};

// The root at `root`, its split files named after it less ".adt".
void add_split_tile(MpqClient& client, std::string_view root, const TileShape& shape, const SplitSet& set = {}) {
    client.add(root, tile_file(shape, FileKind::root).bytes);
    const std::string_view base = root.ends_with(".adt") ? root.substr(0, root.size() - 4) : root;
    if (set.tex0) client.add(fmt::format("{}_tex0.adt", base), tile_file(shape, FileKind::tex0).bytes);
    if (set.obj0) client.add(fmt::format("{}_obj0.adt", base), tile_file(shape, FileKind::obj0).bytes);
    if (!set.obj1.empty()) client.add(fmt::format("{}_obj1.adt", base), set.obj1);
    if (!set.lod.empty()) client.add(fmt::format("{}_lod.adt", base), set.lod);
}

TEST(TileFromFileSystem, MonolithicTileThroughMpqAndProjectDirectory) {
    const TileShape shape;
    test::TempDir files{"vostrel-adt-files"};
    test::ChainOptions options;
    options.samples.emplace_back("world\\maps\\east\\east_32_48.adt", files / "east.adt");
    test::spit(files / "east.adt", text_of(tile_file(shape, FileKind::monolithic).bytes));
    MpqClient client(versions::wotlk, options);
    client.add("world/maps/west/west_1_2.adt", tile_file({.cells = 5}, FileKind::monolithic).bytes);

    TileWotlk tile;
    ASSERT_TRUE(tile.read(client.fs, FileKey("World\\Maps\\East\\East_32_48.adt"), AlphaFormat::highres_8bit));
    expect_synthetic(tile, shape);
    ASSERT_TRUE(tile.read(client.fs, FileKey("WORLD/MAPS/WEST/WEST_1_2.ADT"), AlphaFormat::lowres_4bit));
    expect_synthetic(tile, {.cells = 5});

    // A tile the file system cannot deliver: its error as it is, the tile reset.
    const auto direct = client.fs.read_file(FileKey("world\\maps\\none.adt"));
    ASSERT_FALSE(direct);
    auto r = tile.read(client.fs, FileKey("world\\maps\\none.adt"), AlphaFormat::highres_8bit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), direct.error());
    EXPECT_TRUE(tile.chunks.empty() && tile.textures.empty());
    EXPECT_EQ(tile.alpha_format, AlphaFormat::highres_8bit);
}

// The split files are named after the canonical root path: a key spelled in
// capitals with forward slashes finds them, and a path without ".adt" takes
// the suffixes whole.
TEST(TileFromFileSystem, SplitTileFindsItsFilesByTheCanonicalRootPath) {
    const TileShape shape{.texture_fdids = true};
    MpqClient client(versions::cata);
    add_split_tile(client, "world\\maps\\test\\test_30_30.adt", shape);
    add_split_tile(client, "world\\maps\\odd\\tile", shape, {.obj1 = {}, .lod = Bytes(1, std::byte{9})});
    // A key may also carry its path as the caller spelled it.
    FileKey spelled;
    spelled.path = "World/Maps/Test/Test_30_30.ADT";
    for (const FileKey& key : {spelled, FileKey("World/Maps/Test/Test_30_30.ADT"), FileKey("world\\maps\\odd\\tile")}) {
        SCOPED_TRACE(*key.path);
        TileCata tile;
        auto r = tile.read(client.fs, key, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(tile.alpha_format, AlphaFormat::lowres_4bit);
        // The 4.x layout has no texture FileDataIDs: MDID is not its chunk.
        expect_synthetic(tile, shape);
        EXPECT_FALSE(tile.uses_texture_fdids);
    }
    TileCata tile;
    ASSERT_TRUE(tile.read(client.fs, FileKey("world\\maps\\test\\test_30_30.adt"), AlphaFormat::lowres_4bit));
    EXPECT_EQ(tile.obj1_bytes, SplitSet{}.obj1);
    EXPECT_EQ(tile.lod_bytes, SplitSet{}.lod);
    ASSERT_TRUE(tile.read(client.fs, FileKey("world\\maps\\odd\\tile"), AlphaFormat::lowres_4bit));
    EXPECT_TRUE(tile.obj1_bytes.empty());
    EXPECT_EQ(tile.lod_bytes, Bytes(1, std::byte{9}));
}

// Split files that do not exist are skipped: the tile holds what the others
// gave. Files in the client's archives and the project directory mix.
TEST(TileFromFileSystem, MissingSplitFilesAreSkipped) {
    const TileShape shape;
    test::TempDir files{"vostrel-adt-files"};
    test::ChainOptions options;
    for (const char* name : {"deep_1_1.adt", "deep_1_1_tex0.adt"}) {
        options.samples.emplace_back(fmt::format("world\\maps\\deep\\{}", name), files / name);
        const FileKind kind = std::string_view(name).ends_with("tex0.adt") ? FileKind::tex0 : FileKind::root;
        test::spit(files / name, text_of(tile_file(shape, kind).bytes));
    }
    MpqClient client(versions::cata, options);
    client.add("world\\maps\\deep\\deep_1_1_obj0.adt", tile_file(shape, FileKind::obj0).bytes);
    add_split_tile(client, "world\\maps\\a\\root_only.adt", shape,
                   {.tex0 = false, .obj0 = false, .obj1 = {}, .lod = {}});
    add_split_tile(client, "world\\maps\\a\\no_textures.adt", shape, {.tex0 = false});
    struct Case {
        const char* key;
        Loaded loaded;
    };
    for (const Case& c : {Case{"world\\maps\\deep\\deep_1_1.adt", {}},
                          Case{"world\\maps\\a\\root_only.adt", {.tex0 = false, .obj0 = false}},
                          Case{"world\\maps\\a\\no_textures.adt", {.tex0 = false}}}) {
        SCOPED_TRACE(c.key);
        TileCata tile;
        auto r = tile.read(client.fs, FileKey(c.key), AlphaFormat::highres_8bit);
        ASSERT_TRUE(r) << r.error().message;
        expect_synthetic(tile, shape, c.loaded);
    }
}

// A split file that exists but is malformed fails the read with the parser's
// error; the files after it are not loaded.
TEST(TileFromFileSystem, MalformedSplitFileFailsTheRead) {
    const TileShape shape;
    MpqClient client(versions::cata);
    add_split_tile(client, "world\\maps\\bad\\bad_0_0.adt", shape, {.tex0 = false});
    ChunkFile tex0;
    tex0.record("MVER", std::uint32_t{18}).chunk("MAMP", Bytes(5));
    client.add("world\\maps\\bad\\bad_0_0_tex0.adt", tex0.bytes);
    TileCata tile;
    auto r = tile.read(client.fs, FileKey("world\\maps\\bad\\bad_0_0.adt"), AlphaFormat::highres_8bit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(r.error().message,
              "_tex0 split file: chunk MAMP at offset 0xc: size 5 != expected 4");
    EXPECT_TRUE(tile.doodad_placements.empty()) << "_obj0 is not loaded after a failed _tex0";
    EXPECT_TRUE(tile.obj1_bytes.empty());
    EXPECT_EQ(tile.chunks[0].header.area_id, 1000u) << "the root was parsed";
    EXPECT_EQ(tile.chunks[0].header.flags & full_maps_flag, 0u);
}

// ---- CASC-era split tiles ---------------------------------------------------

// The files of a split tile with FileDataIDs from `first` on (root, _tex0,
// _obj0, _obj1, _lod), stored without name hashes: the listfile alone names
// them. `stored` says which the storage holds.
std::vector<cw::FileSpec> split_specs(std::uint32_t first, const TileShape& shape,
                                      std::array<bool, 5> stored = {true, true, true, true, true}) {
    const std::array<Bytes, 5> contents{tile_file(shape, FileKind::root).bytes, tile_file(shape, FileKind::tex0).bytes,
                                        tile_file(shape, FileKind::obj0).bytes, SplitSet{}.obj1, SplitSet{}.lod};
    std::vector<cw::FileSpec> out;
    for (std::uint32_t i = 0; i < 5; ++i)
        if (stored[i]) out.push_back({.fdid = first + i, .path = "", .content = contents[i]});
    return out;
}

std::string listing(std::uint32_t first, std::string_view base,
                    std::array<bool, 5> named = {true, true, true, true, true}) {
    constexpr std::array<std::string_view, 5> suffixes{"", "_tex0", "_obj0", "_obj1", "_lod"};
    std::string out;
    for (std::uint32_t i = 0; i < 5; ++i)
        if (named[i]) out += fmt::format("{};{}{}.adt\n", first + i, base, suffixes[i]);
    return out;
}

TEST(TileFromFileSystem, CascSplitTileByFileDataIdAndByName) {
    const TileShape shape{.texture_fdids = true};
    auto files = split_specs(1000, shape);
    // A tile whose _obj0, _obj1 and _lod the listfile names but the storage lacks.
    for (auto& f : split_specs(2000, shape, {true, true, false, false, false})) files.push_back(std::move(f));
    CascClient client(files, listing(1000, "World/Maps/Bfa/Bfa_30_31") + listing(2000, "World/Maps/Bfa/Bfa_30_32"));

    for (const FileKey& key : {FileKey(FileDataID{1000}), FileKey("world/maps/bfa/BFA_30_31.adt")}) {
        TileBfa tile;
        auto r = tile.read(client.fs, key, AlphaFormat::highres_8bit);
        ASSERT_TRUE(r) << r.error().message;
        expect_synthetic(tile, shape);
        EXPECT_EQ(tile.obj1_bytes, SplitSet{}.obj1);
        EXPECT_EQ(tile.lod_bytes, SplitSet{}.lod);
    }
    TileBfa tile;
    auto r = tile.read(client.fs, FileKey(FileDataID{2000}), AlphaFormat::highres_8bit);
    ASSERT_TRUE(r) << r.error().message;
    expect_synthetic(tile, shape, {.obj0 = false});
    EXPECT_TRUE(tile.obj1_bytes.empty() && tile.lod_bytes.empty());
}

// A split file whose name the file system cannot resolve fails the read: it
// may exist, and a tile read without it would be saved without it. A raw
// split file that cannot be resolved stays empty (a save writes none).
TEST(TileFromFileSystem, CascSplitFileThatCannotBeResolvedFailsTheRead) {
    const TileShape shape;
    CascClient client(split_specs(3000, shape), listing(3000, "world/maps/m/m_1_1", {true, true, false, false, false}));
    const auto direct = client.fs.read_file(FileKey("world\\maps\\m\\m_1_1_obj0.adt"));
    ASSERT_FALSE(direct);
    ASSERT_EQ(direct.error().code, ErrorCode::PathNotResolvable);
    EXPECT_FALSE(client.fs.exists(FileKey("world\\maps\\m\\m_1_1_obj0.adt"))) << "exists() cannot tell the two apart";

    TileBfa tile;
    auto r = tile.read(client.fs, FileKey(FileDataID{3000}), AlphaFormat::highres_8bit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(r.error().message, "_obj0 split file: " + direct.error().message);
    EXPECT_EQ(r.error().native_error, 0u);
    EXPECT_EQ(tile.textures.entry_count(), texture_count) << "_tex0 was loaded before";

    // The same tile with its _obj0 named reads, its _obj1 and _lod empty.
    CascClient named(split_specs(3000, shape), listing(3000, "world/maps/m/m_1_1", {true, true, true, false, false}));
    ASSERT_TRUE(tile.read(named.fs, FileKey(FileDataID{3000}), AlphaFormat::highres_8bit));
    expect_synthetic(tile, shape);
    EXPECT_TRUE(tile.obj1_bytes.empty() && tile.lod_bytes.empty());
}

TEST(TileFromFileSystem, CascUnreadableSplitFileAndUnnamedRoot) {
    const TileShape shape;
    auto files = split_specs(4000, shape);
    files[1].key_name = cw::test_key_name;  // _tex0 behind a key the client does not hold
    cw::WriterOptions options;
    options.keys[cw::test_key_name] = cw::test_key;
    CascClient client(files, listing(4000, "world/maps/k/k_2_2"), options);
    const auto direct = client.fs.read_file(FileKey(FileDataID{4001}));
    ASSERT_FALSE(direct);
    ASSERT_EQ(direct.error().code, ErrorCode::EncryptedContent);

    TileBfa tile;
    auto r = tile.read(client.fs, FileKey("world/maps/k/k_2_2.adt"), AlphaFormat::lowres_4bit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::EncryptedContent);
    EXPECT_EQ(r.error().message, "_tex0 split file: " + direct.error().message);
    EXPECT_EQ(r.error().native_error, 0u);
    EXPECT_TRUE(tile.doodad_placements.empty()) << "_obj0 is not loaded after a failed _tex0";

    // A root known only by a FileDataID the listfile does not name: the split
    // files cannot be found, and nothing is read.
    auto unnamed = tile.read(client.fs, FileKey(FileDataID{4000 + 99}), AlphaFormat::highres_8bit);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(unnamed.error().message, "loading a split ADT needs the root file path");
    EXPECT_TRUE(tile.chunks.empty() && tile.textures.empty());
    EXPECT_EQ(tile.alpha_format, AlphaFormat::highres_8bit);
}

// ---- the real 3.3.5 tile ----------------------------------------------------

TEST(SampleTileFromFileSystem, AzerothReadsWholeThroughAProjectDirectory) {
    const char* samples = std::getenv("VOSTREL_SAMPLES");
    const Bytes file = samples && *samples ? read_host_file(std::filesystem::path(samples) / "3.3.5/Azeroth_38_46.adt")
                                           : Bytes{};
    if (file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks 3.3.5/Azeroth_38_46.adt";
    MpqClient client(versions::wotlk);
    client.add("World\\Maps\\Azeroth\\Azeroth_38_46.adt", file);

    TileWotlk tile;
    // The map's WDT has header flags 0: 4-bit alpha maps.
    auto r = tile.read(client.fs, FileKey("world\\maps\\azeroth\\azeroth_38_46.adt"), AlphaFormat::lowres_4bit);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(tile.mver, 18u);
    ASSERT_EQ(tile.chunks.size(), 256u);
    ASSERT_GT(tile.textures.entry_count(), 0u);
    std::size_t layers = 0;
    for (std::size_t c = 0; c < tile.chunks.size(); ++c) {
        SCOPED_TRACE(::testing::Message() << "cell " << c);
        const auto& cell = tile.chunks[c];
        EXPECT_EQ(cell.header.index_x, c % 16);
        EXPECT_EQ(cell.header.index_y, c / 16);
        EXPECT_NE(cell.header.flags & full_maps_flag, 0u);
        EXPECT_EQ(cell.heights.size(), 145u);
        EXPECT_EQ(cell.normals.size(), 145u);
        ASSERT_FALSE(cell.layers.empty());
        layers += cell.layers.size();
        for (const SMLayer& layer : cell.layers) EXPECT_LT(layer.texture_id, tile.textures.entry_count());
        for (std::uint32_t ref : cell.doodad_refs) EXPECT_LT(ref, tile.doodad_placements.size());
        for (std::uint32_t ref : cell.object_refs) EXPECT_LT(ref, tile.wmo_placements.size());
        ValidationReport report;
        validation::check_structure(cell, report);
        cell.check_alpha_maps(report);
        EXPECT_EQ(report.size(), 0u) << (report.size() ? report.issues()[0].path + ": " + report.issues()[0].message
                                                        : std::string{});
    }
    EXPECT_GE(layers, 256u);

    // The same bytes read from memory give the same tile.
    TileWotlk from_bytes;
    ASSERT_TRUE(from_bytes.read(file, AlphaFormat::lowres_4bit));
    EXPECT_EQ(from_bytes, tile);
}

}  // namespace
}  // namespace adt_tile
