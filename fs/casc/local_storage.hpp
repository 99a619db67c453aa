#pragma once
// One opened local storage: its lookup tables, its data archives and
// the encryption keys its caller registered. Immutable after open except for
// the keys and the lazily opened archives, which are guarded.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "fs/casc/casc_error.hpp"
#include "fs/casc/casc_lib.hpp"
#include "fs/casc/salsa20.hpp"
#include "fs/casc/storage_tables.hpp"

namespace vostrel::fs::casc {

struct StorageOpenRequest {
    std::string local_path;
    std::optional<std::string> code_name;
    std::uint32_t locale_mask{0};
    PFNPROGRESSCALLBACK progress{nullptr};
    void* progress_param{nullptr};
    PFNPRODUCTCALLBACK choose_product{nullptr};
    void* product_param{nullptr};
};

// The row of .build.info a storage opens.
struct BuildInfoRow {
    std::string build_key;  // lower-case hex
    std::string cdn_key;
    std::string tags;
    std::string version;
    std::string product;
};

CascResult<BuildInfoRow> select_build_info_row(std::string_view text, const std::optional<std::string>& code_name,
                                               PFNPRODUCTCALLBACK choose = nullptr, void* choose_param = nullptr);
// OR of the locale flags whose four-letter codes occur in the tags.
std::uint32_t locale_mask_from_tags(std::string_view tags) noexcept;

// Bytes read from an archive; left uninitialised until the read fills them.
struct StreamBuffer {
    std::unique_ptr<std::byte[]> data;
    std::size_t size{0};
    ByteSpan span() const noexcept { return {data.get(), size}; }
};

// Where the BLTE stream of an indexed blob lies: an open archive and a range
// already checked against the archive's size.
struct StreamPlace {
    int fd;
    std::uint64_t offset;
    std::uint64_t size;
};

class LocalStorage {
public:
    static CascResult<std::shared_ptr<LocalStorage>> open(const StorageOpenRequest& request);
    ~LocalStorage();
    LocalStorage(const LocalStorage&) = delete;
    LocalStorage& operator=(const LocalStorage&) = delete;

    std::span<const RootEntry> root_entries() const noexcept { return root_; }
    const RootEntry* find_fdid(std::uint32_t fdid) const noexcept;
    const RootEntry* find_name_hash(std::uint64_t hash) const noexcept;
    const EncodingTable& encoding() const noexcept { return encoding_; }
    const LocalIndex& index() const noexcept { return index_; }
    std::uint32_t locale_mask() const noexcept { return locale_mask_; }
    // The row of .build.info the storage opened.
    const BuildInfoRow& build_info() const noexcept { return build_info_; }
    // How many of the root entries carry a name hash.
    std::size_t named_entries() const noexcept { return names_.size(); }

    // The BLTE stream of an indexed blob, read from its archive.
    CascResult<StreamBuffer> stream(const IndexEntry& entry);
    CascResult<StreamPlace> locate(const IndexEntry& entry);
    // Fills `first` then `second` from the stream, starting `at` bytes into it.
    static CascResult<void> read_stream(const StreamPlace& place, std::uint64_t at, std::span<std::byte> first,
                                        std::span<std::byte> second = {});

    // Registers a key; a name already known keeps its first key.
    void add_key(std::uint64_t name, const TactKey& key);
    std::optional<TactKey> find_key(std::uint64_t name) const;

private:
    struct Archive;
    LocalStorage() = default;
    CascResult<void> load(const StorageOpenRequest& request);
    CascResult<Bytes> read_internal(const Md5Digest& ekey, std::optional<std::uint64_t> size);

    std::filesystem::path data_dir_;
    LocalIndex index_;
    EncodingTable encoding_;
    std::vector<RootEntry> root_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> names_;  // name hash -> root_ index
    std::uint32_t locale_mask_{0};
    BuildInfoRow build_info_;

    std::mutex archive_mutex_;
    std::unordered_map<std::uint16_t, std::unique_ptr<Archive>> archives_;

    mutable std::mutex key_mutex_;
    std::unordered_map<std::uint64_t, TactKey> keys_;
};

}  // namespace vostrel::fs::casc
