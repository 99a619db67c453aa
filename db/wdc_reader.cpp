#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "db/cell_kinds.hpp"
#include "db/column_rows.hpp"
#include "db/wdc.hpp"

namespace vostrel::db {

namespace {

// The text from `start` up to the first NUL or the end of `bytes`; empty when
// `start` is at or past the end.
std::string_view c_string(ByteSpan bytes, std::uint64_t start) noexcept {
    if (start >= bytes.size()) return {};
    const auto* first = reinterpret_cast<const char*>(bytes.data()) + start;
    const std::size_t room = bytes.size() - static_cast<std::size_t>(start);
    const void* nul = std::memchr(first, 0, room);
    return {first, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - first) : room};
}

std::uint64_t sign_extend(std::uint64_t v, std::uint32_t bits) noexcept {
    if (bits >= 1 && bits <= 63 && (v >> (bits - 1) & 1)) v |= ~std::uint64_t{0} << bits;
    return v;
}

std::uint32_t load_u32(ByteSpan bytes, std::size_t offset) noexcept {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The first row of every id in the sink, kept in step with the rows the copy
// table appends: find_row semantics without a scan per lookup, which would make
// a table with many copies quadratic.
class RowIndex {
public:
    explicit RowIndex(const RecordSink& sink) : sink_(sink) {
        const std::uint64_t n = sink.size();
        first_.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t r = 0; r < n; ++r) first_.try_emplace(sink.id_of(r), r);
    }
    std::uint64_t find(std::uint32_t id) const {
        const auto it = first_.find(id);
        return it == first_.end() ? sink_.size() : it->second;
    }
    void appended(std::uint64_t row) { first_.try_emplace(sink_.id_of(row), row); }

private:
    const RecordSink& sink_;
    std::unordered_map<std::uint32_t, std::uint64_t> first_;
};

struct Reader {
    const TableFileSchema& schema;
    const WdcLayout& layout;
    RecordSink& sink;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> section_start;  // in the concatenated record bytes
    std::uint64_t total_records{0};

    std::string_view sectioned_string(std::size_t section, std::uint64_t record_index, std::size_t k,
                                      std::size_t element, std::uint64_t v) const {
        const std::uint64_t field_byte = k < layout.storage.size() ? layout.storage[k].field_offset_bits / 8 : 0;
        const std::int64_t distance = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        const std::int64_t p = static_cast<std::int64_t>(section_start[section] +
                                                         record_index * layout.header.record_size + field_byte +
                                                         4ull * element) +
                               distance;
        if (p < static_cast<std::int64_t>(total_records)) return {};
        std::uint64_t rest = static_cast<std::uint64_t>(p) - total_records;
        for (const WdcSection& s : layout.sections) {
            if (rest < s.string_table.size()) return c_string(s.string_table, rest);
            rest -= s.string_table.size();
        }
        return {};
    }

    void dense_record(std::size_t section, std::uint64_t i) {
        const WdcSection& s = layout.sections[section];
        const WdcHeader& h = layout.header;
        const ByteSpan record = s.records.subspan(i * h.record_size, h.record_size);
        const std::uint32_t id = (h.flags & wdc_flag_id_list)
                                     ? s.id_at(i)
                                     : static_cast<std::uint32_t>(read_wdc_field(layout, h.id_index, 0, 1, record, 0,
                                                                                 offsets));
        const std::uint64_t row = sink.append_row();
        std::size_t k = 0;
        for (std::size_t j = 0; j < schema.columns.size(); ++j) {
            const Column& c = schema.columns[j];
            if (c.noninline) {
                if (c.is_id) sink.set_int(row, j, 0, id);
                continue;
            }
            for (std::size_t e = 0; e < c.array_len; ++e) {
                const std::uint64_t v = read_wdc_field(layout, k, e, c.array_len, record, id, offsets);
                switch (c.type) {
                case ColumnType::Float:
                    sink.set_float(row, j, e, std::bit_cast<float>(static_cast<std::uint32_t>(v)));
                    break;
                case ColumnType::String:
                    sink.set_string(row, j, e,
                                    layout.sectioned ? sectioned_string(section, i, k, e, v)
                                                     : c_string(s.string_table, static_cast<std::uint32_t>(v)));
                    break;
                case ColumnType::Int: {
                    const bool is_signed =
                        c.is_signed || (k < layout.storage.size() &&
                                        layout.storage[k].storage_type == std::uint32_t(StorageType::BitpackedSigned));
                    const std::uint64_t value =
                        is_signed ? sign_extend(v, wdc_field_bits(layout, k, c.array_len)) : v;
                    sink.set_int(row, j, e, static_cast<std::int64_t>(value));
                    break;
                }
                case ColumnType::LocString: break;
                }
            }
            ++k;
        }
    }

