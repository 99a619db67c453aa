// Loading tables through a client file system and saving them into its
// project directory.
#include <gtest/gtest.h>

#include "db/dyn_table.hpp"
#include "db/table_file.hpp"
#include "db_fixtures.hpp"
#include "fs/file_system.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace vostrel::db::testing;
using fs::FileKey;
using fs::FileSystem;

namespace {

// The rows get ids 100 to 102 and names "row0" to "row2", which the tests below look up by row
// number. The table was not read from a file, so the write picks its default format.
Bytes mixed_file() {
    DynTable t = mixed_table();
    for (int r = 0; r < 3; ++r) {
        t.append_row();
        (void)t.set_int(r, 0, 100 + r);
        (void)t.set_string(r, 1, "row" + std::to_string(r));
    }
    return *t.write();
}

// Reads four bytes with no size check, so the buffer must hold at least that many.
std::string fourcc(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), 4); }

// A 3.3.5 client whose base archive holds DBFilesClient\Mixed.dbc.
struct Client {
    test::TempDir dir{"vostrel-db-client"};
    test::ChainLayout layout;
    // Default member initializers run before the constructor body, so the bytes exist when the
    // body writes them to disk. They come from the default table whatever client version is asked
    // for; the Cataclysm test below relies on getting a WDBC file here.
    Bytes file = mixed_file();

    explicit Client(ClientVersion v = versions::wotlk) {
        const auto host = dir / "mixed.dbc";
        test::spit(host, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
        test::ChainOptions options;
        options.with_patches = false;
        options.samples = {{"DBFilesClient\\Mixed.dbc", host}};
        layout = test::build_standard_chain(dir / "WoW", v, options);
    }
    FileSystem open(ClientVersion v = versions::wotlk, bool with_project = true) const {
        auto fs = FileSystem::open(fs::FileSystemSettings{
            .client_path = layout.client_path,
            .version = v,
            .project_directory = with_project ? std::optional(dir / "project") : std::nullopt});
        // A non-void function cannot use ASSERT_TRUE, so a failed open is reported here and the
        // function still goes on to the dereference.
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

}  // namespace

TEST(TableFileSystem, LoadsEditsAndSavesIntoTheProject) {
    Client client;
    FileSystem fs = client.open();
    DynTable t = mixed_table();
    ASSERT_TRUE(t.read(fs, FileKey("DBFilesClient/Mixed.dbc")));
    ASSERT_EQ(t.row_count(), 3u);
    EXPECT_EQ(*t.get_string(2, 1), "row2");

    ASSERT_TRUE(t.set_string(1, 1, "edited"));
    ASSERT_TRUE(t.write(fs, FileKey("DBFilesClient\\Mixed.dbc")));
    // The table was read from a file and keeps that format, so the write without a path gives the
    // same bytes as the one with a path.
    EXPECT_EQ(*fs.read_file(FileKey("DBFilesClient/Mixed.dbc")), *t.write());

    // The project directory now comes first.
    DynTable back = mixed_table();
    // Lower case and backslashes name the same file as the mixed-case key with a slash. The
    // archive copy still says "row1", so finding "edited" proves which copy was read.
    ASSERT_TRUE(back.read(fs, FileKey("dbfilesclient\\mixed.dbc")));
    EXPECT_EQ(*back.get_string(1, 1), "edited");
}

TEST(TableFileSystem, FailuresArePassedOnAndSaveNothing) {
    Client client;
    FileSystem fs = client.open();
    DynTable t = mixed_table();

    // The file system's own error serves as the expected value, so the test checks that the table
    // passes it on without fixing its code or text.
    const auto direct = fs.read_file(FileKey("DBFilesClient/Missing.dbc"));
    ASSERT_FALSE(direct);
    const auto loaded = t.read(fs, FileKey("DBFilesClient/Missing.dbc"));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), direct.error());

    // A key without a path cannot be saved on a client without a listfile.
    auto r = t.write(fs, FileKey(FileDataID{5}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(r.error().message, "saving table Mixed needs a path for the file key");

    // A fresh 3.3.5 table has no .db2 format: nothing reaches the project.
    r = t.write(fs, FileKey("DBFilesClient/Mixed.db2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::NotSupported);
    EXPECT_EQ(r.error().message, "Mixed: .db2 does not exist before Cataclysm");
    // The format is chosen before the file system is asked to store something, so the refusal
    // leaves no empty or partial file.
    EXPECT_FALSE(fs.exists(FileKey("DBFilesClient/Mixed.db2")));

    // Without a project directory the file system's refusal comes back unchanged.
    FileSystem bare = client.open(versions::wotlk, false);
    r = t.write(bare, FileKey("DBFilesClient/Mixed.dbc"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::NotSupported);
    EXPECT_EQ(r.error().message, "no project directory is set; there is nowhere to add files");

    TableBase base;
    // The file exists and was read above by name, so the refusal comes from the table that has no
    // records attached.
    EXPECT_EQ(base.read(fs, FileKey("DBFilesClient/Mixed.dbc")).error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(base.write(fs, FileKey("DBFilesClient/Mixed.dbc")).error().code, ErrorCode::InvalidEntityState);
}

TEST(TableFileSystem, TheTargetPathPicksTheFormatOfANewTable) {
    Client client(versions::cata);
    FileSystem fs = client.open(versions::cata);
    DynTable fresh = mixed_table(versions::cata);
    fresh.append_row();
    // One table is saved in two formats in a row: a write does not settle the format, which a read
    // does.
    ASSERT_TRUE(fresh.write(fs, FileKey("DBFilesClient/New.dbc")));
    ASSERT_TRUE(fresh.write(fs, FileKey("DBFilesClient/New.db2")));
    EXPECT_EQ(fourcc(*fs.read_file(FileKey("DBFilesClient/New.dbc"))), "WDBC");
    EXPECT_EQ(fourcc(*fs.read_file(FileKey("DBFilesClient/New.db2"))), "WDB2");

    // A table that was read keeps its format whatever the extension.
    DynTable read = mixed_table(versions::cata);
    ASSERT_TRUE(read.read(fs, FileKey("DBFilesClient/Mixed.dbc")));
    // The archive file is WDBC even on this Cataclysm client, so the bytes stay WDBC under a .db2
    // name.
    ASSERT_TRUE(read.write(fs, FileKey("DBFilesClient/Mixed.db2")));
    EXPECT_EQ(fourcc(*fs.read_file(FileKey("DBFilesClient/Mixed.db2"))), "WDBC");
}
