/*
 * Turns a table's rows into one WDC1, WDC3, WDC4 or WDC5 file image in memory. write_wdc makes a
 * FieldPlan for each column stored in the record and fills it in stages: storage type, pallet, bit
 * offset, then common data. The stages depend on each other: offsets need the widths, the search
 * for repeated rows needs the record size, and string distances need the start of the string
 * block. Records are then packed with put_bits while StringTable gathers the text, and the
 * finished blocks are joined in the order the flavour asks for.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "db/wdc.hpp"

namespace vostrel::db {

namespace {

// The storage decision for one column held in the record. It is filled step by step, so a member
// is valid only after its stage has run: column and count first, then type and width, with the
// offset after all widths are known.
struct FieldPlan {
    // Index into schema.columns. It differs from the field's own position as soon as a non-inline
    // column comes earlier in the schema.
    std::size_t column{0};
    std::uint64_t offset{0};  // bit offset in the record
    std::uint32_t width{0};   // bits per element (per index for the pallet types)
    std::uint16_t count{0};   // elements
    StorageType type{StorageType::None};
    // Pallet types: the distinct value tuples in first-seen order, and the
    // index each source row takes.
    std::vector<std::uint32_t> pallet_values;
    std::vector<std::uint32_t> row_index;
    // Common data: the default and the {id, value} entries that differ from it.
    std::uint32_t common_default{0};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> common;

    // Pallet indexes count as packed too, because they are laid out bit by bit like the plain
    // packed integers. The first field for which this holds sets bitpacked_offset.
    bool bitpacked() const noexcept { return type != StorageType::None && type != StorageType::CommonData; }
};

// Bits needed for an unsigned value: 5 gives 3 and 0 gives 0, so callers that need a real field
// raise the result to at least 1.
std::uint32_t bit_length(std::uint64_t v) noexcept { return v ? 64 - static_cast<std::uint32_t>(std::countl_zero(v)) : 0; }

// The smallest two's-complement width in which both bounds fit.
std::uint32_t signed_width(std::int64_t lo, std::int64_t hi) noexcept {
    // For -3..4, width 3 covers only -4..3 and fails on the 4, so the answer is 4. The loop stops
    // at 63 to keep the shift inside a signed 64-bit number.
    for (std::uint32_t w = 1; w < 64; ++w) {
        const std::int64_t half = std::int64_t{1} << (w - 1);
        if (lo >= -half && hi < half) return w;
    }
    return 64;
}

// Writes the low `width` bits of `value` at bit `p`, least significant first;
// bits past the record's end are dropped.
void put_bits(std::span<std::byte> record, std::uint64_t p, std::uint32_t width, std::uint64_t value) {
    // Shifting by 64 is undefined, so a full-width value skips the mask. For negative numbers the
    // mask leaves the low two's-complement bits: -3 in 4 bits becomes 13.
    if (width < 64) value &= (std::uint64_t{1} << width) - 1;
    // Each pass fills what is left of one byte. Writing 22 in 5 bits at bit 6 puts its low 2 bits
    // (2) in the top of byte 0, then the remaining 3 bits (5) at the bottom of byte 1.
    for (std::uint32_t done = 0; done < width;) {
        const std::uint64_t bit = p + done;
        const std::uint64_t byte = bit / 8;
        if (byte >= record.size()) break;
        const std::uint32_t shift = static_cast<std::uint32_t>(bit % 8);
        const std::uint32_t take = std::min(8 - shift, width - done);
        const auto chunk = static_cast<std::uint8_t>((value >> done) & ((1u << take) - 1));
        // Bits are ORed in, so the target bits must still be zero. Writing the same field twice
        // would mix both values.
        record[byte] |= std::byte(chunk << shift);
        done += take;
    }
}

template <class T>
void put(Bytes& out, const T& v) {
    append_value(out, v);
}

// Collects NUL-terminated strings and hands out their byte offsets. Equal texts share one entry;
// after the initial zero byte, "ab" lands at 1 and the next new string at 4.
struct StringTable {
    Bytes bytes{std::byte{0}};  // the empty string at offset 0
    std::unordered_map<std::string, std::uint32_t> offsets;

    Result<std::uint32_t> add(std::string_view text, std::string_view table) {
        // Offset 0 already holds a lone terminator, so empty text needs no entry in the map.
        if (text.empty()) return 0u;
        const auto it = offsets.find(std::string(text));
        if (it != offsets.end()) return it->second;
        // Tested before anything is appended, so a refusal leaves both the bytes and the map as
        // they were. The extra 1 is the terminator.
        if (bytes.size() + text.size() + 1 > std::numeric_limits<std::uint32_t>::max())
            return fail(ErrorCode::NotSupported, "{}: the string table outgrows the 32-bit offsets of a WDC file",
                        table);
        const auto at = static_cast<std::uint32_t>(bytes.size());
        append_bytes(bytes, as_bytes(text));
        bytes.push_back(std::byte{0});
        offsets.emplace(std::string(text), at);
        return at;
    }
};

// The bytes that decide whether two rows are copies of each other: every
// column but the key (and LocStrings, which WDC tables do not carry).
void row_key(const TableFileSchema& schema, const RecordSource& source, std::uint64_t row, std::string& key) {
    // The caller passes the same buffer for every row, so the previous row's bytes must go first.
    key.clear();
    for (std::size_t j = 0; j < schema.columns.size(); ++j) {
        const Column& c = schema.columns[j];
        if (c.is_id || c.type == ColumnType::LocString) continue;
        for (std::size_t e = 0; e < c.array_len; ++e) {
            switch (c.type) {
            case ColumnType::Int: {
                const std::int64_t v = source.get_int(row, j, e);
                key.append(reinterpret_cast<const char*>(&v), sizeof v);
                break;
            }
            case ColumnType::Float: {
                // Floats are compared by bit pattern, so 0.0 and -0.0 count as different and
                // neither is lost by merging the rows.
                const std::uint32_t v = source.get_u32(row, j, e);
                key.append(reinterpret_cast<const char*>(&v), sizeof v);
                break;
            }
            case ColumnType::String: {
                const std::string_view s = source.get_string(row, j, e);
                // The length goes in front of the text so that neighbouring strings cannot run
                // together: "ab","c" and "a","bc" would otherwise give the same key.
                const std::uint64_t n = s.size();
                key.append(reinterpret_cast<const char*>(&n), sizeof n);
                key.append(s);
                break;
            }
            case ColumnType::LocString: break;
            }
        }
    }
}

}  // namespace

Result<Bytes> write_wdc(std::uint32_t magic, const TableFileSchema& schema, const RecordSource& source,
                        const TableFileState& state, EncryptedPolicy policy) {
    const std::string_view table = schema.file_name;
    if (schema.version.major < 4)
        return fail(ErrorCode::NotSupported, "{}: a pre-Cata client does not use the WDC formats", table);
    if (magic != wdc1_magic && magic != wdc3_magic && magic != wdc4_magic && magic != wdc5_magic)
        return fail(ErrorCode::NotSupported, "{}: {:#010x} is not a WDC flavour", table, magic);
    // Under Preserve, a table with encrypted sections is returned as its original image, and no
    // row of the source is read. Under any other policy the code goes on and builds the file from
    // the rows.
    if (!state.encrypted_sections.empty() && policy == EncryptedPolicy::Preserve) {
        if (state.original_image.empty())
            return fail(ErrorCode::InvalidEntityState,
                        "{}: a WDC table with encrypted sections can only be written by preserving its original "
                        "image, which is not available here",
                        table);
        return state.original_image;
    }

    const std::uint64_t rows = source.size();
    const auto& columns = schema.columns;

    // Fields, the relation column and the key.
    std::vector<FieldPlan> fields;
    std::optional<std::size_t> relation;
    std::optional<std::size_t> id_column;
    std::size_t id_field = 0;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const Column& c = columns[j];
        // The first key column wins. Its field number is the count of fields so far, which is
        // right only because this is taken before the column's own push below.
        if (c.is_id && !id_column) {
            id_column = j;
            id_field = fields.size();
        }
        // A non-inline column gets no field in the record. The key then travels in the id list and
        // the relation in the relationship block, so only a non-inline relation is noted here.
        if (!c.noninline) {
            FieldPlan f;
            f.column = j;
            f.count = c.array_len;
            fields.push_back(std::move(f));
        } else if (c.is_relation) {
            relation = j;
        }
    }
    const bool id_inline = id_column && !columns[*id_column].noninline;

    // Storage keyed by record id (common data) and the copy table, which names
    // records by id, are only sound when every row has an id of its own.
    bool ids_unique = false;
    if (id_column) {
        std::unordered_set<std::uint32_t> seen;
        seen.reserve(static_cast<std::size_t>(rows));
        ids_unique = true;
        // Stops at the first repeated id. A table without rows counts as unique; one without a key
        // column does not.
        for (std::uint64_t r = 0; r < rows && ids_unique; ++r) ids_unique = seen.insert(source.id_of(r)).second;
    }

    // Storage choice.
    for (std::size_t k = 0; k < fields.size(); ++k) {
        FieldPlan& f = fields[k];
        const Column& c = columns[f.column];
        // Fields beyond the kept list get 0, which asks for no special storage and leaves the
        // choice to the column type.
        const std::uint8_t kept = k < state.storage_types.size() ? state.storage_types[k] : 0;
        const bool numeric = c.type == ColumnType::Int || c.type == ColumnType::Float;
        if (c.type == ColumnType::String || c.type == ColumnType::LocString) {
            f.type = StorageType::None;
            f.width = 32;
        } else if (numeric && c.array_len == 1 && kept == 2 && ids_unique) {
            f.type = StorageType::CommonData;
            f.width = 0;
        } else if (numeric && (kept == 3 || kept == 4)) {
            f.type = c.array_len >= 2 ? StorageType::BitpackedIndexedArray : StorageType::BitpackedIndexed;
        } else if (c.type == ColumnType::Float) {
            f.type = StorageType::None;
            f.width = 32;
        } else {
            // Integer widths from the values held, never wider than the column.
            std::int64_t lo = 0, hi = 0;
            std::uint64_t umax = 0;
            for (std::uint64_t r = 0; r < rows; ++r)
                for (std::size_t e = 0; e < c.array_len; ++e) {
                    const std::int64_t v = source.get_int(r, f.column, e);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    // A negative value in an unsigned column becomes at least 2^63 here and asks
                    // for 64 bits; the cap below brings that back to the column's width.
                    umax = std::max(umax, static_cast<std::uint64_t>(v));
                }
            if (c.is_signed) {
                f.type = StorageType::BitpackedSigned;
                f.width = signed_width(lo, hi);
            } else {
                f.type = StorageType::Bitpacked;
                f.width = std::max<std::uint32_t>(1, bit_length(umax));
            }
            // Values wider than the column lose their high bits in put_bits. A column that states
            // 0 bits sets no cap.
            if (c.bits >= 1 && c.bits < f.width) f.width = c.bits;
        }
    }

    // Pallets: one index per row into the field's distinct value tuples.
    for (FieldPlan& f : fields) {
        if (f.type != StorageType::BitpackedIndexed && f.type != StorageType::BitpackedIndexedArray) continue;
        std::unordered_map<std::string, std::uint32_t> index;
        std::string key;
        // Indexed by source row, not by position in the file, because repeated rows have not been
        // set aside yet.
        f.row_index.resize(static_cast<std::size_t>(rows));
        for (std::uint64_t r = 0; r < rows; ++r) {
            key.clear();
            for (std::size_t e = 0; e < f.count; ++e) {
                const std::uint32_t v = source.get_u32(r, f.column, e);
                key.append(reinterpret_cast<const char*>(&v), sizeof v);
            }
            // The size is read before the insert, so a new tuple gets the next free number: tuples
            // A, B, A give the indexes 0, 1, 0. The key joins all elements, so an array is matched
            // as a whole.
            const auto [it, fresh] = index.try_emplace(key, static_cast<std::uint32_t>(index.size()));
            if (fresh)
                for (std::size_t e = 0; e < f.count; ++e) f.pallet_values.push_back(source.get_u32(r, f.column, e));
            f.row_index[static_cast<std::size_t>(r)] = it->second;
        }
        // Sized from the number of tuples, so every index fits: 5 tuples give 3 bits. Without rows
        // the width is still 1.
        f.width = std::max<std::uint32_t>(1, bit_length(index.size()));
    }

    // Bit layout. The storage info keeps offsets and sizes in 16 bits, so a
    // record that needs more is refused rather than written with wrapped offsets.
    std::uint64_t cursor = 0;
    std::optional<std::uint64_t> first_packed;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        FieldPlan& f = fields[k];
        std::uint64_t size_bits = 0;
        switch (f.type) {
        case StorageType::None:
            // Plain values start on a byte boundary. With a 5-bit integer followed by a string,
            // the integer takes bits 0 to 4, the string starts at bit 8 and the record ends at 40
            // bits, or 5 bytes.
            f.offset = (cursor + 7) / 8 * 8;
            size_bits = std::uint64_t{f.width} * f.count;
            cursor = f.offset + size_bits;
            break;
        case StorageType::Bitpacked:
        case StorageType::BitpackedSigned:
            f.offset = cursor;
            size_bits = std::uint64_t{f.width} * f.count;
            cursor += size_bits;
            break;
        case StorageType::BitpackedIndexed:
        case StorageType::BitpackedIndexedArray:
            f.offset = cursor;
            // A pallet field stores one index per record however many elements the tuple has, so
            // count plays no part.
            size_bits = f.width;
            cursor += f.width;
            break;
        // Common data takes no room in the record; the offset only marks where the field would
        // have stood.
        case StorageType::CommonData: f.offset = cursor; break;
        }
        if (f.offset > 0xFFFF)
            return fail(ErrorCode::NotSupported,
                        "{}: field {} ({}) would start at bit {}, past the 16-bit field offsets of a WDC record",
                        table, k, columns[f.column].name_view(), f.offset);
        if (size_bits > 0xFFFF)
            return fail(ErrorCode::NotSupported,
                        "{}: field {} ({}) needs {} bits, more than the 16-bit field sizes of a WDC record hold",
                        table, k, columns[f.column].name_view(), size_bits);
        if (f.bitpacked() && !first_packed) first_packed = f.offset / 8;
    }
    const auto record_size = static_cast<std::uint32_t>((cursor + 7) / 8);
    // Without packed fields this is the record size, meaning that the packed part is empty.
    const auto bitpacked_offset = static_cast<std::uint32_t>(first_packed.value_or(record_size));

    // Repeated records become copy-table entries.
    std::vector<std::uint64_t> physical;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> copies;
    // A copy entry costs 8 bytes, two 32-bit ids, so repeats are looked for only when a record is
    // at least that large.
    if (record_size >= 8 && ids_unique) {
        std::unordered_map<std::string, std::uint64_t> first;
        std::string key;
        for (std::uint64_t r = 0; r < rows; ++r) {
            row_key(schema, source, r, key);
            const auto [it, fresh] = first.try_emplace(key, r);
            if (fresh)
                physical.push_back(r);
            else
                copies.emplace_back(source.id_of(r), source.id_of(it->second));
        }
    } else {
        physical.resize(static_cast<std::size_t>(rows));
        for (std::uint64_t r = 0; r < rows; ++r) physical[static_cast<std::size_t>(r)] = r;
    }

    // Common data over the physical records.
    for (FieldPlan& f : fields) {
        if (f.type != StorageType::CommonData) continue;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
        all.reserve(physical.size());
        std::map<std::uint32_t, std::uint64_t> frequency;
        for (std::uint64_t r : physical) {
            const std::uint32_t v = source.get_u32(r, f.column, 0);
            all.emplace_back(source.id_of(r), v);
            ++frequency[v];
        }
        // The most frequent value; the smallest of equally frequent ones.
        std::uint64_t best = 0;
        for (const auto& [v, n] : frequency)
            if (n > best) {
                best = n;
                f.common_default = v;
            }
        for (const auto& entry : all)
            if (entry.second != f.common_default) f.common.push_back(entry);
        // Ids are unique whenever common data is used, so this orders the entries by id alone.
        std::sort(f.common.begin(), f.common.end());
    }

    // Positions.
    const std::size_t field_count = fields.size();
    std::uint64_t pallet_bytes = 0, common_bytes = 0;
    for (const FieldPlan& f : fields) {
        pallet_bytes += 4 * f.pallet_values.size();
        common_bytes += 8 * f.common.size();
    }
    // This sum must equal the bytes put out ahead of the records at the end of the function, or
    // every string distance and the section's file offset would be wrong. WDC1 keeps its storage
    // info, pallet and common blocks after the strings, so they count only for the later flavours.
    std::uint64_t records_start = 0;
    if (magic == wdc1_magic)
        records_start = wdc1_header_size + 4 * field_count;
    else
        records_start = wdc3_header_size + 40 + 28 * field_count + pallet_bytes + common_bytes +
                        (magic == wdc5_magic ? wdc5_extension_size : 0);
    // Holds because the string block directly follows the records in every flavour.
    const std::uint64_t strings_start = records_start + std::uint64_t{record_size} * physical.size();

    // Records, with the string table filled as strings are met.
    StringTable strings;
    // Starts out as zeros, which put_bits relies on and which leaves padding bits at a fixed
    // value.
    Bytes records(static_cast<std::size_t>(std::uint64_t{record_size} * physical.size()));
    std::vector<std::uint32_t> ids;
    ids.reserve(physical.size());
    for (std::size_t i = 0; i < physical.size(); ++i) {
        // Here i is the record's place in the file and r its source row. Offsets use i, while the
        // source and row_index use r.
        const std::uint64_t r = physical[i];
        const std::span<std::byte> record = std::span{records}.subspan(i * record_size, record_size);
        const std::uint64_t record_at = records_start + std::uint64_t{i} * record_size;
        for (const FieldPlan& f : fields) {
            const Column& c = columns[f.column];
            if (f.type == StorageType::CommonData) continue;
            if (f.type == StorageType::BitpackedIndexed || f.type == StorageType::BitpackedIndexedArray) {
                put_bits(record, f.offset, f.width, f.row_index[static_cast<std::size_t>(r)]);
                continue;
            }
            for (std::size_t e = 0; e < f.count; ++e) {
                const std::uint64_t p = f.offset + std::uint64_t{e} * f.width;
                std::uint64_t value = 0;
                switch (c.type) {
                case ColumnType::String: {
                    VOSTREL_TRY_ASSIGN(const std::uint32_t at, strings.add(source.get_string(r, f.column, e), table));
                    if (magic == wdc1_magic) {
                        value = at;
                    } else {
                        // A signed distance from the element to its string.
                        const std::uint64_t distance = strings_start + at - (record_at + p / 8);
                        if (distance > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                            return fail(ErrorCode::NotSupported,
                                        "{}: records and strings outgrow the 31-bit string distances of a WDC file",
                                        table);
                        value = distance;
                    }
                    break;
                }
                case ColumnType::Float: value = source.get_u32(r, f.column, e); break;
                case ColumnType::Int: value = static_cast<std::uint64_t>(source.get_int(r, f.column, e)); break;
                // The value stays 0, so such a column keeps its 32-bit slots but they hold zeros.
                case ColumnType::LocString: break;
                }
                put_bits(record, p, f.width, value);
            }
        }
        // Kept in record order, so that the nth id in the id list belongs to the nth record.
        ids.push_back(source.id_of(r));
    }

    std::uint32_t min_id = 0, max_id = 0;
    // Runs over all source rows, not just those with a record, so that ids found only in the copy
    // table lie inside the range too.
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint32_t id = source.id_of(r);
        min_id = r == 0 ? id : std::min(min_id, id);
        max_id = r == 0 ? id : std::max(max_id, id);
    }

    // Side blocks.
    Bytes field_structures, storage_info, pallet, common;
    for (const FieldPlan& f : fields) {
        const bool no_size = f.type == StorageType::None || f.type == StorageType::BitpackedIndexed ||
                             f.type == StorageType::BitpackedIndexedArray;
        // The size is stored as 32 minus the width: 8 bits give 24, common data gives 32, and a
        // width above 32 gives a negative number, hence the signed type.
        put(field_structures, FieldStructure{static_cast<std::int16_t>(no_size ? 0 : 32 - static_cast<int>(f.width)),
                                             static_cast<std::uint16_t>(f.offset / 8)});
        FieldStorageInfo info{};
        info.field_offset_bits = static_cast<std::uint16_t>(f.offset);
        info.storage_type = std::uint32_t(f.type);
        // Packed offsets count from the start of the packed part. With 32 plain bits first, packed
        // fields at bits 32 and 37 get 0 and 5. The value is used only for packed fields; for a
        // plain field ahead of them the subtraction wraps.
        const auto packed_at = static_cast<std::uint32_t>(f.offset - 8ull * bitpacked_offset);
        switch (f.type) {
        case StorageType::None: info.field_size_bits = static_cast<std::uint16_t>(f.width * f.count); break;
        case StorageType::Bitpacked:
        case StorageType::BitpackedSigned:
            info.field_size_bits = static_cast<std::uint16_t>(f.width * f.count);
            info.storage_args = {packed_at, f.width * f.count, 0};
            // WDC1 marks a signed field through the third argument instead of a storage type of
            // its own.
            if (magic == wdc1_magic && f.type == StorageType::BitpackedSigned) {
                info.storage_type = std::uint32_t(StorageType::Bitpacked);
                info.storage_args[2] = 1;
            }
            break;
        case StorageType::CommonData:
            info.additional_data_size = static_cast<std::uint32_t>(8 * f.common.size());
            info.storage_args = {f.common_default, 0, 0};
            break;
        case StorageType::BitpackedIndexed:
        case StorageType::BitpackedIndexedArray:
            info.field_size_bits = static_cast<std::uint16_t>(f.width);
            info.additional_data_size = static_cast<std::uint32_t>(4 * f.pallet_values.size());
            info.storage_args = {packed_at, f.width,
                                 f.type == StorageType::BitpackedIndexedArray ? std::uint32_t{f.count} : 0u};
            break;
        }
        put(storage_info, info);
        // All fields share one pallet block and one common block, joined in field order. The
        // additional_data_size of the preceding fields tells where a field's part begins.
        for (std::uint32_t v : f.pallet_values) put(pallet, v);
        for (auto [id, v] : f.common) {
            put(common, id);
            put(common, v);
        }
    }

    // An inline key is already in the records, and a table without a key has no ids to list.
    const bool write_ids = id_column && !id_inline;
    Bytes id_list;
    if (write_ids) append_array(id_list, ids);
    Bytes copy_table;
    for (auto [a, b] : copies) {
        put(copy_table, a);
        put(copy_table, b);
    }
    Bytes relationship;
    if (relation) {
        std::uint32_t lo = 0, hi = 0;
        for (std::size_t i = 0; i < physical.size(); ++i) {
            // Reading only rows that have a record is enough: the relation column is part of
            // row_key, so a copy has the same foreign id as the row it names.
            const auto foreign = static_cast<std::uint32_t>(source.get_int(physical[i], *relation, 0));
            lo = i == 0 ? foreign : std::min(lo, foreign);
            hi = i == 0 ? foreign : std::max(hi, foreign);
        }
        put(relationship, static_cast<std::uint32_t>(physical.size()));
        put(relationship, lo);
        put(relationship, hi);
        for (std::size_t i = 0; i < physical.size(); ++i) {
            put(relationship, static_cast<std::uint32_t>(source.get_int(physical[i], *relation, 0)));
            // The second number is the record's position in the file, not its id or its source
            // row.
            put(relationship, static_cast<std::uint32_t>(i));
        }
    }

    // The storage info, pallet and common blocks are added for WDC1 only, as records_start already
    // includes them for the other flavours.
    const std::uint64_t total = strings_start + strings.bytes.size() + id_list.size() + copy_table.size() +
                                relationship.size() + (magic == wdc1_magic ? storage_info.size() + pallet.size() + common.size() : 0);
    // Must come before the headers are built: once the total fits in 32 bits, so does each block
    // size and offset that u32 narrows below.
    if (total > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::NotSupported, "{}: {} bytes outgrow the 32-bit offsets of a WDC file", table, total);

    const auto u32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
    const std::uint16_t flags = write_ids ? wdc_flag_id_list : 0;
    const std::uint16_t id_index = id_inline ? static_cast<std::uint16_t>(id_field) : 0;
    Bytes out;
    out.reserve(static_cast<std::size_t>(total));
    if (magic == wdc1_magic) {
        // This header gives the copy table in bytes, whereas the section header of the later
        // flavours gives the number of entries: three copies are 24 here and 3 there.
        const Wdc1Header h{magic,
                           u32(physical.size()),
                           u32(field_count),
                           record_size,
                           u32(strings.bytes.size()),
                           state.table_hash,
                           state.layout_hash,
                           min_id,
                           max_id,
                           state.locale,
                           u32(copy_table.size()),
                           flags,
                           id_index,
                           u32(field_count),
                           bitpacked_offset,
                           relation ? 1u : 0u,
                           0,
                           u32(id_list.size()),
                           u32(storage_info.size()),
                           u32(common.size()),
                           u32(pallet.size()),
                           u32(relationship.size())};
        put(out, h);
        append_bytes(out, field_structures);
        append_bytes(out, records);
        append_bytes(out, strings.bytes);
        append_bytes(out, id_list);
        append_bytes(out, copy_table);
        append_bytes(out, storage_info);
        append_bytes(out, pallet);
        append_bytes(out, common);
        append_bytes(out, relationship);
        return out;
    }

    put(out, magic);
    if (magic == wdc5_magic) {
        // A kept extension is reused only at its exact length, because records_start has already
        // reserved that many bytes.
        if (state.wdc5_header.size() == wdc5_extension_size) {
            append_bytes(out, state.wdc5_header);
        } else {
            put(out, std::uint32_t{5});
            out.resize(out.size() + 128);
        }
    }
    const WdcHeader h{u32(physical.size()),
                      u32(field_count),
                      record_size,
                      u32(strings.bytes.size()),
                      state.table_hash,
                      state.layout_hash,
                      min_id,
                      max_id,
                      state.locale,
                      flags,
                      id_index,
                      u32(field_count),
                      bitpacked_offset,
                      relation ? 1u : 0u,
                      u32(storage_info.size()),
                      u32(common.size()),
                      u32(pallet.size()),
                      1};
    put(out, h);
    // All rows go into a single section, so its record count and string size repeat those of the
    // main header.
    const WdcSectionHeader section{0,
                                   u32(records_start),
                                   u32(physical.size()),
                                   u32(strings.bytes.size()),
                                   0,
                                   u32(id_list.size()),
                                   u32(relationship.size()),
                                   0,
                                   u32(copies.size())};
    put(out, section);
    // These four blocks must come before the records, in line with the sum in records_start.
    append_bytes(out, field_structures);
    append_bytes(out, storage_info);
    append_bytes(out, pallet);
    append_bytes(out, common);
    append_bytes(out, records);
    append_bytes(out, strings.bytes);
    append_bytes(out, id_list);
    append_bytes(out, copy_table);
    append_bytes(out, relationship);
    return out;
}

}  // namespace vostrel::db
