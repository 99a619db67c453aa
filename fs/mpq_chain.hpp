#pragma once
// The built-in MPQ archive chains of the clients before 6.0: per build, the
// base archives in priority order and the scheme by which patch archives are
// found on disk, and their expansion into the ordered list of archives (and
// directories standing in for archives) present under a Data directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/version.hpp"

namespace vostrel::fs {

enum class MpqChainRoot : std::uint32_t { Data = 0, Locale = 1 };

// Numbered: patch*.MPQ files become members of the chain after the base
// archives. Updates: wow-update-*.MPQ files are attached as patch archives to
// the archives of their own directory.
enum class MpqPatchScheme : std::uint32_t { Numbered = 1, Updates = 2 };

struct MpqChainEntry {
    MpqChainRoot root;
    std::string_view pattern;  // "{locale}" stands for the locale code
};

struct MpqChainTable {
    ClientVersion version;
    std::span<const MpqChainEntry> entries;
    MpqPatchScheme patch_scheme;
};

struct MpqArchiveSpec {
    std::filesystem::path path;
    bool is_directory{false};
    bool is_patch{false};
};

// The five built-in tables, oldest client first.
std::span<const MpqChainTable> mpq_chain_tables() noexcept;

// By build number first, then by exact major.minor.patch; null when none fits.
const MpqChainTable* mpq_chain_table(const ClientVersion& version) noexcept;

// The entry of `directory` named `name` in any ASCII letter case (the exact
// spelling first), or nothing.
std::optional<std::filesystem::path> find_any_case(const std::filesystem::path& directory, std::string_view name);
// The locale's directory under the Data directory, in any letter case.
std::optional<std::filesystem::path> find_locale_directory(const std::filesystem::path& data_directory, Locale locale);

// Present base entries in table order, then the patch archives in their
// order. Absent files and unreadable directories contribute nothing; a host
// failure while a directory is being listed is StorageOpenFailed.
Result<std::vector<MpqArchiveSpec>> expand_mpq_chain(const MpqChainTable& table,
                                                     const std::filesystem::path& data_directory, Locale locale);

Result<void> find_patch_archives(const std::filesystem::path& directory, std::string_view prefix,
                                 std::vector<std::pair<std::string, MpqArchiveSpec>>& out);
Result<void> find_update_archives(const std::filesystem::path& directory,
                                  std::vector<std::pair<std::int32_t, MpqArchiveSpec>>& out);
void add_archive_if_present(std::vector<MpqArchiveSpec>& out, std::filesystem::path path);

// ASCII-case-insensitive, bytes compared as signed chars, shorter prefix first.
bool mpq_name_less(std::string_view a, std::string_view b) noexcept;

}  // namespace vostrel::fs