    // A DynTable's own rows take a whole dense section at once: the rows are
    // grown once, and each field is decoded column by column in blocks of
    // records with its storage kind settled outside the loop. It stores exactly
    // what dense_record would through the per-cell calls.
    void dense_section_bulk(std::size_t section, detail::ColumnRows& rows) {
        const WdcSection& s = layout.sections[section];
        const WdcHeader& h = layout.header;
        const std::uint64_t count = s.header.record_count;
        const std::uint64_t size = h.record_size;
        const std::uint64_t base = rows.row_count;
        for (std::uint64_t j = 0; j < rows.column_count; ++j) {
            const auto& shape = rows.shapes[j];
            auto& c = rows.cells[j];
            if (shape.value_slots) c.bytes.resize((base + count) * shape.value_slots * shape.width);
            if (shape.string_slots) c.texts.resize((base + count) * shape.string_slots);
            if (shape.has_flags) c.flags.resize(base + count);
        }
        rows.row_count = base + count;

        const std::byte* records = s.records.data();
        // Keys as dense_record finds them: from the id list (0 past its end)
        // or from the inline id field.
        std::vector<std::uint32_t> ids(static_cast<std::size_t>(count));
        if (h.flags & wdc_flag_id_list) {
            const std::uint64_t listed = std::min<std::uint64_t>(count, s.id_count());
            if (listed) std::memcpy(ids.data(), s.id_list.data(), static_cast<std::size_t>(listed) * 4);
        } else {
            for (std::uint64_t i = 0; i < count; ++i)
                ids[i] = static_cast<std::uint32_t>(
                    read_wdc_field(layout, h.id_index, 0, 1, s.records.subspan(i * size, size), 0, offsets));
        }

        // Every (column, element) a record stores, in schema order.
        struct Cell {
            std::size_t column, field, element;
        };
        std::vector<Cell> plan;
        std::size_t k = 0;
        for (std::size_t j = 0; j < schema.columns.size(); ++j) {
            const Column& c = schema.columns[j];
            if (c.noninline) {
                if (c.is_id) store_ids(rows, j, base, ids.data(), count);
                continue;
            }
            if (c.type != ColumnType::LocString)
                for (std::size_t e = 0; e < c.array_len; ++e) plan.push_back({j, k, e});
            ++k;
        }
        // Blocks of records small enough to stay in cache while every field
        // is taken out of them.
        constexpr std::uint64_t block_rows = 512;
        std::uint64_t values[block_rows];
        for (std::uint64_t first = 0; first < count; first += block_rows) {
            const std::uint64_t n = std::min(block_rows, count - first);
            for (const Cell& cell : plan) {
                const std::uint16_t array_len = schema.columns[cell.column].array_len;
                decode_block(s, cell.field, cell.element, array_len, records, first, n, ids.data(), values);
                store_block(section, cell.column, cell.field, cell.element, rows, base, first, n, values);
            }
        }
    }

