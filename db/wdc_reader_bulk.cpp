#include "db/wdc_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "db/cell_kinds.hpp"

namespace vostrel::db::detail {

namespace {

// Room for `need` elements, at least doubling what is there: a file of many
// small sections appends to the same columns section after section, and an
// exact reservation would copy every earlier row each time.
template <class V>
void reserve_growing(V& v, std::uint64_t need) {
    if (need > v.capacity()) v.reserve(std::max<std::uint64_t>(need, 2 * std::uint64_t{v.capacity()}));
}

// The bulk paths' state: the reader's, with the loops that take a column of
// many records at once.
struct BulkReader {
    const WdcReader& reader;
    const TableFileSchema& schema;
    const WdcLayout& layout;
    const std::vector<std::uint64_t>& offsets;

    // A DynTable's own rows take a whole dense section at once, in blocks of
    // records small enough to stay in cache while every column is taken out
    // of them. Each column's cells grow a block at a time just before they are
    // written, so the zero fill of growing lands on bytes about to be written
    // anyway while they are in cache, and each field is decoded straight into
    // its cells by a loop with the storage kind, widths and pallet bounds
    // settled outside it. It stores exactly what dense_record would through
    // the per-cell calls.
    void dense_section_bulk(std::size_t section, ColumnRows& rows) {
        const WdcSection& s = layout.sections[section];
        const WdcHeader& h = layout.header;
        const std::uint64_t count = s.header.record_count;
        const std::uint64_t base = rows.row_count;
        std::uint64_t widest = 1;  // bytes a row takes in its widest column
        for (std::uint64_t j = 0; j < rows.column_count; ++j) {
            const auto& shape = rows.shapes[j];
            auto& c = rows.cells[j];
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
        std::size_t k = 0;
        for (std::size_t j = 0; j < schema.columns.size(); ++j) {
            const Column& c = schema.columns[j];
            if (c.noninline) {
                jobs.push_back({j, 0, c.is_id ? Fill::Ids : Fill::Nothing});
                continue;
            }
            const Fill fill = c.type == ColumnType::String      ? Fill::Strings
                              : c.type == ColumnType::LocString ? Fill::Nothing
                                                                : Fill::Numbers;
            jobs.push_back({j, k, fill});
            // A pallet field's index is read once per record for all its
            // elements (a single pallet field repeats element 0 in each).
            const auto type = k < layout.storage.size() ? StorageType(layout.storage[k].storage_type) : StorageType::None;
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
        bool keys_needed = false;
        for (const Job& job : jobs) {
            if (job.fill == Fill::Ids)
                keys_needed |= !copies_list(job.column);
            else if (job.fill != Fill::Nothing && job.field < layout.storage.size())
                keys_needed |= StorageType(layout.storage[job.field].storage_type) == StorageType::CommonData;
        }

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
                    dst = cells.bytes.data() + at;
                }
                switch (job.fill) {
                case Fill::Nothing: break;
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
                    if (!dst) break;
                    const Column& c = schema.columns[job.column];
                    const std::uint32_t sign_bits = sign_bits_of(c, job.field);
                    if (!job.pallet.empty()) {
                        const auto& info = layout.storage[job.field];
                        visit_bits(s, info.field_offset_bits, info.field_size_bits, first, n,
                                   [&](std::uint64_t from, std::uint64_t to, auto index_of) {
                                       if (!job.by_index.cells.empty())
                                           copy_cells(job.by_index, dst, row_bytes, from, to, index_of);
                                       else
                                           store_runs(shape.width, dst, row_bytes, from, to, sign_bits, index_of,
                                                      job.pallet);
                                   });
                        break;
                    }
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
        rows.row_count = base + count;
    }

    // Bytes of record data and of a column's cells a block may take, and the
    // most records it holds.
    static constexpr std::uint64_t block_bytes = 32768;
    static constexpr std::uint64_t max_block_rows = 1024;

    // The keys of records [first, first + n) as dense_record finds them: from
    // the id list (0 past its end) or from the inline id field.
    void block_ids(const WdcSection& s, std::uint64_t first, std::uint64_t n, std::uint32_t* out) const {
        const WdcHeader& h = layout.header;
        if (h.flags & wdc_flag_id_list) {
            const std::uint64_t listed = std::min<std::uint64_t>(s.id_count(), first + n);
            const std::uint64_t have = listed > first ? listed - first : 0;
            if (have) std::memcpy(out, s.id_list.subspan(first * 4, have * 4).data(), static_cast<std::size_t>(have) * 4);
            std::fill(out + have, out + n, std::uint32_t{0});
            return;
        }
        visit_field(s, h.id_index, 0, 1, first, n, nullptr, [out](std::uint64_t from, std::uint64_t to, auto get) {
            for (std::uint64_t r = from; r < to; ++r) out[r] = static_cast<std::uint32_t>(get(r));
        });
    }

    // Calls emit(from, to, get) for consecutive row ranges that cover [0, n),
    // where get(r) is what read_wdc_field gives for element e of inline field
    // k (array length `array_len`) of record first + r. `ids` holds those
    // records' keys for common-data lookups; null reads key 0, as the inline
    // id field is read.
    template <class Emit>
    void visit_field(const WdcSection& s, std::size_t k, std::size_t e, std::size_t array_len, std::uint64_t first,
                     std::uint64_t n, const std::uint32_t* ids, Emit&& emit) const {
        const auto zero = [](std::uint64_t) { return std::uint64_t{0}; };
        if (k >= layout.storage.size()) return emit(0, n, zero);
        const auto& info = layout.storage[k];
        const std::uint64_t offset = k < offsets.size() ? offsets[k] : 0;
        const std::uint64_t block = info.additional_data_size;
        switch (StorageType(info.storage_type)) {
        case StorageType::None:
        case StorageType::Bitpacked:
        case StorageType::BitpackedSigned: {
            const std::uint32_t width = wdc_field_bits(layout, k, array_len);
            return visit_bits(s, std::uint64_t{e} * width + info.field_offset_bits, width, first, n, emit);
        }
        case StorageType::CommonData: {
            const std::uint32_t fallback = info.storage_args[0];
            return emit(0, n, [this, offset, block, fallback, ids](std::uint64_t r) {
                return std::uint64_t{wdc_common_value(layout, offset, block, ids ? ids[r] : 0, fallback)};
            });
        }
        case StorageType::BitpackedIndexed:
        case StorageType::BitpackedIndexedArray: {
            const bool single = StorageType(info.storage_type) == StorageType::BitpackedIndexed;
            const std::size_t element = single ? 0 : e;
            const std::size_t slots = single ? 1 : array_len;
            const PalletColumn pallet = pallet_column(k, element, slots);
            if (pallet.direct == 0) return emit(0, n, zero);
            return visit_bits(s, info.field_offset_bits, info.field_size_bits, first, n,
                              [&](std::uint64_t from, std::uint64_t to, auto index_of) {
                                  emit(from, to, [index_of, pallet](std::uint64_t r) {
                                      const std::uint64_t index = index_of(r);
                                      const bool found = index < pallet.direct;
                                      const std::uint32_t v =
                                          load_le<std::uint32_t>(pallet.first, (found ? index : 0) * pallet.stride);
                                      return found ? std::uint64_t{v} : 0;
                                  });
                              });
        }
        }
        emit(0, n, zero);
    }

    // Where element `element` of a pallet field's runs (`slots` elements each)
    // sits. wdc_pallet_value finds it when it lies inside both the field's
    // block and the pallet data, that is for every index below `direct`, and
    // gives 0 for the others.
    struct PalletColumn {
        ByteSpan first;  // from the element in run 0; empty when direct is 0
        std::uint64_t stride{4};
        std::uint64_t direct{0};
    };

    PalletColumn pallet_column(std::size_t k, std::size_t element, std::size_t slots) const {
        const std::uint64_t offset = k < offsets.size() ? offsets[k] : 0;
        const std::uint64_t size = layout.pallet_data.size();
        const std::uint64_t room = offset <= size ? size - offset : 0;
        const std::uint64_t limit = std::min<std::uint64_t>(layout.storage[k].additional_data_size, room);
        PalletColumn p;
        p.stride = 4ull * (slots ? slots : 1);
        if (limit >= 4ull * element + 4) {
            p.direct = (limit - 4ull * element - 4) / p.stride + 1;
            p.first = layout.pallet_data.subspan(offset + 4ull * element);
        }
        return p;
    }

    // A float keeps the low 32 bits as they are; an integer is sign-extended
    // from its field's width when signed: the bit count to extend from, 0 for
    // none.
    std::uint32_t sign_bits_of(const Column& c, std::size_t k) const {
        if (c.type != ColumnType::Int) return 0;
        const bool is_signed = c.is_signed || (k < layout.storage.size() &&
                                               layout.storage[k].storage_type == std::uint32_t(StorageType::BitpackedSigned));
        const std::uint32_t bits = is_signed ? wdc_field_bits(layout, k, c.array_len) : 0;
        return bits > 63 ? 0 : bits;  // sign_extend leaves these alone
    }

    // A pallet field's cells for every index its bits can hold: what
    // store_runs stores for a row, one entry of `stride` bytes (a power of two,
    // the row's bytes padded) per index, so that a row is one copy.
    struct CellsByIndex {
        CellBytes cells;  // empty: not built
        std::uint64_t stride{0};
    };

    static constexpr std::uint64_t by_index_bytes = 16384;  // the most a table of cells takes

    // Built when the row's cells fit in 32 bytes and the table is small,
    // both against the cache and against the `count` rows it serves.
    static CellsByIndex cells_by_index(const std::vector<PalletColumn>& elements, const ColumnShape& shape,
                                       std::uint32_t sign_bits, std::uint32_t index_bits, std::uint64_t count) {
        CellsByIndex t;
        const std::uint64_t row_bytes = std::uint64_t{shape.value_slots} * shape.width;
        if (row_bytes == 0 || row_bytes > 32 || shape.value_slots != elements.size() || index_bits > 16)
            return t;
        const std::uint64_t stride = std::bit_ceil(row_bytes);
        const std::uint64_t entries = std::uint64_t{1} << index_bits;
        if (entries * stride > by_index_bytes || entries > count) return t;
        t.cells.resize(entries * stride, 0);
        t.stride = stride;
        const std::uint64_t run = elements.front().stride;
        for (std::size_t e = 0; e < elements.size(); ++e) {
            const PalletColumn& p = elements[e];
            for (std::uint64_t i = 0; i < entries && i < p.direct; ++i) {
                std::uint64_t x = load_le<std::uint32_t>(p.first, i * run);
                if (sign_bits && sign_bits < 8u * shape.width) {
                    const std::uint64_t sign = std::uint64_t{1} << (sign_bits - 1);
                    x = (x ^ sign) - sign;
                }
                // The element's low bytes, as a store of its width keeps them.
                std::uint8_t* at = t.cells.data() + i * stride + e * shape.width;
                for (std::uint32_t b = 0; b < shape.width; ++b) at[b] = static_cast<std::uint8_t>(x >> (8 * b));
            }
        }
        return t;
    }

    // Rows [from, to) from a table of cells, for indexes visit_bits reads
    // with the table's index bits (so each is below its entry count): every
    // row but the last takes a whole entry, whose padding lands in the next
    // row's place before that row is written (the stride is below twice the
    // row's bytes); the last takes its own bytes only.
    template <std::size_t Stride, class IndexOf>
    [[gnu::noinline]] static void copy_cells(const std::uint8_t* table, std::uint8_t* dst, std::uint64_t step,
                                             std::uint64_t from, std::uint64_t to, IndexOf index_of) {
        if (from >= to) return;
#pragma GCC unroll 4
        for (std::uint64_t r = from; r + 1 < to; ++r) std::memcpy(dst + r * step, table + index_of(r) * Stride, Stride);
        std::memcpy(dst + (to - 1) * step, table + index_of(to - 1) * Stride, step);
    }

    template <class IndexOf>
    static void copy_cells(const CellsByIndex& t, std::uint8_t* dst, std::uint64_t step, std::uint64_t from,
                           std::uint64_t to, IndexOf index_of) {
        const std::uint8_t* table = t.cells.data();
        switch (t.stride) {
        case 1: copy_cells<1>(table, dst, step, from, to, index_of); break;
        case 2: copy_cells<2>(table, dst, step, from, to, index_of); break;
        case 4: copy_cells<4>(table, dst, step, from, to, index_of); break;
        case 8: copy_cells<8>(table, dst, step, from, to, index_of); break;
        case 16: copy_cells<16>(table, dst, step, from, to, index_of); break;
        case 32: copy_cells<32>(table, dst, step, from, to, index_of); break;
        default: break;
        }
    }

    // Bits [bit, bit + width) of records first + r as read_wdc_bits reads them
    // (0 where it finds no value), emitted as visit_field does. A record whose
    // word at the field's byte stays inside the section's bytes takes one
    // word load, the mask dropping whatever belongs to the next record; the
    // records near the section's end take the checked read.
    template <class Emit>
    void visit_bits(const WdcSection& s, std::uint64_t bit, std::uint32_t width, std::uint64_t first,
                    std::uint64_t n, Emit&& emit) const {
        const std::uint64_t size = layout.header.record_size;
        const std::uint64_t byte = bit / 8;
        const std::uint32_t shift = static_cast<std::uint32_t>(bit % 8);
        std::uint64_t whole = 0;
        if (width >= 1 && width <= 64 && (bit + width - 1) / 8 < size && shift + width <= 64) {
            const std::uint64_t total = s.records.size();
            const std::uint64_t start = first * size + byte;
            if (start + 8 <= total) whole = std::min(n, (total - start - 8) / size + 1);
        }
        if (whole && shift == 0 && (width == 8 || width == 16 || width == 32 || width == 64)) {
            // A whole byte-aligned value (every field stored as is): a load
            // of its own width, nothing to shift or mask.
            const ByteSpan p = s.records.subspan(first * size + byte);
            const auto load = [p, size]<class T>(T) {
                return [p, size](std::uint64_t r) { return std::uint64_t{load_le<T>(p, r * size)}; };
            };
            switch (width) {
            case 8: emit(0, whole, load(std::uint8_t{})); break;
            case 16: emit(0, whole, load(std::uint16_t{})); break;
            case 32: emit(0, whole, load(std::uint32_t{})); break;
            default: emit(0, whole, load(std::uint64_t{})); break;
            }
        } else if (whole) {
            const ByteSpan p = s.records.subspan(first * size + byte);
            const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
            emit(0, whole, [p, size, shift, mask](std::uint64_t r) {
                return (load_le<std::uint64_t>(p, r * size) >> shift) & mask;
            });
        }
        if (whole < n)
            emit(whole, n, [&s, size, bit, width, first](std::uint64_t r) {
                return detail::bits_or_zero(s.records.subspan((first + r) * size, size), bit, width);
            });
    }

    // Stores get(r) for r in [from, to) as T, one element every `step` bytes
    // from dst (Packed: step is sizeof(T)), sign-extended from bit `sign`
    // when Signed: for a value below 2 * sign, (v ^ sign) - sign is what
    // sign_extend gives, without a shift by a count held in a register. Kept
    // out of line: each loop gets the registers to itself.
    template <class T, bool Signed, bool Packed, class Get>
    [[gnu::noinline]] static void store_loop(std::uint8_t* dst, std::uint64_t step, std::uint64_t from,
                                             std::uint64_t to, std::uint64_t sign, Get get) {
#pragma GCC unroll 4
        for (std::uint64_t r = from; r < to; ++r) {
            const std::uint64_t v = get(r);
            T t;
            if constexpr (Signed)
                t = static_cast<T>((v ^ sign) - sign);
            else
                t = static_cast<T>(v);
            std::memcpy(dst + (Packed ? r * sizeof(T) : r * step), &t, sizeof t);
        }
    }

    // store_loop for values sign-extended from sign_bits (1 to 63; 0 for none)
    // as set_int would store them; the values are below 2^sign_bits. A sign
    // bit at or above T's width changes none of the bytes kept.
    template <class T, class Get>
    static void store_run(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
                          std::uint32_t sign_bits, Get get) {
        const bool packed = step == sizeof(T);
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

    // Every element of a pallet field for the records in [from, to):
    // the index is read once per record and its run copied. The last
    // element's bound is the smallest, so below it the whole run is found.
    // Slots is the run length when known at compile time (0: not known);
    // Signed as for store_loop.
    template <class T, std::size_t Slots, bool Signed, class IndexOf>
    [[gnu::noinline]] static void store_runs(std::uint8_t* dst, std::uint64_t step, std::uint64_t from,
                                             std::uint64_t to, std::uint64_t sign, IndexOf index_of,
                                             const std::vector<PalletColumn>& elements) {
        const auto narrow = [sign](std::uint32_t v) {
            if constexpr (Signed) return static_cast<T>((std::uint64_t{v} ^ sign) - sign);
            return static_cast<T>(v);
        };
        const std::size_t slots = Slots ? Slots : elements.size();
        const std::uint64_t whole = elements.back().direct;
        const ByteSpan runs = elements.front().first;
        const std::uint64_t stride = Slots ? 4 * Slots : elements.front().stride;
        dst += from * step;
        for (std::uint64_t r = from; r < to; ++r, dst += step) {
            const std::uint64_t index = index_of(r);
            if (index < whole) [[likely]] {
                const std::uint64_t run = index * stride;
                if constexpr (Slots && !Signed && sizeof(T) == 4) {
                    // The run is the cells' bytes: one copy of a fixed size.
                    const auto cells = load_le<std::array<std::byte, Slots * 4>>(runs, run);
                    std::memcpy(dst, cells.data(), Slots * 4);
                    continue;
                }
                for (std::size_t e = 0; e < slots; ++e) {
                    const T t = narrow(load_le<std::uint32_t>(runs, run + 4 * e));
                    std::memcpy(dst + e * sizeof(T), &t, sizeof t);
                }
                continue;
            }
            for (std::size_t e = 0; e < slots; ++e) {
                std::uint32_t v = 0;
                if (index < elements[e].direct) v = load_le<std::uint32_t>(elements[e].first, index * stride);
                const T t = narrow(v);
                std::memcpy(dst + e * sizeof(T), &t, sizeof t);
            }
        }
    }

    template <class T, bool Signed, class IndexOf>
    static void store_runs(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
                           std::uint64_t sign, IndexOf index_of, const std::vector<PalletColumn>& elements) {
        switch (elements.size()) {
        case 1: store_runs<T, 1, Signed>(dst, step, from, to, sign, index_of, elements); break;
        case 2: store_runs<T, 2, Signed>(dst, step, from, to, sign, index_of, elements); break;
        case 3: store_runs<T, 3, Signed>(dst, step, from, to, sign, index_of, elements); break;
        case 4: store_runs<T, 4, Signed>(dst, step, from, to, sign, index_of, elements); break;
        default: store_runs<T, 0, Signed>(dst, step, from, to, sign, index_of, elements); break;
        }
    }

    template <class T, class IndexOf>
    static void store_runs(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
                           std::uint32_t sign_bits, IndexOf index_of, const std::vector<PalletColumn>& elements) {
        // Pallet values have 32 bits: only a 64-bit cell keeps a sign.
        if (sign_bits && sign_bits < 8 * sizeof(T))
            store_runs<T, true>(dst, step, from, to, std::uint64_t{1} << (sign_bits - 1), index_of, elements);
        else
            store_runs<T, false>(dst, step, from, to, 0, index_of, elements);
    }

    template <class IndexOf>
    static void store_runs(std::uint8_t width, std::uint8_t* dst, std::uint64_t step, std::uint64_t from,
                           std::uint64_t to, std::uint32_t sign_bits, IndexOf index_of,
                           const std::vector<PalletColumn>& elements) {
        switch (width) {
        case 1: store_runs<std::uint8_t>(dst, step, from, to, sign_bits, index_of, elements); break;
        case 2: store_runs<std::uint16_t>(dst, step, from, to, sign_bits, index_of, elements); break;
        case 4: store_runs<std::uint32_t>(dst, step, from, to, sign_bits, index_of, elements); break;
        case 8: store_runs<std::uint64_t>(dst, step, from, to, sign_bits, index_of, elements); break;
        default: break;
        }
    }

    template <class Get>
    static void store_run(std::uint8_t width, std::uint8_t* dst, std::uint64_t step, std::uint64_t from,
                          std::uint64_t to, std::uint32_t sign_bits, Get get) {
        switch (width) {
        case 1: store_run<std::uint8_t>(dst, step, from, to, sign_bits, get); break;
        case 2: store_run<std::uint16_t>(dst, step, from, to, sign_bits, get); break;
        case 4: store_run<std::uint32_t>(dst, step, from, to, sign_bits, get); break;
        case 8: store_run<std::uint64_t>(dst, step, from, to, sign_bits, get); break;
        default: break;
        }
    }

    // What dense_record's set_string calls store for element e of string
    // column j, from the field values of records [first, first + n).
    void store_block(std::size_t section, std::size_t j, std::size_t k, std::size_t e, ColumnRows& rows,
                     std::uint64_t base, std::uint64_t first, std::uint64_t n, const std::uint64_t* values) const {
        const ColumnShape& shape = rows.shapes[j];
        if (shape.string_slots == 0) return;
        const WdcSection& s = layout.sections[section];
        for (std::uint64_t r = 0; r < n; ++r) {
            const std::uint64_t i = first + r;
            rows.put_text(j, (base + i) * shape.string_slots + e,
                          reader.budgeted(layout.sectioned
                                              ? reader.sectioned_string(section, i, k, e, values[r])
                                              : c_string(s.string_table, static_cast<std::uint32_t>(values[r]))));
        }
    }

    // A DynTable's own rows take records [0, count) of a sparse section
    // without strings at once: the cells grow once for all of them and each
    // field is taken for all records by one loop, matching sparse_record cell
    // for cell. (With strings the fields move from record to record.)
    void sparse_section_bulk(const WdcSection& s, ByteSpan image, std::uint64_t count, ColumnRows& rows) {
        const std::uint64_t base = rows.row_count;
        for (std::uint64_t j = 0; j < rows.column_count; ++j) {
            const auto& shape = rows.shapes[j];
            auto& c = rows.cells[j];
            if (shape.value_slots) c.bytes.resize((base + count) * shape.value_slots * shape.width, 0);
            if (shape.string_slots) c.texts.resize((base + count) * shape.string_slots);
            if (shape.has_flags) c.flags.resize(base + count);
        }
        rows.row_count = base + count;
        sparse_columns(s, image, count, base, rows);
    }

    // Without strings every field lies at the same place in each record (where
    // the record is long enough to hold it), so each is taken for all records
    // by one loop, as in a dense section. The cells have grown already.
    void sparse_columns(const WdcSection& s, ByteSpan image, std::uint64_t count, std::uint64_t base,
                        ColumnRows& rows) const {
        // The records' places and keys, as offset_map_entry and offset_map_id
        // give them (absent past their lists).
        struct Place {
            std::uint32_t offset{0};
            std::uint16_t size{0};
            std::uint32_t id{0};
        };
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
                const bool stored =
                    c.type == ColumnType::Float ? shape.kind == CellKind::F32 && shape.value_slots : integer;
                // sparse_record's sign_extend, for the values below 2^(8 * width) it loads.
                const std::uint32_t sign_bits = c.type == ColumnType::Int && c.is_signed && width < 8 ? c.bits : 0;
                for (std::size_t e = 0; e < c.array_len; ++e, at += width) {
                    if (!stored) continue;
                    store_run(shape.width, rows.element_ptr(j, base, e), row_bytes, first, last, sign_bits,
                              [&places, image, at, width](std::uint64_t r) {
                                  const Place& place = places[r];
                                  return field_or_zero(image.subspan(place.offset, place.size), at, width);
                              });
                }
            }
        }
    }
};

}  // namespace

void WdcReader::dense_section_bulk(std::size_t section, ColumnRows& rows) const {
    BulkReader{*this, schema, layout, offsets}.dense_section_bulk(section, rows);
}

void WdcReader::sparse_section_bulk(const WdcSection& s, ByteSpan image, std::uint64_t count,
                                    ColumnRows& rows) const {
    BulkReader{*this, schema, layout, offsets}.sparse_section_bulk(s, image, count, rows);
}

}  // namespace vostrel::db::detail
