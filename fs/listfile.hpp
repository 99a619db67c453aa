#pragma once
// The table of known (FileDataID, client path) pairs, read from a
// "fileDataId;filepath" text file. New paths receive FileDataIDs from a custom
// range far above the client's own; each assignment is appended to the file at
// once so that the next load knows it.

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

    // Gives a new path the next custom FileDataID and appends it to the file.
    Result<FileDataID> register_path(std::string_view path);
    // The FileDataID the `ahead`-th registration from now will give, or
    // FdidSpaceExhausted: what a save writing several files lists before it
    // registers them.
    Result<FileDataID> upcoming_fdid(std::size_t ahead) const;
    // Rewrites the whole file from the table, sorted by FileDataID.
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

    Result<void> append_line(FileDataID id, std::string_view canonical_path);
};

// Whether a path can stand on one line of a listfile: CR, LF and NUL would
// split or cut the line when the file is read back.
bool fits_listfile_line(std::string_view path) noexcept;

}  // namespace vostrel::fs