    // What set_int does with a key on the id column, for every row of a section.
    static void store_ids(detail::ColumnRows& rows, std::size_t j, std::uint64_t base, const std::uint32_t* ids,
                          std::uint64_t count) {
        const ColumnShape& shape = rows.shapes[j];
        if (shape.kind == CellKind::LocStr) {
            std::copy(ids, ids + count, rows.cells[j].flags.begin() + static_cast<std::ptrdiff_t>(base));
            return;
        }
        if (!cells::is_integer(static_cast<std::uint8_t>(shape.kind)) || shape.value_slots == 0) return;
        std::uint8_t* dst = rows.element_ptr(j, base, 0);
        const std::uint64_t step = std::uint64_t{shape.width} * shape.value_slots;
        for (std::uint64_t i = 0; i < count; ++i, dst += step)
            cells::store_int(static_cast<std::uint8_t>(shape.kind), dst, std::int64_t{ids[i]});
    }

    // Bits [bit, bit + width) of every record in [first, first + n), as
    // read_wdc_bits reads them (0 where it finds no value). A word may be read
    // past a record's end while the section's bytes go on: the mask drops
    // whatever belongs to the next record.
    void read_bits_block(const WdcSection& s, const std::byte* records, std::uint64_t bit, std::uint32_t width,
                         std::uint64_t first, std::uint64_t n, std::uint64_t* out) const {
        const std::uint64_t size = layout.header.record_size;
        const std::uint64_t byte = bit / 8;
        const std::uint32_t shift = static_cast<std::uint32_t>(bit % 8);
        const bool word = width >= 1 && width <= 64 && (bit + width - 1) / 8 < size && shift + width <= 64;
        if (!word) {
            for (std::uint64_t r = 0; r < n; ++r)
                out[r] = read_wdc_bits(s.records.subspan((first + r) * size, size), bit, width).value_or(0);
            return;
        }
        const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
        const std::uint64_t total = s.records.size();
        const std::uint64_t start = first * size + byte;
        const std::uint64_t whole = start + 8 <= total ? std::min(n, (total - start - 8) / size + 1) : 0;
        const std::byte* p = records + start;
        std::uint64_t r = 0;
        for (; r < whole; ++r, p += size) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            out[r] = (v >> shift) & mask;
        }
        for (; r < n; ++r)
            out[r] = read_wdc_bits(s.records.subspan((first + r) * size, size), bit, width).value_or(0);
    }

    // read_wdc_field for element e of inline field k over a block of records.
    void decode_block(const WdcSection& s, std::size_t k, std::size_t e, std::size_t array_len,
                      const std::byte* records, std::uint64_t first, std::uint64_t n, const std::uint32_t* ids,
                      std::uint64_t* out) const {
        if (k >= layout.storage.size()) {
            std::fill(out, out + n, std::uint64_t{0});
            return;
        }
        const auto& info = layout.storage[k];
        const std::uint64_t offset = k < offsets.size() ? offsets[k] : 0;
        switch (StorageType(info.storage_type)) {
        case StorageType::None:
        case StorageType::Bitpacked:
        case StorageType::BitpackedSigned: {
            const std::uint32_t width = wdc_field_bits(layout, k, array_len);
            read_bits_block(s, records, std::uint64_t{e} * width + info.field_offset_bits, width, first, n, out);
            return;
        }
        case StorageType::CommonData:
            for (std::uint64_t r = 0; r < n; ++r)
                out[r] = wdc_common_value(layout, offset, info.additional_data_size, ids[first + r],
                                          info.storage_args[0]);
            return;
        case StorageType::BitpackedIndexed:
        case StorageType::BitpackedIndexedArray: {
            read_bits_block(s, records, info.field_offset_bits, info.field_size_bits, first, n, out);
            const bool single = StorageType(info.storage_type) == StorageType::BitpackedIndexed;
            const std::size_t element = single ? 0 : e;
            const std::size_t slots = single ? 1 : array_len;
            // Every index below `direct` reads a whole run inside both the
            // field's block and the pallet data; the rest take the checked
            // lookup, which gives 0 for whatever does not fit.
            const std::uint64_t stride = 4ull * slots;
            const std::uint64_t room =
                offset <= layout.pallet_data.size() ? layout.pallet_data.size() - offset : 0;
            const std::uint64_t direct = std::min<std::uint64_t>(info.additional_data_size, room) / stride;
            const std::byte* runs = layout.pallet_data.data() + (direct ? offset + 4ull * element : 0);
            for (std::uint64_t r = 0; r < n; ++r) {
                const std::uint64_t index = out[r];
                if (index < direct) {
                    std::uint32_t v;
                    std::memcpy(&v, runs + index * stride, 4);
                    out[r] = v;
                } else {
                    out[r] = wdc_pallet_value(layout, offset, info.additional_data_size, index, element, slots);
                }
            }
            return;
        }
        }
        std::fill(out, out + n, std::uint64_t{0});
    }

