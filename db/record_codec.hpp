#pragma once
// The fixed-width record codec of the WDBC and WDB2 formats: one record's
// bytes into a row of a RecordSink, a row of a RecordSource into bytes, and
// the string block of a file being written, built so that every string keeps
// the offset it was read with whenever it is unchanged.
//
// Record layout: the inline columns in schema order, each element byte
// aligned. Int: array_len integers of bits/8 bytes; Float: array_len 32-bit
// floats; String: array_len u32 offsets into the string block; LocString:
// locale_count u32 offsets, then a u32 flags word. noninline columns take no bytes.

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/string_block.hpp"
#include "core/version.hpp"
#include "db/records.hpp"
#include "db/schema.hpp"
#include "db/table_state.hpp"

namespace vostrel::db {

// What a table hands to its format readers and writers.
struct TableFileSchema {
    ClientVersion version;
    std::string_view file_name;  // the first {} of every message
    std::span<const Column> columns;
};

// Bytes of one record: the sum of the inline columns' sizes.
std::uint64_t schema_stride(std::span<const Column> columns) noexcept;
// Fields of one record as the file header counts them: the elements of the
// inline Int, Float and String columns, locale_count + 1 per inline LocString.
std::uint64_t schema_field_count(std::span<const Column> columns) noexcept;
// String cells of one record.
std::uint64_t schema_string_slots(std::span<const Column> columns) noexcept;

// Where the strings of a string block end, found in one pass over the block:
// the length of the text any offset reads, without reading the block again.
// An offset inside a string reads its tail; a string without a terminator
// runs to the block's end. Memory: 3/16 of a byte per block byte.
class StringEnds {
public:
    explicit StringEnds(ByteSpan block);

    // The measures as bare pointers, for a loop that stores through other
    // pointers meanwhile and would otherwise reload the vectors' on every call.
    struct Lookup {
        const std::uint64_t* nuls;
        const std::uint32_t* next;

        std::uint64_t length_at(std::uint64_t offset) const noexcept {
            // Both candidates are taken and one is chosen by a mask, not a
            // branch: which holds depends on where each string happens to end.
            const std::uint64_t w = offset >> 6;
            const std::uint64_t bits = nuls[w] >> (offset & 63);
            const auto near = static_cast<std::uint64_t>(std::countr_zero(bits));  // 64 without a NUL
            const std::uint64_t far = next[w] - offset;
            const std::uint64_t none = std::uint64_t{0} - std::uint64_t{bits == 0};
            return near ^ ((near ^ far) & none);
        }
    };
    Lookup lookup() const noexcept { return {nuls_.data(), next_.data()}; }

    // The length of the text at `offset`, which must lie inside the block.
    std::uint64_t length_at(std::uint64_t offset) const noexcept { return lookup().length_at(offset); }
    // The length of the longest text an offset can read.
    std::uint64_t longest() const noexcept { return longest_; }

private:
    std::vector<std::uint64_t> nuls_;  // bit i of word w: byte 64 w + i is a NUL
    std::vector<std::uint32_t> next_;  // per word: the first NUL past it, else the block's size
    std::uint64_t longest_{0};
};

// Decodes one record (its stride bytes) into row `row` of the sink. String offsets
// resolve against `block` (the bytes of the file's string block; an offset
// inside a string yields its tail, one on a NUL or past the end the empty
// string), measured by `ends` when given, and are appended to state.string_offsets.
void decode_records(std::span<const Column> columns, std::uint64_t row, ByteSpan record, RecordSink& sink,
                    ByteSpan block, const StringEnds* ends, TableFileState& state);

// The string block of a file being written: the preserved block's bytes plus
// the texts appended on this write, with a text-to-offset lookup (first offset
// wins) built on first need. Appended texts live in one buffer that is the
// block's new tail, so interning allocates nothing per string.
class StringPool {
public:
    // `block`: the string block as read; it must outlive the pool.
    explicit StringPool(ByteSpan block);

    // The offset of the string slot with this text; `counter` counts every
    // string slot of the file from 0. The slot keeps its recorded offset when
    // that still reads the same text, else reuses an entry of equal text, else
    // appends the text.
    std::uint32_t intern(std::string_view text, const std::vector<std::uint32_t>& string_offsets,
                         std::uint64_t& counter);

    std::uint64_t size() const noexcept { return base_size_ + tail_.size(); }
    // Appends the block: size() bytes with every entry's text at its offset and zeros elsewhere.
    void emit(Bytes& out) const;

private:
    struct Added {
        std::uint64_t offset;
        std::uint32_t length;
    };
    // The text of the entry that covers `offset` from there to its end; no value
    // when the offset lies in no entry (a NUL, padding, past the end).
    std::optional<std::string_view> text_at(std::uint32_t offset) const noexcept;
    std::string_view entry_text(std::uint32_t id) const noexcept;
    // The string of the block that starts at `offset`, up to its NUL or the block's end.
    std::string_view base_text(std::uint64_t offset) const noexcept;
    std::uint32_t entry_offset(std::uint32_t id) const noexcept;
    void build_lookup();
    void insert(std::uint32_t id, std::uint64_t hash);
    std::uint32_t append(std::string_view text);

    std::string_view base_;
    std::uint64_t base_size_;
    // Where each string of the block starts, in block order; found when the lookup is built.
    std::vector<std::uint32_t> base_starts_;
    std::string tail_;            // the bytes after the preserved block
    std::vector<Added> added_;    // in offset order
    bool lookup_built_{false};
    bool needs_separator_{false};
    // Open addressing over entry ids (base entries first, then added ones); 0 is empty, id + 1 otherwise.
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint32_t> slot_hashes_;
    std::uint64_t used_{0};
};

// Appends row `row` of the source in the record layout.
void encode_records(std::span<const Column> columns, const RecordSource& source, std::uint64_t row, Bytes& out,
                    StringPool& pool, const TableFileState& state, std::uint64_t& counter);

// Decodes the `count` records `records` holds into a freshly cleared sink,
// after reserving room, with a bulk path for the column storage of a DynTable.
// `ends` measures `block` (null when the schema has no string cells).
void decode_all(std::span<const Column> columns, ByteSpan records, std::uint64_t count, RecordSink& sink,
                ByteSpan block, const StringEnds* ends, TableFileState& state);

// Encodes every row of the source, with the bulk path for the column storage.
void encode_all(std::span<const Column> columns, const RecordSource& source, Bytes& out, StringPool& pool,
                const TableFileState& state);

}  // namespace vostrel::db
