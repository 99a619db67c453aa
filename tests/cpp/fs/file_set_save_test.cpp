// The save sequence every multi-file entity runs: where the primary file is
// stored among its satellites, what the re-lists are given, which file a
// re-list replaces, and what a failed store leaves behind: nothing of the
// save, every file of the set as it was.

#include "formats/file_set.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fs/file_system.hpp"
#include "tests/cpp/fs/fs_test_support.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::fs;
using test::files_below;
using test::text;
namespace cw = vostrel::fs::casc::testing;

namespace {

constexpr std::string_view main_path = "world/set/main.bin";

Bytes bytes_of(std::string_view s) { return cw::to_bytes(std::string(s)); }

PendingFile satellite(std::string_view name) {
    return {fmt::format("world/set/{}.bin", name), bytes_of(name), std::string(name)};
}

std::string listing(std::string_view name, std::span<const std::uint32_t> ids) {
    return fmt::format("{} {}", name, fmt::join(ids, ","));
}

// A CASC-era client with a project directory: stored files are given
// FileDataIDs in the order they are stored.
struct NumberingClient {
    test::TempDir dir{"vostrel-file-set"};
    cw::WrittenStorage storage = cw::write_storage(dir / "client", {});
    FileSystem fs = open();

    FileSystem open() {
        test::spit(dir / "listfile.csv", "");
        auto opened = FileSystem::open(FileSystemSettings{.client_path = storage.root,
                                                          .version = versions::legion,
                                                          .project_directory = dir / "project",
                                                          .listfile_csv = dir / "listfile.csv"});
        EXPECT_TRUE(opened) << opened.error().message;
        return std::move(*opened);
    }
    FileSetSave begin() {
        auto save = FileSetSave::begin(fs, FileKey(main_path), "no path");
        EXPECT_TRUE(save) << save.error().message;
        return std::move(*save);
    }
    std::uint32_t id_of(std::string_view path) const {
        const FileKey key = fs.resolve(FileKey(path));
        return key.fdid ? key.fdid->value : 0;
    }
};

}  // namespace

struct OrderCase {
    const char* name;
    PrimaryStore order;
    bool relists;
    std::string main_content;      // what a read of the primary finds after the save
    bool main_numbered_first;      // whether the primary's id comes before its satellites'
};

class FileSetSaveOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FileSetSaveOrder, StoresRelistsAndNumbersInOrder) {
    const OrderCase& c = GetParam();
    NumberingClient client;
    FileSetSave save = client.begin();
    ASSERT_TRUE(save.numbers_files());
    ASSERT_TRUE(save.primary(bytes_of("main")));
    save.add(satellite("a"));
    save.add(satellite("b"));
    std::vector<std::uint32_t> seen;
    auto relist = [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        seen.assign(stored.begin(), stored.end());
        if (!c.relists) return std::nullopt;
        return bytes_of(listing("main", stored));
    };
    ASSERT_TRUE(save.finish(c.order, relist));

    const std::uint32_t a = client.id_of("world/set/a.bin");
    const std::uint32_t b = client.id_of("world/set/b.bin");
    const std::uint32_t main = client.id_of(main_path);
    ASSERT_NE(a, 0u);
    EXPECT_LT(a, b);
    EXPECT_EQ(main < a, c.main_numbered_first);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{a, b}));
    std::string expected = c.main_content;
    if (c.relists) expected = listing("main", seen);
    EXPECT_EQ(text(client.fs.read_file(FileKey(main_path))), expected);
    EXPECT_EQ(text(client.fs.read_file(FileKey("world/set/b.bin"))), "b");
}

