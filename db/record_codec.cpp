#include "db/record_codec.hpp"

#include <algorithm>
#include <cstring>

#include "db/column_rows.hpp"

namespace vostrel::db {

std::uint64_t schema_stride(std::span<const Column> columns) noexcept {
    std::uint64_t n = 0;
    for (const auto& c : columns) n += c.inline_bytes();
    return n;
}

std::uint64_t schema_field_count(std::span<const Column> columns) noexcept {
    std::uint64_t n = 0;
    for (const auto& c : columns) n += c.field_slots();
    return n;
}

std::uint64_t schema_string_slots(std::span<const Column> columns) noexcept {
    std::uint64_t n = 0;
    for (const auto& c : columns) n += c.string_slots();
    return n;
}

namespace {

// The text a string cell's offset reads: from the offset up to the next NUL
// or the end of the block; an offset on a NUL or past the end reads empty.
// This is the string block's lookup rule without a search.
std::string_view resolve(ByteSpan block, std::uint32_t offset) noexcept {
    if (offset >= block.size()) return {};
    const char* p = reinterpret_cast<const char*>(block.data()) + offset;
    const std::size_t left = block.size() - offset;
    const void* nul = std::memchr(p, 0, left);
    return {p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : left};
}

std::uint32_t load_u32(const std::byte* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void append_le(Bytes& out, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

}  // namespace

void decode_records(std::span<const Column> columns, std::uint64_t row, const std::byte* record, RecordSink& sink,
                    ByteSpan block, TableFileState& state) {
    const std::byte* p = record;
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
        const Column& c = columns[j];
        if (c.noninline) continue;
        switch (c.type) {
        case ColumnType::Int: {
            const unsigned w = c.bits / 8;
            for (std::uint64_t e = 0; e < c.array_len; ++e) {
                std::uint64_t v = 0;
                for (unsigned i = 0; i < w; ++i) v |= std::uint64_t(std::to_integer<std::uint8_t>(p[i])) << (8 * i);
                if (c.is_signed && w > 0 && w < 8 && (v >> (8 * w - 1)) & 1) v |= ~std::uint64_t{0} << (8 * w);
                sink.set_int(row, j, e, static_cast<std::int64_t>(v));
                p += w;
            }
            break;
        }
        case ColumnType::Float:
            for (std::uint64_t e = 0; e < c.array_len; ++e) {
                float f;
                std::memcpy(&f, p, 4);
                sink.set_float(row, j, e, f);
                p += 4;
            }
            break;
        case ColumnType::String:
            for (std::uint64_t e = 0; e < c.array_len; ++e) {
                const std::uint32_t off = load_u32(p);
                state.string_offsets.push_back(off);
                sink.set_string(row, j, e, resolve(block, off));
                p += 4;
            }
            break;
        case ColumnType::LocString:
            for (std::uint64_t e = 0; e < c.locale_count; ++e) {
                const std::uint32_t off = load_u32(p);
                state.string_offsets.push_back(off);
                sink.set_string(row, j, e, resolve(block, off));
                p += 4;
            }
            sink.set_int(row, j, c.locale_count, load_u32(p));
            p += 4;
            break;
        }
    }
}

StringPool::StringPool(const formats::StringBlock& block)
    : base_(&block.entries()), base_size_(block.size()), size_(block.size()) {
    if (size_ == 0) {
        // A new block starts with the empty string at offset 0.
        added_.push_back({0, {}});
        size_ = 1;
    } else if (!base_->empty()) {
        // A block whose last string runs to its end without a terminator: a text
        // appended right after it would be read back as part of that string.
        const auto& last = base_->back();
        needs_separator_ = std::uint64_t{last.offset} + last.value.size() >= base_size_;
    }
}

StringPool::Found StringPool::entry_covering(std::uint32_t offset) const noexcept {
    auto search = [offset](const auto& entries) -> Found {
        auto it = std::upper_bound(entries.begin(), entries.end(), offset,
                                   [](std::uint32_t o, const formats::StringBlock::Entry& e) { return o < e.offset; });
        if (it == entries.begin()) return {};
        --it;
        if (offset - it->offset >= it->value.size()) return {};
        return {&it->value, it->offset};
    };
    return offset < base_size_ ? search(*base_) : search(added_);
}

void StringPool::build_lookup() {
    lookup_.reserve(base_->size() + added_.size() + 16);
    for (const auto& e : *base_) lookup_.try_emplace(e.value, e.offset);
    for (const auto& e : added_) lookup_.try_emplace(e.value, e.offset);
    lookup_built_ = true;
}

std::uint32_t StringPool::intern(std::string_view text, const std::vector<std::uint32_t>& string_offsets,
                                 std::uint64_t& counter) {
    const std::uint64_t n = counter++;
    if (n < string_offsets.size()) {
        const std::uint32_t c = string_offsets[n];
        const Found f = entry_covering(c);
        if (f.text) {
            if (std::string_view{*f.text}.substr(c - f.offset) == text) return c;
        } else if (text.empty()) {
            return c;
        }
    }
    if (!lookup_built_) build_lookup();
    if (auto it = lookup_.find(text); it != lookup_.end()) return it->second;
    if (needs_separator_) {
        ++size_;
        needs_separator_ = false;
    }
    const auto offset = static_cast<std::uint32_t>(size_);
    const auto& entry = added_.emplace_back(formats::StringBlock::Entry{offset, std::string{text}});
    lookup_.emplace(entry.value, offset);
    size_ += text.size() + 1;
    return offset;
}

void StringPool::emit(Bytes& out) const {
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(size_));
    for (const auto& e : *base_) std::memcpy(out.data() + base + e.offset, e.value.data(), e.value.size());
    for (const auto& e : added_) std::memcpy(out.data() + base + e.offset, e.value.data(), e.value.size());
}

void encode_records(std::span<const Column> columns, const RecordSource& source, std::uint64_t row, Bytes& out,
                    StringPool& pool, const TableFileState& state, std::uint64_t& counter) {
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
        const Column& c = columns[j];
        if (c.noninline) continue;
        switch (c.type) {
        case ColumnType::Int:
            for (std::uint64_t e = 0; e < c.array_len; ++e)
                append_le(out, static_cast<std::uint64_t>(source.get_int(row, j, e)), c.bits / 8);
            break;
        case ColumnType::Float:
            for (std::uint64_t e = 0; e < c.array_len; ++e) append_le(out, source.get_u32(row, j, e), 4);
            break;
        case ColumnType::String:
            for (std::uint64_t e = 0; e < c.array_len; ++e)
                append_le(out, pool.intern(source.get_string(row, j, e), state.string_offsets, counter), 4);
            break;
        case ColumnType::LocString:
            for (std::uint64_t e = 0; e < c.locale_count; ++e)
                append_le(out, pool.intern(source.get_string(row, j, e), state.string_offsets, counter), 4);
            append_le(out, static_cast<std::uint64_t>(source.get_int(row, j, c.locale_count)), 4);
            break;
        }
    }
}

