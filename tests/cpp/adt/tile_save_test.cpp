// Saving terrain tiles through client file systems: save then read gives the
// tile back in every layout (MPQ-era project directories, a CASC storage for
// the 8.x layout), the split files named after the canonical root path, the
// user's read -> edit -> save -> read, and the saves that fail.

#include <filesystem>

#include "tile_clients.hpp"
#include "tile_fixtures.hpp"

namespace adt_tile {
namespace {

namespace stdfs = std::filesystem;

// A client of the tile's own layout with a project directory, and nothing in it.
template <class Tile>
struct EmptyClient {
    std::optional<MpqClient> mpq;
    std::optional<CascClient> casc;
    EmptyClient() {
        if constexpr (has_fdids<Tile>)
            casc.emplace(std::vector<cw::FileSpec>{}, "1;world/maps/listed/listed_1_1.adt\n");
        else
            mpq.emplace(Tile::version);
    }
    FileSystem& fs() { return mpq ? mpq->fs : casc->fs; }
    stdfs::path project() const { return (mpq ? mpq->dir.path() : casc->dir.path()) / "project"; }
};

template <class Tile>
class TileSave : public ::testing::Test {};
TYPED_TEST_SUITE(TileSave, AllTiles);

// The user's path: a tile read, saved, read again, edited, saved over itself
// and read again; each read gives the tile that was saved.
TYPED_TEST(TileSave, SaveThenReadGivesTheTileBack) {
    using Tile = TypeParam;
    EmptyClient<Tile> client;
    Tile tile = synthetic<Tile>({.texture_fdids = true});
    if constexpr (has_split<Tile>) {
        tile.obj1_bytes = Bytes(33, std::byte{0x0B});
        tile.lod_bytes = Bytes(17, std::byte{0x0D});
    }
    const FileKey key("World/Maps/Save/Save_30_31.ADT");
    auto r = tile.write(client.fs(), key, AlphaFormat::highres_8bit);
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> expected{"world/maps/save/save_30_31.adt"};
    if constexpr (has_split<Tile>)
        expected = {"world/maps/save/save_30_31.adt", "world/maps/save/save_30_31_lod.adt",
                    "world/maps/save/save_30_31_obj0.adt", "world/maps/save/save_30_31_obj1.adt",
                    "world/maps/save/save_30_31_tex0.adt"};
    EXPECT_EQ(files_below(client.project()), expected);

    Tile back;
    r = back.read(client.fs(), key, AlphaFormat::highres_8bit);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(back, tile);

    // Edit what each file holds, and save over the files.
    back.chunks[17].heights[0] = 99.0f;
    back.chunks[18].layers.pop_back();
    back.chunks[18].alpha_maps.pop_back();
    back.chunks[19].doodad_refs.push_back(2);
    back.doodad_placements.pop_back();
    ASSERT_TRUE(back.textures.add("tileset\\edited.blp"));
    if constexpr (has_split<Tile>) back.lod_bytes.clear();
    r = back.write(client.fs(), FileKey("world\\maps\\save\\save_30_31.adt"), AlphaFormat::lowres_4bit);
    ASSERT_TRUE(r) << r.error().message;
    Tile again;
    ASSERT_TRUE(again.read(client.fs(), key, AlphaFormat::lowres_4bit));
    if constexpr (has_split<Tile>) {
        // A save never removes a file: the _lod saved before is still there.
        EXPECT_EQ(again.lod_bytes, tile.lod_bytes);
        again.lod_bytes.clear();
    }
    // The maps went through 4-bit compressed runs, which keep every texel.
    again.alpha_format = back.alpha_format;
    EXPECT_EQ(again, back);
}

// A tile built in memory, its maps with distinct last rows and columns: a
// save and a read give every texel back, the edges included, in every
// layout (the maps in the single file or in _tex0, their flag with the
// header). What reads back is the tile with its cells flagged as whole.
TYPED_TEST(TileSave, MapsBuiltInMemoryKeepTheirLastRowAndColumn) {
    using Tile = TypeParam;
    EmptyClient<Tile> client;
    Tile tile;
    ASSERT_TRUE(tile.textures.add("tileset\\base.blp"));
    ASSERT_TRUE(tile.textures.add("tileset\\blend.blp"));
    place_grid(tile);
    std::vector<std::uint8_t> map(alpha_map_texels), shadow(alpha_map_texels);
    for (std::size_t t = 0; t < alpha_map_texels; ++t) {
        map[t] = static_cast<std::uint8_t>((t % 64) * 4);
        shadow[t] = t % 64 == 63 || t / 64 == 63;
    }
    auto& cell = tile.chunks[0];
    cell.layers = {SMLayer{0, 0, 0, -1}, SMLayer{1, static_cast<std::uint32_t>(LayerFlags::use_alpha_map), 0, -1}};
    cell.alpha_maps = {{}, map};
    cell.shadow_map = shadow;
    ASSERT_TRUE(tile.validate().ok());
    const FileKey key("world/maps/edge/edge_1_1.adt");
    ASSERT_TRUE(tile.write(client.fs(), key, AlphaFormat::highres_8bit));
    Tile back;
    ASSERT_TRUE(back.read(client.fs(), key, AlphaFormat::highres_8bit));
    EXPECT_EQ(back.chunks[0].alpha_maps[1][63], 252);
    EXPECT_EQ(back.chunks[0].alpha_maps[1], map);
    EXPECT_EQ(back.chunks[0].shadow_map, shadow);
    for (auto& c : tile.chunks) c.header.flags |= full_maps_flag;
    tile.alpha_format = AlphaFormat::highres_8bit;
    EXPECT_EQ(back, tile);
}

// A file's chunks the tile does not model go back into the same file, the
// cells' sub-chunks into the same cell; a read of the saved files keeps them
// again, equal, and lists them per file for an audit. The second of two
// MTEX, which no reader finds (MHDR names the first), is kept too, with a
// warning.
TYPED_TEST(TileSave, KeptChunksGoBackIntoTheirFiles) {
    using Tile = TypeParam;
    const TileShape shape{.layers = 2, .liquid_cells = 1, .noisy_maps = false};
    struct Extra {
        FileKind kind;
        const char* top;
        const char* sub;
    };
    std::vector<Extra> extras{{FileKind::monolithic, "MBMH", "MCBB"}};
    if constexpr (has_split<Tile>)
        extras = {{FileKind::root, "MBBB", "MCDD"}, {FileKind::tex0, "MBNV", "MCBB"}, {FileKind::obj0, "MLMB", "ZZZ1"}};
    EmptyClient<Tile> client;
    const std::string base = "world/maps/kept/kept_2_2";
    for (const Extra& e : extras) {
        ChunkFile cell;
        cell.raw(cell_payload(shape, 255, e.kind)).chunk(e.sub, Bytes(6, std::byte{0x5A}));
        ChunkFile f = with_cell(tile_file(shape, e.kind), 255, cell.bytes);
        f.chunk(e.top, Bytes(10, std::byte{0x3C}));
        if (e.kind == FileKind::monolithic || e.kind == FileKind::tex0) f.strings("MTEX", {"second.blp"});
        const char* suffix = e.kind == FileKind::tex0 ? "_tex0" : e.kind == FileKind::obj0 ? "_obj0" : "";
        ASSERT_TRUE(client.fs().add_file(base + suffix + ".adt", f.bytes));
    }
    Tile tile;
    ASSERT_TRUE(tile.read(client.fs(), FileKey(base + ".adt"), AlphaFormat::highres_8bit));
    EXPECT_EQ(tile.textures.entry_count(), texture_count);
    for (const Extra& e : extras) {
        std::vector<std::string> listed;
        for (const PreservedChunk& c : tile.preserved_chunks(e.kind).preserved)
            listed.push_back(chunk_name(c.magic, false));
        SCOPED_TRACE(::testing::Message() << "file kind " << int(e.kind));
        EXPECT_EQ(std::ranges::count(listed, e.top), 1);
        EXPECT_EQ(std::ranges::count(listed, e.sub), 1);
        EXPECT_EQ(std::ranges::count(listed, std::string("MTEX")),
                  e.kind == FileKind::monolithic || e.kind == FileKind::tex0);
        EXPECT_EQ(kept_names(tile.chunks[255].kept_chunks).size(), extras.size());
    }
    const auto findings = tile.validate();
    EXPECT_TRUE(std::ranges::any_of(findings.issues(), [](const auto& issue) {
        return issue.message.find("MTEX more than once") != std::string::npos;
    }));

    const FileKey copy("world/maps/kept/copy_2_2.adt");
    ASSERT_TRUE(tile.write(client.fs(), copy, AlphaFormat::highres_8bit));
    Tile back;
    ASSERT_TRUE(back.read(client.fs(), copy, AlphaFormat::highres_8bit));
    EXPECT_EQ(back, tile);
    for (const Extra& e : extras) EXPECT_EQ(back.preserved_chunks(e.kind), tile.preserved_chunks(e.kind));

    // Kept chunks of a single file have no place in a split tile's files.
    if constexpr (has_split<Tile>) {
        tile.chunks[3].kept_chunks.push_back({FileKind::monolithic, chunk_code("MCBB", false), 0, {}});
        auto r = tile.write(client.fs(), copy, AlphaFormat::highres_8bit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
        EXPECT_FALSE(tile.validate().ok());
    }
}

// Split files grow from the canonical root path; a path without ".adt"
// takes the suffixes whole. The _obj1 and _lod files come only from bytes
// kept on reading, verbatim.
TEST(TileSaveSplit, NamesGrowFromTheCanonicalRootPath) {
    MpqClient client(versions::cata);
    TileCata tile = synthetic<TileCata>();
    ASSERT_TRUE(tile.write(client.fs, FileKey("Maps\\Test"), AlphaFormat::highres_8bit));
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"maps/test", "maps/test_obj0.adt", "maps/test_tex0.adt"}));
    tile.obj1_bytes = Bytes(5, std::byte{1});
    ASSERT_TRUE(tile.write(client.fs, FileKey("maps/m/M_30_30.adt"), AlphaFormat::highres_8bit));
    EXPECT_EQ(files_below(client.dir / "project" / "maps" / "m"),
              (std::vector<std::string>{"m_30_30.adt", "m_30_30_obj0.adt", "m_30_30_obj1.adt", "m_30_30_tex0.adt"}));
    EXPECT_SAME_BYTES(*client.fs.read_file(FileKey("maps\\m\\m_30_30_obj1.adt")), tile.obj1_bytes);
    EXPECT_SAME_BYTES(*client.fs.read_file(FileKey("maps\\m\\m_30_30_tex0.adt")),
                      *tile.to_bytes(FileKind::tex0, AlphaFormat::highres_8bit));
}