INSTANTIATE_TEST_SUITE_P(Sequences, FileSetSaveOrder,
                         ::testing::Values(OrderCase{"FirstRelisted", PrimaryStore::first, true, "", true},
                                           OrderCase{"FirstUnchanged", PrimaryStore::first, false, "main", true},
                                           OrderCase{"LastRelisted", PrimaryStore::last, true, "", false},
                                           OrderCase{"LastUnchanged", PrimaryStore::last, false, "main", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSetSave, SatelliteThatListsEarlierOnesIsEncodedWithTheirIds) {
    NumberingClient client;
    FileSetSave save = client.begin();
    ASSERT_TRUE(save.primary(bytes_of("main")));
    save.add(satellite("a"));
    save.add(satellite("b"));
    const auto relist_index = [](std::span<const std::uint32_t> before) -> Result<Bytes> {
        return bytes_of(listing("index", before));
    };
    save.add({"world/set/index.bin", bytes_of("index placeholder"), "index"}, relist_index);
    save.add(satellite("c"));
    std::vector<std::uint32_t> seen;
    ASSERT_TRUE(save.finish(PrimaryStore::last, [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        seen.assign(stored.begin(), stored.end());
        return std::nullopt;
    }));

    const std::uint32_t a = client.id_of("world/set/a.bin");
    const std::uint32_t b = client.id_of("world/set/b.bin");
    const std::uint32_t index = client.id_of("world/set/index.bin");
    const std::uint32_t c = client.id_of("world/set/c.bin");
    EXPECT_EQ(text(client.fs.read_file(FileKey("world/set/index.bin"))), listing("index", std::vector{a, b}));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{a, b, index, c}));
    EXPECT_EQ(text(client.fs.read_file(FileKey(main_path))), "main");
}

TEST(FileSetSave, FailuresNameTheFileAndStopTheSequence) {
    // An encoding refused under the satellite's label; the primary's passed as it is.
    auto refused = pending_file("world/set/g.bin", "group 3", fail(ErrorCode::InvalidEntityState, "too big"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "group 3: too big");
    {
        NumberingClient client;
        FileSetSave save = client.begin();
        auto primary = save.primary(fail(ErrorCode::InvalidEntityState, "too big"));
        ASSERT_FALSE(primary);
        EXPECT_EQ(primary.error().message, "too big");
    }

    // A store that fails names the satellite, stores nothing after it, and
    // puts none of the files in place, the primary neither.
    for (const PrimaryStore order : {PrimaryStore::first, PrimaryStore::last}) {
        NumberingClient client;
        FileSetSave save = client.begin();
        ASSERT_TRUE(save.primary(bytes_of("main")));
        save.add(satellite("a"));
        save.add({"../outside.bin", bytes_of("x"), "escape"});
        save.add(satellite("b"));
        bool relisted = false;
        auto stored = save.finish(order, [&](std::span<const std::uint32_t>) -> Result<std::optional<Bytes>> {
            relisted = true;
            return std::nullopt;
        });
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().code, ErrorCode::InvalidPath);
        EXPECT_TRUE(stored.error().message.starts_with("escape: ")) << stored.error().message;
        EXPECT_FALSE(relisted);
        EXPECT_FALSE(client.fs.exists(FileKey("world/set/a.bin")));
        EXPECT_FALSE(client.fs.exists(FileKey("world/set/b.bin")));
        EXPECT_FALSE(client.fs.exists(FileKey(main_path)));
        EXPECT_EQ(files_below(client.dir / "project"), std::vector<std::string>{});
    }
}

namespace {

// Saves main, a and b holding `tag`, with the primary re-listed after the
// satellites, in `order`.
Result<void> save_set(NumberingClient& client, PrimaryStore order, std::string_view tag) {
    FileSetSave save = client.begin();
    VOSTREL_TRY(save.primary(bytes_of(fmt::format("main {}", tag))));
    save.add({"world/set/a.bin", bytes_of(fmt::format("a {}", tag)), "a"});
    save.add({"world/set/b.bin", bytes_of(fmt::format("b {}", tag)), "b"});
    return save.finish(order, [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        return bytes_of(fmt::format("main {} {}", tag, listing("lists", stored)));
    });
}

}  // namespace