namespace {

// One inline column of the bulk paths: where its bytes sit in the record.
struct BulkColumn {
    std::uint64_t column;
    std::uint32_t offset;  // in the record
    std::uint32_t bytes;   // numeric bytes per row
    const Column* schema;
};

// The bulk paths move whole numeric cells between a record and the column
// storage; they need the file's element width to equal the storage width,
// which holds for every width the catalog produces.
bool bulk_layout(std::span<const Column> columns, const detail::ColumnRows& rows, std::vector<BulkColumn>& out) {
    if (rows.column_count != columns.size()) return false;
    std::uint32_t offset = 0;
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
        const Column& c = columns[j];
        if (c.noninline) continue;
        const auto& s = rows.shapes[j];
        if (c.type == ColumnType::Int && c.bits != s.width * 8u) return false;
        const std::uint32_t bytes = std::uint32_t{s.value_slots} * s.width;
        const bool numeric = c.type == ColumnType::Int || c.type == ColumnType::Float;
        const bool stringy = c.type == ColumnType::String || c.type == ColumnType::LocString;
        if ((numeric && bytes > 0) || (stringy && c.inline_bytes() > 0)) out.push_back({j, offset, bytes, &c});
        offset += c.inline_bytes();
    }
    return true;
}

inline void copy_small(std::uint8_t* dst, const std::byte* src, std::uint32_t n) noexcept {
    switch (n) {
    case 1: *dst = std::to_integer<std::uint8_t>(*src); break;
    case 2: std::memcpy(dst, src, 2); break;
    case 4: std::memcpy(dst, src, 4); break;
    case 8: std::memcpy(dst, src, 8); break;
    default: std::memcpy(dst, src, n); break;
    }
}

