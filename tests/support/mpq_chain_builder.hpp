#pragma once
// Test-side builder of real MPQ client installations: archives are written by
// StormLib itself and laid out as the built-in chain table of a client build
// names them, with locale folders and patch archives of the build's scheme.
//
// The standard chain puts into every archive A of the layout:
//   vostrel\archives\<a>.txt   content: A's file name (one file per archive)
//   shared\override.txt        content: A's file name (the last member wins)
//   shared\data-only.txt       content: A's file name, only in Data archives
// so reading them back shows which member of the chain served each file.
//
// Compiled once into vostrel_test_support.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <StormLib.h>  // the MPQ_FILE_* flags of MpqMember::extra_flags

#include "core/version.hpp"
#include "fs/file_key.hpp"
#include "fs/mpq_chain.hpp"

namespace vostrel::test {

struct MpqMember {
    std::string name;     // name inside the archive, any separators
    std::string content;  // raw bytes
    std::uint32_t extra_flags{0};  // added to the file's flags (e.g. MPQ_FILE_PATCH_FILE)
    bool compressed{true};
};

// Writes an MPQ archive with a (listfile). Returns an error text, or nothing.
std::optional<std::string> write_mpq(const std::filesystem::path& archive, const std::vector<MpqMember>& files);

struct ChainOptions {
    Locale locale{Locale::enUS};
    bool with_patches{true};
    // Extra generated files, spread over the base archives (bench\file00000.bin ...).
    std::size_t extra_files{0};
    std::size_t extra_file_size{256};
    // Real files added to the first base archive: (client path, host file).
    std::vector<std::pair<std::string, std::filesystem::path>> samples;
};

struct ChainLayout {
    std::filesystem::path client_path;
    std::filesystem::path data_directory;
    std::filesystem::path locale_directory;
    // Archive files written, relative to the Data directory, in chain order
    // (base archives, then patch archives).
    std::vector<std::string> archives;
    // Canonical client path -> expected content when read through the chain.
    std::map<std::string, std::string> expected;
    // Canonical client path -> host file with the expected content (samples).
    std::map<std::string, std::filesystem::path> expected_files;
};

// Builds the standard chain of `version` below `client_path` (created when
// missing). Throws std::runtime_error when StormLib cannot write an archive.
ChainLayout build_standard_chain(const std::filesystem::path& client_path, ClientVersion version,
                                 const ChainOptions& options = {});

// The patch archive names the standard chain writes for a version's scheme,
// relative to the Data directory, in the order the chain applies them.
std::vector<std::string> standard_patch_names(ClientVersion version, Locale locale);

// A fresh, empty directory below the system temporary directory, removed by
// the destructor.
class TempDir {
public:
    explicit TempDir(std::string_view tag = "vostrel-fs-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// The content of a host file as a string.
// Deterministic filler: part text, part noise, so compression has work to do.
std::string filler(std::size_t index, std::size_t size);

std::string slurp(const std::filesystem::path& file);
void spit(const std::filesystem::path& file, std::string_view content);
// The files below a directory, relative to it with forward slashes, sorted.
std::vector<std::string> files_below(const std::filesystem::path& dir);

}  // namespace vostrel::test
