/*
 * Turns a WDBS blob into a SchemaCatalog and answers table lookups against it. Bytes from outside
 * pass framing_ok, then records_ok, and only then parse_schema_blob, which itself checks nothing;
 * the built-in blob goes straight to parse_schema_blob. That order matters, because records_ok
 * computes section offsets from header counts that framing_ok has matched against the blob size.
 * Parsed names are views into the blob, so the blob's bytes must outlive the catalog or be owned
 * by it. Lookups then find the table by binary search on its name, map the client version to an
 * era index, and take the layout whose mask has that era's bit.
 */
#include "db/schema_catalog.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <type_traits>

#include "core/bytes.hpp"

namespace vostrel::db {

namespace detail {
// Written by tools/gen_schema_catalog.py into the build tree.
extern const std::uint8_t builtin_schema_data[];
// The array above is declared without a bound, so its length has to come as a separate symbol.
extern const std::size_t builtin_schema_size;
}  // namespace detail

namespace {

// The WDBS records as they stand in the blob.
struct WdbsHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t table_count;
    std::uint32_t layout_count;
    std::uint32_t column_count;
    std::uint32_t pool_size;
    std::uint8_t era_count;
    std::uint8_t reserved[3];
};
// Each record is loaded as a whole struct, so its size must equal the size in the format. Padding
// added by a changed field would shift every later section and make good blobs unreadable.
static_assert(sizeof(WdbsHeader) == schema_header_size);
static_assert(offsetof(WdbsHeader, era_count) == 24);

struct WdbsEra {
    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t patch;
    std::uint16_t reserved;
    std::uint32_t build;
};
static_assert(sizeof(WdbsEra) == schema_era_record_size);

struct WdbsTable {
    std::uint32_t name;
    std::uint32_t file_name;
    std::uint32_t first_layout;
    std::uint32_t layout_count;
};
static_assert(sizeof(WdbsTable) == schema_table_record_size);

struct WdbsLayout {
    std::uint32_t first_column;
    std::uint16_t column_count;
    // Bit i stands for era i of the eras section: mask 5 (binary 101) serves eras 0 and 2.
    std::uint16_t era_mask;
};
static_assert(sizeof(WdbsLayout) == schema_layout_record_size);

struct WdbsColumn {
    std::uint32_t name;
    std::uint8_t type;
    std::uint8_t bits;
    std::uint8_t flags;
    std::uint8_t locale_count;
    std::uint16_t array_len;
    std::uint16_t reserved;
};
static_assert(sizeof(WdbsColumn) == schema_column_record_size);
static_assert(offsetof(WdbsColumn, array_len) == 8);

// The largest file load_schema_blob_file reads; the built-in blob is 0.4 MiB.
constexpr std::size_t max_schema_blob_file_size = std::size_t{64} << 20;

// Era masks are 16 bits wide, so a blob cannot serve more eras than that.
constexpr std::size_t max_eras = 16;

constexpr std::string_view bad_blob_message = "not a WDBS v1 schema blob (bad magic, version or section bounds)";

// Refusals of a blob's content share this one error, so a caller cannot tell from it which rule
// was broken. Failures to open or read the file are reported as IoError instead.
std::unexpected<ErrorInfo> bad_blob() { return fail(ErrorCode::SchemaBlobInvalid, "{}", bad_blob_message); }

// Where each section starts; valid only for a blob whose framing was checked
// (or the built-in one).
struct Sections {
    WdbsHeader header;
    std::size_t eras, tables, layouts, columns, pool;
};

// Sections follow each other without gaps, so each start is the previous start plus count times
// record size. With 2 eras, 1 table, 1 layout and 3 columns, eras start at 28, tables at 52,
// layouts at 68, columns at 76 and the pool at 112. The counts are widened to size_t before they
// are multiplied.
Sections locate(std::span<const std::byte> blob) {
    Sections s{};
    s.header = load_le<WdbsHeader>(blob, 0);
    s.eras = schema_header_size;
    s.tables = s.eras + schema_era_record_size * s.header.era_count;
    s.layouts = s.tables + schema_table_record_size * std::size_t{s.header.table_count};
    s.columns = s.layouts + schema_layout_record_size * std::size_t{s.header.layout_count};
    s.pool = s.columns + schema_column_record_size * std::size_t{s.header.column_count};
    return s;
}

// Accepts a blob only when its header accounts for every byte: too short and too long are both
// refused. The size test comes first because the header load needs 28 bytes, and the final NUL is
// what lets later code read pool strings without a length.
bool framing_ok(std::span<const std::byte> blob) {
    if (blob.size() < schema_header_size) return false;
    const auto h = load_le<WdbsHeader>(blob, 0);
    if (h.magic != schema_blob_magic || h.version != schema_blob_version || h.pool_size == 0) return false;
    // Summed in 64 bits: four 32-bit counts times record sizes of at most 16 cannot overflow
    // there, while a 32-bit sum could wrap round to the real size.
    const std::uint64_t expected = schema_header_size + std::uint64_t{schema_era_record_size} * h.era_count +
                                   std::uint64_t{schema_table_record_size} * h.table_count +
                                   std::uint64_t{schema_layout_record_size} * h.layout_count +
                                   std::uint64_t{schema_column_record_size} * h.column_count + h.pool_size;
    return expected == blob.size() && blob.back() == std::byte{0};
}

// Everything the catalog and its users rely on beyond the framing: each pool
// offset names a whole, non-empty string; the records' ranges tile their
// sections; the attributes are ones the tables can store; lookups are well
// defined (sorted unique names, disjoint era masks).
bool records_ok(std::span<const std::byte> blob) {
    const Sections s = locate(blob);
    const auto pool = blob.subspan(s.pool);
    const std::size_t era_count = s.header.era_count;
    // The era limit must hold before the mask checks below, which shift by era_count. Reading
    // pool[0] needs a non-empty pool, which framing_ok has established.
    if (era_count > max_eras || pool[0] != std::byte{0}) return false;

    // The pool ends with a NUL, so a string that starts inside it ends inside it.
    auto name_ok = [&](std::uint32_t offset) {
        // The byte before the offset must be a NUL, so an offset into the middle of a name is
        // refused. In a pool holding NUL, "Map", NUL, offset 1 passes, 2 fails because 'M'
        // precedes it, 4 fails as an empty string and 5 lies outside the pool. Testing for 0 first
        // keeps offset - 1 from wrapping.
        return offset != 0 && offset < pool.size() && pool[offset - 1] == std::byte{0} && pool[offset] != std::byte{0};
    };
    // Call this only with an offset name_ok has accepted; the view's length is found by scanning
    // to the NUL.
    auto name_at = [&](std::uint32_t offset) {
        return std::string_view{reinterpret_cast<const char*>(pool.subspan(offset).data())};
    };

    std::string_view previous_name;
    // These two hold the index at which the next table's layouts and the next layout's columns
    // must begin. They never exceed the header counts, so the subtractions from those counts below
    // cannot wrap.
    std::uint64_t next_layout = 0;
    std::uint64_t next_column = 0;
    for (std::uint32_t t = 0; t < s.header.table_count; ++t) {
        const auto table = load_le<WdbsTable>(blob, s.tables + t * schema_table_record_size);
        if (!name_ok(table.name) || !name_ok(table.file_name)) return false;
        const auto name = name_at(table.name);
        // Strictly ascending order rules out duplicates too, and the binary search in
        // find_table_schema depends on it.
        if (t > 0 && !(previous_name < name)) return false;
        previous_name = name;
        // A table must start where the previous one ended: if the first table owns 2 layouts, the
        // second must have first_layout 2. The count is compared with what remains, so the inner
        // loop stays inside the layouts section.
        if (table.first_layout != next_layout || table.layout_count == 0 ||
            table.layout_count > s.header.layout_count - next_layout)
            return false;
        next_layout += table.layout_count;

        unsigned seen_eras = 0;
        int previous_lowest = -1;
        for (std::uint32_t l = table.first_layout; l < next_layout; ++l) {
            const auto layout = load_le<WdbsLayout>(blob, s.layouts + std::size_t{l} * schema_layout_record_size);
            const unsigned mask = layout.era_mask;
            // With 3 eras a mask must lie between 1 and 7. An overlap with seen_eras would give
            // one era two layouts of the same table, leaving the lookup's answer dependent on
            // their order.
            if (mask == 0 || (mask >> era_count) != 0 || (mask & seen_eras) != 0) return false;
            seen_eras |= mask;
            // A table's layouts must be ordered by the earliest era they serve. Masks 3 and then 4
            // have lowest bits 0 and 2 and pass; the reverse order is refused.
            const int lowest = std::countr_zero(mask);
            if (lowest <= previous_lowest) return false;
            previous_lowest = lowest;
            if (layout.first_column != next_column || layout.column_count == 0 ||
                layout.column_count > s.header.column_count - next_column)
                return false;
            next_column += layout.column_count;

            int ids = 0;
            for (std::uint32_t c = layout.first_column; c < next_column; ++c) {
                const auto col = load_le<WdbsColumn>(blob, s.columns + std::size_t{c} * schema_column_record_size);
                // Only the four low flag bits have a meaning, so a set high bit is refused. A
                // scalar column has array_len 1; 0 is not allowed.
                if (!name_ok(col.name) || (col.flags & 0xF0) != 0 || col.array_len == 0) return false;
                const auto type = static_cast<ColumnType>(col.type);
                switch (type) {
                case ColumnType::Int:
                    if (col.bits != 8 && col.bits != 16 && col.bits != 32 && col.bits != 64) return false;
                    break;
                case ColumnType::Float:
                case ColumnType::String:
                case ColumnType::LocString:
                    // Floats and both string types are 32 bits wide and may not carry the signed
                    // flag, which is left to integers.
                    if (col.bits != 32 || (col.flags & schema_flag_signed) != 0) return false;
                    break;
                default:
                    return false;
                }
                // Only a LocString has locales, and then exactly 8 or 16; other types must store
                // 0.
                if (type == ColumnType::LocString ? (col.locale_count != 8 && col.locale_count != 16)
                                                  : col.locale_count != 0)
                    return false;
                if (col.flags & schema_flag_id) ++ids;
            }
            // A layout may have no id column, but not two.
            if (ids > 1) return false;
        }
    }
    // The runs had no gaps or overlaps, so reaching both totals proves that each layout belongs to
    // one table and each column to one layout.
    return next_layout == s.header.layout_count && next_column == s.header.column_count;
}

}  // namespace

