#pragma once
// The table of known (FileDataID, client path) pairs, read from a
// "fileDataId;filepath" text file. New paths receive FileDataIDs from a custom
// range far above the client's own; each assignment is appended to the file at
// once so that the next load knows it.
//
// Several writers may share one file (two FileSystems of a script, two
// scripts): an assignment is made under an exclusive lock on the file, after
// the lines the others appended since this listfile last looked are read, and
// past every FileDataID the file holds. So no file names one id twice.
//
// Another program may rewrite the file without taking the lock (a copy over
// it, a download tool). A lock reads on from where this listfile stopped only
// while the bytes it read before are still those bytes (their digest says
// so); else it reads the whole file again and the tables become what it
// says. A path whose FileDataID the file now gives another path counts as
// new: a save gives it an id past every line, never the one it had.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/shared_mutex.hpp"
#include "core/version.hpp"
#include "fs/lock_wait.hpp"

namespace vostrel::fs {

inline constexpr std::uint32_t default_custom_fdid_start = 1000000000;

// The exclusive hold of a listfile file's lock (Listfile::lock_file): while
// it lives, no other writer appends to the file, so the ids a save lists from
// upcoming_fdid() are the ids its registrations are given. Released when
// destroyed. One made by default holds nothing (an in-memory listfile needs none).
class ListfileLock {
public:
    ListfileLock() = default;
    ListfileLock(ListfileLock&& other) noexcept;
    ListfileLock& operator=(ListfileLock&& other) noexcept;
    ListfileLock(const ListfileLock&) = delete;
    ListfileLock& operator=(const ListfileLock&) = delete;
    ~ListfileLock();

    bool held() const noexcept { return fd_ >= 0; }

private:
    friend class Listfile;
    explicit ListfileLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

class Listfile {
public:
    // An in-memory listfile: no file behind it, custom FileDataIDs from 1000000000.
    Listfile();
    ~Listfile();
    Listfile(Listfile&& other) noexcept;
    Listfile& operator=(Listfile&& other) noexcept;
    Listfile(const Listfile&) = delete;
    Listfile& operator=(const Listfile&) = delete;

    static Result<Listfile> load(const std::filesystem::path& path, FileDataID first_custom_fdid);

    std::optional<FileDataID> find_fdid(std::string_view path) const;
    // The FileDataID a save may list for `path`: its line's, where no later
    // line gives that id to another path; none where the path is new to
    // the file or its id now names another path.
    std::optional<FileDataID> fdid_named_once(std::string_view path) const;
    std::optional<std::string> find_path(FileDataID fdid) const;
    bool contains(std::string_view path) const;
    std::size_t size() const;
    // The most slots past its home slot at which an entry lies: what a
    // look-up of a known entry walks at worst. It stays small whatever the
    // file's lines are (the tables hash with a secret of their own).
    std::size_t longest_probe() const;

    // Takes the file's lock exclusively (waiting a while for another
    // writer's save to end) and reads what changed since this listfile last
    // looked: the lines other writers appended, or the whole file where it
    // was rewritten; the next registration gets an id past every line.
    // ListfileIoError, naming the file and the system's reason, where the
    // file cannot be opened or locked, is gone or is not a regular file.
    Result<ListfileLock> lock_file();
    // The first half of lock_file(): the lock of the file named `file`,
    // taken (or waited for) without touching any listfile's tables, so that
    // the wait may let other threads run (`policy`); catch_up() then reads
    // what changed under it.
    static Result<ListfileLock> wait_for_lock(const std::filesystem::path& file, detail::WaitPolicy policy);
    Result<void> catch_up(const ListfileLock& held);
    // Gives a new path the next custom FileDataID and appends it to the file;
    // the first form takes the file's lock for the while, the second runs
    // under a lock `held` that lock_file() of this listfile gave.
    Result<FileDataID> register_path(std::string_view path);
    Result<FileDataID> register_path(std::string_view path, const ListfileLock& held);
    // The FileDataID the `ahead`-th registration from now will give, or
    // FdidSpaceExhausted: what a save writing several files lists before it
    // registers them (final only while the file's lock is held).
    Result<FileDataID> upcoming_fdid(std::size_t ahead) const;
    // Rewrites the whole file from the table, sorted by FileDataID, under the
    // file's lock and with the lines other writers appended read first.
    Result<void> save();

    const std::filesystem::path& file() const noexcept { return listfile_path; }

private:
    // The paths by FileDataID and the FileDataIDs by path (listfile.cpp).
    struct Tables;

    std::filesystem::path listfile_path;
    mutable SharedMutex mutex;
    std::unique_ptr<Tables> tables;  // null: empty (a moved-from listfile)
    std::uint64_t next_custom_fdid{default_custom_fdid_start};
    std::uint64_t last_custom_fdid{0xFFFFFFFEu};
    // A running digest of bytes, extended as they come; keyed by a secret of
    // the process, so that no program can aim a change at it.
    struct Digest {
        std::uint64_t state = 0;
        std::uint64_t length = 0;
        std::array<char, 16> pending{};
        void update(std::string_view bytes) noexcept;
        std::uint64_t value() const noexcept;
    };
    // What of the file the table holds: the file (device and inode), how far
    // its complete lines were read and the digest of those bytes, and the
    // file's times and size when this listfile last read or wrote it. A lock
    // reads on from there where those bytes are unchanged, else the whole
    // file again.
    struct Seen {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t bytes = 0;
        std::size_t lines = 0;
        Digest digest;
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        std::int64_t taken_ns = 0;  // the clock when the times above were taken
    };
    Seen seen;

    // lock_file(), `what` opening the message where the file cannot be opened.
    Result<ListfileLock> lock_file_to(std::string_view what);
    Result<void> append_line(int fd, FileDataID id, std::string_view canonical_path);
    // Reads what changed of the file `fd` (locked): `trust_times`, inside a
    // hold this listfile read under, takes unchanged times and size for
    // unchanged bytes; a new hold checks their digest unless the times are
    // old enough that no change could have left them as they were.
    Result<void> read_changes(int fd, bool trust_times);
};

// Whether a path can stand on one line of a listfile: CR, LF and NUL would
// split or cut the line when the file is read back.
bool fits_listfile_line(std::string_view path) noexcept;

}  // namespace vostrel::fs
