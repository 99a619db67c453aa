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

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/shared_mutex.hpp"
#include "core/version.hpp"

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
    std::optional<std::string> find_path(FileDataID fdid) const;
    bool contains(std::string_view path) const;
    std::size_t size() const;
    // The most slots past its home slot at which an entry lies: what a
    // look-up of a known entry walks at worst. It stays small whatever the
    // file's lines are (the tables hash with a secret of their own).
    std::size_t longest_probe() const;

    // Takes the file's lock exclusively (waiting a while for another
    // writer's save to end) and reads the lines other writers appended since
    // this listfile last looked; their paths keep the ids they were given, and
    // the next registration gets an id past them. ListfileIoError, naming the
    // file and the system's reason, where the file cannot be opened or locked.
    Result<ListfileLock> lock_file();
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
    // What of the file the table holds: the file (device and inode) and how
    // far its complete lines were read. A lock reads on from there, or the
    // whole file again where another writer replaced it.
    std::uint64_t seen_device{0};
    std::uint64_t seen_inode{0};
    std::uint64_t seen_bytes{0};
    std::size_t seen_lines{0};

    // lock_file(), `what` opening the message where the file cannot be opened.
    Result<ListfileLock> lock_file_to(std::string_view what);
    Result<void> append_line(int fd, FileDataID id, std::string_view canonical_path);
    Result<void> read_appended(int fd);
};

// Whether a path can stand on one line of a listfile: CR, LF and NUL would
// split or cut the line when the file is read back.
bool fits_listfile_line(std::string_view path) noexcept;

}  // namespace vostrel::fs