std::span<const std::byte> builtin_schema_blob() noexcept {
    return {reinterpret_cast<const std::byte*>(detail::builtin_schema_data), detail::builtin_schema_size};
}

SchemaCatalog parse_schema_blob(std::span<const std::byte> blob, std::vector<std::byte> owned) {
    SchemaCatalog catalog;
    // Taking over the buffer before any view is made is fine even when blob points into it, since
    // moving the vector leaves its bytes at the same address.
    catalog.owned = std::move(owned);
    const Sections s = locate(blob);
    const char* pool = reinterpret_cast<const char*>(blob.subspan(s.pool).data());

    catalog.eras.reserve(s.header.era_count);
    for (std::size_t i = 0; i < s.header.era_count; ++i) {
        const auto era = load_le<WdbsEra>(blob, s.eras + i * schema_era_record_size);
        catalog.eras.push_back(ClientVersion{era.major, era.minor, era.patch, era.build});
    }

    catalog.tables.reserve(s.header.table_count);
    for (std::size_t i = 0; i < s.header.table_count; ++i) {
        const auto table = load_le<WdbsTable>(blob, s.tables + i * schema_table_record_size);
        // The views get their length from the NUL that ends each pool string. No text is copied.
        catalog.tables.push_back(SchemaTable{std::string_view{pool + table.name},
                                             std::string_view{pool + table.file_name}, table.first_layout,
                                             table.layout_count});
    }

    catalog.layouts.reserve(s.header.layout_count);
    for (std::size_t i = 0; i < s.header.layout_count; ++i) {
        const auto layout = load_le<WdbsLayout>(blob, s.layouts + i * schema_layout_record_size);
        catalog.layouts.push_back(SchemaLayout{layout.first_column, layout.column_count, layout.era_mask});
    }

    catalog.columns.reserve(s.header.column_count);
    for (std::size_t i = 0; i < s.header.column_count; ++i) {
        const auto col = load_le<WdbsColumn>(blob, s.columns + i * schema_column_record_size);
        Column column;
        column.name = pool + col.name;
        column.type = static_cast<ColumnType>(col.type);
        column.bits = col.bits;
        column.is_signed = (col.flags & schema_flag_signed) != 0;
        column.array_len = col.array_len;
        column.locale_count = col.locale_count;
        column.is_id = (col.flags & schema_flag_id) != 0;
        column.is_relation = (col.flags & schema_flag_relation) != 0;
        column.noninline = (col.flags & schema_flag_noninline) != 0;
        catalog.columns.push_back(column);
    }
    return catalog;
}

