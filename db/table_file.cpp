/*
 * Moves client-database tables between their file images and their in-memory rows, and checks
 * those rows. Reading picks a codec by the first four bytes of the data; writing picks one by the
 * magic remembered in file_state or, when that is 0, by client version and target extension. The
 * codecs see rows only through a RecordSink or RecordSource: the table's own, or a temporary
 * adapter built over its typed records. The TableBase methods forward to the free functions here,
 * which call require_records before they touch any rows, except write_table_file, which leaves
 * that to its callers. Strings with an embedded NUL are refused on write and listed by validation,
 * both through the same scan.
 */
#include "db/table_file.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/wdbc.hpp"
#include "db/wdc.hpp"
#include "fs/file_system.hpp"
#include "fs/read_context.hpp"

namespace vostrel::db {

namespace {

constexpr std::uint32_t wdc1 = 0x31434457;  // "WDC1"
constexpr std::uint32_t wdc3 = 0x33434457;  // "WDC3"
constexpr std::uint32_t wdc4 = 0x34434457;  // "WDC4"
constexpr std::uint32_t wdc5 = 0x35434457;  // "WDC5"

// WDC1 and WDC3 differ in bit 25 only, WDC4 and WDC5 in bit 24.
constexpr bool is_wdc(std::uint32_t magic) noexcept {
    // Clearing the one differing bit folds each pair onto a single value. "WDC2" matches neither:
    // its last byte 0x32 becomes 0x30 in the first test and stays 0x32 in the second.
    return (magic & ~0x02000000u) == wdc1 || (magic & ~0x01000000u) == wdc4;
}

// A magic's four bytes in file order, as text; bytes that are not printable
// ASCII appear as \xNN so that a damaged file cannot put control bytes into a message.
std::string magic_text(std::uint32_t magic) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The magic was loaded little-endian, so the lowest byte is the first in the file:
        // 0x31434457 gives "WDC1".
        const auto b = static_cast<unsigned char>(magic >> (8 * i));
        if (b >= 0x20 && b < 0x7f)
            text.push_back(static_cast<char>(b));
        else
            text += fmt::format("\\x{:02X}", b);
    }
    return text;
}

bool ends_with(std::string_view path, std::string_view ending) noexcept {
    // The length test must come first, or the subtraction would wrap for a path shorter than the
    // ending.
    return path.size() >= ending.size() && path.substr(path.size() - ending.size()) == ending;
}

// Calls f(path) for each string cell of record `r` that holds a NUL, where
// path() builds the cell's member path; stops early when f returns false.
template <class F>
bool each_embedded_nul(const TableBase& table, const RecordSource& source, std::uint64_t r, F&& f) {
    for (std::uint64_t j = 0; j < table.columns.size(); ++j) {
        const Column& c = table.columns[j];
        if (c.noninline) continue;
        // Counts the string cells of the column: array elements for String, locales for LocString,
        // and 0 for numeric types, which skips the loop.
        const std::uint64_t elements = c.type == ColumnType::String      ? c.array_len
                                       : c.type == ColumnType::LocString ? c.locale_count
                                                                         : 0;
        for (std::uint64_t e = 0; e < elements; ++e) {
            if (source.get_string(r, j, e).find('\0') == std::string_view::npos) continue;
            // The path is passed as a callable, so its text is formatted only if the caller wants
            // it. A column with one cell gives records[3].name, one with several gives
            // records[3].name[2].
            auto path = [&] {
                return elements == 1 ? fmt::format("records[{}].{}", r, c.name_view())
                                     : fmt::format("records[{}].{}[{}]", r, c.name_view(), e);
            };
            if (!f(path)) return false;
        }
    }
    return true;
}

// A string with a NUL would come back cut at it: the write is refused, as
// validation reports it, whichever way the string got into the records.
Result<void> refuse_embedded_nuls(const TableBase& table, const RecordSource& source) {
    // Holds the first offending cell in record order. Returning false ends the scan of that
    // record, and the filled optional ends the outer loop.
    std::optional<std::string> at;
    for (std::uint64_t r = 0, n = source.size(); r < n && !at; ++r)
        each_embedded_nul(table, source, r, [&](auto&& path) {
            at = path();
            return false;
        });
    if (at) return fail(ErrorCode::InvalidEntityState, "{}: {}: {}", table.file_name, *at, embedded_nul_message);
    return {};
}

}  // namespace