    template <typename T>
    static void store_ints(std::uint8_t* dst, std::uint64_t step, const std::uint64_t* values, std::uint64_t n,
                           std::uint32_t sign_bits) {
        if (sign_bits) {
            for (std::uint64_t r = 0; r < n; ++r, dst += step) {
                const T v = static_cast<T>(sign_extend(values[r], sign_bits));
                std::memcpy(dst, &v, sizeof v);
            }
            return;
        }
        for (std::uint64_t r = 0; r < n; ++r, dst += step) {
            const T v = static_cast<T>(values[r]);
            std::memcpy(dst, &v, sizeof v);
        }
    }

    // What dense_record's set_* calls store for element e of column j.
    void store_block(std::size_t section, std::size_t j, std::size_t k, std::size_t e, detail::ColumnRows& rows,
                     std::uint64_t base, std::uint64_t first, std::uint64_t n, const std::uint64_t* values) const {
        const Column& c = schema.columns[j];
        const ColumnShape& shape = rows.shapes[j];
        auto& cells = rows.cells[j];
        switch (c.type) {
        case ColumnType::Float: {
            if (shape.kind != CellKind::F32 || shape.value_slots == 0) return;
            const std::uint64_t step = 4ull * shape.value_slots;
            std::uint8_t* dst = rows.element_ptr(j, base + first, e);
            for (std::uint64_t r = 0; r < n; ++r, dst += step) {
                const auto bits = static_cast<std::uint32_t>(values[r]);
                std::memcpy(dst, &bits, 4);
            }
            return;
        }
        case ColumnType::String: {
            if (shape.string_slots == 0) return;
            const WdcSection& s = layout.sections[section];
            for (std::uint64_t r = 0; r < n; ++r) {
                const std::uint64_t i = first + r;
                rows.put_text(j, (base + i) * shape.string_slots + e,
                              layout.sectioned ? sectioned_string(section, i, k, e, values[r])
                                               : c_string(s.string_table, static_cast<std::uint32_t>(values[r])));
            }
            return;
        }
        case ColumnType::Int: {
            const bool is_signed =
                c.is_signed || (k < layout.storage.size() &&
                                layout.storage[k].storage_type == std::uint32_t(StorageType::BitpackedSigned));
            // sign_extend leaves a value alone for any other width.
            std::uint32_t sign_bits = is_signed ? wdc_field_bits(layout, k, c.array_len) : 0;
            if (sign_bits > 63) sign_bits = 0;
            if (shape.kind == CellKind::LocStr) {
                for (std::uint64_t r = 0; r < n; ++r)
                    cells.flags[base + first + r] =
                        static_cast<std::uint32_t>(sign_bits ? sign_extend(values[r], sign_bits) : values[r]);
                return;
            }
            if (!cells::is_integer(static_cast<std::uint8_t>(shape.kind)) || shape.value_slots == 0) return;
            const std::uint64_t step = std::uint64_t{shape.width} * shape.value_slots;
            std::uint8_t* dst = rows.element_ptr(j, base + first, e);
            switch (shape.width) {
            case 1: store_ints<std::uint8_t>(dst, step, values, n, sign_bits); break;
            case 2: store_ints<std::uint16_t>(dst, step, values, n, sign_bits); break;
            case 4: store_ints<std::uint32_t>(dst, step, values, n, sign_bits); break;
            case 8: store_ints<std::uint64_t>(dst, step, values, n, sign_bits); break;
            default: break;
            }
            return;
        }
        case ColumnType::LocString: return;
        }
    }