Result<SchemaCatalog> check_schema_blob(std::vector<std::byte> bytes) {
    if (!framing_ok(bytes) || !records_ok(bytes)) return bad_blob();
    // The vector's heap buffer moves into the catalog unchanged, so views taken
    // from it now stay valid there.
    const std::span<const std::byte> view{bytes};
    return parse_schema_blob(view, std::move(bytes));
}

Result<SchemaCatalog> load_schema_blob_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return fail(ErrorCode::IoError, "cannot open schema blob: {}", path.string());
    std::vector<std::byte> bytes;
    std::array<char, 1 << 16> chunk;
    // The last read usually comes up short and fails, yet gcount still reports the bytes it
    // delivered, so they are appended. The next read on the failed stream delivers 0 and ends the
    // loop. A 70000-byte file thus gives 65536 bytes, then 4464, then none.
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        // A device or a runaway file must not exhaust memory; no catalog is
        // anywhere near this size.
        if (bytes.size() + got > max_schema_blob_file_size) return bad_blob();
        const auto* first = reinterpret_cast<const std::byte*>(chunk.data());
        bytes.insert(bytes.end(), first, first + got);
    }
    // The loop ends the same way on end of file and on a read error; only a stream that reached
    // its end without going bad has delivered the whole file.
    if (in.bad() || !in.eof()) return fail(ErrorCode::IoError, "cannot read schema blob: {}", path.string());
    return check_schema_blob(std::move(bytes));
}

