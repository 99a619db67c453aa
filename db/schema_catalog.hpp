#pragma once
// The schema catalog: for every client-database table the library knows, the
// column layout of each targeted client era. The built-in catalog is a WDBS
// blob generated at build time from the WoWDBDefs definitions and compiled
// into the library; a catalog can also be loaded from a WDBS file, which is
// checked in full before any of it is used.
//
// WDBS v1, little-endian, no padding:
//   header   28 bytes: "WDBS", u32 version (1), u32 table_count, u32 layout_count,
//            u32 column_count, u32 pool_size, u8 era_count, u8[3] reserved
//   eras     12 bytes each: u16 major, u16 minor, u16 patch, u16 reserved, u32 build
//   tables   16 bytes each: u32 name, u32 file_name (pool offsets), u32 first_layout, u32 layout_count
//   layouts   8 bytes each: u32 first_column, u16 column_count, u16 era_mask
//   columns  12 bytes each: u32 name, u8 type, u8 bits, u8 flags, u8 locale_count, u16 array_len, u16 reserved
//   pool     pool_size bytes of NUL-terminated names, starting with the empty string

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/version.hpp"
#include "db/schema.hpp"

namespace vostrel::db {

inline constexpr std::uint32_t schema_blob_magic = 0x53424457;  // "WDBS"
inline constexpr std::uint32_t schema_blob_version = 1;
inline constexpr std::size_t schema_header_size = 28;
inline constexpr std::size_t schema_era_record_size = 12;
inline constexpr std::size_t schema_table_record_size = 16;
inline constexpr std::size_t schema_layout_record_size = 8;
inline constexpr std::size_t schema_column_record_size = 12;

// Column record flag bits.
inline constexpr std::uint8_t schema_flag_signed = 1u << 0;
inline constexpr std::uint8_t schema_flag_id = 1u << 1;
inline constexpr std::uint8_t schema_flag_relation = 1u << 2;
inline constexpr std::uint8_t schema_flag_noninline = 1u << 3;

// One table: its names and the run of layouts it owns.
struct SchemaTable {
    std::string_view name;
    std::string_view file_name;
    std::uint32_t first_layout{0};
    std::uint32_t layout_count{0};
};

// One column layout, shared by every era whose bit is set in era_mask.
struct SchemaLayout {
    std::uint32_t first_column{0};
    std::uint32_t column_count{0};
    std::uint16_t era_mask{0};
};

// A parsed catalog. Every name and column points into the blob, so a catalog is
// movable (the owned buffer moves with it) but not copyable: a copy would hold
// views into its source.
struct SchemaCatalog {
    std::vector<std::byte> owned;  // the blob of a loaded catalog; empty for the built-in one
    std::vector<ClientVersion> eras;
    std::vector<SchemaTable> tables;   // sorted by name, byte order
    std::vector<SchemaLayout> layouts;
    std::vector<Column> columns;

    SchemaCatalog() = default;
    SchemaCatalog(SchemaCatalog&&) noexcept = default;
    SchemaCatalog& operator=(SchemaCatalog&&) noexcept = default;
    SchemaCatalog(const SchemaCatalog&) = delete;
    SchemaCatalog& operator=(const SchemaCatalog&) = delete;

    // The columns of one layout.
    std::span<const Column> layout_columns(const SchemaLayout& layout) const noexcept {
        return std::span<const Column>(columns).subspan(layout.first_column, layout.column_count);
    }
};

// The built-in catalog, parsed on first use; lives until process exit.
const SchemaCatalog& schema_catalog();

// The bytes of the built-in WDBS blob.
std::span<const std::byte> builtin_schema_blob() noexcept;

// The schema of table `name` (exact, case-sensitive) in the era of `version`.
Result<TableSchema> find_table_schema(const SchemaCatalog& catalog, std::string_view name, ClientVersion version);

// The index of the first era whose major equals the version's major.
Result<std::size_t> choose_schema_era(const SchemaCatalog& catalog, ClientVersion version);

// Parses a blob without any check; only for bytes known to be well formed (the
// built-in blob, or bytes check_schema_blob has accepted). `owned` is moved in
// first and may hold the bytes `blob` views.
SchemaCatalog parse_schema_blob(std::span<const std::byte> blob, std::vector<std::byte> owned);

// Checks a blob in full (framing, then every index, range, offset and
// attribute the catalog relies on) and parses it, keeping the bytes.
Result<SchemaCatalog> check_schema_blob(std::vector<std::byte> bytes);

// Reads a WDBS file and checks it.
Result<SchemaCatalog> load_schema_blob_file(const std::filesystem::path& path);

}  // namespace vostrel::db
