/*
 * Appends the records of a section to a table's column cells, a block of records at a time and
 * column by column within it. dense_section_bulk settles one job per schema column, then runs the
 * jobs on each block: visit_field turns a field's storage kind into a getter per row, and
 * store_run writes what it returns at the cell's width. Strings pass through a buffer into
 * store_block. sparse_section_bulk grows the cells at once and lets sparse_columns find each
 * record through the offset map. Both append at rows.row_count and advance it, so sections sharing
 * a ColumnRows must be taken in turn.
 */
#include "db/wdc_bulk_reader.hpp"

#include <algorithm>
#include <cstring>

#include "db/cell_kinds.hpp"

namespace vostrel::db::detail {

namespace {

// Room for `need` elements, at least doubling what is there: a file of many
// small sections appends to the same columns section after section, and an
// exact reservation would copy every earlier row each time.
template <class V>
void reserve_growing(V& v, std::uint64_t need) {
    // With a capacity of 100, a need of 120 reserves 200, while a need of 500 reserves 500 because
    // doubling would not be enough.
    if (need > v.capacity()) v.reserve(std::max<std::uint64_t>(need, 2 * std::uint64_t{v.capacity()}));
}

// Stores get(r) for r in [from, to) as T, one element every `step` bytes
// from dst (Packed: step is sizeof(T)), sign-extended from bit `sign`
// when Signed: for a value below 2 * sign, (v ^ sign) - sign is what
// sign_extend gives, without a shift by a count held in a register. Kept
// out of line: each loop gets the registers to itself.
template <class T, bool Signed, bool Packed, class Get>
[[gnu::noinline]] void store_loop(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
                                  std::uint64_t sign, Get get) {
#pragma GCC unroll 4
    for (std::uint64_t r = from; r < to; ++r) {
        const std::uint64_t v = get(r);
        T t;
        // For a 5-bit field sign is 16: 31 becomes (31 ^ 16) - 16 = -1 and 7 becomes 23 - 16 = 7.
        // The subtraction wraps in 64 bits and the cast keeps the low bytes, which are the two's
        // complement form of the result.
        if constexpr (Signed)
            t = static_cast<T>((v ^ sign) - sign);
        else
            t = static_cast<T>(v);
        // Copied bytewise, since dst is a plain byte pointer with no alignment promised for T. In
        // the packed form the distance between rows is a compile-time constant.
        std::memcpy(dst + (Packed ? r * sizeof(T) : r * step), &t, sizeof t);
    }
}

// store_loop for values sign-extended from sign_bits (1 to 63; 0 for none)
// as set_int would store them; the values are below 2^sign_bits. A sign
// bit at or above T's width changes none of the bytes kept.
template <class T, class Get>
void store_run(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to, std::uint32_t sign_bits,
               Get get) {
    const bool packed = step == sizeof(T);
    // Zero has to be ruled out before the shift below, where sign_bits - 1 would wrap to a huge
    // count.
    if (sign_bits && sign_bits < 8 * sizeof(T)) {
        const std::uint64_t sign = std::uint64_t{1} << (sign_bits - 1);
        if (packed)
            store_loop<T, true, true>(dst, step, from, to, sign, get);
        else
            store_loop<T, true, false>(dst, step, from, to, sign, get);
    } else if (packed) {
        store_loop<T, false, true>(dst, step, from, to, 0, get);
    } else {
        store_loop<T, false, false>(dst, step, from, to, 0, get);
    }
}

template <class Get>
void store_run(std::uint8_t width, std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
               std::uint32_t sign_bits, Get get) {
    // Turns the run-time cell width into a type once per run, outside the row loop. A width other
    // than 1, 2, 4 or 8 stores nothing.
    switch (width) {
    case 1: store_run<std::uint8_t>(dst, step, from, to, sign_bits, get); break;
    case 2: store_run<std::uint16_t>(dst, step, from, to, sign_bits, get); break;
    case 4: store_run<std::uint32_t>(dst, step, from, to, sign_bits, get); break;
    case 8: store_run<std::uint64_t>(dst, step, from, to, sign_bits, get); break;
    default: break;
    }
}

}  // namespace

void BulkReader::dense_section_bulk(std::size_t section, ColumnRows& rows) {
    const WdcSection& s = layout.sections[section];
    const WdcHeader& h = layout.header;
    const std::uint64_t count = s.header.record_count;
    // Record i of this section becomes table row base + i. row_count itself stays put until all
    // the blocks are done.
    const std::uint64_t base = rows.row_count;
    std::uint64_t widest = 1;  // bytes a row takes in its widest column
    for (std::uint64_t j = 0; j < rows.column_count; ++j) {
        const auto& shape = rows.shapes[j];
        auto& c = rows.cells[j];
        // Value bytes are only reserved here, because each block appends its own rows at the end
        // of c.bytes. Texts and flags are written by row index instead, so they need their full
        // size before the first block.
        if (shape.value_slots) reserve_growing(c.bytes, (base + count) * shape.value_slots * shape.width);
        if (shape.string_slots) c.texts.resize((base + count) * shape.string_slots);
        if (shape.has_flags) c.flags.resize(base + count);
        widest = std::max<std::uint64_t>(widest, std::uint64_t{shape.value_slots} * shape.width);
    }

    // What each column takes from a record, in schema order.
    enum class Fill { Nothing, Ids, Numbers, Strings };
    struct Job {
        std::size_t column;
        std::size_t field;
        Fill fill;
        std::vector<PalletColumn> pallet{};  // a pallet field's elements, read together
        CellsByIndex by_index{};             // a pallet field's cells for every index, when built
    };
    std::vector<Job> jobs;
    jobs.reserve(schema.columns.size());
    // Counts inline fields, which index layout.storage and offsets; columns kept outside the
    // record do not advance it. With a non-inline id followed by A and B, the columns are 0, 1, 2
    // but A is field 0 and B is field 1.
    std::size_t k = 0;
    for (std::size_t j = 0; j < schema.columns.size(); ++j) {
        const Column& c = schema.columns[j];
        if (c.noninline) {
            // A non-inline column that is not the id still gets a job, so that its cells grow with
            // zeros in every block and stay as long as the other columns.
            jobs.push_back({j, 0, c.is_id ? Fill::Ids : Fill::Nothing});
            continue;
        }
        // A locale string reads nothing, yet it does occupy an inline field: k moves past it
        // below, or every later column would read its neighbour's field.
        const Fill fill = c.type == ColumnType::String      ? Fill::Strings
                          : c.type == ColumnType::LocString ? Fill::Nothing
                                                            : Fill::Numbers;
        jobs.push_back({j, k, fill});
        // A pallet field's index is read once per record for all its
        // elements (a single pallet field repeats element 0 in each).
        const auto type = k < layout.storage.size() ? StorageType(layout.storage[k].storage_type) : StorageType::None;
        // A single pallet field with several elements is left to the general path, where
        // visit_field reads element 0 for each of them. job.pallet being non-empty is what later
        // selects the row-at-a-time store.
        if (fill == Fill::Numbers && (type == StorageType::BitpackedIndexedArray ||
                                      (type == StorageType::BitpackedIndexed && c.array_len == 1))) {
            Job& job = jobs.back();
            for (std::size_t e = 0; e < c.array_len; ++e) job.pallet.push_back(pallet_column(k, e, c.array_len));
            job.by_index = cells_by_index(job.pallet, rows.shapes[j], sign_bits_of(c, k),
                                          layout.storage[k].field_size_bits, count);
        }
        ++k;
    }

    // The keys serve common-data lookups and the id column; a 32-bit id
    // column takes an id list as it stands, without them.
    const bool id_list = h.flags & wdc_flag_id_list;
    const auto copies_list = [&](std::size_t j) {
        const ColumnShape& shape = rows.shapes[j];
        return id_list && shape.width == 4 && shape.value_slots &&
               cells::is_integer(static_cast<std::uint8_t>(shape.kind));
    };
    // ids is filled only when this ends up true. The readers of ids are the id fill that cannot
    // copy the list and the common-data lookup, so a new use of the keys must be added to this
    // test as well.
    bool keys_needed = false;
    for (const Job& job : jobs) {
        if (job.fill == Fill::Ids)
            keys_needed |= !copies_list(job.column);
        else if (job.fill != Fill::Nothing && job.field < layout.storage.size())
            keys_needed |= StorageType(layout.storage[job.field].storage_type) == StorageType::CommonData;
    }

    // The larger of record and cell row sets the block: 64-byte records give 32768 / 64 = 512
    // rows, 4-byte ones would give 8192 and are held to 1024, and 8000-byte ones give 4 and are
    // raised to 16. The upper bound also keeps n within the two arrays below, and widest being at
    // least 1 keeps the divisor from being 0.
    const std::uint64_t block_rows = std::clamp<std::uint64_t>(
        block_bytes / std::max<std::uint64_t>(widest, h.record_size), 16, max_block_rows);
    std::uint32_t ids[max_block_rows];
    std::uint64_t values[max_block_rows];
    for (std::uint64_t first = 0; first < count; first += block_rows) {
        const std::uint64_t n = std::min(block_rows, count - first);
        if (keys_needed) block_ids(s, first, n, ids);
        for (const Job& job : jobs) {
            const ColumnShape& shape = rows.shapes[job.column];
            auto& cells = rows.cells[job.column];
            const std::uint64_t row_bytes = std::uint64_t{shape.value_slots} * shape.width;
            if (job.fill == Fill::Ids && copies_list(job.column)) {
                // The list's bytes are the cells' bytes: appended as they
                // stand, and 0 for the rows past the list's end.
                const std::uint64_t listed = std::min<std::uint64_t>(s.id_count(), first + n);
                const std::uint64_t copied = listed > first ? listed - first : 0;
                const std::size_t at = cells.bytes.size();
                cells.bytes.resize(at + copied * 4);
                if (copied)
                    std::memcpy(cells.bytes.data() + at, s.id_list.subspan(first * 4, copied * 4).data(),
                                copied * 4);
                cells.bytes.resize(at + n * 4, 0);
                continue;
            }
            std::uint8_t* dst = nullptr;
            if (row_bytes) {
                // Numbers store every element of every row below; the
                // other fills leave cells that read 0.
                const std::size_t at = cells.bytes.size();
                if (job.fill == Fill::Numbers)
                    cells.bytes.resize(at + n * row_bytes);
                else
                    cells.bytes.resize(at + n * row_bytes, 0);
                // Taken after the resize, which may move the storage. The pointer addresses the
                // first row of this block, so the stores below count rows from 0 rather than from
                // first.
                dst = cells.bytes.data() + at;
            }
            switch (job.fill) {
            case Fill::Nothing: break;
            // A key kept in a LocStr column goes to its flags, which are indexed by table row and
            // thus need base + first; the other kinds write through the block's dst.
            case Fill::Ids:
                // What set_int does with the key on the id column.
                if (shape.kind == CellKind::LocStr)
                    std::copy(ids, ids + n, cells.flags.begin() + static_cast<std::ptrdiff_t>(base + first));
                else if (!dst || !cells::is_integer(static_cast<std::uint8_t>(shape.kind)))
                    break;
                else if (shape.width == 4)
                    std::memcpy(dst, ids, static_cast<std::size_t>(n) * 4);
                else
                    store_run(shape.width, dst, row_bytes, 0, n, 0, [&ids](std::uint64_t r) {
                        return std::uint64_t{ids[r]};
                    });
                break;
            case Fill::Numbers: {
                // A column without value slots has no cells to take the numbers.
                if (!dst) break;
                const Column& c = schema.columns[job.column];
                const std::uint32_t sign_bits = sign_bits_of(c, job.field);
                if (!job.pallet.empty()) {
                    store_pallet_block(s, job.field, job.pallet, job.by_index, shape.width, dst, row_bytes, sign_bits,
                                       first, n);
                    break;
                }
                // Element e of row r lands at dst + e * width + r * row_bytes: with three 2-byte
                // elements, element 1 of row 2 is at 2 + 12 = 14. Each element is a pass of its
                // own over the block's records.
                for (std::size_t e = 0; e < shape.value_slots; ++e)
                    visit_field(s, job.field, e, c.array_len, first, n, ids,
                                [&](std::uint64_t from, std::uint64_t to, auto get) {
                                    store_run(shape.width, dst + e * shape.width, row_bytes, from, to, sign_bits,
                                              get);
                                });
                break;
            }
            case Fill::Strings:
                for (std::size_t e = 0; e < schema.columns[job.column].array_len; ++e) {
                    // The raw values are gathered first because turning one into text also takes
                    // the record, field and element it came from, which store_block supplies.
                    visit_field(s, job.field, e, schema.columns[job.column].array_len, first, n, ids,
                                [&values](std::uint64_t from, std::uint64_t to, auto get) {
                                    for (std::uint64_t r = from; r < to; ++r) values[r] = get(r);
                                });
                    store_block(section, job.column, job.field, e, rows, base, first, n, values);
                }
                break;
            }
        }
    }
    // Moved only now, so base and the row indexes stay valid for every block above.
    rows.row_count = base + count;
}

void BulkReader::block_ids(const WdcSection& s, std::uint64_t first, std::uint64_t n, std::uint32_t* out) const {
    const WdcHeader& h = layout.header;
    if (h.flags & wdc_flag_id_list) {
        const std::uint64_t listed = std::min<std::uint64_t>(s.id_count(), first + n);
        const std::uint64_t have = listed > first ? listed - first : 0;
        if (have) std::memcpy(out, s.id_list.subspan(first * 4, have * 4).data(), static_cast<std::size_t>(have) * 4);
        // Every one of the n entries gets written, so a caller may pass an uninitialised array.
        std::fill(out + have, out + n, std::uint32_t{0});
        return;
    }
    // Null keys here, since the keys are the very thing being read. The id is taken as element 0
    // of a one-element field and cut to 32 bits.
    visit_field(s, h.id_index, 0, 1, first, n, nullptr, [out](std::uint64_t from, std::uint64_t to, auto get) {
        for (std::uint64_t r = from; r < to; ++r) out[r] = static_cast<std::uint32_t>(get(r));
    });
}

template <class Emit>
void BulkReader::visit_field(const WdcSection& s, std::size_t k, std::size_t e, std::size_t array_len,
                             std::uint64_t first, std::uint64_t n, const std::uint32_t* ids, Emit&& emit) const {
    const auto zero = [](std::uint64_t) { return std::uint64_t{0}; };
    // Even a field without storage info emits the full range, because callers may have grown their
    // cells without filling them and rely on every row being stored.
    if (k >= layout.storage.size()) return emit(0, n, zero);
    const auto& info = layout.storage[k];
    const std::uint64_t offset = k < offsets.size() ? offsets[k] : 0;
    const std::uint64_t block = info.additional_data_size;
    switch (StorageType(info.storage_type)) {
    case StorageType::None:
    case StorageType::Bitpacked:
    case StorageType::BitpackedSigned: {
        const std::uint32_t width = wdc_field_bits(layout, k, array_len);
        // Elements lie back to back in the record: for 10-bit elements starting at bit 12, element
        // 1 is at bit 22, that is byte 2 with a shift of 6.
        return visit_bits(s, std::uint64_t{e} * width + info.field_offset_bits, width, first, n, emit);
    }
    case StorageType::CommonData: {
        const std::uint32_t fallback = info.storage_args[0];
        // The value comes from a lookup by record key, not from the record's bits, so rows must be
        // paired with their own block's ids. The fallback goes along for the lookup.
        return emit(0, n, [this, offset, block, fallback, ids](std::uint64_t r) {
            return std::uint64_t{wdc_common_value(layout, offset, block, ids ? ids[r] : 0, fallback)};
        });
    }
    case StorageType::BitpackedIndexed:
    case StorageType::BitpackedIndexedArray: {
        // A single pallet field has runs of one value, so whichever element is asked for, element
        // 0 is read with a stride of 4 bytes.
        const bool single = StorageType(info.storage_type) == StorageType::BitpackedIndexed;
        const std::size_t element = single ? 0 : e;
        const std::size_t slots = single ? 1 : array_len;
        const PalletColumn pallet = pallet_column(k, element, slots);
        // With no reachable entry pallet.first is empty, and the getter below, which loads
        // something for every row, would have nothing to load from.
        if (pallet.direct == 0) return emit(0, n, zero);
        return visit_bits(s, info.field_offset_bits, info.field_size_bits, first, n,
                          [&](std::uint64_t from, std::uint64_t to, auto index_of) {
                              emit(from, to, [index_of, pallet](std::uint64_t r) {
                                  // An index out of bounds is replaced by 0 for the load, which is
                                  // in range as direct is at least 1 here, and the loaded value is
                                  // then dropped in favour of 0.
                                  const std::uint64_t index = index_of(r);
                                  const bool found = index < pallet.direct;
                                  const std::uint32_t v =
                                      load_le<std::uint32_t>(pallet.first, (found ? index : 0) * pallet.stride);
                                  return found ? std::uint64_t{v} : 0;
                              });
                          });
    }
    }
    // Reached for a storage type that none of the cases names; its rows read 0.
    emit(0, n, zero);
}

// k must be below layout.storage.size(), which both callers in this unit check first; only the
// offset is guarded here.
BulkReader::PalletColumn BulkReader::pallet_column(std::size_t k, std::size_t element, std::size_t slots) const {
    const std::uint64_t offset = k < offsets.size() ? offsets[k] : 0;
    const std::uint64_t size = layout.pallet_data.size();
    // An offset past the pallet data leaves no room instead of wrapping, and limit then keeps the
    // part of the field's block that the data really holds.
    const std::uint64_t room = offset <= size ? size - offset : 0;
    const std::uint64_t limit = std::min<std::uint64_t>(layout.storage[k].additional_data_size, room);
    PalletColumn p;
    p.stride = 4ull * (slots ? slots : 1);
    if (limit >= 4ull * element + 4) {
        // With limit 40 and runs of 3, element 1 gives (40 - 4 - 4) / 12 + 1 = 3: index 2 ends at
        // byte 32, index 3 would end at 44. Element 0 of the same field gives 4, so the bound
        // differs between elements of one run. The test above keeps the subtraction from wrapping.
        p.direct = (limit - 4ull * element - 4) / p.stride + 1;
        p.first = layout.pallet_data.subspan(offset + 4ull * element);
    }
    return p;
}

std::uint32_t BulkReader::sign_bits_of(const Column& c, std::size_t k) const {
    if (c.type != ColumnType::Int) return 0;
    // Either the schema or the field's storage type is enough to make the integer signed.
    const bool is_signed = c.is_signed || (k < layout.storage.size() &&
                                           layout.storage[k].storage_type == std::uint32_t(StorageType::BitpackedSigned));
    const std::uint32_t bits = is_signed ? wdc_field_bits(layout, k, c.array_len) : 0;
    return bits > 63 ? 0 : bits;  // sign_extend leaves these alone
}

void BulkReader::store_block(std::size_t section, std::size_t j, std::size_t k, std::size_t e, ColumnRows& rows,
                             std::uint64_t base, std::uint64_t first, std::uint64_t n,
                             const std::uint64_t* values) const {
    const ColumnShape& shape = rows.shapes[j];
    if (shape.string_slots == 0) return;
    const WdcSection& s = layout.sections[section];
    for (std::uint64_t r = 0; r < n; ++r) {
        // i is the record's place in the section, which the string lookup takes, while the text
        // slot counts table rows. With base 100, i 515, two slots and e 1, the slot is 615 * 2 + 1
        // = 1231.
        const std::uint64_t i = first + r;
        rows.put_text(j, (base + i) * shape.string_slots + e,
                      reader.budgeted(layout.sectioned
                                          ? reader.sectioned_string(section, i, k, e, values[r])
                                          : c_string(s.string_table, static_cast<std::uint32_t>(values[r]))));
    }
}

void BulkReader::sparse_section_bulk(const WdcSection& s, ByteSpan image, std::uint64_t count, ColumnRows& rows) {
    const std::uint64_t base = rows.row_count;
    for (std::uint64_t j = 0; j < rows.column_count; ++j) {
        const auto& shape = rows.shapes[j];
        auto& c = rows.cells[j];
        // Filled with zeros because sparse_columns passes over some columns, such as a non-inline
        // one that is not the id, whose cells must still read 0.
        if (shape.value_slots) c.bytes.resize((base + count) * shape.value_slots * shape.width, 0);
        if (shape.string_slots) c.texts.resize((base + count) * shape.string_slots);
        if (shape.has_flags) c.flags.resize(base + count);
    }
    // Advanced before the cells are filled, so sparse_columns is handed the old count as base and
    // must not take it from rows.
    rows.row_count = base + count;
    sparse_columns(s, image, count, base, rows);
}

void BulkReader::sparse_columns(const WdcSection& s, ByteSpan image, std::uint64_t count, std::uint64_t base,
                                ColumnRows& rows) const {
    // The records' places and keys, as offset_map_entry and offset_map_id
    // give them (absent past their lists).
    struct Place {
        std::uint32_t offset{0};
        std::uint16_t size{0};
        std::uint32_t id{0};
    };
    // Records past the end of the offset map keep offset 0 and size 0, hence an empty span of
    // bytes. Offsets and ids are bounded separately, as the two lists can differ in length.
    std::vector<Place> places(static_cast<std::size_t>(count));
    const std::uint64_t mapped = std::min<std::uint64_t>(count, s.offset_map_count());
    for (std::uint64_t i = 0; i < mapped; ++i) {
        const std::size_t entry = i * wdc_offset_map_entry_size;
        places[i].offset = load_le<std::uint32_t>(s.offset_map, entry);
        places[i].size = load_le<std::uint16_t>(s.offset_map, entry + 4);
    }
    const std::uint64_t keyed = std::min<std::uint64_t>(count, s.offset_map_ids.size() / 4);
    for (std::uint64_t i = 0; i < keyed; ++i) places[i].id = load_le<std::uint32_t>(s.offset_map_ids, 4 * i);

    // Blocks of records, so that each record's bytes are fetched once for
    // all of its fields.
    constexpr std::uint64_t block = 512;
    for (std::uint64_t first = 0; first < count; first += block) {
        const std::uint64_t last = std::min(count, first + block);
        // Starts again in each block, because the walk over the columns starts again at the
        // record's first field.
        std::uint64_t at = 0;  // where the field lies in a record
        for (std::size_t j = 0; j < schema.columns.size(); ++j) {
            const Column& c = schema.columns[j];
            const ColumnShape& shape = rows.shapes[j];
            const bool integer = shape.value_slots && cells::is_integer(static_cast<std::uint8_t>(shape.kind));
            const std::uint64_t row_bytes = std::uint64_t{shape.value_slots} * shape.width;
            if (c.noninline) {
                // What set_int does with the key on the id column.
                if (!c.is_id) continue;
                if (shape.kind == CellKind::LocStr)
                    for (std::uint64_t i = first; i < last; ++i) rows.cells[j].flags[base + i] = places[i].id;
                else if (integer)
                    store_run(shape.width, rows.element_ptr(j, base, 0), row_bytes, first, last, 0,
                              [&places](std::uint64_t r) { return std::uint64_t{places[r].id}; });
                continue;
            }
            if (c.type != ColumnType::Int && c.type != ColumnType::Float) continue;  // a locale string takes no bytes
            const std::uint32_t width = c.type == ColumnType::Float ? 4 : c.bits / 8;
            // Whether the cells can take the field at all. If not, it is still walked over, as its
            // bytes shift everything after it.
            const bool stored =
                c.type == ColumnType::Float ? shape.kind == CellKind::F32 && shape.value_slots : integer;
            // sparse_record's sign_extend, for the values below 2^(8 * width) it loads.
            const std::uint32_t sign_bits = c.type == ColumnType::Int && c.is_signed && width < 8 ? c.bits : 0;
            for (std::size_t e = 0; e < c.array_len; ++e, at += width) {
                // The continue still runs at += width, so the next field is found in the right
                // spot: after a skipped 4-byte field at 8, it is read at 12.
                if (!stored) continue;
                store_run(shape.width, rows.element_ptr(j, base, e), row_bytes, first, last, sign_bits,
                          [&places, image, at, width](std::uint64_t r) {
                              // The span ends with the record's own size, so a field beyond a
                              // short record's end is not taken from the bytes of whatever follows
                              // it in the image.
                              const Place& place = places[r];
                              return field_or_zero(image.subspan(place.offset, place.size), at, width);
                          });
            }
        }
    }
}

}  // namespace vostrel::db::detail
