#pragma once
// The CASC storage of one CASC-era client, as the file system gateway uses
// it: opened once from its options (directly, or through a shim directory
// when the installation has no .build.info), then listing, testing and
// reading files by FileDataID or by client path. Every operation holds the
// storage's mutex for its whole duration.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "fs/casc/casc_lib.hpp"
#include "fs/file_key.hpp"

namespace vostrel::fs {

struct CascOptions {
    std::filesystem::path client_path;
    std::string product{"wow"};
    Locale locale{Locale::enUS};
    std::optional<std::uint32_t> build;
    // The client version the storage is opened for: a storage whose build
    // information names, for the product, a build of another release is
    // refused. Absent: any build opens.
    std::optional<ClientVersion> version;
};

class CascStorage {
public:
    static Result<CascStorage> open(CascOptions options);

    CascStorage(CascStorage&& other) noexcept;
    CascStorage& operator=(CascStorage&& other) noexcept;
    CascStorage(const CascStorage&) = delete;
    CascStorage& operator=(const CascStorage&) = delete;
    ~CascStorage();

    void close_storage();
    Result<void> import_keys(std::string_view key_list);
    Result<void> add_key(std::uint64_t key_name, const std::array<std::uint8_t, 16>& key);
    Result<std::vector<FileDataID>> list_files();
    bool exists(const FileKey& key);
    Result<Bytes> read_file(const FileKey& key);

    const std::filesystem::path& client_path() const noexcept { return client_path_; }
    const std::string& product() const noexcept { return product_; }
    Locale locale() const noexcept { return locale_; }
    std::optional<std::uint32_t> build() const noexcept { return build_; }
    // Whether the root manifest names files by the hash of their path, so
    // that a path the listfile lacks can still open.
    bool has_name_hashes() const noexcept { return name_hashes_; }

private:
    explicit CascStorage(CascOptions options);
    Result<void> open_storage();
    // What an open storage is checked for, and what is learnt of it once.
    Result<void> opened();
    Result<Bytes> read_open_file(casc::HANDLE file, std::string_view label);
    casc::HANDLE open_by_key(const FileKey& key) const;
    std::uint32_t locale_mask() const noexcept { return casc_locale_flag(locale_); }

    std::filesystem::path client_path_;
    std::string product_;
    Locale locale_;
    std::optional<std::uint32_t> build_;
    std::optional<ClientVersion> version_;
    bool name_hashes_{false};
    casc::HANDLE handle_{nullptr};
    std::mutex mutex_;
};

}  // namespace vostrel::fs
