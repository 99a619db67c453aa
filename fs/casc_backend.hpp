#pragma once
// The CASC storage as the gateway sees it. With the CASC reader built
// (VOSTREL_HAS_CASC), this is fs/casc's CascStorage; otherwise a storage that
// refuses every open, so that CASC-era clients fail to open cleanly while the
// rest of the gateway (listfile completion, FileDataID registration) stays the
// same code either way.
//
// What the gateway uses, in namespace vostrel::fs:
//   struct CascOptions { std::filesystem::path client_path; std::string product;
//                        Locale locale; std::optional<std::uint32_t> build; };
//   class CascStorage {  // movable
//       static Result<CascStorage> open(CascOptions options);
//       void close_storage();
//       Result<void> import_keys(std::string_view key_list);
//       Result<std::vector<FileDataID>> list_files();
//       bool exists(const FileKey& key);
//       Result<Bytes> read_file(const FileKey& key);
//   };

#if defined(VOSTREL_HAS_CASC)
#define VOSTREL_CASC_STORAGE 1
#include "fs/casc/casc_storage.hpp"
#else

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "fs/file_key.hpp"

namespace vostrel::fs {

struct CascOptions {
    std::filesystem::path client_path;
    std::string product{"wow"};
    Locale locale{Locale::enUS};
    std::optional<std::uint32_t> build;
};

class CascStorage {
public:
    static Result<CascStorage> open(CascOptions options);

    void close_storage() noexcept {}
    Result<void> import_keys(std::string_view) const { return not_open(); }
    Result<std::vector<FileDataID>> list_files() const { return not_open(); }
    bool exists(const FileKey&) const noexcept { return false; }
    Result<Bytes> read_file(const FileKey&) const { return not_open(); }

private:
    CascStorage() = default;
    static std::unexpected<ErrorInfo> not_open() { return fail(ErrorCode::StorageNotOpen, "CASC storage is not open"); }
};

}  // namespace vostrel::fs

#endif
