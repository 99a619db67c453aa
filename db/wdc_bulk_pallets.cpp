#include "db/wdc_bulk_reader.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace vostrel::db::detail {

namespace {

using PalletColumn = BulkReader::PalletColumn;
using CellsByIndex = BulkReader::CellsByIndex;

// Rows [from, to) from a table of cells, for indexes visit_bits reads
// with the table's index bits (so each is below its entry count): every
// row but the last takes a whole entry, whose padding lands in the next
// row's place before that row is written (the stride is below twice the
// row's bytes); the last takes its own bytes only.
template <std::size_t Stride, class IndexOf>
[[gnu::noinline]] void copy_cells(const std::uint8_t* table, std::uint8_t* dst, std::uint64_t step, std::uint64_t from,
                                  std::uint64_t to, IndexOf index_of) {
    if (from >= to) return;
#pragma GCC unroll 4
    for (std::uint64_t r = from; r + 1 < to; ++r) std::memcpy(dst + r * step, table + index_of(r) * Stride, Stride);
    std::memcpy(dst + (to - 1) * step, table + index_of(to - 1) * Stride, step);
}

template <class IndexOf>
void copy_cells(const CellsByIndex& t, std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
                IndexOf index_of) {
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

// Every element of a pallet field for the records in [from, to):
// the index is read once per record and its run copied. The last
// element's bound is the smallest, so below it the whole run is found.
// Slots is the run length when known at compile time (0: not known);
// Signed as for store_loop (wdc_bulk_reader.cpp).
template <class T, std::size_t Slots, bool Signed, class IndexOf>
[[gnu::noinline]] void store_runs(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
                                  std::uint64_t sign, IndexOf index_of, const std::vector<PalletColumn>& elements) {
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
void store_runs(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to, std::uint64_t sign,
                IndexOf index_of, const std::vector<PalletColumn>& elements) {
    switch (elements.size()) {
    case 1: store_runs<T, 1, Signed>(dst, step, from, to, sign, index_of, elements); break;
    case 2: store_runs<T, 2, Signed>(dst, step, from, to, sign, index_of, elements); break;
    case 3: store_runs<T, 3, Signed>(dst, step, from, to, sign, index_of, elements); break;
    case 4: store_runs<T, 4, Signed>(dst, step, from, to, sign, index_of, elements); break;
    default: store_runs<T, 0, Signed>(dst, step, from, to, sign, index_of, elements); break;
    }
}

template <class T, class IndexOf>
void store_runs(std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to, std::uint32_t sign_bits,
                IndexOf index_of, const std::vector<PalletColumn>& elements) {
    // Pallet values have 32 bits: only a 64-bit cell keeps a sign.
    if (sign_bits && sign_bits < 8 * sizeof(T))
        store_runs<T, true>(dst, step, from, to, std::uint64_t{1} << (sign_bits - 1), index_of, elements);
    else
        store_runs<T, false>(dst, step, from, to, 0, index_of, elements);
}

template <class IndexOf>
void store_runs(std::uint8_t width, std::uint8_t* dst, std::uint64_t step, std::uint64_t from, std::uint64_t to,
                std::uint32_t sign_bits, IndexOf index_of, const std::vector<PalletColumn>& elements) {
    switch (width) {
    case 1: store_runs<std::uint8_t>(dst, step, from, to, sign_bits, index_of, elements); break;
    case 2: store_runs<std::uint16_t>(dst, step, from, to, sign_bits, index_of, elements); break;
    case 4: store_runs<std::uint32_t>(dst, step, from, to, sign_bits, index_of, elements); break;
    case 8: store_runs<std::uint64_t>(dst, step, from, to, sign_bits, index_of, elements); break;
    default: break;
    }
}

}  // namespace

BulkReader::CellsByIndex BulkReader::cells_by_index(const std::vector<PalletColumn>& elements, const ColumnShape& shape,
                                                    std::uint32_t sign_bits, std::uint32_t index_bits,
                                                    std::uint64_t count) {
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

void BulkReader::store_pallet_block(const WdcSection& s, std::size_t k, const std::vector<PalletColumn>& elements,
                                    const CellsByIndex& by_index, std::uint8_t width, std::uint8_t* dst,
                                    std::uint64_t step, std::uint32_t sign_bits, std::uint64_t first,
                                    std::uint64_t n) const {
    const auto& info = layout.storage[k];
    visit_bits(s, info.field_offset_bits, info.field_size_bits, first, n,
               [&](std::uint64_t from, std::uint64_t to, auto index_of) {
                   if (!by_index.cells.empty())
                       copy_cells(by_index, dst, step, from, to, index_of);
                   else
                       store_runs(width, dst, step, from, to, sign_bits, index_of, elements);
               });
}

}  // namespace vostrel::db::detail