// On a CASC client a key that is only a FileDataID saves under the path the
// listfile gives it; the split files the listfile does not know are
// numbered from the custom range and listed, so that they read back.
TEST(TileSaveSplit, CascKeyByFileDataId) {
    CascClient client({}, "900;world/maps/c/c_2_3.adt\n");
    TileBfa tile = synthetic<TileBfa>({.texture_fdids = true});
    auto r = tile.write(client.fs, FileKey(FileDataID{900}), AlphaFormat::highres_8bit);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"world/maps/c/c_2_3.adt", "world/maps/c/c_2_3_obj0.adt",
                                        "world/maps/c/c_2_3_tex0.adt"}));
    EXPECT_TRUE(client.fs.resolve(FileKey("world/maps/c/c_2_3_tex0.adt")).fdid.has_value());
    TileBfa back;
    ASSERT_TRUE(back.read(client.fs, FileKey(FileDataID{900}), AlphaFormat::highres_8bit));
    EXPECT_EQ(back, tile);
}

struct SaveFailure {
    std::string name;
    ErrorCode code;
    std::string message;  // empty: only the code is pinned
};

// Saves that fail before the first store write nothing, in or out of the
// project directory.
TEST(TileSaveSplit, FailuresBeforeTheFirstStoreWriteNothing) {
    MpqClient client(versions::cata);
    const TileCata tile = synthetic<TileCata>();
    TileCata unwritable = tile;
    unwritable.chunks[200].shadow_map.resize(100);
    const auto expect_failure = [&](const Result<void>& r, const SaveFailure& c) {
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
        EXPECT_TRUE(files_below(client.dir / "project").empty()) << c.name;
        EXPECT_TRUE(files_below(client.dir / "outside").empty()) << c.name;
    };
    expect_failure(tile.write(client.fs, FileKey(FileDataID{5}), AlphaFormat::highres_8bit),
                   {"a key without a path", ErrorCode::PathNotResolvable, "saving an ADT needs a path"});
    expect_failure(tile.write(client.fs, FileKey("..\\outside\\m_1_1.adt"), AlphaFormat::highres_8bit),
                   {"a path leaving the project directory", ErrorCode::InvalidPath, ""});
    expect_failure(tile.write(client.fs, FileKey("world\\..\\..\\outside\\m_1_1.adt"), AlphaFormat::highres_8bit),
                   {"a path climbing out midway", ErrorCode::InvalidPath, ""});
    expect_failure(unwritable.write(client.fs, FileKey("world\\maps\\m\\m_1_1.adt"), AlphaFormat::highres_8bit),
                   {"a cell that cannot be written", ErrorCode::InvalidEntityState, ""});

    auto bare = FileSystem::open(FileSystemSettings{.client_path = client.layout.client_path,
                                                    .version = versions::cata});
    ASSERT_TRUE(bare);
    expect_failure(tile.write(*bare, FileKey("world\\maps\\m\\m_1_1.adt"), AlphaFormat::highres_8bit),
                   {"no project directory", ErrorCode::NotSupported,
                    "no project directory is set; there is nowhere to add files"});
}