    // A sparse record holds its inline fields byte-aligned, one after the other.
    void sparse_record(ByteSpan record, std::uint32_t id) {
        const std::uint64_t row = sink.append_row();
        std::uint64_t cursor = 0;
        const std::uint64_t size = record.size();
        for (std::size_t j = 0; j < schema.columns.size(); ++j) {
            const Column& c = schema.columns[j];
            if (c.noninline) {
                if (c.is_id) sink.set_int(row, j, 0, id);
                continue;
            }
            for (std::size_t e = 0; e < c.array_len; ++e) {
                switch (c.type) {
                case ColumnType::Float: {
                    std::uint32_t bits = 0;
                    if (range_fits(cursor, 4, size)) bits = load_u32(record, static_cast<std::size_t>(cursor));
                    cursor += 4;
                    sink.set_float(row, j, e, std::bit_cast<float>(bits));
                    break;
                }
                case ColumnType::String: {
                    // Past the record's end the text is empty: earlier fields
                    // may have claimed more bytes than the record holds.
                    const std::string_view text = c_string(record, cursor);
                    cursor += text.size() + 1;
                    sink.set_string(row, j, e, text);
                    break;
                }
                case ColumnType::Int: {
                    const std::uint32_t width = c.bits / 8;
                    std::uint64_t v = 0;
                    if (width && range_fits(cursor, width, size)) {
                        std::memcpy(&v, record.data() + cursor, std::min<std::uint32_t>(width, 8));
                        if (c.is_signed && width < 8) v = sign_extend(v, c.bits);
                    }
                    cursor += width;
                    sink.set_int(row, j, e, static_cast<std::int64_t>(v));
                    break;
                }
                case ColumnType::LocString: break;
                }
            }
        }
    }
};

}  // namespace

