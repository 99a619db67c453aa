#pragma once
// The bulk paths' reader, shared by the two units that compile it:
// wdc_bulk_reader.cpp takes the sections apart and stores a field an element
// at a time; wdc_bulk_pallets.cpp stores all the elements of a pallet field
// at once, through loops for every width, sign, run length and table stride
// that take as long to compile as all the rest. A member template lives here
// when both units use it, else in the one that does.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "db/wdc_reader.hpp"

namespace vostrel::db::detail {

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
    void dense_section_bulk(std::size_t section, ColumnRows& rows);

    // Bytes of record data and of a column's cells a block may take, and the
    // most records it holds.
    static constexpr std::uint64_t block_bytes = 32768;
    static constexpr std::uint64_t max_block_rows = 1024;

    // The keys of records [first, first + n) as dense_record finds them: from
    // the id list (0 past its end) or from the inline id field.
    void block_ids(const WdcSection& s, std::uint64_t first, std::uint64_t n, std::uint32_t* out) const;

    // Calls emit(from, to, get) for consecutive row ranges that cover [0, n),
    // where get(r) is what read_wdc_field gives for element e of inline field
    // k (array length `array_len`) of record first + r. `ids` holds those
    // records' keys for common-data lookups; null reads key 0, as the inline
    // id field is read.
    template <class Emit>
    void visit_field(const WdcSection& s, std::size_t k, std::size_t e, std::size_t array_len, std::uint64_t first,
                     std::uint64_t n, const std::uint32_t* ids, Emit&& emit) const;

    // Where element `element` of a pallet field's runs (`slots` elements each)
    // sits. wdc_pallet_value finds it when it lies inside both the field's
    // block and the pallet data, that is for every index below `direct`, and
    // gives 0 for the others.
    struct PalletColumn {
        ByteSpan first;  // from the element in run 0; empty when direct is 0
        std::uint64_t stride{4};
        std::uint64_t direct{0};
    };

    PalletColumn pallet_column(std::size_t k, std::size_t element, std::size_t slots) const;

    // A float keeps the low 32 bits as they are; an integer is sign-extended
    // from its field's width when signed: the bit count to extend from, 0 for
    // none.
    std::uint32_t sign_bits_of(const Column& c, std::size_t k) const;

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
                                       std::uint32_t sign_bits, std::uint32_t index_bits, std::uint64_t count);

    // Every element of pallet field k for records [first, first + n), a row at
    // a time from the record's index: a copy from the table of cells when one
    // was built, else element by element from the runs. Rows lie `step` bytes
    // apart from dst, their elements `width` bytes each, sign-extended from
    // sign_bits (0: none). Called once per field of a block.
    void store_pallet_block(const WdcSection& s, std::size_t k, const std::vector<PalletColumn>& elements,
                            const CellsByIndex& by_index, std::uint8_t width, std::uint8_t* dst, std::uint64_t step,
                            std::uint32_t sign_bits, std::uint64_t first, std::uint64_t n) const;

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

    // What dense_record's set_string calls store for element e of string
    // column j, from the field values of records [first, first + n).
    void store_block(std::size_t section, std::size_t j, std::size_t k, std::size_t e, ColumnRows& rows,
                     std::uint64_t base, std::uint64_t first, std::uint64_t n, const std::uint64_t* values) const;

    // A DynTable's own rows take records [0, count) of a sparse section
    // without strings at once: the cells grow once for all of them and each
    // field is taken for all records by one loop, matching sparse_record cell
    // for cell. (With strings the fields move from record to record.)
    void sparse_section_bulk(const WdcSection& s, ByteSpan image, std::uint64_t count, ColumnRows& rows);

    // Without strings every field lies at the same place in each record (where
    // the record is long enough to hold it), so each is taken for all records
    // by one loop, as in a dense section. The cells have grown already.
    void sparse_columns(const WdcSection& s, ByteSpan image, std::uint64_t count, std::uint64_t base,
                        ColumnRows& rows) const;
};

}  // namespace vostrel::db::detail
