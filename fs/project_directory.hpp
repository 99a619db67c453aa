#pragma once
// The writable overlay of loose files above a client's storage. Files are
// known through an in-memory index, built by walking the directory, from
// canonical client path to on-disk path; lookups never touch the disk.
// Of files whose names differ only in letter case or separators, the one
// lower case at the first difference is indexed; a write goes over the file
// of its key that a walk would pick from what is on disk at the write (so
// also over a twin copied in since the last walk), and a new file gets the
// lower-case name, so what a save wrote is what a reopen reads.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/shared_mutex.hpp"
#include "fs/commit_journal.hpp"
#include "fs/set_lock.hpp"

namespace vostrel::fs {

class ProjectDirectory;

// Files of one save written to temporary names beside their targets, put in
// place together by ProjectDirectory::commit: a save of several files
// replaces all of them or none. Destroyed uncommitted, it removes its
// temporaries and leaves the directory as it was.
class StagedWrites {
public:
    StagedWrites() = default;
    StagedWrites(StagedWrites&& other) noexcept;
    StagedWrites& operator=(StagedWrites&& other) noexcept;
    StagedWrites(const StagedWrites&) = delete;
    StagedWrites& operator=(const StagedWrites&) = delete;
    ~StagedWrites();

    bool empty() const noexcept { return files_.empty(); }

private:
    friend class ProjectDirectory;
    struct File {
        std::string key;
        std::filesystem::path target;
        std::filesystem::path temp;
        std::string label;
    };
    void discard() noexcept;

    std::vector<File> files_;
    // Made at the first file staged: a writer that dies leaves its
    // temporaries named there for the next open or commit to remove.
    detail::CommitJournal journal_;
};

class ProjectDirectory {
public:
    ProjectDirectory(ProjectDirectory&& other) noexcept;
    ProjectDirectory& operator=(ProjectDirectory&& other) noexcept;
    ProjectDirectory(const ProjectDirectory&) = delete;
    ProjectDirectory& operator=(const ProjectDirectory&) = delete;

    // Creates the directory (with its parents) when missing and indexes it,
    // after completing or undoing what a commit stopped part way left there.
    static Result<ProjectDirectory> open(std::filesystem::path directory);

    bool contains(std::string_view path) const;
    std::optional<std::filesystem::path> find(std::string_view path) const;
    Result<Bytes> read_file(std::string_view path) const;
    // Replaces the file as a whole: a temporary file beside the target is
    // renamed over it once complete.
    Result<void> write_file(std::string_view path, std::span<const std::byte> content);
    // The first half of a write that lands with others: the content goes to a
    // temporary file beside its target (one staged before for the same path
    // is dropped), and nothing the directory holds changes yet. A commit
    // failing at this file puts `label` in front of its message.
    Result<void> stage_file(StagedWrites& staged, std::string_view path, std::span<const std::byte> content,
                            std::string label = {});
    // Renames every staged file over its target, then runs `then` (what else
    // the save must record). Where a file cannot be put in place, or `then`
    // fails, the files renamed get their old content back (or are removed
    // where they were new), the temporaries are removed, and the failure is
    // returned, the file's label in front. The directory's lock is held
    // exclusively throughout, and the commit's journal lets the next open or
    // commit complete or undo it should the process stop part way; a commit
    // first does so for what gone writers left.
    Result<void> commit(StagedWrites& staged, const std::function<Result<void>()>& then = {});
    // The directory's lock (see hold_set): shared for a read of several
    // files, exclusive for a commit.
    // The path is copied: a thread let run during the wait may close the
    // file system this directory belongs to.
    Result<SetHold> hold(SetAccess access, detail::WaitPolicy policy) const {
        return hold_set(std::filesystem::path(root), access, policy);
    }
    std::size_t file_count() const;
    // Walks the directory again; files added or removed by other means are
    // seen only after this.
    void refresh();

    const std::filesystem::path& root_path() const noexcept { return root; }

private:
    ProjectDirectory() = default;
    void rebuild_index();

    std::filesystem::path root;
    mutable SharedMutex mutex;
    std::unordered_map<std::string, std::filesystem::path> index;
};

}  // namespace vostrel::fs
