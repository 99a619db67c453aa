// Reading and saving low-resolution maps through client file systems: an
// MPQ-era client with a project directory, a CASC storage with a listfile,
// and the failures that leave the map or the project directory as they were.

#include <filesystem>
#include <optional>

#include "fs/file_system.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "wdl_fixtures.hpp"

namespace wdl_test {
namespace {

namespace cw = vostrel::fs::casc::testing;
namespace stdfs = std::filesystem;
using vostrel::fs::FileKey;
using vostrel::fs::FileSystem;
using vostrel::fs::FileSystemSettings;

// Scripts reach close() through the binding; the tests through this.
struct ClosableFileSystem : FileSystem {
    explicit ClosableFileSystem(FileSystem&& fs) : FileSystem(std::move(fs)) {}
    using FileSystem::close;
};

std::string text(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

using vostrel::test::files_below;

// A 3.3.5 client whose archives hold `files` (client path, content).
struct MpqClient {
    test::TempDir dir{"vostrel-wdl-mpq"};
    test::ChainLayout layout;
    explicit MpqClient(const std::vector<std::pair<std::string, Bytes>>& files) {
        test::ChainOptions options;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const stdfs::path host = dir / ("sample" + std::to_string(i));
            test::spit(host, text(files[i].second));
            options.samples.emplace_back(files[i].first, host);
        }
        layout = test::build_standard_chain(dir / "WoW", versions::wotlk, options);
    }
    stdfs::path project() const { return dir / "project"; }
    FileSystem open(bool with_project = true) {
        auto fs = FileSystem::open(FileSystemSettings{
            .client_path = layout.client_path,
            .version = versions::wotlk,
            .project_directory = with_project ? std::optional(project()) : std::nullopt});
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

const std::string azeroth = "world\\maps\\azeroth\\azeroth.wdl";

// A 3.3.5 file as the clients write one: tiles with hole masks.
Bytes tbc_file(std::int16_t mark = 1) {
    return FileBuilder{}
        .mver()
        .chunk("MWMO", ""sv)
        .chunk("MWID", ""sv)
        .chunk("MODF", ""sv)
        .maof(tile_table(2))
        .mare(mark)
        .zeros("MAHO", 32)
        .mare(static_cast<std::int16_t>(mark + 1))
        .zeros("MAHO", 32)
        .stamp()
        .bytes;
}

// The user's path: read from the client, edit, save, read again.
TEST(MapOnAnMpqClient, ReadEditSaveReadAgain) {
    MpqClient client({{azeroth, tbc_file()}});
    FileSystem fs = client.open();
    Tbc map;
    ASSERT_TRUE(map.read(fs, FileKey("World\\Maps\\Azeroth\\Azeroth.wdl")));
    EXPECT_SAME_BYTES(write_ok(map), tbc_file());
    // A second read replaces the first: nothing piles up.
    const Tbc first = map;
    ASSERT_TRUE(map.read(fs, FileKey(azeroth)));
    EXPECT_EQ(map, first);

    map.heightmaps.push_back(scribbled<TileHeights>(5));
    map.holes.emplace_back();
    map.tile_offsets[4095] = 1;
    map.wmo_placements.push_back(scribbled<SMMapObjDef>(3));
    ASSERT_TRUE(map.write(fs, FileKey("World\\Maps\\Azeroth\\Azeroth.wdl")));
    EXPECT_EQ(files_below(client.project()), (std::vector<std::string>{"world/maps/azeroth/azeroth.wdl"}));

    Tbc back;
    ASSERT_TRUE(back.read(fs, FileKey(azeroth)));
    EXPECT_EQ(back.heightmaps, map.heightmaps);
    EXPECT_EQ(back.holes, map.holes);
    EXPECT_EQ(back.wmo_placements, map.wmo_placements);
    EXPECT_EQ(nonzero(back.tile_offsets).size(), 3u);
    EXPECT_EQ(back.tile_offsets[4095] != 0, true);
    // The saved file is what the map writes, and it writes itself back.
    EXPECT_SAME_BYTES(*fs.read_file(FileKey(azeroth)), write_ok(map));
    EXPECT_SAME_BYTES(write_ok(back), write_ok(map));
}

// A map read with another client's layout: its chunks are parsed with the
// layout of the map it is read into, without complaint.
TEST(MapOnAnMpqClient, TheMapsLayoutDecides) {
    MpqClient client({{azeroth, tbc_file()}});
    FileSystem fs = client.open();
    Vanilla map;
    ASSERT_TRUE(map.read(fs, FileKey(azeroth)));
    EXPECT_EQ(map.preserved.size(), 2u) << "the hole masks";
    EXPECT_SAME_BYTES(write_ok(map), tbc_file());
}

TEST(MapOnAnMpqClient, ReadFailures) {
    const Bytes old_version = FileBuilder{}.mver(17).maof(tile_table(1)).mare(3).stamp().bytes;
    MpqClient client({{azeroth, tbc_file()},
                      {"world\\maps\\old\\old.wdl", old_version},
                      {"world\\maps\\none\\none.wdl", FileBuilder{}.maof({}).bytes}});
    FileSystem fs = client.open();
    Tbc map;
    ASSERT_TRUE(map.read(fs, FileKey(azeroth)));
    const Tbc loaded = map;

    // Nothing fetched: the map stays as it was.
    for (const FileKey& key : {FileKey(FileDataID{7}), FileKey("world\\maps\\missing\\missing.wdl")}) {
        const auto r = map.read(fs, key);
        ASSERT_FALSE(r);
        EXPECT_EQ(map, loaded);
    }

    // Another version: the map holds the file, and says so.
    auto r = map.read(fs, FileKey("world\\maps\\old\\old.wdl"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::FormatVersionMismatch);
    EXPECT_EQ(r.error().message, "WDL MVER is 17, expected 18");
    EXPECT_EQ(r.error().native_error, 0);
    EXPECT_EQ(map.mver, 17u);
    EXPECT_EQ(map.heightmaps.size(), 1u);
    // Saving it, or writing it to bytes, would give a file the next read
    // refuses: both refuse, with validation's words, and nothing is written.
    const ValidationReport report = map.validate();
    ASSERT_EQ(report.error_count(), 1u);
    EXPECT_EQ(report.issues()[0].path, "mver");
    EXPECT_EQ(report.issues()[0].message, "WDL MVER is 17, expected 18");
    r = map.write(fs, FileKey("world\\maps\\old\\old.wdl"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::FormatVersionMismatch);
    EXPECT_EQ(r.error().message, "mver: WDL MVER is 17, expected 18");
    const auto bytes = map.write();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().code, ErrorCode::FormatVersionMismatch);
    EXPECT_EQ(bytes.error().message, r.error().message);
    EXPECT_TRUE(files_below(client.project()).empty());
    // The read of the bytes refuses them as the read through the file system does.
    Tbc from_bytes;
    const auto read = from_bytes.read(old_version);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "WDL MVER is 17, expected 18");
    EXPECT_EQ(from_bytes, map);

    // No MVER at all is the parse's failure, not the version's.
    r = map.read(fs, FileKey("world\\maps\\none\\none.wdl"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing);
    EXPECT_EQ(r.error().message, "required chunk MVER is absent");
    EXPECT_TRUE(map.heightmaps.empty()) << "reset before the parse";
}

struct SaveFailure {
    std::string name;
    ErrorCode code;
    std::string message;  // empty: only the code is pinned
};

// Saves that fail write nothing.
TEST(MapOnAnMpqClient, SaveFailuresWriteNothing) {
    MpqClient client({});
    Legion map;
    map.tile_offsets = tile_table(1);
    map.heightmaps.emplace_back();
    Legion unwritable;
    unwritable.heightmaps.emplace_back();

    auto expect_failure = [&](const Result<void>& r, const SaveFailure& c) {
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
        EXPECT_TRUE(files_below(client.project()).empty()) << c.name;
        EXPECT_FALSE(stdfs::exists(client.dir / "outside.wdl")) << c.name;
    };
    {
        FileSystem fs = client.open();
        expect_failure(map.write(fs, FileKey(FileDataID{5})),
                       {"a key without a path", ErrorCode::PathNotResolvable,
                        "saving a WDL needs a path for the file key"});
        expect_failure(map.write(fs, FileKey("..\\outside.wdl")),
                       {"a path leaving the project directory", ErrorCode::InvalidPath, ""});
        expect_failure(unwritable.write(fs, FileKey(azeroth)),
                       {"a map that fails its contracts", ErrorCode::InvalidEntityState, ""});
        ClosableFileSystem closed(std::move(fs));
        closed.close();
        expect_failure(map.write(closed, FileKey(azeroth)),
                       {"a closed file system", ErrorCode::StorageNotOpen, "the filesystem is closed"});
    }
    FileSystem without_project = client.open(false);
    expect_failure(map.write(without_project, FileKey(azeroth)),
                   {"no project directory", ErrorCode::NotSupported,
                    "no project directory is set; there is nowhere to add files"});
}

// A CASC storage: maps named by FileDataID through the listfile.
TEST(MapInACascStorage, ByFileDataIdThroughTheListfile) {
    const Bytes kalimdor = FileBuilder{}
                               .mver()
                               .list("MLDD", std::vector{scribbled<SMDoodadDef>(2)})
                               .maof(tile_table(2))
                               .mare(1)
                               .zeros("MAOE", 32)
                               .zeros("MAHO", 32)
                               .mare(2)
                               .zeros("MAHO", 32)
                               .stamp()
                               .bytes;
    test::TempDir dir{"vostrel-wdl-casc"};
    const auto storage = cw::write_storage(dir / "client", {{.fdid = 700, .path = "World/Maps/Kalimdor/Kalimdor.wdl",
                                                             .content = kalimdor},
                                                            {.fdid = 701, .path = "", .content = kalimdor}});
    test::spit(dir / "listfile.csv", "700;World/Maps/Kalimdor/Kalimdor.wdl\n");
    auto opened = FileSystem::open(FileSystemSettings{.client_path = storage.root,
                                                      .version = versions::legion,
                                                      .project_directory = dir / "project",
                                                      .listfile_csv = dir / "listfile.csv"});
    ASSERT_TRUE(opened) << opened.error().message;
    FileSystem& fs = *opened;

    Legion map;
    ASSERT_TRUE(map.read(fs, FileKey(FileDataID{700})));
    EXPECT_SAME_BYTES(write_ok(map), kalimdor);
    EXPECT_EQ(map.ocean_mask_tiles(), (std::vector<std::uint32_t>{0}));

    // Saved under the path the listfile gives the id; read back from the project.
    map.ocean_masks.clear();
    ASSERT_TRUE(map.write(fs, FileKey(FileDataID{700})));
    EXPECT_EQ(files_below(dir / "project"), (std::vector<std::string>{"world/maps/kalimdor/kalimdor.wdl"}));
    Legion back;
    ASSERT_TRUE(back.read(fs, FileKey("World\\Maps\\Kalimdor\\Kalimdor.wdl")));
    EXPECT_TRUE(back.ocean_masks.empty());
    EXPECT_EQ(back.heightmaps, map.heightmaps);
    EXPECT_EQ(back.lod_doodads, map.lod_doodads);

    // An id the listfile does not name has no path to save under.
    ASSERT_TRUE(map.read(fs, FileKey(FileDataID{701})));
    const auto r = map.write(fs, FileKey(FileDataID{701}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(r.error().message, "saving a WDL needs a path for the file key");
}

}  // namespace
}  // namespace wdl_test