// A file of the set that cannot be put in place (a directory where it goes)
// fails the save at the end, naming it; every file of the set then reads as
// stored before, the new ids are not listed, and no temporary is left. Each
// file of the set is blocked in turn, over a stored set and for a new one.
TEST(FileSetSave, AFailureAtAnyFileLeavesEveryFileAsStored) {
    const std::vector<std::pair<std::string, std::string>> set{
        {std::string(main_path), "main"}, {"world/set/a.bin", "a"}, {"world/set/b.bin", "b"}};
    for (const PrimaryStore order : {PrimaryStore::first, PrimaryStore::last}) {
        for (const bool stored_before : {true, false}) {
            for (const auto& [blocked, label] : set) {
                SCOPED_TRACE(fmt::format("{} blocked, primary {}, {}", blocked,
                                         order == PrimaryStore::first ? "first" : "last",
                                         stored_before ? "over a stored set" : "a new set"));
                NumberingClient client;
                std::vector<std::pair<std::string, std::string>> before;
                if (stored_before) {
                    ASSERT_TRUE(save_set(client, order, "old"));
                    for (const auto& [path, _] : set) before.push_back({path, text(client.fs.read_file(FileKey(path)))});
                }
                const auto ids = [&] {
                    std::vector<std::uint32_t> out;
                    for (const auto& [path, _] : set) out.push_back(client.id_of(path));
                    return out;
                }();
                const auto on_disk = client.dir / "project" / blocked;
                std::optional<Bytes> kept;
                if (stored_before) {
                    kept = *client.fs.read_file(FileKey(blocked));
                    std::filesystem::remove(on_disk);
                }
                std::filesystem::create_directories(on_disk);
                const auto failed = save_set(client, order, "new");
                ASSERT_FALSE(failed);
                EXPECT_EQ(failed.error().code, ErrorCode::IoError);
                if (label != "main") {
                    EXPECT_TRUE(failed.error().message.starts_with(label + ": ")) << failed.error().message;
                }
                std::filesystem::remove(on_disk);
                if (kept) test::spit(on_disk, text(*kept));
                for (const auto& [path, content] : before)
                    EXPECT_EQ(text(client.fs.read_file(FileKey(path))), content) << path;
                if (!stored_before) {
                    for (const auto& [path, _] : set) EXPECT_FALSE(client.fs.exists(FileKey(path))) << path;
                }
                // A set stored keeps its ids; a new one's are listed, as its
                // lines come before its files, and are not given out again.
                std::vector<std::uint32_t> listed;
                for (std::size_t i = 0; i < set.size(); ++i) {
                    listed.push_back(client.id_of(set[i].first));
                    if (stored_before)
                        EXPECT_EQ(listed.back(), ids[i]);
                    else
                        EXPECT_NE(listed.back(), 0u);
                }
                EXPECT_EQ(files_below(client.dir / "project").size(), stored_before ? set.size() : 0u);
                // Nothing in the way, the next save stores the whole set, under the ids listed.
                ASSERT_TRUE(save_set(client, order, "next"));
                EXPECT_EQ(text(client.fs.read_file(FileKey("world/set/b.bin"))), "b next");
                for (std::size_t i = 0; i < set.size(); ++i) EXPECT_EQ(client.id_of(set[i].first), listed[i]);
            }
        }
    }
}

namespace {

// A second FileSystem over a client's project directory and listfile, opened
// while the first is.
FileSystem open_beside(const NumberingClient& client) {
    auto opened = FileSystem::open(FileSystemSettings{.client_path = client.storage.root,
                                                      .version = versions::legion,
                                                      .project_directory = client.dir / "project",
                                                      .listfile_csv = client.dir / "listfile.csv"});
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(*opened);
}

// A set under `stem` whose primary lists the ids of its two satellites.
Result<void> save_listing_set(FileSystem& fs, std::string_view stem) {
    const std::string main = fmt::format("world/{}/main.bin", stem);
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(fs, FileKey(main), "no path"));
    VOSTREL_TRY(save.primary(bytes_of("main")));
    for (const char* part : {"a", "b"})
        save.add(PendingFile{fmt::format("world/{}/{}.bin", stem, part), bytes_of(fmt::format("{} {}", stem, part)), part});
    auto relist = [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        return bytes_of(listing(stem, stored));
    };
    return save.finish(PrimaryStore::first, relist);
}

}  // namespace

