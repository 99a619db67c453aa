#pragma once
// The lookup tables of a local storage, each parsed once at open and then
// searched by binary search: local indexes (EKey -> archive location), the
// encoding table (CKey -> EKey and size) and the root manifest (FileDataID and
// name hash -> CKey, filtered by locale).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "fs/casc/casc_error.hpp"
#include "fs/casc/hash.hpp"

namespace vostrel::fs::casc {

// ---- local index files ----------------------------------------------------

inline constexpr std::size_t index_key_bytes = 9;
inline constexpr std::size_t index_bucket_count = 16;
inline constexpr std::size_t data_header_size = 30;  // in front of every blob in data.NNN
// The smallest index file the client (and CascLib) accept; shorter files are padded.
inline constexpr std::size_t index_min_file_size = 0x7828;

using IndexKey = std::array<std::uint8_t, index_key_bytes>;

struct IndexEntry {
    IndexKey key;
    std::uint16_t archive;
    std::uint32_t offset;
    std::uint32_t size;  // the 30-byte data header included
};

std::uint8_t index_bucket(std::span<const std::uint8_t> key) noexcept;

// Where the change journal of an index file starts, after a sorted block of `block_size` bytes.
constexpr std::uint64_t index_journal_offset(std::uint64_t block_size) noexcept {
    return (0x28 + block_size + 0x17FFF) & ~std::uint64_t{0xFFFF};
}

// The entries of one bucket's index file, validated against its checksums,
// with the changes of its journal applied.
CascResult<std::vector<IndexEntry>> parse_index_file(ByteSpan file, std::uint8_t bucket);

class LocalIndex {
public:
    void add(std::vector<IndexEntry> entries);
    void finish();  // sorts; the first entry of a repeated key wins
    const IndexEntry* find(std::span<const std::uint8_t> ekey) const noexcept;
    std::size_t size() const noexcept { return entries_.size(); }

private:
    std::vector<IndexEntry> entries_;
};

// ---- encoding table -------------------------------------------------------

struct EncodingEntry {
    Md5Digest ckey;
    Md5Digest ekey;  // the first EKey of the entry
    std::uint64_t content_size;
};

class EncodingTable {
public:
    static CascResult<EncodingTable> parse(ByteSpan content);

    const EncodingEntry* find_ckey(const Md5Digest& ckey) const noexcept;
    const EncodingEntry* find_ekey(const Md5Digest& ekey) const noexcept;
    std::size_t size() const noexcept { return by_ckey_.size(); }

private:
    std::vector<EncodingEntry> by_ckey_;
    std::vector<std::uint32_t> by_ekey_;  // indexes into by_ckey_, ordered by EKey
};

// ---- root manifest --------------------------------------------------------

inline constexpr std::uint32_t content_flag_low_violence = 0x80;
inline constexpr std::uint32_t content_flag_do_not_load = 0x100;
inline constexpr std::uint32_t content_flag_no_name_hash = 0x10000000;
inline constexpr std::uint32_t locale_enus = 0x2;
inline constexpr std::uint32_t locale_engb = 0x200;
inline constexpr std::uint32_t locale_ptbr = 0x4000;
inline constexpr std::uint32_t locale_ptpt = 0x10000;

struct RootEntry {
    std::uint32_t fdid;
    std::uint32_t locale_flags;
    std::uint32_t content_flags;
    std::uint64_t name_hash;  // 0: no name
    Md5Digest ckey;
};

struct RootBlock {
    std::uint32_t locale_flags;
    std::uint32_t content_flags;
    std::size_t first;  // into the record list
    std::size_t count;
};

struct RootManifest {
    std::vector<RootBlock> blocks;
    std::vector<RootEntry> records;  // in file order, carrying their block's flags
};

// Either form of the manifest (legacy blocks, or the "TSFM" header forms).
CascResult<RootManifest> parse_root(ByteSpan content);

// The entries a storage opened with `locale_mask` offers: walked in the
// client's order, entries whose CKey the encoding table lacks dropped, the
// first accepted entry of a FileDataID kept. Sorted by FileDataID.
std::vector<RootEntry> select_root_entries(const RootManifest& root, std::uint32_t locale_mask,
                                           const EncodingTable& encoding);

}  // namespace vostrel::fs::casc