// Maps a client version to the DB2 format of its era. Some formats changed within a major version,
// so minor, patch and even build count: 8.0.0 gives WDC1 but 8.0.1 WDC3, and 10.2.5 gives WDC4
// below build 52432 and WDC5 from it on. Versions past the last known boundary get WDC5.
// choose_table_magic asks only for major 4 and up, as the first branch has no lower limit.
std::uint32_t db2_magic(ClientVersion v) noexcept {
    if (v.major <= 6) return wdb2_magic;
    if (v.major == 7) return wdc1;
    if (v.major == 8) return v.minor == 0 && v.patch == 0 ? wdc1 : wdc3;
    if (v.major == 9) return wdc3;
    if (v.major == 10) {
        if (v.minor == 0) return wdc3;
        if (v.minor == 1) return v.patch == 0 && v.build < 48480 ? wdc3 : wdc4;
        if (v.minor == 2) {
            if (v.patch < 5) return wdc4;
            if (v.patch == 5) return v.build < 52432 ? wdc4 : wdc5;
            return wdc5;
        }
        return wdc5;
    }
    return wdc5;
}

// Each pair counts only when complete. Once this succeeds, a table whose sink or source is null
// must have both typed pointers set, which is why the functions below dereference
// typed_records.type without a further test.
Result<void> TableBase::require_records() const {
    const bool typed = typed_records.records && typed_records.type;
    const bool own = record_sink && record_source;
    if (!typed && !own)
        return fail(ErrorCode::InvalidEntityState,
                    "this table base carries no records: construct a concrete table class, not the TableBase "
                    "supertype");
    return {};
}

Result<void> TableBase::read(ByteSpan data) { return read_table_file(*this, data); }

// Decodes the stored bytes anew on each call and returns a separate block, so changing the result
// does not change the table.
formats::StringBlock TableBase::strings() const {
    formats::StringBlock block;
    (void)block.read(file_state.strings);  // cannot fail: a table's block is below 4 GiB
    return block;
}
Result<void> TableBase::read(fs::FileSystem& fs, const fs::FileKey& key) { return load_table_file(*this, fs, key); }
Result<void> TableBase::write(fs::FileSystem& fs, const fs::FileKey& key, EncryptedPolicy policy) const {
    return save_table_file(*this, fs, key, policy);
}
Result<Bytes> TableBase::write(EncryptedPolicy policy) const { return table_to_bytes(*this, policy); }
formats::ValidationReport TableBase::validate() const { return validate_table(*this); }
// Runs the full validation, then folds the report into a single result.
Result<void> TableBase::ensure_valid() const { return validate_table(*this).to_result(); }

Result<void> read_table_file(TableBase& table, ByteSpan data) {
    VOSTREL_TRY(table.require_records());
    // The magic takes four bytes, so anything shorter is refused before it is loaded.
    if (data.size() < 4)
        return fail(ErrorCode::TableTruncated, "{}: {} bytes is too small for a client database", table.file_name,
                    data.size());
    // Declared at function scope because sink may point into it until the codec returns.
    std::optional<ErasedRecordSink> erased;
    RecordSink* sink = table.record_sink;
    if (!sink) sink = &erased.emplace(table.typed_records.records, *table.typed_records.type);

    const auto magic = load_le<std::uint32_t>(data, 0);
    const TableFileSchema schema = table.file_schema();
    // The data alone decides the format here; the table's version does not have to match it and is
    // passed on in the schema.
    if (magic == wdbc_magic) return read_wdbc(schema, data, *sink, table.file_state);
    if (magic == wdb2_magic) return read_wdb2(schema, data, *sink, table.file_state);
    if (is_wdc(magic)) return read_wdc(schema, data, *sink, table.file_state);
    const ClientVersion v = table.version;
    return fail(ErrorCode::TableMagicUnknown,
                "{}: magic '{}' is not a client-database format vostrel supports for client {}.{}.{}.{}",
                table.file_name, magic_text(magic), v.major, v.minor, v.patch, v.build);
}

Result<void> load_table_file(TableBase& table, fs::FileSystem& fs, const fs::FileKey& key) {
    // Checked again in read_table_file, but doing it here too avoids reading a file that has
    // nowhere to go.
    VOSTREL_TRY(table.require_records());
    VOSTREL_TRY_ASSIGN(const Bytes data, fs.read_file(key));
    return fs::naming_the_file(read_table_file(table, data), fs, key);
}