void decode_bulk(const std::vector<BulkColumn>& plan, std::uint64_t stride, const std::byte* records,
                 std::uint64_t count, detail::ColumnRows& rows, ByteSpan block, TableFileState& state) {
    for (std::uint64_t j = 0; j < rows.column_count; ++j) {
        const auto& s = rows.shapes[j];
        auto& c = rows.cells[j];
        c.bytes.resize(count * s.value_slots * s.width);
        c.texts.resize(count * s.string_slots);
        if (s.has_flags) c.flags.resize(count);
    }
    rows.row_count = count;
    for (std::uint64_t r = 0; r < count; ++r) {
        const std::byte* record = records + r * stride;
        for (const auto& b : plan) {
            const std::byte* p = record + b.offset;
            auto& cells = rows.cells[b.column];
            switch (b.schema->type) {
            case ColumnType::Int:
            case ColumnType::Float:
                copy_small(cells.bytes.data() + r * b.bytes, p, b.bytes);
                break;
            case ColumnType::String:
            case ColumnType::LocString: {
                const std::uint64_t slots = rows.shapes[b.column].string_slots;
                std::string* texts = cells.texts.data() + r * slots;
                for (std::uint64_t e = 0; e < slots; ++e, p += 4) {
                    const std::uint32_t off = load_u32(p);
                    state.string_offsets.push_back(off);
                    texts[e].assign(resolve(block, off));
                }
                if (b.schema->type == ColumnType::LocString) cells.flags[r] = load_u32(p);
                break;
            }
            }
        }
    }
}

}  // namespace

void decode_all(std::span<const Column> columns, const std::byte* records, std::uint64_t count, RecordSink& sink,
                ByteSpan block, TableFileState& state) {
    sink.clear();
    sink.reserve(count);
    const std::uint64_t stride = schema_stride(columns);
    state.string_offsets.reserve(count * schema_string_slots(columns));
    if (auto* rows = dynamic_cast<detail::ColumnRows*>(&sink)) {
        std::vector<BulkColumn> plan;
        if (bulk_layout(columns, *rows, plan)) {
            decode_bulk(plan, stride, records, count, *rows, block, state);
            return;
        }
    }
    for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint64_t row = sink.append_row();
        decode_records(columns, row, records + r * stride, sink, block, state);
    }
}

void encode_all(std::span<const Column> columns, const RecordSource& source, Bytes& out, StringPool& pool,
                const TableFileState& state) {
    const std::uint64_t count = source.size();
    const std::uint64_t stride = schema_stride(columns);
    std::uint64_t counter = 0;
    if (const auto* rows = dynamic_cast<const detail::ColumnRows*>(&source)) {
        std::vector<BulkColumn> plan;
        if (bulk_layout(columns, *rows, plan)) {
            const std::size_t start = out.size();
            out.resize(start + count * stride);
            for (std::uint64_t r = 0; r < count; ++r) {
                std::byte* record = out.data() + start + r * stride;
                for (const auto& b : plan) {
                    std::byte* p = record + b.offset;
                    const auto& cells = rows->cells[b.column];
                    switch (b.schema->type) {
                    case ColumnType::Int:
                    case ColumnType::Float:
                        std::memcpy(p, cells.bytes.data() + r * b.bytes, b.bytes);
                        break;
                    case ColumnType::String:
                    case ColumnType::LocString: {
                        const std::uint64_t slots = rows->shapes[b.column].string_slots;
                        const std::string* texts = cells.texts.data() + r * slots;
                        for (std::uint64_t e = 0; e < slots; ++e, p += 4) {
                            const std::uint32_t off = pool.intern(texts[e], state.string_offsets, counter);
                            std::memcpy(p, &off, 4);
                        }
                        if (b.schema->type == ColumnType::LocString) std::memcpy(p, &cells.flags[r], 4);
                        break;
                    }
                    }
                }
            }
            return;
        }
    }
    out.reserve(out.size() + count * stride);
    for (std::uint64_t r = 0; r < count; ++r) encode_records(columns, source, r, out, pool, state, counter);
}

}  // namespace vostrel::db
