#pragma once
// What a commit of several files into a project directory records so that a
// commit stopped part way (a crash, a kill) can be completed or undone by the
// next open or commit: each temporary as it is staged, then, before the
// first rename, the plan (each target, its temporary, the name its old
// content is kept under). The journal is a hidden file at the top of the
// project directory, there only while its save lasts (a folder made and
// removed for it would cost a save a third again), and its writer holds its
// lock while it lives; a journal whose lock can be taken belongs to a writer
// that is gone.
//
// Records are appended one write each; a record cut short (the system went
// down mid-write) reads as not written. Nothing is synced: a killed process
// leaves what it wrote, and a lost plan only means the commit had not begun.

#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace vostrel::fs::detail {

// What the library keeps in a project directory that is no client file: the
// names at its top beginning so (journals, a folder), which the walk leaves
// out and no key may name.
inline constexpr std::string_view private_prefix = ".vostrel";

struct PlannedRename {
    std::filesystem::path target;
    std::filesystem::path temp;
    std::filesystem::path old;  // where the target's content is kept meanwhile, if it has any
};

class CommitJournal {
public:
    CommitJournal() = default;
    CommitJournal(CommitJournal&& other) noexcept;
    CommitJournal& operator=(CommitJournal&& other) noexcept;
    CommitJournal(const CommitJournal&) = delete;
    CommitJournal& operator=(const CommitJournal&) = delete;
    ~CommitJournal();

    bool is_open() const noexcept { return fd_ >= 0; }
    // A new journal in `root`, locked by this writer.
    static Result<CommitJournal> create(const std::filesystem::path& root);
    Result<void> staged(const std::filesystem::path& temp, const std::filesystem::path& target);
    Result<void> plan(std::span<const PlannedRename> renames);
    // Removes the journal: its commit is complete, or was given back.
    void drop() noexcept;
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    Result<void> append(std::string_view record);

    int fd_ = -1;
    std::filesystem::path root_;
    std::filesystem::path file_;
};

// Whether a journal in `root` may belong to a writer that is gone: the check
// an open makes before it takes the directory's lock to recover.
bool gone_writer_left_journal(const std::filesystem::path& root) noexcept;

// Completes or undoes every commit of a gone writer in `root` and removes its
// temporaries (all its temporaries renamed: its kept content goes; else
// every file goes back to what it held), so each set reads as one save wrote
// it. Called with the directory's lock held exclusively; `own` (a journal of
// the caller's) is left alone.
void recover_commits(const std::filesystem::path& root, const std::filesystem::path& own = {}) noexcept;

// The test hook that stops the process (SIGKILL) at a named step of a save:
// VOSTREL_STOP_AT="<step>" or "<step>:<n>", the n-th time it is reached
// (read once).
void stop_point(std::string_view step) noexcept;

}  // namespace vostrel::fs::detail
