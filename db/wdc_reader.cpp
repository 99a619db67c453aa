#include "db/wdc_reader.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>

#include "db/wdc.hpp"
#include "db/wdc_bulk_reader.hpp"

namespace vostrel::db {

namespace {

using detail::WdcReader;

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

}  // namespace

namespace detail {

std::string_view WdcReader::sectioned_string(std::size_t section, std::uint64_t record_index, std::size_t k,
                                             std::size_t element, std::uint64_t v) const {
    const std::uint64_t field_byte = k < layout.storage.size() ? layout.storage[k].field_offset_bits / 8 : 0;
    const std::int64_t distance = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    const std::int64_t p = static_cast<std::int64_t>(section_start[section] +
                                                     record_index * layout.header.record_size + field_byte +
                                                     4ull * element) +
                           distance;
    if (p < static_cast<std::int64_t>(total_records)) return {};
    const std::uint64_t rest = static_cast<std::uint64_t>(p) - total_records;
    if (string_start.empty() || rest >= string_start.back()) return {};
    // The last section whose table starts at or before `rest`; empty tables
    // share their start with the next one and are passed over.
    const auto at = static_cast<std::size_t>(std::upper_bound(string_start.begin(), string_start.end(), rest) -
                                             string_start.begin()) - 1;
    return c_string(layout.sections[at].string_table, rest - string_start[at]);
}

void WdcReader::dense_record(std::size_t section, std::uint64_t i) {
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
                                budgeted(layout.sectioned ? sectioned_string(section, i, k, e, v)
                                                          : c_string(s.string_table, static_cast<std::uint32_t>(v))));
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

// A sparse record holds its inline fields byte-aligned, one after the other.
void WdcReader::sparse_record(ByteSpan record, std::uint32_t id) {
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
                if (range_fits(cursor, 4, size)) bits = load_le<std::uint32_t>(record, static_cast<std::size_t>(cursor));
                cursor += 4;
                sink.set_float(row, j, e, std::bit_cast<float>(bits));
                break;
            }
            case ColumnType::String: {
                // Past the record's end the text is empty: earlier fields
                // may have claimed more bytes than the record holds.
                const std::string_view text = c_string(record, cursor);
                cursor += text.size() + 1;
                sink.set_string(row, j, e, budgeted(text));
                break;
            }
            case ColumnType::Int: {
                const std::uint32_t width = c.bits / 8;
                std::uint64_t v = field_or_zero(record, cursor, width);
                if (c.is_signed && width < 8) v = sign_extend(v, c.bits);
                cursor += width;
                sink.set_int(row, j, e, static_cast<std::int64_t>(v));
                break;
            }
            case ColumnType::LocString: break;
            }
        }
    }
}

}  // namespace detail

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

    // A row costs the schema's full width whatever its record holds, so tiny
    // records in great number would expand far beyond the file. The decoded
    // rows are bounded by a multiple of the image, as the text of the older
    // formats is.
    std::uint64_t row_bytes = 0;
    for (const Column& c : schema.columns) {
        const ColumnShape shape = derive_shape(c);
        row_bytes += std::uint64_t{shape.width} * shape.value_slots + sizeof(TextRef) * shape.string_slots +
                     (shape.has_flags ? 4 : 0);
    }
    const std::uint64_t footprint_limit = 256 * std::uint64_t{image.size()} + (std::uint64_t{64} << 20);
    std::uint64_t footprint = 0;
    if (__builtin_mul_overflow(claimed, row_bytes, &footprint) || footprint > footprint_limit)
        return fail(ErrorCode::TableTruncated,
                    "{}: the sections' {} rows would decode to more than {} bytes, too much for a {}-byte file",
                    schema.file_name, claimed, footprint_limit, image.size());

    // A dense record holds every inline field's bits; a narrower one would
    // make every row of the section read past its record.
    if (!(h.flags & wdc_flag_sparse))
        for (std::size_t k = 0; k < layout.storage.size(); ++k) {
            const FieldStorageInfo& info = layout.storage[k];
            if (!wdc_field_in_record(info)) continue;
            const std::uint64_t end_bit = std::uint64_t{info.field_offset_bits} + info.field_size_bits;
            if (end_bit > std::uint64_t{h.record_size} * 8)
                return fail(ErrorCode::TableTruncated,
                            "{}: records of {} bytes are narrower than field {}, which ends at bit {}",
                            schema.file_name, h.record_size, k, end_bit);
        }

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

    WdcReader reader{schema, layout, sink, wdc_storage_offsets(layout), {}, 0};
    // Nor does any table hold more than 4 GiB of text: a cell refers to its text in 32 bits.
    const std::uint64_t text_limit = std::min(footprint_limit - footprint, TextStore::max_bytes);
    reader.text_room = text_limit;
    std::uint64_t strings = 0;
    for (const WdcSection& s : layout.sections) {
        reader.section_start.push_back(reader.total_records);
        reader.total_records += s.records.size();
        reader.string_start.push_back(strings);
        strings += s.string_table.size();
    }
    reader.string_start.push_back(strings);
    // The bulk path writes a DynTable's cells directly; it needs the rows'
    // shapes to be those the schema gives, as the per-cell calls assume.
    auto* bulk_rows = dynamic_cast<detail::ColumnRows*>(&sink);
    if (bulk_rows && bulk_rows->column_count == schema.columns.size()) {
        for (std::size_t j = 0; j < schema.columns.size() && bulk_rows; ++j)
            if (!(bulk_rows->shapes[j] == derive_shape(schema.columns[j]))) bulk_rows = nullptr;
    } else {
        bulk_rows = nullptr;
    }
    detail::BulkReader bulk{reader, schema, layout, reader.offsets};
    const bool has_strings = std::any_of(schema.columns.begin(), schema.columns.end(), [](const Column& c) {
        return !c.noninline && c.type == ColumnType::String;
    });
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
                bulk.dense_section_bulk(si, *bulk_rows);
            else
                for (std::uint64_t i = 0; i < s.header.record_count; ++i) reader.dense_record(si, i);
        } else {
            // The records before the first that overruns the file are read,
            // then that one fails the read.
            const std::size_t count = s.header.offset_map_id_count;
            std::size_t fit = 0;
            while (fit < count && range_fits(s.offset_map_entry(fit).offset, s.offset_map_entry(fit).size, image.size()))
                ++fit;
            if (bulk_rows && !has_strings)
                bulk.sparse_section_bulk(s, image, fit, *bulk_rows);
            else
                for (std::size_t i = 0; i < fit; ++i) {
                    const WdcOffsetMapEntry entry = s.offset_map_entry(i);
                    reader.sparse_record(image.subspan(entry.offset, entry.size), s.offset_map_id(i));
                }
            if (fit < count)
                return fail(ErrorCode::TableTruncated, "{}: sparse record {} at {:#x} overruns the file",
                            schema.file_name, fit, s.offset_map_entry(fit).offset);
        }
        if (reader.text_over)
            return fail(ErrorCode::TableTruncated,
                        "{}: the string cells reference more than {} bytes of text, too much for a {}-byte file",
                        schema.file_name, text_limit, image.size());

        std::optional<RowIndex> index;
        if (relation && s.relationship_map.size() >= wdc_relationship_head_size) {
            // The head's count is only a claim; the block's size bounds the walk.
            const std::uint64_t room =
                (s.relationship_map.size() - wdc_relationship_head_size) / wdc_relationship_entry_size;
            const std::uint64_t count = std::min<std::uint64_t>(load_le<std::uint32_t>(s.relationship_map, 0), room);
            if (relationship_by_id) index.emplace(sink);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::size_t at = wdc_relationship_head_size + i * wdc_relationship_entry_size;
                const std::uint32_t foreign = load_le<std::uint32_t>(s.relationship_map, at);
                const std::uint32_t reference = load_le<std::uint32_t>(s.relationship_map, at + 4);
                const std::uint64_t row = relationship_by_id ? index->find(reference) : base + reference;
                if (row < sink.size()) sink.set_int(row, *relation, 0, foreign);
            }
            // A relation column that is also the key has just changed ids.
            if (schema.columns[*relation].is_id) index.reset();
        }

        if (s.copy_count()) {
            if (!index) index.emplace(sink);
            for (std::size_t i = 0; i < s.copy_count(); ++i) {
                const std::uint32_t new_id = load_le<std::uint32_t>(s.copy_table, i * wdc_copy_entry_size);
                const std::uint32_t source_id = load_le<std::uint32_t>(s.copy_table, i * wdc_copy_entry_size + 4);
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