// A store that fails ends the save with its code, naming the split file,
// and leaves every file of the tile as it was: none for a new tile; over a
// stored one, each file as stored, whichever file of the set is blocked.
TEST(TileSaveSplit, AFailingStoreLeavesEveryFileAsStored) {
    const TileCata tile = synthetic<TileCata>();
    TileCata edited = tile;
    edited.chunks[0].header.area_id += 1;
    edited.textures.add("tileset\\f.blp");
    edited.doodad_placements.push_back(edited.doodad_placements.front());
    edited.obj1_bytes = Bytes(12, std::byte{7});
    const std::vector<std::pair<std::string, std::string>> files{
        {"m_1_1.adt", ""}, {"m_1_1_tex0.adt", "_tex0 split file: "}, {"m_1_1_obj0.adt", "_obj0 split file: "},
        {"m_1_1_obj1.adt", "_obj1 split file: "}};
    const auto key = [](const std::string& name) { return FileKey("maps\\m\\" + name); };
    for (const bool stored : {false, true}) {
        for (const auto& [blocked, label] : files) {
            SCOPED_TRACE(blocked + (stored ? " over a stored tile" : " of a new tile"));
            MpqClient client(versions::cata);
            const stdfs::path here = client.dir / "project" / "maps" / "m";
            TileCata old = tile;
            old.obj1_bytes = Bytes(4, std::byte{1});
            if (stored) {
                ASSERT_TRUE(old.write(client.fs, key("m_1_1.adt"), AlphaFormat::highres_8bit));
            }
            std::vector<std::pair<std::string, Bytes>> before;
            for (const auto& [name, _] : files)
                if (stdfs::exists(here / name)) before.push_back({name, *client.fs.read_file(key(name))});
            stdfs::remove(here / blocked);
            stdfs::create_directories(here / blocked);
            const auto r = edited.write(client.fs, key("m_1_1.adt"), AlphaFormat::highres_8bit);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::IoError);
            EXPECT_TRUE(r.error().message.starts_with(label)) << r.error().message;
            stdfs::remove(here / blocked);
            std::vector<std::string> expected;
            for (const auto& [name, bytes] : before) {
                if (name == blocked) continue;
                expected.push_back("maps/m/" + name);
                EXPECT_SAME_BYTES(*client.fs.read_file(key(name)), bytes) << name;
            }
            std::ranges::sort(expected);
            EXPECT_EQ(files_below(client.dir / "project"), expected) << "no temporary is left";
        }
    }
}

// A monolithic tile is one file under the key's path, whatever it ends in.
TEST(TileSaveMonolithic, OneFileUnderTheKeysPath) {
    MpqClient client(versions::wotlk);
    const TileWotlk tile = synthetic<TileWotlk>();
    ASSERT_TRUE(tile.write(client.fs, FileKey("World\\Maps\\W\\w_1_2.tile"), AlphaFormat::highres_8bit));
    EXPECT_EQ(files_below(client.dir / "project"), (std::vector<std::string>{"world/maps/w/w_1_2.tile"}));
    EXPECT_SAME_BYTES(*client.fs.read_file(FileKey("world\\maps\\w\\w_1_2.tile")),
                      *tile.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit));
}

}  // namespace
}  // namespace adt_tile
