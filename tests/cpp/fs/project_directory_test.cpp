#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "fs/project_directory.hpp"
#include "tests/cpp/fs/fs_test_support.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using fs::ProjectDirectory;
using test::slurp;
using test::spit;
using test::text;
namespace stdfs = std::filesystem;

namespace {

ByteSpan bytes(std::string_view s) { return as_bytes(s); }
std::size_t entries_in(const stdfs::path& dir) {
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()));
}

}  // namespace

TEST(ProjectDirectory, OpenCreatesMissingDirectories) {
    test::TempDir dir;
    auto pd = ProjectDirectory::open(dir / "a/b/project");
    ASSERT_TRUE(pd);
    EXPECT_TRUE(stdfs::is_directory(dir / "a/b/project"));
    EXPECT_EQ(pd->file_count(), 0u);
}

TEST(ProjectDirectory, RelativeRootBecomesAbsolute) {
    test::TempDir dir;
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir.path());
    auto pd = ProjectDirectory::open("rel/project/");
    stdfs::current_path(cwd);
    ASSERT_TRUE(pd);
    EXPECT_TRUE(pd->root_path().is_absolute());
    EXPECT_TRUE(stdfs::is_directory(dir / "rel/project"));
    ASSERT_TRUE(pd->write_file("x.txt", bytes("1")));
    EXPECT_EQ(slurp(dir / "rel/project/x.txt"), "1");
}

TEST(ProjectDirectory, OpenFailsWhereADirectoryCannotBe) {
    test::TempDir dir;
    spit(dir / "file", "x");
    auto pd = ProjectDirectory::open(dir / "file" / "sub");
    ASSERT_FALSE(pd);
    EXPECT_EQ(pd.error().code, ErrorCode::IoError);
    EXPECT_TRUE(pd.error().message.starts_with("cannot create project directory '" + (dir / "file" / "sub").string() + "': "));
}

TEST(ProjectDirectory, IndexesEveryFileWhateverTheSpelling) {
    test::TempDir dir;
    spit(dir / "Textures/Stone/Wall01.BLP", "wall");
    spit(dir / "deep/a/b/c/d.m2", "deep");
    spit(dir / "empty.bin", "");
    stdfs::create_directories(dir / "empty-dir");
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->file_count(), 3u);
    for (std::string_view spelling : {"textures\\stone\\wall01.blp", "TEXTURES/STONE/WALL01.BLP", "/textures//stone/wall01.blp/"}) {
        EXPECT_TRUE(pd->contains(spelling)) << spelling;
        auto r = pd->read_file(spelling);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(*r), "wall");
    }
    EXPECT_EQ(pd->find("textures/stone/wall01.blp"), dir / "Textures/Stone/Wall01.BLP");
    EXPECT_EQ(text(pd->read_file("deep/a/b/c/d.m2")), "deep");
    auto empty = pd->read_file("EMPTY.bin");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ProjectDirectory, ReadFailures) {
    test::TempDir dir;
    spit(dir / "gone.txt", "x");
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);

    auto missing = pd->read_file("Textures/Stone/Missing.BLP");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::FileNotFound);
    EXPECT_EQ(missing.error().message, "'textures\\stone\\missing.blp' is not in the project directory");

    stdfs::remove(dir / "gone.txt");
    EXPECT_TRUE(pd->contains("gone.txt"));  // the index is a snapshot
    auto gone = pd->read_file("gone.txt");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ErrorCode::FileNotFound);
    EXPECT_EQ(gone.error().message, "'gone.txt' is no longer in the project directory (removed since it was walked)");

    // A directory put where a walked file was is no file to read.
    spit(dir / "swapped.txt", "x");
    pd->refresh();
    stdfs::remove(dir / "swapped.txt");
    stdfs::create_directories(dir / "swapped.txt");
    auto swapped = pd->read_file("swapped.txt");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().code, ErrorCode::IoError);
    EXPECT_EQ(swapped.error().message, "cannot read '" + (dir / "swapped.txt").string() + "': it is a directory");

    // A file that is there but cannot be opened is an I/O failure, named by its place on disk.
    stdfs::create_directories(dir / "locked");
    spit(dir / "locked/file.txt", "x");
    pd->refresh();
    stdfs::permissions(dir / "locked/file.txt", stdfs::perms::none);
    if (::geteuid() != 0) {
        auto locked = pd->read_file("locked/file.txt");
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().code, ErrorCode::IoError);
        EXPECT_EQ(locked.error().message, "cannot open '" + (dir / "locked/file.txt").string() + "'");
    }
    stdfs::permissions(dir / "locked/file.txt", stdfs::perms::owner_all);
}