Result<void> save_table_file(const TableBase& table, fs::FileSystem& fs, const fs::FileKey& key,
                             EncryptedPolicy policy) {
    VOSTREL_TRY(table.require_records());
    // A key may arrive without a path, but add_file stores by path, so the key is resolved first
    // and refused if it still has none.
    const fs::FileKey completed = fs.resolve(key);
    if (!completed.path)
        return fail(ErrorCode::PathNotResolvable, "saving table {} needs a path for the file key", table.file_name);
    std::uint32_t magic = table.file_state.file_magic;
    // A non-zero magic came from the file last read and wins over the target's extension: a table
    // read as WDB2 stays WDB2 even when saved under a .dbc path.
    if (magic == 0) {
        VOSTREL_TRY_ASSIGN(magic, choose_table_magic(table, *completed.path));
    }
    VOSTREL_TRY_ASSIGN(const Bytes bytes, write_table_file(table, magic, policy));
    // Reached only after the whole image has been encoded, so a failed encode adds nothing to the
    // file system.
    VOSTREL_TRY(fs.add_file(*completed.path, bytes));
    return {};
}

Result<std::uint32_t> choose_table_magic(const TableBase& table, std::optional<std::string_view> path) {
    // The .dbc extension is decisive for every version. Otherwise major 4 is the dividing line:
    // from there on the version's DB2 format is used, below it WDBC, and a .db2 path below it is
    // an error. Without a path the version alone decides.
    if (path && ends_with(*path, ".dbc")) return wdbc_magic;
    if (path && ends_with(*path, ".db2") && table.version.major < 4)
        return fail(ErrorCode::NotSupported, "{}: .db2 does not exist before Cataclysm", table.file_name);
    return table.version.major >= 4 ? db2_magic(table.version) : wdbc_magic;
}

// Callers must have passed require_records, since the typed pointers are dereferenced when there
// is no source.
Result<Bytes> write_table_file(const TableBase& table, std::uint32_t magic, EncryptedPolicy policy) {
    std::optional<ErasedRecordSource> erased;
    const RecordSource* source = table.record_source;
    if (!source) source = &erased.emplace(table.typed_records.records, *table.typed_records.type);

    // Done before the format is chosen, so the rule holds for all of them alike.
    VOSTREL_TRY(refuse_embedded_nuls(table, *source));
    const TableFileSchema schema = table.file_schema();
    if (magic == wdbc_magic) return write_wdbc(schema, *source, table.file_state);
    if (magic == wdb2_magic) return write_wdb2(schema, *source, table.file_state);
    // Only the WDC formats have encrypted sections, so policy goes no further than this branch.
    if (is_wdc(magic)) return write_wdc(magic, schema, *source, table.file_state, policy);
    return fail(ErrorCode::NotImplemented, "{}: writing '{}' tables is not implemented yet", table.file_name,
                magic_text(magic));
}

Result<Bytes> table_to_bytes(const TableBase& table, EncryptedPolicy policy) {
    VOSTREL_TRY(table.require_records());
    std::uint32_t magic = table.file_state.file_magic;
    if (magic == 0) {
        VOSTREL_TRY_ASSIGN(magic, choose_table_magic(table, std::nullopt));
    }
    // There is no target path here, so a table without a remembered magic gets its version's
    // default format.
    return write_table_file(table, magic, policy);
}

formats::ValidationReport validate_table(const TableBase& table) {
    formats::ValidationReport report;
    if (!table.require_records()) return report;
    std::optional<ErasedRecordSource> erased;
    const RecordSource* source = table.record_source;
    if (!source) source = &erased.emplace(table.typed_records.records, *table.typed_records.type);

    bool has_key = false;
    // Without an id column there is no key to keep unique, and the duplicate check is skipped.
    for (const auto& c : table.columns) has_key = has_key || c.is_id;

    // Every record is checked: a report that stopped at its cap would look
    // complete. Findings past the cap only count, so they carry no text.
    auto add = [&report](auto&& path, auto&& message) {
        if (report.size() >= formats::ValidationReport::max_issues)
            report.add_error({}, {});
        else
            report.add_error(path(), message());
    };
    // Maps each id to the record that used it first.
    std::unordered_map<std::uint32_t, std::uint64_t> first_use;
    const std::uint64_t n = source->size();
    for (std::uint64_t r = 0; r < n; ++r) {
        each_embedded_nul(table, *source, r, [&](auto&& path) {
            add(path, [] { return std::string{embedded_nul_message}; });
            // Returning true keeps the scan going, so every bad cell in the record is reported,
            // not just the first.
            return true;
        });
        if (has_key) {
            const std::uint32_t id = source->id_of(r);
            // try_emplace leaves an existing entry alone, so later duplicates all refer to the
            // first user. For ids 5, 7, 5, 5, both records[2] and records[3] are reported as
            // clashing with records[0].
            auto [it, fresh] = first_use.try_emplace(id, r);
            if (!fresh)
                add([&] { return fmt::format("records[{}]", r); },
                    [&] {
                        return fmt::format("duplicate id {} (already used by records[{}]); the client indexes "
                                           "records by id",
                                           id, it->second);
                    });
        }
    }
    return report;
}

}  // namespace vostrel::db