// Two FileSystems open at once over one listfile each save a set whose
// primary lists its satellites by id: every id is given once, and after a
// reopen each primary's ids name its own satellites. A FileSystem still does
// not see the files the other stored after it opened.
TEST(FileSetSave, TwoFileSystemsOverOneListfileGiveEachIdOnce) {
    NumberingClient client;
    FileSystem beside = open_beside(client);
    ASSERT_TRUE(save_listing_set(client.fs, "one"));
    ASSERT_TRUE(save_listing_set(beside, "two"));
    ASSERT_TRUE(save_listing_set(client.fs, "three"));
    EXPECT_FALSE(client.fs.exists(FileKey("world/two/a.bin")));

    const std::string lines = test::slurp(client.dir / "listfile.csv");
    std::map<std::string, int> times;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) ++times[line.substr(0, line.find(';'))];
    EXPECT_EQ(times.size(), 9u) << lines;
    for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id << " in\n" << lines;

    FileSystem reopened = open_beside(client);
    for (const char* stem : {"one", "two", "three"}) {
        std::vector<std::uint32_t> ids;
        for (const char* part : {"a", "b"}) {
            const FileKey key = reopened.resolve(FileKey(fmt::format("world/{}/{}.bin", stem, part)));
            ASSERT_TRUE(key.fdid) << stem << part;
            ids.push_back(key.fdid->value);
            EXPECT_EQ(text(reopened.read_file(FileKey(*key.fdid))), fmt::format("{} {}", stem, part));
        }
        EXPECT_EQ(text(reopened.read_file(FileKey(fmt::format("world/{}/main.bin", stem)))), listing(stem, ids));
    }
}

// A save holds the listfile's lock from its first new file to its commit: a
// FileSystem beside it that adds a file meanwhile waits, and gets an id past
// those the save listed.
TEST(FileSetSave, ABatchHoldsTheListfileFromItsFirstNewFileToItsCommit) {
    NumberingClient client;
    FileSystem beside = open_beside(client);
    FileBatch batch;
    auto first = client.fs.stage_file(batch, "world/held/a.bin", bytes_of("a"));
    ASSERT_TRUE(first) << first.error().message;
    std::atomic<bool> done{false};
    Result<FileDataID> added = FileDataID{0};
    std::thread other([&] {
        added = beside.add_file("world/beside.bin", bytes_of("beside"));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    auto second = client.fs.stage_file(batch, "world/held/b.bin", bytes_of("b"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(client.fs.commit(batch));
    other.join();
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(added->value, second->value + 1);
    EXPECT_EQ(client.id_of("world/held/b.bin"), second->value);
}

// Where the listfile cannot be locked, a save of a new file is refused
// naming it, and nothing is written.
TEST(FileSetSave, AListfileThatCannotBeLockedRefusesTheSave) {
    NumberingClient client;
    std::filesystem::remove(client.dir / "listfile.csv");
    std::filesystem::create_directory(client.dir / "listfile.csv");
    const auto refused = save_listing_set(client.fs, "one");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::ListfileIoError);
    EXPECT_EQ(refused.error().message,
              "cannot append to listfile '" + (client.dir / "listfile.csv").string() + "': Is a directory");
    EXPECT_EQ(refused.error().native_error, static_cast<std::uint32_t>(EISDIR));
    EXPECT_TRUE(files_below(client.dir / "project").empty());
}

// A re-list gives the ids the stores gave only to the entries that hold 0: an
// id held is the object's, and the entries past the stores are untouched.
TEST(Relist, FillsOnlyTheEntriesHoldingZero) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> listed, stored, expected;
    };
    const std::vector<Case> cases{
        {"every entry 0", {0, 0, 0}, {11, 12, 13}, {11, 12, 13}},
        {"ids held are kept", {5, 0, 7}, {11, 12, 13}, {5, 12, 7}},
        {"entries past the stores", {0, 8, 0, 9}, {11, 12}, {11, 8, 0, 9}},
        {"more stores than entries", {0}, {11, 12}, {11}},
        {"an empty list", {}, {11}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> listed = c.listed;
        relist(listed, c.stored);
        EXPECT_EQ(listed, c.expected);
    }
}
