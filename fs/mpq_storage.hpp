#pragma once
// The storage of the clients before 6.0: the MPQ archive chain of the build's
// table, opened through StormLib and addressed by client path only. A member of
// the chain may be a directory of loose files standing in for an archive.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "fs/file_key.hpp"

namespace vostrel::fs {

// Files larger than this are refused before any buffer is allocated: no
// client ships a single file near it, so a larger size is damaged or hostile
// archive metadata.
inline constexpr std::uint64_t max_mpq_file_size = std::uint64_t{1} << 30;

// A hash-table entry whose block claims more than max_mpq_file_size. StormLib
// does not open a member claiming 2 GiB or more at all, which would make a
// damaged member look absent; these entries let a read name it instead.
struct OversizedMember {
    std::uint32_t name_a{0};
    std::uint32_t name_b{0};
    std::uint64_t claimed_size{0};
};

struct MpqArchive {
    std::filesystem::path path;
    bool is_loose{false};
    void* handle{nullptr};            // StormLib archive handle; null for a loose member
    std::unique_ptr<std::mutex> lock;  // serialises StormLib calls on `handle`
    bool has_patches{false};
    std::unordered_map<std::string, std::filesystem::path> loose_files;
    // Where the MPQ header lies in the file, the sector size and the file size,
    // for the checks of a member's stored bytes before StormLib reads them.
    std::uint64_t mpq_offset{0};
    std::uint32_t sector_size{0};
    std::uint64_t archive_size{0};
    std::unique_ptr<std::ifstream> stored_bytes;  // the archive file, read under `lock`
    std::vector<OversizedMember> oversized;
};

// The public MPQ hashing and table encryption, for checking what StormLib
// would otherwise trust.
namespace mpq {

enum class HashType : std::uint32_t { TableOffset = 0, NameA = 1, NameB = 2, FileKey = 3 };

std::uint32_t hash_string(std::string_view text, HashType type) noexcept;
void decrypt_block(std::span<std::uint32_t> words, std::uint32_t key) noexcept;
void encrypt_block(std::span<std::uint32_t> words, std::uint32_t key) noexcept;

struct ArchiveShape {
    std::uint64_t mpq_offset{0};
    std::uint32_t sector_size{0};  // 0 when the file has no MPQ signature to check
    std::uint64_t archive_size{0};
    std::vector<OversizedMember> oversized;  // from a plain hash and block table
};

// Checks the header, the table extents and every used block-table entry of
// the archive file before StormLib is handed it. A file without an MPQ
// signature at its start passes unchecked (StormLib refuses it itself).
Result<ArchiveShape> check_archive(const std::filesystem::path& archive);

}  // namespace mpq

class MpqStorage {
public:
    MpqStorage(MpqStorage&& other) noexcept;
    MpqStorage& operator=(MpqStorage&& other) noexcept;
    MpqStorage(const MpqStorage&) = delete;
    MpqStorage& operator=(const MpqStorage&) = delete;
    ~MpqStorage();

    static Result<MpqStorage> open(std::filesystem::path data_directory, ClientVersion version, Locale locale);

    Result<Bytes> read_file(const FileKey& key) const;
    bool exists(const FileKey& key) const;
    // Every name the chain holds: canonical, sorted, each once.
    Result<std::vector<std::string>> list_files() const;
    void close_archives() noexcept;

    bool is_open() const noexcept { return !archives.empty(); }
    const std::vector<MpqArchive>& members() const noexcept { return archives; }

private:
    MpqStorage(std::filesystem::path data_directory, ClientVersion version, Locale locale);
    Result<void> open_chain();

    std::filesystem::path data_directory;
    ClientVersion version;
    Locale locale;
    std::vector<MpqArchive> archives;
};

// Whether a listed archive name is one StormLib invents for files it cannot
// name, or one of the archive's own bookkeeping files.
bool is_internal_mpq_name(std::string_view canonical_name) noexcept;

}  // namespace vostrel::fs
