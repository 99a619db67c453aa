/*
 * Reads and writes the WDBC and WDB2 table images. Both readers take the same path: the shared
 * header fields are loaded and checked, the size the header describes is compared with the image,
 * and only then does decode_checked replace the rows and the decode state. That state is what the
 * writers work from: it supplies the string block that seeds the pool, header values, and for WDB2
 * the raw index and copy-table blocks. The writers encode the rows behind a reserved header and
 * fill in the counts and sizes at the end, once the pool has its final size.
 */
#include "db/wdbc.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "db/column_rows.hpp"

namespace vostrel::db {

namespace {

// Held in 64 bits so that row counts and pool sizes are compared with it before they are narrowed
// for the header.
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

// A schema without inline bytes would let a tiny header ask for billions of
// rows that no byte of the file backs.
Result<void> check_records_backed(const TableFileSchema& schema, std::uint64_t stride, std::uint32_t record_count) {
    // With a stride of 0 the record bytes come to 0 for any count, so the callers' size check
    // alone would let the count through. An empty table with such a schema is still accepted.
    if (stride == 0 && record_count != 0)
        return fail(ErrorCode::SchemaMismatch,
                    "{}: the header describes {} records, but the generated schema has no inline bytes",
                    schema.file_name, record_count);
    return {};
}

// Every string cell becomes an owned copy of its text, so a file whose records
// point many times at a long string would expand far beyond its own size.
// The text the cells would hold is bounded by a multiple of the image.
Result<void> check_string_expansion(const TableFileSchema& schema, ByteSpan bytes, std::uint64_t records_at,
                                    std::uint32_t record_count, std::uint64_t stride, std::uint32_t string_size,
                                    const StringEnds& ends) {
    // Counts the string cells of the whole table, so multiplying by the longest string gives the
    // worst case. The limit below is 64 times the image but at least 64 MiB: a 1 KiB file may
    // still expand to 64 MiB, a 10 MiB file to 640 MiB.
    const std::uint64_t slots = schema_string_slots(schema.columns) * record_count;
    // No table holds more than 4 GiB of text: a cell refers to its text in 32 bits.
    const std::uint64_t limit = std::min(
        std::max<std::uint64_t>(std::uint64_t{bytes.size()} * 64, std::uint64_t{1} << 26), TextStore::max_bytes);
    // If even the longest string in every cell stays within the limit, the exact sum over all
    // records is not needed.
    if (slots * ends.longest() <= limit) return {};
    std::uint64_t total = 0;
    for (std::uint64_t r = 0; r < record_count; ++r) {
        const ByteSpan record = bytes.subspan(records_at + r * stride, stride);
        std::uint64_t at = 0;
        for (const auto& c : schema.columns) {
            // Such a column has no bytes in the record, so it must not advance the position
            // either.
            if (c.noninline) continue;
            const std::uint64_t offsets = c.string_slots();
            for (std::uint64_t e = 0; e < offsets; ++e) {
                const auto off = load_le<std::uint32_t>(record, at + 4 * e);
                // An offset at or past the end of the block adds no text, and length_at is asked
                // only about offsets inside it.
                if (off < string_size) total += ends.length_at(off);
            }
            at += c.inline_bytes();
        }
        // Tested after each record, so the walk stops soon after the limit is passed instead of
        // summing the rest of the file.
        if (total > limit)
            return fail(ErrorCode::TableTruncated,
                        "{}: the string cells reference more than {} bytes of text, too much for a {}-byte file",
                        schema.file_name, limit, bytes.size());
    }
    return {};
}

// Checks the text the string cells would hold, then replaces the rows, decode
// state and string block with those of an image whose layout has been
// checked: records at `records_at`, the string block right after them. The
// block is measured once, for the check and for every cell.
Result<void> decode_checked(const TableFileSchema& schema, ByteSpan bytes, std::uint64_t records_at,
                            std::uint32_t record_count, std::uint64_t stride, std::uint32_t string_size,
                            RecordSink& sink, TableFileState& state) {
    // The callers have already compared the image with the size its header describes, so the
    // records and the block both lie inside it.
    const std::uint64_t block_at = records_at + record_count * stride;
    const ByteSpan block = bytes.subspan(block_at, string_size);
    std::optional<StringEnds> ends;
    // The block is measured only when some cell can refer to it; otherwise decode_all gets a null
    // pointer for the ends.
    if (schema_string_slots(schema.columns) != 0 && record_count != 0) {
        ends.emplace(block);
        // Must come before the state is moved from: a refusal here leaves the rows and the state
        // of an earlier read as they were.
        VOSTREL_TRY(check_string_expansion(schema, bytes, records_at, record_count, stride, string_size, *ends));
    }
    // A table read again keeps the room of its block and offsets: a fresh
    // allocation of megabytes costs the kernel's zeroing of new pages.
    Bytes strings = std::move(state.strings);
    std::vector<std::uint32_t> offsets = std::move(state.string_offsets);
    // Clears everything kept from an earlier file, such as its raw blocks, ids and trailing bytes.
    // The two buffers were moved out first because this assignment would otherwise drop their
    // capacity.
    state = TableFileState{};
    strings.assign(block.begin(), block.end());
    offsets.clear();
    state.strings = std::move(strings);
    state.string_offsets = std::move(offsets);
    decode_all(schema.columns, bytes.subspan(records_at, record_count * stride), record_count, sink, block,
               ends ? &*ends : nullptr, state);
    return {};
}

// The writers call this before encoding; their later cast of the row count to 32 bits relies on
// it. 4294967295 rows pass, one more is refused.
Result<void> check_writable(const TableFileSchema& schema, std::uint64_t rows) {
    if (rows > u32_max)
        return fail(ErrorCode::InvalidEntityState, "{}: {} records do not fit the header's 32-bit record count",
                    schema.file_name, rows);
    return {};
}

// Has to run after encode_all, since encoding works on the pool and its size is final only then.
// The cast of that size into the header relies on this check.
Result<void> check_pool(const TableFileSchema& schema, const StringPool& pool) {
    if (pool.size() > u32_max)
        return fail(ErrorCode::InvalidEntityState, "{}: a string block of {} bytes does not fit a 32-bit offset",
                    schema.file_name, pool.size());
    return {};
}

// The five fields both formats start with, once the header fits and the
// record size matches the schema.
struct CommonHeader {
    // The order matters: the struct is filled by position below and unpacked by position in both
    // readers.
    std::uint32_t magic, record_count, field_count, record_size, string_size;
    std::uint64_t stride;
};

Result<CommonHeader> read_common_header(const TableFileSchema& schema, ByteSpan bytes, std::size_t header_size,
                                        std::string_view format) {
    // Comes before the loads: even the smaller header, 20 bytes, covers the five fields read here.
    if (bytes.size() < header_size)
        return fail(ErrorCode::TableTruncated, "{}: {} bytes is too small for a {} header", schema.file_name,
                    bytes.size(), format);
    const CommonHeader h{load_le<std::uint32_t>(bytes, 0),  load_le<std::uint32_t>(bytes, 4),
                         load_le<std::uint32_t>(bytes, 8),  load_le<std::uint32_t>(bytes, 12),
                         load_le<std::uint32_t>(bytes, 16), schema_stride(schema.columns)};
    // From here on record_size and stride are the same number, so the readers may size the file
    // with one and step through records with the other. The field count is not compared with the
    // schema, only carried along.
    if (h.record_size != h.stride)
        return fail(ErrorCode::SchemaMismatch, "{}: file record_size {} disagrees with the generated schema stride {}",
                    schema.file_name, h.record_size, h.stride);
    return h;
}

}  // namespace

Result<void> read_wdbc(const TableFileSchema& schema, ByteSpan bytes, RecordSink& sink, TableFileState& state) {
    VOSTREL_TRY_ASSIGN(const CommonHeader h, read_common_header(schema, bytes, wdbc_header_size, "WDBC"));
    const auto [magic, record_count, field_count, record_size, string_size, stride] = h;
    // Each term is below 2^32, so the sum cannot wrap 64 bits.
    const std::uint64_t expected = wdbc_header_size + std::uint64_t{record_count} * record_size + string_size;
    // For 3 records of 8 bytes and 10 string bytes the header describes 20 + 24 + 10 = 54 bytes. A
    // 50-byte image is refused; a 60-byte one is accepted and its last 6 bytes are kept as
    // trailing bytes.
    if (bytes.size() < expected)
        return fail(ErrorCode::TableTruncated,
                    "{}: {} bytes on disk, but the header describes {} ({} records of {} bytes + {} string bytes)",
                    schema.file_name, bytes.size(), expected, record_count, record_size, string_size);
    VOSTREL_TRY(check_records_backed(schema, stride, record_count));
    VOSTREL_TRY(decode_checked(schema, bytes, wdbc_header_size, record_count, stride, string_size, sink, state));
    const ByteSpan trailing = bytes.subspan(static_cast<std::size_t>(expected));
    state.trailing_bytes.assign(trailing.begin(), trailing.end());
    // The header values are stored after decode_checked because it resets the whole state. A
    // nonzero file_magic is what tells write_wdbc that the table was read.
    state.file_magic = magic;
    state.file_field_count = field_count;
    state.file_record_size = record_size;
    return {};
}

Result<Bytes> write_wdbc(const TableFileSchema& schema, const RecordSource& source, const TableFileState& state) {
    const std::uint64_t stride = schema_stride(schema.columns);
    const std::uint64_t rows = source.size();
    VOSTREL_TRY(check_writable(schema, rows));
    // True after a read in any format, not just WDBC.
    const bool was_read = state.file_magic != 0;
    // The reader accepts a field count that differs from the schema's, so the file's own value is
    // written back; the schema's count serves only a table never read.
    const auto field_count =
        was_read ? state.file_field_count : static_cast<std::uint32_t>(schema_field_count(schema.columns));
    const auto record_size = was_read ? state.file_record_size : static_cast<std::uint32_t>(stride);

    // Starting from the block as read keeps its bytes in place, so the offsets recorded for the
    // cells still point at the same text.
    StringPool pool(state.strings);
    Bytes out;
    out.reserve(wdbc_header_size + rows * stride + pool.size());
    // Holds the place of the header, which is patched last because the string size is not known
    // before encoding.
    out.resize(wdbc_header_size);
    encode_all(schema.columns, source, out, pool, state);
    VOSTREL_TRY(check_pool(schema, pool));
    pool.emit(out);
    // Trailing bytes of a file in another format are not carried into this one.
    if (state.file_magic == wdbc_magic) append_bytes(out, state.trailing_bytes);

    patch_u32(out, 0, wdbc_magic);
    patch_u32(out, 4, static_cast<std::uint32_t>(rows));
    patch_u32(out, 8, field_count);
    patch_u32(out, 12, record_size);
    patch_u32(out, 16, static_cast<std::uint32_t>(pool.size()));
    return out;
}

Result<void> read_wdb2(const TableFileSchema& schema, ByteSpan bytes, RecordSink& sink, TableFileState& state) {
    VOSTREL_TRY_ASSIGN(const CommonHeader h, read_common_header(schema, bytes, wdb2_header_size, "WDB2"));
    const auto [magic, record_count, field_count, record_size, string_size, stride] = h;
    // These offsets lie past the shared fields but inside the 48 bytes already checked.
    const std::uint32_t min_id = load_le<std::uint32_t>(bytes, 32);
    const std::uint32_t max_id = load_le<std::uint32_t>(bytes, 36);
    const std::uint32_t copy_size = load_le<std::uint32_t>(bytes, 44);
    std::uint64_t index_size = 0;
    // A max_id of 0 means there is no index block. Otherwise both ends of the range count: ids 10
    // to 12 take 3 entries of 6 bytes, 18 in all, and the records then start at 48 + 18 = 66.
    if (max_id != 0) {
        // Without this test the unsigned subtraction below would wrap to a huge index size.
        if (max_id < min_id)
            return fail(ErrorCode::TableTruncated, "{}: WDB2 max_id {} below min_id {}", schema.file_name, max_id,
                        min_id);
        index_size = (std::uint64_t{max_id} - min_id + 1) * 6;
    }
    // Every term is below 2^35, so the sum cannot wrap 64 bits.
    const std::uint64_t expected =
        wdb2_header_size + index_size + std::uint64_t{record_count} * record_size + string_size + copy_size;
    if (bytes.size() < expected)
        return fail(ErrorCode::TableTruncated,
                    "{}: {} bytes on disk, but the header describes {} ({} records of {} bytes + {} index + {} "
                    "string + {} copy-table bytes)",
                    schema.file_name, bytes.size(), expected, record_count, record_size, index_size, string_size,
                    copy_size);
    VOSTREL_TRY(check_records_backed(schema, stride, record_count));

    const std::uint64_t records_at = wdb2_header_size + index_size;
    VOSTREL_TRY(decode_checked(schema, bytes, records_at, record_count, stride, string_size, sink, state));
    const ByteSpan index = bytes.subspan(wdb2_header_size, static_cast<std::size_t>(index_size));
    // The copy table is the last block the header describes, so it is found by counting back from
    // the expected end.
    const ByteSpan copy = bytes.subspan(static_cast<std::size_t>(expected - copy_size), copy_size);
    const ByteSpan trailing = bytes.subspan(static_cast<std::size_t>(expected));
    // Kept whole, so that fields not interpreted here survive a write back to WDB2.
    state.raw_header.assign(bytes.begin(), bytes.begin() + wdb2_header_size);
    state.raw_id_index.assign(index.begin(), index.end());
    state.raw_copy_table.assign(copy.begin(), copy.end());
    state.trailing_bytes.assign(trailing.begin(), trailing.end());
    // The keys come from the sink, so this must follow decoding. Without either block nothing
    // refers to the keys and none are kept.
    if (!state.raw_id_index.empty() || !state.raw_copy_table.empty()) {
        state.read_ids.resize(record_count);
        for (std::uint64_t r = 0; r < record_count; ++r) state.read_ids[r] = sink.id_of(r);
    }
    state.file_magic = magic;
    state.file_field_count = field_count;
    state.file_record_size = record_size;
    return {};
}

namespace {

// The id-index block maps keys to records and the copy table names records by
// key; neither can be rebuilt, so they are written back only while every row
// still has the key it was read with.
Result<void> check_blocks_current(const TableFileSchema& schema, const RecordSource& source,
                                  const TableFileState& state) {
    if (state.raw_id_index.empty() && state.raw_copy_table.empty()) return {};
    const std::uint64_t had = state.read_ids.size();
    const std::uint64_t have = source.size();
    // Equal counts are also what makes indexing read_ids by row valid in the loop below.
    if (had != have) {
        if (!state.raw_id_index.empty())
            return fail(ErrorCode::InvalidEntityState,
                        "{}: the WDB2 id-index block cannot be rebuilt yet; adding or removing records of an indexed "
                        "table is unsupported (had {}, have {})",
                        schema.file_name, had, have);
        return fail(ErrorCode::InvalidEntityState,
                    "{}: the WDB2 copy table cannot be rebuilt yet; adding or removing records of a table with a "
                    "copy table is unsupported (had {}, have {})",
                    schema.file_name, had, have);
    }
    // Keys are compared by position, so reordering counts as a change: rows read with ids 5 and 9
    // and now held as 9 and 5 are refused at record 0.
    for (std::uint64_t r = 0; r < have; ++r)
        if (const std::uint32_t id = source.id_of(r); id != state.read_ids[r])
            return fail(ErrorCode::InvalidEntityState,
                        "{}: the WDB2 id-index block and copy table cannot be rebuilt yet; changing record ids is "
                        "unsupported (records[{}] was read with id {}, now has {})",
                        schema.file_name, r, state.read_ids[r], id);
    return {};
}

}  // namespace

Result<Bytes> write_wdb2(const TableFileSchema& schema, const RecordSource& source, const TableFileState& state) {
    const std::uint64_t stride = schema_stride(schema.columns);
    const std::uint64_t rows = source.size();
    VOSTREL_TRY(check_writable(schema, rows));
    // Narrower than the test in write_wdbc: a table read from another format is written here with
    // a new header and no index, copy table or trailing bytes.
    const bool was_wdb2 = state.file_magic == wdb2_magic;

    Bytes header(wdb2_header_size);
    if (was_wdb2) {
        // Runs before any output is built, and only for a WDB2 source, the one case in which the
        // old blocks are written back.
        VOSTREL_TRY(check_blocks_current(schema, source, state));
        if (state.raw_header.size() == wdb2_header_size) header = state.raw_header;
        patch_u32(header, 8, state.file_field_count);
        patch_u32(header, 12, state.file_record_size);
    } else {
        // min_id and max_id are not set on this path, so max_id stays 0 and a reader expects no
        // index block, in line with the empty index below.
        patch_u32(header, 8, static_cast<std::uint32_t>(schema_field_count(schema.columns)));
        patch_u32(header, 12, static_cast<std::uint32_t>(stride));
        patch_u32(header, 24, schema.version.build);
    }
    const ByteSpan index = was_wdb2 ? ByteSpan{state.raw_id_index} : ByteSpan{};
    const ByteSpan copy = was_wdb2 ? ByteSpan{state.raw_copy_table} : ByteSpan{};

    StringPool pool(state.strings);
    Bytes out;
    out.reserve(wdb2_header_size + index.size() + rows * stride + pool.size() + copy.size());
    out.resize(wdb2_header_size);
    // The blocks must follow the order read_wdb2 expects: index, records, strings, copy table,
    // then trailing bytes.
    append_bytes(out, index);
    encode_all(schema.columns, source, out, pool, state);
    VOSTREL_TRY(check_pool(schema, pool));
    pool.emit(out);
    append_bytes(out, copy);
    if (was_wdb2) append_bytes(out, state.trailing_bytes);

    // The prepared header goes in first and the patches follow; the other way round, the old
    // counts and sizes in a kept header would overwrite the current ones.
    std::memcpy(out.data(), header.data(), wdb2_header_size);
    patch_u32(out, 0, wdb2_magic);
    patch_u32(out, 4, static_cast<std::uint32_t>(rows));
    patch_u32(out, 16, static_cast<std::uint32_t>(pool.size()));
    patch_u32(out, 44, static_cast<std::uint32_t>(copy.size()));
    return out;
}

}  // namespace vostrel::db