TEST(ProjectDirectory, RefreshSeesOutsideChanges) {
    test::TempDir dir;
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);
    spit(dir / "later.txt", "x");
    EXPECT_FALSE(pd->contains("later.txt"));
    pd->refresh();
    EXPECT_TRUE(pd->contains("later.txt"));
}

TEST(ProjectDirectory, WriteCreatesLowerCaseFilesAndReplacesWholeFiles) {
    test::TempDir dir;
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);
    ASSERT_TRUE(pd->write_file("Textures\\New\\Wall02.BLP", bytes("first version")));
    EXPECT_EQ(slurp(dir / "textures/new/wall02.blp"), "first version");
    EXPECT_TRUE(pd->contains("TEXTURES/new/WALL02.blp"));
    EXPECT_EQ(text(pd->read_file("textures/new/wall02.blp")), "first version");

    ASSERT_TRUE(pd->write_file("textures/new/wall02.blp", bytes("v2")));
    EXPECT_EQ(slurp(dir / "textures/new/wall02.blp"), "v2");
    ASSERT_TRUE(pd->write_file("textures/new/wall02.blp", {}));
    EXPECT_EQ(slurp(dir / "textures/new/wall02.blp"), "");
    // Written through a temporary file that is renamed into place.
    EXPECT_EQ(entries_in(dir / "textures/new"), 1u);
}

TEST(ProjectDirectory, WriteOverAnIndexedSpellingReplacesThatFile) {
    test::TempDir dir;
    spit(dir / "Mixed/Case.TXT", "old");
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);
    ASSERT_TRUE(pd->write_file("MIXED/CASE.txt", bytes("new")));
    EXPECT_EQ(pd->find("mixed/case.txt"), pd->root_path() / "Mixed/Case.TXT");
    EXPECT_EQ(text(pd->read_file("mixed/case.txt")), "new");
    // No lower-case twin was made beside it, so a reopen reads what was saved.
    EXPECT_EQ(entries_in(pd->root_path()), 1u);
    EXPECT_EQ(entries_in(pd->root_path() / "Mixed"), 1u);
    auto reopened = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(text(reopened->read_file("mixed/case.txt")), "new");

    // A lower-case twin copied in since the walk is the file every later walk
    // serves: the write goes there, not to the file the index held.
    spit(dir / "mixed/case.txt", "copied in");
    ASSERT_TRUE(pd->write_file("Mixed/Case.txt", bytes("newer")));
    EXPECT_EQ(slurp(dir / "mixed/case.txt"), "newer");
    EXPECT_EQ(slurp(dir / "Mixed/Case.TXT"), "new");
    EXPECT_EQ(text(pd->read_file("mixed/case.txt")), "newer");
    auto again = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(text(again->read_file("mixed/case.txt")), "newer");
}

TEST(ProjectDirectory, PathsLeavingTheDirectoryAreRefused) {
    test::TempDir dir;
    const auto root = dir / "project";
    auto pd = ProjectDirectory::open(root);
    ASSERT_TRUE(pd);
    spit(dir / "secret.txt", "secret");
    for (std::string_view path : {"../secret.txt", "..\\x\\y.txt", "a/../../secret.txt", "C:/windows/x.txt", "c:x.txt"}) {
        auto w = pd->write_file(path, bytes("x"));
        ASSERT_FALSE(w) << path;
        EXPECT_EQ(w.error().code, ErrorCode::InvalidPath) << path;
        auto r = pd->read_file(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().code, ErrorCode::InvalidPath) << path;
        EXPECT_FALSE(pd->contains(path));
    }
    EXPECT_EQ(pd->write_file("../x", bytes("x")).error().message, "'..\\x' leads outside the project directory");
    EXPECT_EQ(entries_in(root), 0u);
    EXPECT_EQ(entries_in(dir.path()), 2u);  // project and secret.txt only
    EXPECT_EQ(slurp(dir / "secret.txt"), "secret");

    for (std::string_view empty : {"", "//\\"}) {
        auto w = pd->write_file(empty, bytes("x"));
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().code, ErrorCode::InvalidPath);
        EXPECT_EQ(w.error().message, "cannot write an empty path");
    }
}