Result<void> read_wdc(const TableFileSchema& schema, ByteSpan image, RecordSink& sink, TableFileState& state) {
    if (schema.version.major <= 3)
        return fail(ErrorCode::TableMagicUnknown, "{}: a {}.{} client does not use the WDC formats", schema.file_name,
                    schema.version.major, schema.version.minor);
    VOSTREL_TRY_ASSIGN(const WdcLayout layout, parse_wdc_layout(image));
    const WdcHeader& h = layout.header;

    std::size_t inline_count = 0;
    std::optional<std::size_t> relation;
    for (std::size_t j = 0; j < schema.columns.size(); ++j) {
        const Column& c = schema.columns[j];
        if (!c.noninline) ++inline_count;
        if (c.noninline && c.is_relation) relation = j;
    }
    if (inline_count != h.field_count)
        return fail(ErrorCode::SchemaMismatch,
                    "{}: the file stores {} inline fields but the generated schema has {} (layout_hash {:#010x})",
                    schema.file_name, h.field_count, inline_count, h.layout_hash);

    // Sections may point at the same bytes, so each can be in bounds while
    // together they claim far more rows than the file could hold. A row costs
    // at least a byte of records, a 6-byte offset-map entry or an 8-byte copy
    // entry, so twice the image size is a generous bound.
    std::uint64_t claimed = 0;
    for (const WdcSection& s : layout.sections)
        claimed += ((h.flags & wdc_flag_sparse) ? s.offset_map_count() : s.header.record_count) + s.copy_count();
    if (claimed > 2 * std::uint64_t{image.size()})
        return fail(ErrorCode::TableTruncated, "{}: the sections claim {} rows, more than {} bytes can hold",
                    schema.file_name, claimed, image.size());

    sink.clear();
    state = TableFileState{};
    state.file_magic = layout.magic;
    state.file_field_count = h.field_count;
    state.file_record_size = h.record_size;
    state.table_hash = h.table_hash;
    state.layout_hash = h.layout_hash;
    state.locale = h.locale;
    state.storage_types.assign(inline_count, 0);
    for (std::size_t k = 0; k < inline_count && k < layout.storage.size(); ++k)
        state.storage_types[k] = static_cast<std::uint8_t>(layout.storage[k].storage_type);
    if (layout.magic == wdc5_magic) state.wdc5_header = layout.wdc5_extension();

    Reader reader{schema, layout, sink, wdc_storage_offsets(layout), {}, 0};
    for (const WdcSection& s : layout.sections) {
        reader.section_start.push_back(reader.total_records);
        reader.total_records += s.records.size();
    }
    // The bulk path writes a DynTable's cells directly; it needs the rows'
    // shapes to be those the schema gives, as the per-cell calls assume.
    auto* bulk_rows = dynamic_cast<detail::ColumnRows*>(&sink);
    if (bulk_rows && bulk_rows->column_count == schema.columns.size()) {
        for (std::size_t j = 0; j < schema.columns.size() && bulk_rows; ++j)
            if (!(bulk_rows->shapes[j] == derive_shape(schema.columns[j]))) bulk_rows = nullptr;
    } else {
        bulk_rows = nullptr;
    }
    const bool relationship_by_id = layout.magic != wdc1_magic && layout.magic != wdc3_magic &&
                                    (h.flags & wdc_flag_secondary_order);

    for (std::size_t si = 0; si < layout.sections.size(); ++si) {
        const WdcSection& s = layout.sections[si];
        // A section behind a key the client did not have is stored with its
        // records zeroed; anything else in it is real data.
        if (s.encrypted && std::all_of(s.records.begin(), s.records.end(), [](std::byte b) { return b == std::byte{}; })) {
            EncryptedSection skipped{s.header.tact_key_hash, s.header.record_count, s.encrypted_ids};
            if (skipped.ids.empty())
                for (std::size_t i = 0; i < s.id_count(); ++i) skipped.ids.push_back(s.id_at(i));
            state.encrypted_sections.push_back(std::move(skipped));
            continue;
        }
        const std::uint64_t base = sink.size();
        if (!(h.flags & wdc_flag_sparse)) {
            if (bulk_rows)
                reader.dense_section_bulk(si, *bulk_rows);
            else
                for (std::uint64_t i = 0; i < s.header.record_count; ++i) reader.dense_record(si, i);
        } else {
            for (std::size_t i = 0; i < s.header.offset_map_id_count; ++i) {
                const WdcOffsetMapEntry entry = s.offset_map_entry(i);
                if (!range_fits(entry.offset, entry.size, image.size()))
                    return fail(ErrorCode::TableTruncated, "{}: sparse record {} at {:#x} overruns the file",
                                schema.file_name, i, entry.offset);
                reader.sparse_record(image.subspan(entry.offset, entry.size), s.offset_map_id(i));
            }
        }

        std::optional<RowIndex> index;
        if (relation && s.relationship_map.size() >= wdc_relationship_head_size) {
            // The head's count is only a claim; the block's size bounds the walk.
            const std::uint64_t room =
                (s.relationship_map.size() - wdc_relationship_head_size) / wdc_relationship_entry_size;
            const std::uint64_t count = std::min<std::uint64_t>(load_u32(s.relationship_map, 0), room);
            if (relationship_by_id) index.emplace(sink);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::size_t at = wdc_relationship_head_size + i * wdc_relationship_entry_size;
                const std::uint32_t foreign = load_u32(s.relationship_map, at);
                const std::uint32_t reference = load_u32(s.relationship_map, at + 4);
                const std::uint64_t row = relationship_by_id ? index->find(reference) : base + reference;
                if (row < sink.size()) sink.set_int(row, *relation, 0, foreign);
            }
            // A relation column that is also the key has just changed ids.
            if (schema.columns[*relation].is_id) index.reset();
        }

        if (s.copy_count()) {
            if (!index) index.emplace(sink);
            for (std::size_t i = 0; i < s.copy_count(); ++i) {
                const std::uint32_t new_id = load_u32(s.copy_table, i * wdc_copy_entry_size);
                const std::uint32_t source_id = load_u32(s.copy_table, i * wdc_copy_entry_size + 4);
                const std::uint64_t row = index->find(source_id);
                if (row == sink.size()) continue;
                sink.copy_row(row, new_id);
                index->appended(sink.size() - 1);
            }
        }
    }

    if (!state.encrypted_sections.empty()) state.original_image.assign(image.begin(), image.end());
    return {};
}

}  // namespace vostrel::db
