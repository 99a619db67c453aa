/*
 * Runs FileSystem from open to close over client trees built in temporary directories, and checks
 * which source answers, what each refusal says and what is left on disk. A read tries the project
 * directory before the client's archives, while an addition goes to the project directory alone,
 * so an added file hides the archived one of the same name. Opening has an order of its own:
 * settings are checked first, a CASC client's listfile comes before its storage, and the project
 * directory is made only once the client has opened. Errors are compared by code, often by full
 * text and native_error too, so rewording a message means changing it here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "fs/file_system.hpp"
#include "tests/cpp/fs/fs_test_support.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::fs;
using test::slurp;
using test::spit;
using test::text;
using test::version_name;
using test::ScriptView;
namespace stdfs = std::filesystem;

namespace {

// The installation goes into "WoW" below dir, which leaves room for a project directory next to
// the client tree instead of inside it.
struct Client {
    test::TempDir dir{"vostrel-fs-client"};
    test::ChainLayout layout;
    explicit Client(ClientVersion v) { layout = test::build_standard_chain(dir / "WoW", v); }
    // Pass the version the constructor was given, since nothing here compares the two. Without a
    // project the member stays empty, and the filesystem opened from it reads but takes no
    // additions.
    FileSystemSettings settings(ClientVersion v, std::optional<stdfs::path> project = std::nullopt) const {
        return {.client_path = layout.client_path, .version = v, .project_directory = std::move(project)};
    }
};

// Runs once for each version listed at the instantiation. What a file should hold comes from the
// layout built for that version, so the test body needs no case per client.
class GatewayByVersion : public ::testing::TestWithParam<ClientVersion> {};

}  // namespace

TEST_P(GatewayByVersion, OverlayComesBeforeTheChainAndTakesEveryAddition) {
    Client client(GetParam());
    auto opened = FileSystem::open(client.settings(GetParam(), client.dir / "project"));
    ASSERT_TRUE(opened) << opened.error().message;
    // The FileSystem moves into the view, so opened is not to be used past this line.
    ScriptView fs(std::move(*opened));
    EXPECT_EQ(fs.kind(), StorageKind::Mpq);
    EXPECT_TRUE(fs.is_open());

    const auto& expected = client.layout.expected;
    // The layout's map is keyed by canonical path, so its lookups need lower case and backslashes
    // whatever spelling the read uses.
    EXPECT_EQ(text(fs.read_file("shared/override.txt")), expected.at("shared\\override.txt"));
    EXPECT_EQ(text(fs.read_file(FileKey("Shared\\Override.txt"))), expected.at("shared\\override.txt"));

    auto id = fs.add_file("Shared/Override.txt", as_bytes("from the project"));
    ASSERT_TRUE(id) << id.error().message;
    // Success without a number: files of an MPQ client have no ids, so the addition reports 0 and
    // callers must not take that for a failure.
    EXPECT_EQ(*id, FileDataID{0});
    // The file is written under its canonical name, in lower case. That lets the read in capitals
    // below find it on a host that tells letter case apart.
    EXPECT_EQ(slurp(client.dir / "project/shared/override.txt"), "from the project");
    EXPECT_EQ(text(fs.read_file("SHARED/OVERRIDE.TXT")), "from the project");
    ASSERT_TRUE(fs.add_file("New/Model.m2", as_bytes("new")));
    EXPECT_TRUE(fs.exists("new/model.m2"));
    EXPECT_EQ(text(fs.read_file("new\\model.m2")), "new");

    // The listing is the chain's: the overlay is not part of it.
    auto names = fs.enumerate_paths();
    ASSERT_TRUE(names);
    // The binary search is valid only on a sorted list, so these two checks also depend on
    // enumerate_paths returning canonical paths in ascending order.
    EXPECT_FALSE(std::binary_search(names->begin(), names->end(), std::string("new\\model.m2")));
    EXPECT_TRUE(std::binary_search(names->begin(), names->end(), std::string("shared\\override.txt")));

    // MPQ clients have no FileDataID space: a key by id reaches neither the
    // overlay nor the chain, and resolve leaves it alone.
    const FileKey by_id(FileDataID{1});
    auto r = fs.read_file(by_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::FdidNotResolvable);
    // exists has no error to give, so the key that read_file refuses with a code is simply not
    // there.
    EXPECT_FALSE(fs.exists(FileDataID{1}));
    const auto resolved = fs.resolve(FileKey("New/Model.m2"));
    EXPECT_FALSE(resolved.fdid);
    EXPECT_EQ(resolved.path, "new\\model.m2");

    auto keys = fs.import_keys("A 00");
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().code, ErrorCode::NotSupported);
    EXPECT_EQ(keys.error().message, "TACT encryption keys apply only to CASC (WoD+) clients");
}

INSTANTIATE_TEST_SUITE_P(Clients, GatewayByVersion,
                         ::testing::Values(versions::vanilla, versions::tbc, versions::wotlk, versions::cata, versions::mop),
                         version_name);

TEST(FileSystem, PathsLeavingTheProjectAreRefused) {
    Client client(versions::wotlk);
    auto fs = FileSystem::open(client.settings(versions::wotlk, client.dir / "project"));
    ASSERT_TRUE(fs);
    // Each path is tried as a write, a read and an existence check, so that no entry is laxer than
    // the others. "a/../../escape.txt" goes down one level and up two, ending beside the project
    // directory.
    for (std::string_view path :
         {"../escape.txt", "a/../../escape.txt", "C:/escape.txt", "/escape.txt", "//server/escape.txt"}) {
        auto added = fs->add_file(path, as_bytes("x"));
        ASSERT_FALSE(added) << path;
        EXPECT_EQ(added.error().code, ErrorCode::InvalidPath);
        auto read = fs->read_file(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().code, ErrorCode::InvalidPath);
        EXPECT_FALSE(fs->exists(path));
    }
    // This is where "../escape.txt" would have landed, one level above the project. The project
    // directory itself does exist by now, made by the open, and must hold nothing, not even an
    // empty parent directory from a refused write.
    EXPECT_FALSE(stdfs::exists(client.dir / "escape.txt"));
    EXPECT_TRUE(stdfs::is_empty(client.dir / "project"));
}

// A path string holding a NUL byte names no file: every entry of a path
// string says so, in one text, with or without a project directory, rather
// than calling it a path that leads outside the directory (or letting the
// archive read it cut at the NUL).
TEST(FileSystem, APathHoldingANulIsRefusedInOneTextWhereverItEnters) {
    Client client(versions::wotlk);
    // Counting from 0, the eight bytes of "shared/o" take positions 0 to 7, which puts the NUL at
    // 8.
    const std::string expected = "the path holds a NUL byte at 8; no file can be named by it";
    const std::string path("shared/o\0verride.txt", 21);
    for (const bool overlay : {true, false}) {
        auto opened = FileSystem::open(
            client.settings(versions::wotlk, overlay ? std::optional(client.dir / "project") : std::nullopt));
        ASSERT_TRUE(opened) << opened.error().message;
        // Assigning to path goes around the constructors, so the NUL reaches the filesystem inside
        // a key that was built from an ordinary name.
        FileKey assigned("placeholder");
        assigned.path = path;
        for (const auto& r : {opened->read_file(path), opened->read_file(assigned)}) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::InvalidPath);
            EXPECT_EQ(r.error().message, expected);
        }
        EXPECT_FALSE(opened->exists(path));
        EXPECT_FALSE(opened->exists(assigned));
        // In the round without a project directory an addition would be NotSupported anyway. The
        // path is judged first, which keeps the text the same in both rounds.
        auto added = opened->add_file(path, as_bytes("x"));
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message, expected);
    }
    // ProjectDirectory makes the check itself, so the rule also holds for callers that use it
    // without a FileSystem.
    auto pd = ProjectDirectory::open(client.dir / "project");
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->read_file(path).error().message, expected);
    EXPECT_EQ(pd->write_file(path, as_bytes("x")).error().message, expected);
    EXPECT_TRUE(stdfs::is_empty(client.dir / "project"));
}

// A path assigned to a key is looked up in canonical form, as the
// constructors store it (a leading separator too, where it is one backslash:
// two, or a slash, start a path of the host, which no key names).
TEST(FileSystem, AnAssignedKeyPathIsLookedUpCanonically) {
    Client client(versions::wotlk);
    auto fs = FileSystem::open(client.settings(versions::wotlk, client.dir / "project"));
    ASSERT_TRUE(fs);
    ASSERT_TRUE(fs->add_file("New/Model.m2", as_bytes("new")));
    // The second spelling loses its leading backslash, its doubled slash and its trailing one,
    // leaving "new\model.m2". The third was never added to the project, so it shows that the
    // archive lookup gets the canonical form too.
    for (std::string_view spelling : {"NEW/MODEL.M2", "\\new//model.m2/", "shared/OVERRIDE.txt"}) {
        FileKey key;
        key.path = std::string(spelling);
        EXPECT_TRUE(fs->read_file(key)) << spelling;
        EXPECT_TRUE(fs->exists(key)) << spelling;
    }
}

TEST(FileSystem, AClientPathThatIsNotThereIsSaidToBeMissing) {
    test::TempDir dir;
    spit(dir / "file", "x");
    // MPQ and CASC versions are mixed because both kinds of client must give the same answer. A
    // regular file in place of the directory counts as missing.
    for (const ClientVersion v : {versions::vanilla, versions::wotlk, versions::wod, versions::tww})
        for (const auto& where : {dir / "nope", dir / "file"}) {
            auto fs = FileSystem::open({.client_path = where, .version = v});
            ASSERT_FALSE(fs);
            EXPECT_EQ(fs.error().code, ErrorCode::StorageOpenFailed);
            EXPECT_EQ(fs.error().message, "the client path '" + where.string() + "' does not exist or is not a directory");
        }
}

TEST(FileSystem, AddWithoutProjectDirectoryIsNotSupported) {
    Client client(versions::tbc);
    auto fs = FileSystem::open(client.settings(versions::tbc));
    ASSERT_TRUE(fs);
    auto r = fs->add_file("x.txt", as_bytes("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::NotSupported);
    EXPECT_EQ(r.error().message, "no project directory is set; there is nowhere to add files");
    // No system call failed here, so there is no native code to pass on and the field stays 0.
    EXPECT_EQ(r.error().native_error, 0u);
}

TEST(FileSystem, ClosedState) {
    Client client(versions::cata);
    auto opened = FileSystem::open(client.settings(versions::cata, client.dir / "project"));
    ASSERT_TRUE(opened);
    ScriptView fs(std::move(*opened));
    fs.close();
    EXPECT_FALSE(fs.is_open());
    // The kind outlives the storage: a closed filesystem still tells what it was opened over.
    EXPECT_EQ(fs.kind(), StorageKind::Mpq);
    // Being closed is judged before the key is. An open MPQ filesystem answers an id with
    // FdidNotResolvable, but here the id gets the same error as the path.
    for (auto r : {fs.read_file("shared/override.txt"), fs.read_file(FileDataID{3})}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::StorageNotOpen);
        EXPECT_EQ(r.error().message, "the filesystem is closed");
        EXPECT_EQ(r.error().native_error, 0u);
    }
    EXPECT_EQ(fs.enumerate_paths().error().code, ErrorCode::StorageNotOpen);
    EXPECT_EQ(fs.add_file("a", as_bytes("a")).error().code, ErrorCode::StorageNotOpen);
    // The kind of client is judged before the closed state, so this stays NotSupported while the
    // calls above give StorageNotOpen.
    EXPECT_EQ(fs.import_keys("x").error().code, ErrorCode::NotSupported);
    EXPECT_FALSE(fs.exists("shared/override.txt"));
    const FileKey key("A/B", FileDataID{9});
    // resolve returns a key and not a result, so it cannot report the closed state; the key comes
    // back with its canonical path.
    EXPECT_EQ(fs.resolve(key).path, "a\\b");
    // Closing twice is allowed, and the second call leaves the state as it was.
    fs.close();
    EXPECT_FALSE(fs.is_open());
}

TEST(FileSystem, AnOpenThatFailsMakesNoProjectDirectory) {
    test::TempDir dir;
    // No client: the open fails on it, and leaves the project directory unmade.
    const FileSystemSettings settings{.client_path = dir / "nowhere",
                                      .version = versions::wotlk,
                                      .project_directory = dir / "project" / "mine"};
    auto fs = FileSystem::open(settings);
    ASSERT_FALSE(fs);
    EXPECT_EQ(fs.error().code, ErrorCode::StorageOpenFailed);
    // Looking for the outer directory covers both levels: had "mine" been made, "project" would be
    // there too.
    EXPECT_FALSE(stdfs::exists(dir / "project"));

    // A client, and a project directory that cannot be made: that is the failure.
    Client client(versions::wotlk);
    // A regular file stands where a parent directory is needed, so creating the project directory
    // below it fails with ENOTDIR. The client itself opens, which leaves this as the only cause.
    spit(dir / "blocker", "x");
    auto blocked = FileSystem::open(client.settings(versions::wotlk, dir / "blocker" / "project"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, ErrorCode::IoError);
    EXPECT_TRUE(blocked.error().message.starts_with("cannot create project directory"));
    EXPECT_EQ(blocked.error().native_error, static_cast<std::uint32_t>(ENOTDIR));
}

// A NUL byte names no host file: a settings path holding one is refused in
// those words, whichever path it is, before anything is opened or created.
TEST(FileSystem, SettingsPathsHoldingANulAreRefused) {
    test::TempDir dir;
    // The length is spelled out because a string made from the bare literal would stop at the NUL
    // and hold just "a".
    const std::string nul("a\0b", 3);
    const auto with_nul = dir / nul;
    struct Case {
        const char* member;
        FileSystemSettings settings;
    };
    const Case cases[] = {
        {"client_path", {.client_path = with_nul, .version = versions::wotlk}},
        {"project_directory", {.client_path = dir.path(), .version = versions::wotlk, .project_directory = with_nul}},
        {"listfile_csv", {.client_path = dir.path(), .version = versions::legion, .listfile_csv = with_nul}},
    };
    // Joining adds a separator at index size and puts "a" at size + 1, so the NUL sits at size +
    // 2. With a directory path of 10 bytes the message says 12.
    const auto at = dir.path().native().size() + 2;
    for (const Case& c : cases) {
        auto checked = FileSystemSettings::checked(c.settings);
        ASSERT_FALSE(checked) << c.member;
        EXPECT_EQ(checked.error().code, ErrorCode::InvalidPath);
        EXPECT_EQ(checked.error().message,
                  fmt::format("{}: the path holds a NUL byte at {}; no file can be named by it", c.member, at));
        // open makes the same check on its own, so calling checked first is optional and both must
        // word the refusal alike.
        auto opened = FileSystem::open(c.settings);
        ASSERT_FALSE(opened) << c.member;
        EXPECT_EQ(opened.error().message, checked.error().message);
    }
    EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

TEST(FileSystem, MpqOpenFailuresPassThrough) {
    test::TempDir dir;
    // An empty Data directory gets the open past the check of the client path, so what fails is
    // the archive chain. Its message must arrive unchanged; the locale it names is the default, as
    // the settings give none.
    stdfs::create_directories(dir / "Data");
    auto fs = FileSystem::open({.client_path = dir.path(), .version = versions::wotlk});
    ASSERT_FALSE(fs);
    EXPECT_EQ(fs.error().code, ErrorCode::StorageOpenFailed);
    EXPECT_EQ(fs.error().message, "locale directory 'enUS' not found under '" + (dir / "Data").string() + "'");
}

TEST(FileSystem, DataDirectoryIsFoundInAnyLetterCase) {
    for (std::string_view spelling : {"DATA", "data", "dAtA"}) {
        test::TempDir dir;
        stdfs::create_directories(dir / spelling);
        auto found = find_data_directory(dir.path());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, dir / spelling);
    }
    test::TempDir dir;
    spit(dir / "Datа", "");       // Cyrillic a: five bytes, not "data"
    spit(dir / "DATA", "a file");  // a regular file is no data directory
    // Finding nothing is no error: the answer falls back to "Data" below the given root, even
    // where that root is absent. Callers must be ready for a path that does not exist.
    EXPECT_EQ(*find_data_directory(dir.path()), dir / "Data");
    EXPECT_EQ(*find_data_directory(dir / "absent"), dir / "absent" / "Data");

    // The MPQ open then finds the chain through the odd spelling.
    test::TempDir client;
    auto layout = test::build_standard_chain(client / "game", versions::wotlk);
    // Only the letter case changes, so on a host that tells case apart an open that looked for
    // "Data" literally would fail here.
    stdfs::rename(client / "game" / "Data", client / "game" / "DATA");
    auto fs = FileSystem::open({.client_path = client / "game", .version = versions::wotlk});
    ASSERT_TRUE(fs) << fs.error().message;
    EXPECT_EQ(text(fs->read_file("shared/data-only.txt")), "patch-2.MPQ");
}

TEST(FileSystem, CascClientsOpenTheListfileBeforeTheStorage) {
    test::TempDir dir;
    // The client directory and the listfile are both missing, so the error that comes back shows
    // which of them is tried first.
    auto fs = FileSystem::open({.client_path = dir / "wod", .version = versions::wod, .listfile_csv = dir / "none.csv"});
    ASSERT_FALSE(fs);
    EXPECT_EQ(fs.error().code, ErrorCode::ListfileIoError);
    EXPECT_EQ(fs.error().message, "cannot open listfile '" + (dir / "none.csv").string() + "': No such file or directory");
    EXPECT_EQ(fs.error().native_error, static_cast<std::uint32_t>(ENOENT));
}

TEST(FileSystem, CascClientWithoutStorageFailsToOpen) {
    test::TempDir dir;
    // This listfile loads, so the open gets past it and the failure is the storage's.
    spit(dir / "listfile.csv", "1;a\n");
    auto fs = FileSystem::open({.client_path = dir / "wod",
                                .version = versions::wod,
                                .project_directory = dir / "project",
                                .listfile_csv = dir / "listfile.csv",
                                .casc_product = "wowt"});
    ASSERT_FALSE(fs);
    EXPECT_EQ(fs.error().code, ErrorCode::StorageOpenFailed);
}

TEST(FileSystem, KeyCompletionThroughTheListfile) {
    test::TempDir dir;
    spit(dir / "listfile.csv", "10;World/A.wdt\n11;World/B.wdt\n");
    auto lf = Listfile::load(dir / "listfile.csv", FileDataID{default_custom_fdid_start});
    ASSERT_TRUE(lf);
    // Completion fills in the half a key lacks and leaves a given half alone. Id 11 gains
    // "world\b.wdt", the canonical form of the listed "World/B.wdt"; id 99 is not listed and stays
    // without a path, which is no error.
    struct Case {
        FileKey key;
        std::optional<std::uint32_t> fdid;
        std::optional<std::string> path;
    } cases[] = {
        {FileKey("WORLD/A.WDT"), 10, "world\\a.wdt"},
        {FileKey(FileDataID{11}), 11, "world\\b.wdt"},
        {FileKey("unknown"), std::nullopt, "unknown"},
        {FileKey(FileDataID{99}), 99, std::nullopt},
        {FileKey("world/a.wdt", FileDataID{11}), 11, "world\\a.wdt"},  // halves are not cross-checked
        {FileKey(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto k = complete_key(c.key, *lf);
        EXPECT_EQ(k.fdid.has_value(), c.fdid.has_value());
        // Values are compared only where both sides have one, as reading an empty optional is
        // undefined; the line above has already reported a difference in presence.
        if (k.fdid && c.fdid) {
            EXPECT_EQ(k.fdid->value, *c.fdid);
        }
        EXPECT_EQ(k.path, c.path);
    }
}

TEST(FileSystem, SettingsDefaultsAndDescriptions) {
    const FileSystemSettings s{};
    EXPECT_TRUE(s.client_path.empty());
    EXPECT_EQ(s.version, ClientVersion{});
    EXPECT_EQ(s.locale, Locale::enUS);
    EXPECT_FALSE(s.project_directory);
    EXPECT_FALSE(s.listfile_csv);
    EXPECT_EQ(s.custom_fdid_start, FileDataID{1000000000});
    EXPECT_EQ(s.casc_product, "wow");
    const FileSystemSettings copy = s;
    EXPECT_EQ(copy.casc_product, "wow");

    constexpr auto sd = describe::description_v<FileSystemSettings>;
    // Fields are reached by position below, so adding or removing one stops the build here before
    // those checks can read a neighbour's doc or flags.
    static_assert(describe::field_count<FileSystemSettings> == 7);
    EXPECT_EQ(describe::get<0>(sd.field_list).doc, "The client installation root (the directory containing Data/).");
    EXPECT_TRUE(describe::get<2>(sd.field_list).is(describe::optional_arg));
    EXPECT_TRUE(describe::get<6>(sd.field_list).is(describe::read_only));

    constexpr auto fd = describe::description_v<FileSystem>;
    // The flag belongs to the description and does not mean a C++ abstract class: open returns
    // FileSystem objects by value.
    EXPECT_TRUE(fd.is(describe::abstract));
    std::vector<std::string_view> names;
    describe::for_each_method<FileSystem>([&](const auto& m) { names.push_back(m.name); });
    // Order counts as well as names, and each overload has an entry of its own. Three entries each
    // for read_file and exists put kind at index 12, the position used below.
    const std::vector<std::string_view> expected{"open",   "read_file", "read_file",   "read_file",
                                                 "exists", "exists",    "exists",      "enumerate_paths",
                                                 "resolve", "add_file", "import_keys", "close",
                                                 "kind",   "is_open"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(describe::get<0>(fd.method_list).args[0].doc, "what to open and how");
    EXPECT_EQ(describe::get<12>(fd.method_list).flags, describe::read_only);
}

TEST(FileSystem, ConcurrentReadsAndAdditions) {
    test::TempDir dir;
    test::ChainOptions options;
    // The extra files lengthen every pass over the expected contents, which makes it likelier that
    // reads in one thread overlap additions in another.
    options.extra_files = 200;
    const auto layout = test::build_standard_chain(dir / "WoW", versions::cata, options);
    auto opened = FileSystem::open(
        {.client_path = layout.client_path, .version = versions::cata, .project_directory = dir / "project"});
    ASSERT_TRUE(opened) << opened.error().message;
    auto& fs = *opened;

    // The workers only count what went wrong, in an atomic they share, and the main thread does
    // the checking once they are done.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (const auto& [path, expected] : layout.expected)
                    if (text(fs.read_file(path)) != expected || !fs.exists(path)) ++mismatches;
                // The names differ by thread and round, from thread0/round0.txt to
                // thread3/round2.txt. No two threads write the same file, so what is tested is the
                // shared FileSystem and its project directory.
                const auto own = fmt::format("thread{}/round{}.txt", t, round);
                // The thread reads its file back at once: an addition must be visible as soon as
                // add_file returns, without a reopen.
                if (!fs.add_file(own, as_bytes(own)) || text(fs.read_file(own)) != own) ++mismatches;
            }
        });
    // The joins come before the count is read, so it is final, and before the vector goes away,
    // since destroying a thread that is still joinable ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    auto names = fs.enumerate_paths();
    ASSERT_TRUE(names);
    // Twelve files were added, four threads by three rounds, yet the size must equal the chain's
    // own count.
    EXPECT_EQ(names->size(), layout.expected.size());
}