TEST(ProjectDirectory, WriteFailures) {
    test::TempDir dir;
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);
    stdfs::create_directories(dir / "target-dir/inner");
    auto onto_dir = pd->write_file("target-dir", bytes("x"));
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error().code, ErrorCode::IoError);
    // The failure says why, and carries the system's error number.
    EXPECT_EQ(onto_dir.error().message,
              "cannot write '" + (pd->root_path() / "target-dir").string() + "': " + std::strerror(EISDIR));
    EXPECT_EQ(onto_dir.error().native_error, static_cast<std::uint32_t>(EISDIR));
    EXPECT_FALSE(pd->contains("target-dir"));
    EXPECT_EQ(entries_in(dir.path()), 1u);  // no temporary file left behind

    spit(dir / "plain", "x");
    auto under_file = pd->write_file("plain/child.txt", bytes("x"));
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().code, ErrorCode::IoError);
    EXPECT_EQ(under_file.error().message, "cannot create directories for '" +
                                              (pd->root_path() / "plain/child.txt").string() + "': " +
                                              std::strerror(ENOTDIR));
    EXPECT_EQ(under_file.error().native_error, static_cast<std::uint32_t>(ENOTDIR));
}

TEST(ProjectDirectory, SymlinksAreKeyedByTheirOwnPath) {
    test::TempDir dir;
    spit(dir / "outside/Real.txt", "target content");
    const auto root = dir / "project";
    stdfs::create_directories(root / "models");
    stdfs::create_symlink(dir / "outside/Real.txt", root / "models/Alias.txt");
    stdfs::create_directory_symlink(dir / "outside", root / "linked-dir");
    auto pd = ProjectDirectory::open(root);
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->file_count(), 1u);  // directory links are not descended into
    EXPECT_TRUE(pd->contains("models/alias.txt"));
    EXPECT_FALSE(pd->contains("real.txt"));
    EXPECT_FALSE(pd->contains("../outside/real.txt"));
    EXPECT_EQ(text(pd->read_file("models/alias.txt")), "target content");
}

TEST(ProjectDirectory, CaseTwinsShareOneEntry) {
    test::TempDir dir;
    spit(dir / "Foo.txt", "upper");
    spit(dir / "foo.txt", "lower");
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);
    EXPECT_EQ(pd->file_count(), 1u);
    const auto served = text(pd->read_file("FOO.TXT"));
    EXPECT_TRUE(served == "upper" || served == "lower");
}

