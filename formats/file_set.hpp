#pragma once
// Entities that span files: a primary file (a model, a world object's root,
// a terrain tile's root, a map's main file) and satellites whose names grow
// from the primary's canonical path or whose FileDataIDs the primary lists.
//
// A save encodes every file before it stores the first, so that one that
// cannot be encoded leaves the destination as it was. Where the primary
// lists its satellites by FileDataID, it is encoded once with the lists at
// their final length (the ids change no size, so that encoding decides
// whether it can be encoded at all) and again, once the satellites are
// stored, with the ids they were given.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/version.hpp"
#include "core/error.hpp"
#include "fs/file_key.hpp"

namespace vostrel::fs {
class FileSystem;
}  // namespace vostrel::fs

namespace vostrel::formats {

// The primary file of a set as the file system resolves its key: the path it
// is stored under, and the canonical form of that path, from which the names
// of its satellites grow (a key spelled "Keep.WMO" finds, and saves,
// "keep_000.wmo").
struct FileSetPath {
    std::string path;
    std::string canonical;
};

// For a read: none when the key has no path (a FileDataID the listfile does not name).
std::optional<FileSetPath> file_set_path(const fs::FileSystem& source, const fs::FileKey& key);

// One encoded file waiting to be stored. Its label goes in front of the file
// system's message when storing it fails.
struct PendingFile {
    std::string path;
    Bytes bytes;
    std::string label;
};

// The stores of one save, into the file system it began on.
class FileSetSave {
public:
    // Refuses a key without a path with PathNotResolvable and `no_path` as the message.
    static Result<FileSetSave> begin(fs::FileSystem& dest, const fs::FileKey& key, std::string_view no_path);

    const std::string& path() const noexcept { return where_.path; }
    const std::string& canonical() const noexcept { return where_.canonical; }
    StorageKind kind() const noexcept;
    // Whether stored files are given FileDataIDs (a CASC-era client's storage):
    // only then do the lists of a primary file name what was stored.
    bool numbers_files() const noexcept { return kind() == StorageKind::Casc; }

    // Stores the file; the FileDataID it was given (0 where the file system numbers none).
    Result<std::uint32_t> store(const PendingFile& file);
    // Stores the files in order, up to the first failure; their FileDataIDs.
    Result<std::vector<std::uint32_t>> store(const std::vector<PendingFile>& files);
    // Stores the primary file under the key's path; its FileDataID.
    Result<std::uint32_t> store_primary(ByteSpan bytes);

private:
    FileSetSave(fs::FileSystem& dest, FileSetPath where) : dest_(&dest), where_(std::move(where)) {}

    fs::FileSystem* dest_;
    FileSetPath where_;
};

// Lists the ids stores gave in the leading entries of a FileDataID list;
// entries past them keep theirs.
void relist(std::span<std::uint32_t> listed, std::span<const std::uint32_t> stored) noexcept;

}  // namespace vostrel::formats
