#pragma once
// The byte layout of the WDC client-database files (WDC1, WDC3, WDC4, WDC5)
// and the bounds-checked view a parse makes of one file image. The view holds
// spans into the caller's image, which must outlive it; only the small tables
// (field structures, storage infos, section headers, the WDC1 offset map and
// the encrypted-record ids) are copied.
//
// WDC1 is folded into one synthetic section so that the reader and the tests
// see every flavour through the same section list.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vostrel::db {

constexpr std::uint32_t fourcc(std::string_view s) noexcept {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

inline constexpr std::uint32_t wdc1_magic = fourcc("WDC1");
inline constexpr std::uint32_t wdc3_magic = fourcc("WDC3");
inline constexpr std::uint32_t wdc4_magic = fourcc("WDC4");
inline constexpr std::uint32_t wdc5_magic = fourcc("WDC5");

// The gateway's recognition of the two magic pairs: one bit tells the members
// of a pair apart, and the high byte (the flavour digit) keeps the masks from
// accepting anything else.
constexpr bool is_wdc1_or_wdc3(std::uint32_t magic) noexcept { return (magic & ~0x02000000u) == wdc1_magic; }
constexpr bool is_wdc4_or_wdc5(std::uint32_t magic) noexcept { return (magic & ~0x01000000u) == wdc4_magic; }
constexpr bool is_wdc_magic(std::uint32_t magic) noexcept { return is_wdc1_or_wdc3(magic) || is_wdc4_or_wdc5(magic); }

enum class StorageType : std::uint32_t {
    None = 0,
    Bitpacked = 1,
    CommonData = 2,
    BitpackedIndexed = 3,
    BitpackedIndexedArray = 4,
    BitpackedSigned = 5,
};

// Header flag bits.
inline constexpr std::uint16_t wdc_flag_sparse = 0x1;
inline constexpr std::uint16_t wdc_flag_secondary_order = 0x2;  // WDC4/WDC5: block order, relationship refs by id
inline constexpr std::uint16_t wdc_flag_id_list = 0x4;

// The WDC1 file header.
struct Wdc1Header {
    std::uint32_t magic;
    std::uint32_t record_count;
    std::uint32_t field_count;
    std::uint32_t record_size;
    std::uint32_t string_table_size;
    std::uint32_t table_hash;
    std::uint32_t layout_hash;
    std::uint32_t min_id;
    std::uint32_t max_id;
    std::uint32_t locale;
    std::uint32_t copy_table_size;
    std::uint16_t flags;
    std::uint16_t id_index;
    std::uint32_t total_field_count;
    std::uint32_t bitpacked_data_offset;
    std::uint32_t lookup_column_count;
    std::uint32_t offset_map_offset;
    std::uint32_t id_list_size;
    std::uint32_t field_storage_info_size;
    std::uint32_t common_data_size;
    std::uint32_t pallet_data_size;
    std::uint32_t relationship_data_size;
};
static_assert(sizeof(Wdc1Header) == 84);
static_assert(offsetof(Wdc1Header, flags) == 44);
static_assert(offsetof(Wdc1Header, offset_map_offset) == 60);

// The header part shared by WDC3, WDC4 and WDC5 (after the magic, and in WDC5
// after the 132-byte extension). A parsed WDC1 header is also held in this form.
struct WdcHeader {
    std::uint32_t record_count;
    std::uint32_t field_count;
    std::uint32_t record_size;
    std::uint32_t string_table_size;
    std::uint32_t table_hash;
    std::uint32_t layout_hash;
    std::uint32_t min_id;
    std::uint32_t max_id;
    std::uint32_t locale;
    std::uint16_t flags;
    std::uint16_t id_index;
    std::uint32_t total_field_count;
    std::uint32_t bitpacked_data_offset;
    std::uint32_t lookup_column_count;
    std::uint32_t field_storage_info_size;
    std::uint32_t common_data_size;
    std::uint32_t pallet_data_size;
    std::uint32_t section_count;
};
static_assert(sizeof(WdcHeader) == 68);
static_assert(offsetof(WdcHeader, flags) == 36);
static_assert(offsetof(WdcHeader, section_count) == 64);

inline constexpr std::size_t wdc1_header_size = 84;
inline constexpr std::size_t wdc3_header_size = 4 + sizeof(WdcHeader);  // 72
inline constexpr std::size_t wdc5_extension_size = 132;                 // u32 version + 128 kept bytes
inline constexpr std::size_t wdc5_header_size = wdc3_header_size + wdc5_extension_size;  // 204

struct WdcSectionHeader {
    std::uint64_t tact_key_hash;
    std::uint32_t file_offset;
    std::uint32_t record_count;
    std::uint32_t string_table_size;
    std::uint32_t offset_records_end;
    std::uint32_t id_list_size;
    std::uint32_t relationship_data_size;
    std::uint32_t offset_map_id_count;
    std::uint32_t copy_table_count;

    friend bool operator==(const WdcSectionHeader&, const WdcSectionHeader&) = default;
};
static_assert(sizeof(WdcSectionHeader) == 40);

struct FieldStructure {
    std::int16_t size;
    std::uint16_t offset;

    friend bool operator==(const FieldStructure&, const FieldStructure&) = default;
};
static_assert(sizeof(FieldStructure) == 4);

struct FieldStorageInfo {
    std::uint16_t field_offset_bits;
    std::uint16_t field_size_bits;
    std::uint32_t additional_data_size;
    std::uint32_t storage_type;
    std::array<std::uint32_t, 3> storage_args;

    friend bool operator==(const FieldStorageInfo&, const FieldStorageInfo&) = default;
};
static_assert(sizeof(FieldStorageInfo) == 24);

inline constexpr std::size_t wdc_offset_map_entry_size = 6;  // u32 offset, u16 size
inline constexpr std::size_t wdc_copy_entry_size = 8;        // u32 new id, u32 copied id
inline constexpr std::size_t wdc_relationship_head_size = 12;
inline constexpr std::size_t wdc_relationship_entry_size = 8;

struct WdcOffsetMapEntry {
    std::uint32_t offset{0};  // file offset of the record
    std::uint16_t size{0};

    friend bool operator==(const WdcOffsetMapEntry&, const WdcOffsetMapEntry&) = default;
};

struct WdcSection {
    WdcSectionHeader header{};
    bool encrypted{false};
    ByteSpan records;
    ByteSpan string_table;
    ByteSpan id_list;
    ByteSpan copy_table;
    ByteSpan offset_map;      // 6-byte entries
    ByteSpan offset_map_ids;  // u32 per offset-map entry
    ByteSpan relationship_map;
    std::vector<std::uint32_t> encrypted_ids;  // the section's encrypted_status block
    std::uint64_t string_table_offset{0};      // file offset of the string table

    // Entry accessors; out-of-range indexes read as absent (offset 0, id 0).
    std::size_t offset_map_count() const noexcept { return offset_map.size() / wdc_offset_map_entry_size; }
    WdcOffsetMapEntry offset_map_entry(std::size_t i) const noexcept;
    std::uint32_t offset_map_id(std::size_t i) const noexcept;
    std::size_t id_count() const noexcept { return id_list.size() / 4; }
    std::uint32_t id_at(std::size_t i) const noexcept;  // 0 past the list
    std::size_t copy_count() const noexcept { return copy_table.size() / wdc_copy_entry_size; }
};

struct WdcLayout {
    std::uint32_t magic{0};
    WdcHeader header{};
    std::uint32_t version{5};                       // from the WDC5 extension; 5 for the other flavours
    std::array<std::byte, 128> wdc5_extra{};        // kept verbatim; zero for the other flavours
    bool sectioned{false};                          // WDC3, WDC4, WDC5
    ByteSpan image;
    std::vector<FieldStructure> fields;
    std::vector<FieldStorageInfo> storage;
    ByteSpan pallet_data;
    ByteSpan common_data;
    std::vector<WdcSection> sections;
    // Owner of the WDC1 offset map and ids, which the parser compacts; shared so
    // that copies of the layout keep their section spans valid.
    std::shared_ptr<const Bytes> synthetic;

    // The 132 bytes after a WDC5 magic (u32 version, then the kept bytes).
    Bytes wdc5_extension() const;
};

// Parses a whole file image. Every failure is TableTruncated (a block that
// overruns the image) or TableMagicUnknown (not one of the four flavours).
Result<WdcLayout> parse_wdc_layout(ByteSpan image);
Result<WdcLayout> parse_wdc1_layout(ByteSpan image);
Result<WdcLayout> parse_wdc3_layout(ByteSpan image, std::uint32_t magic);

// Per storage info: the field's offset into the pallet data (types 3 and 4) or
// into the common data (type 2); 0 for the other types. Summed in 64 bits, so
// sizes that add up past 4 GiB place a block out of reach instead of wrapping
// back into the data.
std::vector<std::uint64_t> wdc_storage_offsets(const WdcLayout& layout);

// The value of element `e` of inline field `k` (array length `n`, 0 counting as
// 1) in `record`. Never fails: bits outside the record, pallet indexes past the
// field's pallet block and unknown types read as 0, and a missing common-data
// entry reads as the field's default.
std::uint64_t read_wdc_field(const WdcLayout& layout, std::size_t k, std::size_t e, std::size_t n, ByteSpan record,
                             std::uint32_t record_id, const std::vector<std::uint64_t>& offsets);

// Element width in bits: field_size_bits / n for the inline types, 32 for the
// pallet and common-data types, 0 when k has no storage info.
std::uint32_t wdc_field_bits(const WdcLayout& layout, std::size_t k, std::size_t n);

// The two side-table lookups of read_wdc_field. `field_offset` and
// `block_size` locate the field's own block; an address outside that block or
// outside the data reads as 0 (pallet) or as the default (common data).
std::uint32_t wdc_pallet_value(const WdcLayout& layout, std::uint64_t field_offset, std::uint64_t block_size,
                               std::uint64_t index, std::size_t element, std::size_t n);
std::uint32_t wdc_common_value(const WdcLayout& layout, std::uint64_t field_offset, std::uint64_t block_size,
                               std::uint32_t record_id, std::uint32_t default_value);

// The `width` bits (1 to 64) starting at bit `bit` of `bytes`, least
// significant first; nullopt when they do not all lie inside.
std::optional<std::uint64_t> read_wdc_bits(ByteSpan bytes, std::uint64_t bit, std::uint32_t width) noexcept;

// The field decoder is defined here so that a loop over records inlines it:
// the per-cell path of a read calls it for every value.
namespace detail {

// read_wdc_bits as a flag and an out value: the field decoder takes 0 for a
// missing value, and an optional handed back through memory costs it a
// stalled load on every call.
inline bool read_bits(ByteSpan bytes, std::uint64_t bit, std::uint32_t width, std::uint64_t& out) noexcept {
    if (width < 1 || width > 64) return false;
    const std::uint64_t first = bit / 8;
    const std::uint64_t last = (bit + width - 1) / 8;
    if (last >= bytes.size()) return false;
    const std::uint32_t shift = static_cast<std::uint32_t>(bit % 8);
    const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    if (shift + width <= 64) {
        // The usual case: at most eight bytes, read as one word where the
        // record has room for it.
        std::uint64_t word = 0;
        if (first + 8 <= bytes.size()) {
            word = load_le<std::uint64_t>(bytes, first);
        } else if (bytes.size() >= 8) {
            // Near the end: the last eight bytes hold the value too, further up
            // the word, and cost no copy of a varying length.
            word = load_le<std::uint64_t>(bytes, bytes.size() - 8);
            out = (word >> (shift + 8 * (first + 8 - bytes.size()))) & mask;
            return true;
        } else {
            word = load_le(bytes, first, last - first + 1);
        }
        out = (word >> shift) & mask;
        return true;
    }
    // A 64-bit value that does not start on a byte boundary spans nine bytes.
    std::array<std::byte, 16> buffer{};
    const ByteSpan span = bytes.subspan(first, last - first + 1);
    std::copy(span.begin(), span.end(), buffer.begin());
    auto wide = std::bit_cast<unsigned __int128>(buffer);
    wide >>= shift;
    out = static_cast<std::uint64_t>(wide) & mask;
    return true;
}

inline std::uint64_t bits_or_zero(ByteSpan bytes, std::uint64_t bit, std::uint32_t width) noexcept {
    std::uint64_t v = 0;
    return read_bits(bytes, bit, width, v) ? v : 0;
}

// A field's bits shared by its n elements; most fields have one, and a
// division is dear on the path of every cell.
inline std::uint32_t element_bits(std::uint32_t field_bits, std::size_t n) noexcept {
    return n <= 1 ? field_bits : field_bits / static_cast<std::uint32_t>(n);
}

}  // namespace detail

inline std::uint32_t wdc_pallet_value(const WdcLayout& layout, std::uint64_t field_offset, std::uint64_t block_size,
                                      std::uint64_t index, std::size_t element, std::size_t n) {
    // The overflow checks without optionals in between: this runs for every
    // pallet cell a per-cell read takes, and an optional costs a trip
    // through memory.
    const std::uint64_t stride = 4ull * (n ? n : 1);
    std::uint64_t run, relative, address;
    if (__builtin_mul_overflow(index, stride, &run) || __builtin_add_overflow(run, 4ull * element, &relative) ||
        !range_fits(relative, 4, block_size) || __builtin_add_overflow(field_offset, relative, &address) ||
        !range_fits(address, 4, layout.pallet_data.size()))
        return 0;
    return load_le<std::uint32_t>(layout.pallet_data, address);
}

// Whether a field's bits lie in the record: common data and unknown storage
// types take none.
inline bool wdc_field_in_record(const FieldStorageInfo& info) noexcept {
    switch (StorageType(info.storage_type)) {
    case StorageType::None:
    case StorageType::Bitpacked:
    case StorageType::BitpackedSigned:
    case StorageType::BitpackedIndexed:
    case StorageType::BitpackedIndexedArray:
        return true;
    case StorageType::CommonData:
        return false;
    }
    return false;
}

inline std::uint64_t read_wdc_field(const WdcLayout& layout, std::size_t k, std::size_t e, std::size_t n,
                                    ByteSpan record, std::uint32_t record_id, const std::vector<std::uint64_t>& offsets) {
    if (k >= layout.storage.size()) return 0;
    const auto& info = layout.storage[k];
    const std::uint64_t offset = k < offsets.size() ? offsets[k] : 0;
    switch (StorageType(info.storage_type)) {
    case StorageType::None:
    case StorageType::Bitpacked:
    case StorageType::BitpackedSigned: {
        const std::uint32_t width = detail::element_bits(info.field_size_bits, n);
        return detail::bits_or_zero(record, std::uint64_t{e} * width + info.field_offset_bits, width);
    }
    case StorageType::CommonData:
        return wdc_common_value(layout, offset, info.additional_data_size, record_id, info.storage_args[0]);
    case StorageType::BitpackedIndexed:
    case StorageType::BitpackedIndexedArray: {
        const std::uint64_t index = detail::bits_or_zero(record, info.field_offset_bits, info.field_size_bits);
        if (StorageType(info.storage_type) == StorageType::BitpackedIndexed)
            return wdc_pallet_value(layout, offset, info.additional_data_size, index, 0, 1);
        return wdc_pallet_value(layout, offset, info.additional_data_size, index, e, n);
    }
    }
    return 0;
}

}  // namespace vostrel::db