// Of twins, the one in lower case at the first letter where they differ is
// served, whatever order the walk meets them in (the order of creation and of
// names in a directory differ from case to case), and a write replaces that
// one, so what was saved is what every later walk serves.
TEST(ProjectDirectory, CaseTwinsResolveByNameAndASaveWinsEveryReopen) {
    struct Case {
        std::vector<std::string> twins;  // in order of creation
        std::string served;
    };
    const Case cases[] = {
        {{"Creature/Rabbit/Rabbit.m2", "creature/rabbit/rabbit.m2"}, "creature/rabbit/rabbit.m2"},
        {{"creature/rabbit/rabbit.m2", "Creature/Rabbit/Rabbit.m2"}, "creature/rabbit/rabbit.m2"},
        {{"Creature/Rabbit/Rabbit.m2", "Creature/rabbit/RABBIT.m2", "Creature/Rabbit/rabbit.M2"},
         "Creature/rabbit/RABBIT.m2"},
        {{"A/b.txt", "a/B.txt"}, "a/B.txt"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        for (const auto& name : c.twins) spit(dir / name, name);
        auto pd = ProjectDirectory::open(dir.path());
        ASSERT_TRUE(pd);
        const std::string key = c.twins.front();
        EXPECT_EQ(pd->find(key), pd->root_path() / c.served) << c.served;
        EXPECT_EQ(text(pd->read_file(key)), c.served);
        ASSERT_TRUE(pd->write_file(key, bytes("saved")));
        EXPECT_EQ(slurp(dir / c.served), "saved");
        for (int walk = 0; walk < 2; ++walk) {
            auto again = ProjectDirectory::open(dir.path());
            ASSERT_TRUE(again);
            EXPECT_EQ(text(again->read_file(key)), "saved") << c.served;
            pd->refresh();
            EXPECT_EQ(text(pd->read_file(key)), "saved") << c.served;
        }
        for (const auto& name : c.twins) {
            if (name != c.served) {
                EXPECT_EQ(slurp(dir / name), name);  // the other twins are left alone
            }
        }
    }
}

// A write goes to the file the next walk picks among those on disk at the
// write: also where a twin was copied in after the walk, and where a name
// keeps the archive's backslashes (one file, "creature\rabbit\rabbit.m2").
TEST(ProjectDirectory, ASaveGoesToTheFileTheNextWalkPicks) {
    struct Case {
        const char* what;
        std::vector<std::string> before_open, after_open;  // twins, made in this order
        std::string served;                                // the one every walk picks, and the save replaces
    };
    const Case cases[] = {
        {"a backslash name beside the path", {"creature/rabbit/rabbit.m2", "creature\\rabbit\\rabbit.m2"}, {},
         "creature\\rabbit\\rabbit.m2"},
        {"a backslash name made after the open", {"creature/rabbit/rabbit.m2"}, {"creature\\rabbit\\rabbit.m2"},
         "creature\\rabbit\\rabbit.m2"},
        {"a directory whose name holds a backslash", {"Creature/Rabbit/Rabbit.m2"}, {"creature\\Rabbit/rabbit.m2"},
         "creature\\Rabbit/rabbit.m2"},
        {"a twin in another case made after the open", {"Creature/Rabbit/Rabbit.m2"}, {"creature/Rabbit/RABBIT.m2"},
         "creature/Rabbit/RABBIT.m2"},
        {"a twin the walk does not prefer made after the open", {"creature/Rabbit/RABBIT.m2"},
         {"Creature/Rabbit/Rabbit.m2"}, "creature/Rabbit/RABBIT.m2"},
        {"a leading backslash", {"creature/rabbit/rabbit.m2"}, {"\\creature\\rabbit\\rabbit.m2"},
         "creature/rabbit/rabbit.m2"},
        {"a directory named by a backslash alone", {"\\/Creature/Rabbit/Rabbit.m2"}, {},
         "\\/Creature/Rabbit/Rabbit.m2"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        for (const auto& name : c.before_open) spit(dir / name, name);
        auto pd = ProjectDirectory::open(dir.path());
        ASSERT_TRUE(pd) << c.what;
        for (const auto& name : c.after_open) spit(dir / name, name);
        ASSERT_TRUE(pd->write_file("Creature/Rabbit/Rabbit.m2", bytes("saved"))) << c.what;
        EXPECT_EQ(slurp(dir / c.served), "saved") << c.what;
        EXPECT_EQ(text(pd->read_file("creature/rabbit/rabbit.m2")), "saved") << c.what;
        for (int walk = 0; walk < 2; ++walk) {
            auto again = ProjectDirectory::open(dir.path());
            ASSERT_TRUE(again);
            EXPECT_EQ(text(again->read_file("creature/rabbit/rabbit.m2")), "saved") << c.what;
        }
        // The other twins are left as they were, and no file was added.
        std::size_t files = 0;
        for (const auto& entry : stdfs::recursive_directory_iterator(dir.path())) files += entry.is_regular_file();
        EXPECT_EQ(files, c.before_open.size() + c.after_open.size()) << c.what;
        for (const auto& group : {c.before_open, c.after_open}) {
            for (const auto& name : group) {
                if (name != c.served) {
                    EXPECT_EQ(slurp(dir / name), name) << c.what;
                }
            }
        }
    }
}

TEST(ProjectDirectory, MoveLeavesTheSourceEmpty) {
    test::TempDir dir;
    spit(dir / "a.txt", "a");
    auto pd = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(pd);
    ProjectDirectory moved(std::move(*pd));
    EXPECT_TRUE(moved.contains("a.txt"));
    EXPECT_EQ(pd->file_count(), 0u);
    EXPECT_TRUE(pd->root_path().empty());
}

TEST(ProjectDirectory, DotSegmentsAreRefusedLikeTraversal) {
    test::TempDir dir;
    auto pd = ProjectDirectory::open(dir / "project");
    ASSERT_TRUE(pd);
    struct Case {
        std::string_view path, canonical;
    };
    for (const Case& c : {Case{"./x.txt", ".\\x.txt"}, Case{"a/./b.txt", "a\\.\\b.txt"}, Case{"a\\.", "a\\."},
                          Case{".", "."}}) {
        auto w = pd->write_file(c.path, bytes("x"));
        ASSERT_FALSE(w) << c.path;
        EXPECT_EQ(w.error().code, ErrorCode::InvalidPath) << c.path;
        EXPECT_EQ(w.error().message, fmt::format("'{}' holds a '.' segment", c.canonical));
        auto r = pd->read_file(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code, ErrorCode::InvalidPath) << c.path;
    }
    EXPECT_EQ(entries_in(pd->root_path()), 0u);
    EXPECT_EQ(pd->file_count(), 0u);
    // Names that merely start or end with dots are ordinary.
    for (std::string_view path : {".hidden", "a/.b", "x./y.."}) EXPECT_TRUE(pd->write_file(path, bytes("x"))) << path;
}

TEST(ProjectDirectory, WritesThroughALinkedDirectoryMustStayInside) {
    test::TempDir dir;
    const auto root = dir / "project";
    stdfs::create_directories(root / "inner");
    stdfs::create_directories(dir / "outside");
    stdfs::create_directory_symlink(dir / "outside", root / "leak");
    stdfs::create_directory_symlink(root / "inner", root / "alias");
    auto pd = ProjectDirectory::open(root);
    ASSERT_TRUE(pd);
    for (std::string_view path : {"leak/x.txt", "leak/deeper/x.txt"}) {
        auto w = pd->write_file(path, bytes("x"));
        ASSERT_FALSE(w) << path;
        EXPECT_EQ(w.error().code, ErrorCode::InvalidPath) << path;
        EXPECT_EQ(w.error().message, fmt::format("'{}' leads outside the project directory", normalize_path(path)));
    }
    EXPECT_EQ(entries_in(dir / "outside"), 0u);
    // A link that stays inside the directory is not entered by the walk, so
    // a file saved below it would not be found again under its path.
    auto linked = pd->write_file("alias/y.txt", bytes("inside"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, ErrorCode::InvalidPath);
    EXPECT_EQ(linked.error().message,
              fmt::format("'alias\\y.txt' lies below the linked directory '{}', which the walk of the project "
                          "directory does not enter: the file saved there would not be found again under this path",
                          (pd->root_path() / "alias").string()));
    EXPECT_EQ(entries_in(root / "inner"), 0u);
    // A file link the user placed reads through; a write replaces the link
    // and leaves its target alone.
    spit(dir / "outside-file.txt", "theirs");
    stdfs::create_symlink(dir / "outside-file.txt", root / "linked.txt");
    pd->refresh();
    EXPECT_EQ(text(pd->read_file("linked.txt")), "theirs");
    ASSERT_TRUE(pd->write_file("linked.txt", bytes("ours")));
    EXPECT_EQ(slurp(dir / "outside-file.txt"), "theirs");
    EXPECT_EQ(text(pd->read_file("linked.txt")), "ours");
}