const SchemaCatalog& schema_catalog() {
    // A function-local static is initialised once even when several threads call first. Nothing is
    // owned here, because the built-in blob has static storage.
    static const SchemaCatalog catalog = parse_schema_blob(builtin_schema_blob(), {});
    return catalog;
}

Result<std::size_t> choose_schema_era(const SchemaCatalog& catalog, ClientVersion version) {
    for (std::size_t i = 0; i < catalog.eras.size(); ++i)
        if (catalog.eras[i].major == version.major) return i;
    return fail(ErrorCode::UnsupportedClientVersion, "no targeted era shares major version {}", version.major);
}

Result<TableSchema> find_table_schema(const SchemaCatalog& catalog, std::string_view name, ClientVersion version) {
    // Finds the first table whose name is not less than the wanted one. For "Map" among
    // "Achievement", "Map", "Spell", the range 0..3 shrinks to 0..1 and then to 1..1, so lo is 1.
    // An unknown name stops at its insertion point, possibly past the end, hence both tests after
    // the loop.
    std::size_t lo = 0;
    std::size_t hi = catalog.tables.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (catalog.tables[mid].name < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == catalog.tables.size() || catalog.tables[lo].name != name)
        return fail(ErrorCode::TableUnknown, "schema catalog knows no table '{}'", name);
    const SchemaTable& table = catalog.tables[lo];

    VOSTREL_TRY_ASSIGN(const std::size_t era, choose_schema_era(catalog, version));
    // An era mask has no bit for index 16 or above, so such an era falls through to the error
    // below.
    if (era < max_eras) {
        const unsigned bit = 1u << era;
        for (std::uint32_t i = 0; i < table.layout_count; ++i) {
            const SchemaLayout& layout = catalog.layouts[table.first_layout + i];
            // In a checked catalog a table's masks are disjoint, so the first match is the only
            // one.
            if (layout.era_mask & bit) return TableSchema{table.name, table.file_name, catalog.layout_columns(layout)};
        }
    }
    return fail(ErrorCode::UnsupportedClientVersion, "table '{}' has no schema for the era of build {}", table.name,
                version.build);
}

}  // namespace vostrel::db
