// The gateway over a CASC-era client: key completion through the listfile,
// the overlay reached by FileDataID, FileDataID assignment on add_file and
// the named listing.

#include "fs/file_system.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/cpp/fs/fs_test_support.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::fs;
using test::slurp;
using test::spit;
using test::text;
using test::ScriptView;
namespace cw = vostrel::fs::casc::testing;

namespace {



struct CascClient {
    test::TempDir dir{"vostrel-casc-gateway"};
    cw::WrittenStorage storage;
    CascClient() {
        storage = cw::write_storage(dir / "client", {
                                                        {.fdid = 100, .path = "World/Maps/A/A.wdt", .content = cw::to_bytes("official a")},
                                                        {.fdid = 101, .path = "", .content = cw::to_bytes("unnamed")},
                                                        {.fdid = 102, .path = "Interface/X.lua", .content = cw::to_bytes("x")},
                                                        {.fdid = 104, .path = "", .content = cw::to_bytes("twin")},
                                                        {.fdid = 105, .path = "", .content = cw::to_bytes("odd name")},
                                                    });
        spit(dir / "listfile.csv", "100;World/Maps/A/A.wdt\n102;Interface/X.lua\n103;Not/In/Storage.txt\n104;interface/x.lua\n105;../Outside.txt\n");
    }
    FileSystemSettings settings(bool with_listfile = true, FileDataID start = FileDataID{2000000000}) const {
        std::optional<std::filesystem::path> listfile;
        if (with_listfile) listfile = dir / "listfile.csv";
        return {.client_path = storage.root,
                .version = versions::wod,
                .project_directory = dir / "project",
                .listfile_csv = listfile,
                .custom_fdid_start = start};
    }
};

}  // namespace

TEST(CascGateway, KeysAreCompletedThroughTheListfile) {
    CascClient client;
    auto fs = FileSystem::open(client.settings());
    ASSERT_TRUE(fs) << fs.error().message;
    EXPECT_EQ(fs->kind(), StorageKind::Casc);
    EXPECT_EQ(fs->version(), versions::wod);  // the release the settings named
    EXPECT_EQ(text(fs->read_file("WORLD/maps/a/a.wdt")), "official a");
    EXPECT_EQ(text(fs->read_file(FileDataID{101})), "unnamed");
    EXPECT_TRUE(fs->exists("interface\\x.lua"));
    EXPECT_FALSE(fs->exists("not/in/storage.txt"));
    EXPECT_EQ(fs->resolve(FileKey("World/Maps/A/A.wdt")).fdid, FileDataID{100});
    EXPECT_EQ(fs->resolve(FileKey(FileDataID{102})).path, "interface\\x.lua");
    const auto unknown = fs->resolve(FileKey(FileDataID{555}));
    EXPECT_FALSE(unknown.path);

    // Named ids only, sorted, and a path two ids share is listed once.
    auto names = fs->enumerate_paths();
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, (std::vector<std::string>{"..\\outside.txt", "interface\\x.lua", "world\\maps\\a\\a.wdt"}));

    // A listfile name that would leave the project directory does not stop a
    // read by id; the same name asked for by the caller is refused.
    EXPECT_EQ(text(fs->read_file(FileDataID{105})), "odd name");
    EXPECT_TRUE(fs->exists(FileDataID{105}));
    EXPECT_EQ(fs->read_file("../outside.txt").error().code, ErrorCode::InvalidPath);
    EXPECT_FALSE(fs->exists("../outside.txt"));
}

TEST(CascGateway, WithoutAListfileOnlyIdsAddressFiles) {
    CascClient client;
    auto fs = FileSystem::open(client.settings(false));
    ASSERT_TRUE(fs) << fs.error().message;
    EXPECT_EQ(text(fs->read_file(FileDataID{100})), "official a");
    auto names = fs->enumerate_paths();
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty());
    // A new path needs a FileDataID that only a listfile keeps past this
    // session: the save is refused, naming the setting, and nothing is written.
    auto added = fs->add_file("New/File.m2", as_bytes("n"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, ErrorCode::NotSupported);
    EXPECT_EQ(added.error().message,
              "'new\\file.m2' has no FileDataID, and without a listfile (set listfile_csv) a new one would be lost "
              "at the next open; nothing was written");
    EXPECT_FALSE(fs->exists("New/File.m2"));
    EXPECT_FALSE(fs->read_file(FileDataID{1000000000}));
    EXPECT_TRUE(std::filesystem::is_empty(client.dir / "project"));
}

TEST(CascGateway, AddedFilesKeepOrReceiveFileDataIDs) {
    CascClient client;
    auto opened = FileSystem::open(client.settings());
    ASSERT_TRUE(opened) << opened.error().message;
    auto& fs = *opened;
    const std::string listfile_before = slurp(client.dir / "listfile.csv");

    // An official file overridden in the project keeps its own id, and a
    // read by that id now reaches the project's copy.
    EXPECT_EQ(fs.add_file("world/maps/a/A.WDT", as_bytes("edited")), FileDataID{100});
    EXPECT_EQ(slurp(client.dir / "listfile.csv"), listfile_before);
    EXPECT_EQ(text(fs.read_file(FileDataID{100})), "edited");
    EXPECT_TRUE(fs.exists(FileDataID{100}));

    EXPECT_EQ(fs.add_file("World/New/Thing.m2", as_bytes("new")), FileDataID{2000000000});
    EXPECT_EQ(fs.add_file("world/new/thing.m2", as_bytes("newer")), FileDataID{2000000000});
    EXPECT_EQ(fs.add_file("World/New/Other.m2", as_bytes("o")), FileDataID{2000000001});
    EXPECT_EQ(slurp(client.dir / "listfile.csv"),
              listfile_before + "2000000000;world/new/thing.m2\n2000000001;world/new/other.m2\n");
    EXPECT_EQ(text(fs.read_file(FileDataID{2000000000})), "newer");
    // Custom ids are not in the storage, so the listing does not name them.
    EXPECT_FALSE(std::ranges::binary_search(*fs.enumerate_paths(), std::string("world\\new\\thing.m2")));

    // A path no listfile line can carry is refused before anything is written.
    auto bad = fs.add_file("bad\nname.m2", as_bytes("x"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ErrorCode::InvalidPath);
    EXPECT_FALSE(std::filesystem::exists(client.dir / "project" / "bad\nname.m2"));
    EXPECT_EQ(fs.add_file("../escape.m2", as_bytes("x")).error().code, ErrorCode::InvalidPath);
}

TEST(CascGateway, CloseEndsKeyImportToo) {
    CascClient client;
    auto opened = FileSystem::open(client.settings());
    ASSERT_TRUE(opened) << opened.error().message;
    ScriptView fs(std::move(*opened));
    EXPECT_NE(fs.import_keys("").error().code, ErrorCode::NotSupported);
    fs.close();
    EXPECT_FALSE(fs.is_open());
    EXPECT_EQ(fs.kind(), StorageKind::Casc);
    EXPECT_EQ(fs.import_keys("").error().code, ErrorCode::NotSupported);
    EXPECT_FALSE(fs.exists(FileDataID{100}));
    EXPECT_EQ(fs.read_file(FileDataID{100}).error().code, ErrorCode::StorageNotOpen);
}
