// A commit of several files stopped at each of its steps (the process killed
// there), then the next open, or the next commit, of the project directory:
// the set reads as one save wrote it, old or new, and nothing of the stopped
// commit stays. And the project directory's lock: holds nest in a thread,
// threads exclude each other, and a wait that runs out names the directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fs/project_directory.hpp"
#include "tests/cpp/fs/fs_test_support.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using fs::ProjectDirectory;
using test::slurp;
using test::spit;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* child_directory = "VOSTREL_TEST_COMMIT_INTO";

// Every file below `dir`, relative, the private folder's too.
std::vector<std::string> files_below(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.push_back(e.path().lexically_relative(dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the commit of CommitStoppedChild.Run in a process of its own, stopped
// at `step`; true when it was killed there.
bool commit_stopped_at(const stdfs::path& dir, const std::string& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(child_directory, dir.c_str(), 1);
        ::setenv("VOSTREL_STOP_AT", step.c_str(), 1);
        ::execl("/proc/self/exe", "test_fs", "--gtest_filter=CommitStoppedChild.Run", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct StopCase {
    const char* step;
    bool saved_before;  // the set stood before the commit (a save again), else it is new
    bool lands;         // the set reads as the commit's (completed), else as before (undone)
};

class CommitStopped : public ::testing::TestWithParam<StopCase> {};

void expect_set(const stdfs::path& dir, const StopCase& c, std::string_view context) {
    SCOPED_TRACE(context);
    const std::vector<std::string> set{"creature/a.m2", "creature/a00.skin"};
    if (c.lands || c.saved_before) {
        EXPECT_EQ(files_below(dir), set);
        const char* content = c.lands ? "new" : "old";
        EXPECT_EQ(slurp(dir / "creature/a.m2"), content);
        EXPECT_EQ(slurp(dir / "creature/a00.skin"), content);
    } else {
        EXPECT_EQ(files_below(dir), std::vector<std::string>{});
    }
}

void prepare(const test::TempDir& dir, const StopCase& c) {
    stdfs::create_directories(dir / "creature");
    if (c.saved_before) {
        spit(dir / "creature/a.m2", "old");
        spit(dir / "creature/a00.skin", "old");
    }
}

}  // namespace

// The writer the cases stop: a model and its skin committed together.
TEST(CommitStoppedChild, Run) {
    const char* dir = std::getenv(child_directory);
    if (!dir) GTEST_SKIP() << "run by CommitStopped in a process of its own";
    auto project = ProjectDirectory::open(dir);
    ASSERT_TRUE(project);
    fs::StagedWrites staged;
    ASSERT_TRUE(project->stage_file(staged, "creature/a.m2", as_bytes(std::string_view("new"))));
    ASSERT_TRUE(project->stage_file(staged, "creature/a00.skin", as_bytes(std::string_view("new"))));
    ASSERT_TRUE(project->commit(staged));
}

TEST_P(CommitStopped, TheNextOpenFindsOneSavesSet) {
    const StopCase c = GetParam();
    test::TempDir dir;
    prepare(dir, c);
    ASSERT_TRUE(commit_stopped_at(dir.path(), c.step));
    auto reopened = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(reopened);
    expect_set(dir.path(), c, "after the open");
    EXPECT_EQ(reopened->file_count(), c.lands || c.saved_before ? 2u : 0u);
}

TEST_P(CommitStopped, TheNextCommitFindsOneSavesSet) {
    const StopCase c = GetParam();
    test::TempDir dir;
    prepare(dir, c);
    // Opened before the writer stopped: its commit is what finds the leftovers.
    auto other = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(commit_stopped_at(dir.path(), c.step));
    ASSERT_TRUE(other->write_file("other.txt", as_bytes(std::string_view("x"))));
    stdfs::remove(dir / "other.txt");
    expect_set(dir.path(), c, "after another commit");
}

INSTANTIATE_TEST_SUITE_P(EachStep, CommitStopped,
                         ::testing::Values(StopCase{"staged", false, false}, StopCase{"staged", true, false},
                                           StopCase{"planned", false, false}, StopCase{"planned", true, false},
                                           StopCase{"kept:1", true, false}, StopCase{"renamed:1", false, false},
                                           StopCase{"renamed:1", true, false}, StopCase{"kept:2", true, false},
                                           StopCase{"renamed:2", false, true}, StopCase{"renamed:2", true, true},
                                           StopCase{"cleaned", true, true}),
                         [](const auto& info) {
                             std::string name = info.param.step;
                             for (char& ch : name)
                                 if (ch == ':') ch = '_';
                             return name + (info.param.saved_before ? "_again" : "_new");
                         });

// What another thread (or process) could take of the directory's lock now, without waiting.
bool others_could_take(const stdfs::path& dir, int operation) {
    bool took = false;
    std::thread([&] {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        took = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
    }).join();
    return took;
}

TEST(ProjectDirectoryLock, NestsInAThreadAndExcludesOtherThreads) {
    test::TempDir dir;
    auto project = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(project);
    const auto policy = fs::detail::WaitPolicy::keep_others_out;
    {
        auto read = project->hold(fs::SetAccess::read, policy);
        ASSERT_TRUE(read);
        EXPECT_TRUE(others_could_take(dir.path(), LOCK_SH));
        EXPECT_FALSE(others_could_take(dir.path(), LOCK_EX));
        // A second ProjectDirectory's read, a save inside the read: no second lock, no deadlock.
        auto again = ProjectDirectory::open(dir.path());
        ASSERT_TRUE(again);
        auto nested = again->hold(fs::SetAccess::read, policy);
        ASSERT_TRUE(nested);
        {
            auto write = project->hold(fs::SetAccess::write, policy);
            ASSERT_TRUE(write) << write.error().message;
            EXPECT_FALSE(others_could_take(dir.path(), LOCK_SH));
            auto read_in_write = again->hold(fs::SetAccess::read, policy);
            ASSERT_TRUE(read_in_write);
        }
        // Back to shared once the save ends, while the reads last.
        EXPECT_TRUE(others_could_take(dir.path(), LOCK_SH));
        EXPECT_FALSE(others_could_take(dir.path(), LOCK_EX));
    }
    EXPECT_TRUE(others_could_take(dir.path(), LOCK_EX));
}

TEST(ProjectDirectoryLock, TheNamesItKeepsAreNoClientFiles) {
    test::TempDir dir;
    stdfs::create_directories(dir / ".vostrel");
    spit(dir / ".vostrel/note.txt", "x");
    // A journal its writer left empty (it died before its first record) goes at the open.
    spit(dir / ".vostrel-1-1.journal", "");
    auto project = ProjectDirectory::open(dir.path());
    ASSERT_TRUE(project);
    EXPECT_EQ(project->file_count(), 0u);
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{".vostrel/note.txt"});
    for (const char* key : {".vostrel/note.txt", ".VOSTREL\\note.txt", ".vostrel-1-1.journal"}) {
        SCOPED_TRACE(key);
        const auto read = project->read_file(key);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, ErrorCode::InvalidPath);
        const auto written = project->write_file(key, as_bytes(std::string_view("y")));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, ErrorCode::InvalidPath);
    }
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{".vostrel/note.txt"});
}
