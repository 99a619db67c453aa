#pragma once
// The reader of one WDC image into a record sink, shared by the two paths of
// read_wdc: the per-cell path (wdc_reader.cpp) goes through the sink's calls
// for every cell; the bulk paths (wdc_bulk_reader.hpp), built on this reader,
// write the cells of a DynTable's own rows a column at a time and store
// exactly what the per-cell calls would.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "db/column_rows.hpp"
#include "db/wdc.hpp"

namespace vostrel::db::detail {

// The text from `start` up to the first NUL or the end of `bytes`; empty when
// `start` is at or past the end.
inline std::string_view c_string(ByteSpan bytes, std::uint64_t start) noexcept {
    if (start >= bytes.size()) return {};
    const ByteSpan rest = bytes.subspan(static_cast<std::size_t>(start));
    const auto* first = reinterpret_cast<const char*>(rest.data());
    const std::size_t room = rest.size();
    const void* nul = std::memchr(first, 0, room);
    return {first, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - first) : room};
}

inline std::uint64_t sign_extend(std::uint64_t v, std::uint32_t bits) noexcept {
    if (bits >= 1 && bits <= 63 && (v >> (bits - 1) & 1)) v |= ~std::uint64_t{0} << bits;
    return v;
}

// The `width` bytes at `at` of a record as a little-endian number (at most
// eight of them), 0 unless they all lie inside.
inline std::uint64_t field_or_zero(ByteSpan record, std::uint64_t at, std::uint32_t width) noexcept {
    if (width == 0 || !range_fits(at, width, record.size())) return 0;
    return load_le(record, static_cast<std::size_t>(at), std::min<std::uint32_t>(width, 8));
}

struct WdcReader {
    const TableFileSchema& schema;
    const WdcLayout& layout;
    RecordSink& sink;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> section_start;  // in the concatenated record bytes
    std::uint64_t total_records{0};
    // Where each section's string table starts in the concatenated string
    // bytes, and their total size last: a string's section is found by a
    // binary search, whatever the number of sections.
    std::vector<std::uint64_t> string_start;
    // Every string cell holds its own copy of its text, so cells pointing
    // many times at a long text would expand far beyond the file: the text
    // they take is bounded, and a text past the bound is stored empty and
    // fails the read.
    mutable std::uint64_t text_room{0};
    mutable bool text_over{false};

    std::string_view budgeted(std::string_view text) const noexcept {
        if (text.size() > text_room) {
            text_over = true;
            return {};
        }
        text_room -= text.size();
        return text;
    }

    std::string_view sectioned_string(std::size_t section, std::uint64_t record_index, std::size_t k,
                                      std::size_t element, std::uint64_t v) const;

    // The per-cell path: one record through the sink's calls. The bulk paths
    // (BulkReader, wdc_bulk_reader.hpp) read through this reader; read_wdc
    // calls them itself.
    void dense_record(std::size_t section, std::uint64_t i);
    void sparse_record(ByteSpan record, std::uint32_t id);
};

}  // namespace vostrel::db::detail
