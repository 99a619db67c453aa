#include "db/record_codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "db/column_rows.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// This is the string block's lookup rule without a search; the block's
// measured ends give the length, else a scan for the NUL.
std::string_view resolve(ByteSpan block, const StringEnds* ends, std::uint32_t offset) noexcept {
    if (offset >= block.size()) return {};
    const ByteSpan rest = block.subspan(offset);
    const char* p = reinterpret_cast<const char*>(rest.data());
    if (ends) return {p, static_cast<std::size_t>(ends->length_at(offset))};
    const std::size_t left = rest.size();
    const void* nul = std::memchr(p, 0, left);
    return {p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : left};
}

void append_le(Bytes& out, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

}  // namespace

StringEnds::StringEnds(ByteSpan block) {
    const std::uint64_t size = block.size();
    const std::uint64_t words = (size + 63) / 64;
    nuls_.resize(words);
    next_.resize(words);
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    for (std::uint64_t w = 0; w < words; ++w) {
        const std::uint64_t at = w * 64;
        std::uint64_t bits = 0;
        if (size - at >= 64) {
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            for (unsigned k = 0; k < 4; ++k) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * k));
                const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
                bits |= std::uint64_t{mask} << (16 * k);
            }
#else
            constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
            for (unsigned k = 0; k < 8; ++k) {
                std::uint64_t x;
                std::memcpy(&x, p + at + 8 * k, 8);
                // The high bit of every byte that is zero, and of no other
                // (little-endian loads: byte i is bits 8i..8i+7) ...
                const std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
                // ... gathered into eight bits, byte i to bit i.
                bits |= (((zero >> 7) * 0x0102040810204080ull) >> 56) << (8 * k);
            }
#endif
        } else {
            for (std::uint64_t i = 0; at + i < size; ++i) bits |= std::uint64_t{p[at + i] == 0} << i;
        }
        nuls_[w] = bits;
    }
    // The first NUL past each word, from the last word back; and the longest
    // run of text between two NULs (or the block's ends).
    std::uint64_t next = size;
    for (std::uint64_t w = words; w-- > 0;) {
        next_[w] = static_cast<std::uint32_t>(next);
        if (nuls_[w]) next = w * 64 + static_cast<std::uint64_t>(std::countr_zero(nuls_[w]));
    }
    std::uint64_t start = 0;
    for (std::uint64_t w = 0; w < words; ++w)
        for (std::uint64_t bits = nuls_[w]; bits; bits &= bits - 1) {
            const std::uint64_t nul = w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
            longest_ = std::max(longest_, nul - start);
            start = nul + 1;
        }
    if (start < size) longest_ = std::max(longest_, size - start);
}

void decode_records(std::span<const Column> columns, std::uint64_t row, ByteSpan record, RecordSink& sink,
                    ByteSpan block, const StringEnds* ends, TableFileState& state) {
    std::size_t at = 0;
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
        const Column& c = columns[j];
        if (c.noninline) continue;
        switch (c.type) {
        case ColumnType::Int: {
            const unsigned w = c.bits / 8;
            for (std::uint64_t e = 0; e < c.array_len; ++e) {
                std::uint64_t v = load_le(record, at, w);
                if (c.is_signed && w > 0 && w < 8 && (v >> (8 * w - 1)) & 1) v |= ~std::uint64_t{0} << (8 * w);
                sink.set_int(row, j, e, static_cast<std::int64_t>(v));
                at += w;
            }
            break;
        }
        case ColumnType::Float:
            for (std::uint64_t e = 0; e < c.array_len; ++e) {
                sink.set_float(row, j, e, load_le<float>(record, at));
                at += 4;
            }
            break;
        case ColumnType::String:
            for (std::uint64_t e = 0; e < c.array_len; ++e) {
                const auto off = load_le<std::uint32_t>(record, at);
                state.string_offsets.push_back(off);
                sink.set_string(row, j, e, resolve(block, ends, off));
                at += 4;
            }
            break;
        case ColumnType::LocString:
            for (std::uint64_t e = 0; e < c.locale_count; ++e) {
                const auto off = load_le<std::uint32_t>(record, at);
                state.string_offsets.push_back(off);
                sink.set_string(row, j, e, resolve(block, ends, off));
                at += 4;
            }
            sink.set_int(row, j, c.locale_count, load_le<std::uint32_t>(record, at));
            at += 4;
            break;
        }
    }
}

namespace {

// A fast 64-bit hash of a text (eight bytes at a time, multiply-mixed).
std::uint64_t hash_text(std::string_view text) noexcept {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = 0x243F6A8885A308D3ull ^ (text.size() * k);
    const char* p = text.data();
    std::size_t n = text.size();
    auto mix = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 m = static_cast<unsigned __int128>(a ^ 0xA0761D6478BD642Full) * (b ^ 0xE7037ED1A0B428DBull);
        return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
    };
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h, w);
        p += 8;
        n -= 8;
    }
    std::uint64_t w = 0;
    if (n) std::memcpy(&w, p, n);
    return mix(h, w ^ (std::uint64_t{n} << 56));
}

}  // namespace

StringPool::StringPool(ByteSpan block)
    : base_(reinterpret_cast<const char*>(block.data()), block.size()), base_size_(block.size()) {
    if (base_size_ == 0) {
        // A new block starts with the empty string at offset 0.
        added_.push_back({0, 0});
        tail_.push_back('\0');
    } else {
        // A block whose last string runs to its end without a terminator: a text
        // appended right after it would be read back as part of that string.
        needs_separator_ = base_.back() != '\0';
    }
}

std::string_view StringPool::base_text(std::uint64_t offset) const noexcept {
    const std::string_view rest = base_.substr(static_cast<std::size_t>(offset));
    return rest.substr(0, rest.find('\0'));
}

std::string_view StringPool::entry_text(std::uint32_t id) const noexcept {
    if (id < base_starts_.size()) return base_text(base_starts_[id]);
    const Added& a = added_[id - base_starts_.size()];
    return std::string_view(tail_).substr(static_cast<std::size_t>(a.offset - base_size_), a.length);
}

std::uint32_t StringPool::entry_offset(std::uint32_t id) const noexcept {
    if (id < base_starts_.size()) return base_starts_[id];
    return static_cast<std::uint32_t>(added_[id - base_starts_.size()].offset);
}

std::optional<std::string_view> StringPool::text_at(std::uint32_t offset) const noexcept {
    if (offset < base_size_) {
        // A string of the block runs from a non-NUL byte to its NUL; an offset
        // inside one names its tail.
        if (base_[offset] == '\0') return std::nullopt;
        return base_text(offset);
    }
    auto it = std::upper_bound(added_.begin(), added_.end(), std::uint64_t{offset},
                               [](std::uint64_t o, const Added& a) { return o < a.offset; });
    if (it == added_.begin()) return std::nullopt;
    --it;
    if (offset - it->offset >= it->length) return std::nullopt;
    return std::string_view(tail_).substr(static_cast<std::size_t>(offset - base_size_), it->length - (offset - it->offset));
}

void StringPool::insert(std::uint32_t id, std::uint64_t hash) {
    if ((used_ + 1) * 4 > slots_.size() * 3) {
        // Grow and re-enter every entry in id order, which keeps first-offset-wins.
        std::vector<std::uint32_t> old = std::move(slots_);
        std::vector<std::uint32_t> old_hashes = std::move(slot_hashes_);
        const std::size_t capacity = std::max<std::size_t>(64, std::bit_ceil((used_ + 1) * 2));
        slots_.assign(capacity, 0);
        slot_hashes_.assign(capacity, 0);
        used_ = 0;
        for (std::size_t i = 0; i < old.size(); ++i)
            if (old[i]) {
                std::size_t at = old_hashes[i] & (capacity - 1);
                while (slots_[at]) at = (at + 1) & (capacity - 1);
                slots_[at] = old[i];
                slot_hashes_[at] = old_hashes[i];
                ++used_;
            }
    }
    const std::size_t mask = slots_.size() - 1;
    const auto h32 = static_cast<std::uint32_t>(hash);
    const std::string_view text = entry_text(id);
    for (std::size_t at = h32 & mask;; at = (at + 1) & mask) {
        if (!slots_[at]) {
            slots_[at] = id + 1;
            slot_hashes_[at] = h32;
            ++used_;
            return;
        }
        if (slot_hashes_[at] == h32 && entry_text(slots_[at] - 1) == text) return;  // the lower offset stays
    }
}

void StringPool::build_lookup() {
    for (std::size_t p = 0; p < base_.size();) {
        if (base_[p] == '\0') {
            ++p;
            continue;
        }
        base_starts_.push_back(static_cast<std::uint32_t>(p));
        const std::size_t end = base_.find('\0', p);
        if (end == std::string_view::npos) break;
        p = end + 1;
    }
    const std::size_t n = base_starts_.size() + added_.size();
    slots_.assign(64, 0);
    slot_hashes_.assign(64, 0);
    for (std::uint32_t id = 0; id < n; ++id) insert(id, hash_text(entry_text(id)));
    lookup_built_ = true;
}

std::uint32_t StringPool::append(std::string_view text) {
    if (needs_separator_) {
        tail_.push_back('\0');
        needs_separator_ = false;
    }
    const std::uint64_t offset = size();
    added_.push_back({offset, static_cast<std::uint32_t>(text.size())});
    tail_.append(text);
    tail_.push_back('\0');
    return static_cast<std::uint32_t>(offset);
}

std::uint32_t StringPool::intern(std::string_view text, const std::vector<std::uint32_t>& string_offsets,
                                 std::uint64_t& counter) {
    const std::uint64_t n = counter++;
    if (n < string_offsets.size()) {
        const std::uint32_t c = string_offsets[n];
        const auto at = text_at(c);
        if (at ? *at == text : text.empty()) return c;
    }
    if (!lookup_built_) build_lookup();
    const std::uint64_t hash = hash_text(text);
    const auto h32 = static_cast<std::uint32_t>(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h32 & mask; slots_[at]; at = (at + 1) & mask)
        if (slot_hashes_[at] == h32 && entry_text(slots_[at] - 1) == text) return entry_offset(slots_[at] - 1);
    const std::uint32_t offset = append(text);
    insert(static_cast<std::uint32_t>(base_starts_.size() + added_.size() - 1), hash);
    return offset;
}

void StringPool::emit(Bytes& out) const {
    // The block as read: its strings at their offsets and NULs elsewhere.
    append_bytes(out, as_bytes(base_));
    append_bytes(out, as_bytes(tail_));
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

// The bulk decoder's plan: numeric cells grouped by their byte count, so the
// per-row loops copy fixed-size words without dispatch, and the string cells.
struct NumericCopy {
    std::uint32_t offset;  // in the record
    std::uint8_t* dst;     // row 0 of the column
};
struct StringCopy {
    std::uint32_t offset;
    std::uint32_t slots;
    std::vector<TextRef>* texts;  // grown as rows are decoded
    std::uint64_t slot_base;      // the column's first slot among a record's string slots
    std::uint32_t* flags;         // LocString only
};

template <std::size_t N>
void copy_rows(const std::vector<NumericCopy>& plan, ByteSpan records, std::uint64_t stride, std::uint64_t first,
               std::uint64_t count) {
    for (const auto& p : plan) {
        std::uint8_t* dst = p.dst + first * N;
        for (std::uint64_t r = 0; r < count; ++r, dst += N) {
            const auto cell = load_le<std::array<std::byte, N>>(records, r * stride + p.offset);
            std::memcpy(dst, cell.data(), N);
        }
    }
}

template <std::size_t N>
void store_rows(const std::uint8_t* src, std::byte* dst, std::uint64_t stride, std::uint64_t count) {
    for (std::uint64_t r = 0; r < count; ++r, src += N, dst += stride) std::memcpy(dst, src, N);
}

void decode_bulk(const std::vector<BulkColumn>& plan, std::uint64_t stride, ByteSpan records, std::uint64_t count,
                 detail::ColumnRows& rows, ByteSpan block, const StringEnds* ends, TableFileState& state) {
    // The cells of decoded columns are grown a block of rows at a time, just
    // before the block is decoded into them, and not zeroed: every byte of
    // them is stored below. Every other cell starts out zero or empty. A block
    // of records fits the first-level cache, which every column's pass over
    // it then hits.
    const std::uint64_t block_rows = std::clamp<std::uint64_t>(8192 / std::max<std::uint64_t>(stride, 1), 16, 512);
    std::vector<bool> decoded(rows.column_count);
    for (const auto& b : plan) decoded[b.column] = true;
    std::vector<std::pair<CellBytes*, std::uint64_t>> grown;  // numeric bytes, bytes per row
    for (std::uint64_t j = 0; j < rows.column_count; ++j) {
        const auto& s = rows.shapes[j];
        auto& c = rows.cells[j];
        const std::uint64_t row_bytes = std::uint64_t{s.value_slots} * s.width;
        if (decoded[j] && row_bytes) {
            c.bytes.reserve(count * row_bytes);
            // The first block now: the copy plan below takes the column's address.
            c.bytes.resize(std::min(count, block_rows) * row_bytes);
            grown.emplace_back(&c.bytes, row_bytes);
        } else {
            c.bytes.resize(count * row_bytes, 0);
        }
        if (decoded[j] && s.string_slots)
            c.texts.reserve(count * s.string_slots);
        else
            c.texts.resize(count * s.string_slots);
        if (s.has_flags) c.flags.resize(count);
    }
    rows.row_count = count;
    // The cells refer into one copy of the whole block; their lengths come
    // from the block's measured ends.
    const std::uint64_t block_size = block.size();
    const StringEnds::Lookup lengths = ends ? ends->lookup() : StringEnds::Lookup{};
    const std::uint64_t block_at = rows.text_store.adopt(
        {reinterpret_cast<const char*>(block.data()), block.size()});

    std::vector<NumericCopy> by_size[4];  // 1, 2, 4, 8 bytes
    std::vector<std::pair<NumericCopy, std::uint32_t>> other;
    std::vector<StringCopy> strings;
    std::uint64_t row_slots = 0;
    for (const auto& b : plan) {
        auto& cells = rows.cells[b.column];
        if (b.schema->type == ColumnType::Int || b.schema->type == ColumnType::Float) {
            const NumericCopy copy{b.offset, cells.bytes.data()};
            switch (b.bytes) {
            case 1: by_size[0].push_back(copy); break;
            case 2: by_size[1].push_back(copy); break;
            case 4: by_size[2].push_back(copy); break;
            case 8: by_size[3].push_back(copy); break;
            default: other.emplace_back(copy, b.bytes); break;
            }
        } else {
            strings.push_back({b.offset, rows.shapes[b.column].string_slots, &cells.texts, row_slots,
                               b.schema->type == ColumnType::LocString ? cells.flags.data() : nullptr});
            row_slots += rows.shapes[b.column].string_slots;
        }
    }
    // The offsets are grown a block of rows at a time too, within room
    // reserved for all of them.
    const std::size_t offsets_at = state.string_offsets.size();
    state.string_offsets.reserve(offsets_at + count * row_slots);
    std::uint32_t* offsets = state.string_offsets.data() + offsets_at;
    // Column by column in blocks of rows that stay in cache, so the record
    // bytes are fetched from memory once.
    for (std::uint64_t first = 0; first < count; first += block_rows) {
        const std::uint64_t n = std::min(block_rows, count - first);
        const ByteSpan base = records.subspan(first * stride, n * stride);
        // Within the reserved capacity: the addresses in the plan stay valid.
        if (first)
            for (auto [bytes, row_bytes] : grown) bytes->resize((first + n) * row_bytes);
        state.string_offsets.resize(offsets_at + (first + n) * row_slots);
        copy_rows<1>(by_size[0], base, stride, first, n);
        copy_rows<2>(by_size[1], base, stride, first, n);
        copy_rows<4>(by_size[2], base, stride, first, n);
        copy_rows<8>(by_size[3], base, stride, first, n);
        for (const auto& [p, bytes] : other)
            for (std::uint64_t r = 0; r < n; ++r)
                std::memcpy(p.dst + (first + r) * bytes, base.subspan(r * stride + p.offset, bytes).data(), bytes);
        // Strings column by column; each slot's offset goes to its place in
        // the record-major order of string_offsets.
        for (const auto& sc : strings) {
            const std::byte* record = base.data() + sc.offset;
            const std::uint32_t slots = sc.slots;
            std::uint32_t* kept = offsets + first * row_slots + sc.slot_base;
            // Grown a block at a time, so the cells are still in cache when written.
            const std::size_t done = sc.texts->size();
            sc.texts->resize(done + n * slots);
            TextRef* out = sc.texts->data() + done;
            for (std::uint64_t r = 0; r < n; ++r, record += stride, kept += row_slots) {
                for (std::uint32_t e = 0; e < slots; ++e, ++out) {
                    std::uint32_t off;
                    std::memcpy(&off, record + 4 * e, 4);
                    kept[e] = off;
                    // The block was adopted below the store's 4 GiB, so both fit 32 bits.
                    if (off < block_size)
                        *out = TextRef{static_cast<std::uint32_t>(block_at + off),
                                       static_cast<std::uint32_t>(lengths.length_at(off))};
                }
                if (sc.flags) std::memcpy(&sc.flags[first + r], record + 4 * slots, 4);
            }
        }
    }
}

}  // namespace

void decode_all(std::span<const Column> columns, ByteSpan records, std::uint64_t count, RecordSink& sink,
                ByteSpan block, const StringEnds* ends, TableFileState& state) {
    sink.clear();
    sink.reserve(count);
    const std::uint64_t stride = schema_stride(columns);
    state.string_offsets.reserve(count * schema_string_slots(columns));
    if (auto* rows = dynamic_cast<detail::ColumnRows*>(&sink)) {
        std::vector<BulkColumn> plan;
        if (bulk_layout(columns, *rows, plan)) {
            decode_bulk(plan, stride, records, count, *rows, block, ends, state);
            return;
        }
    }
    for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint64_t row = sink.append_row();
        decode_records(columns, row, records.subspan(r * stride, stride), sink, block, ends, state);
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
            std::byte* records = out.data() + start;
            // Numeric cells column by column, strings record by record in
            // schema order, which is the order their slots are counted in.
            std::vector<const BulkColumn*> strings;
            std::vector<const BulkColumn*> numeric;
            for (const auto& b : plan)
                (b.schema->type == ColumnType::Int || b.schema->type == ColumnType::Float ? numeric : strings)
                    .push_back(&b);
            // In blocks of rows, so that each block of output stays in cache
            // while every column is stored into it.
            constexpr std::uint64_t block_rows = 512;
            for (std::uint64_t first = 0; first < count; first += block_rows) {
                const std::uint64_t n = std::min(block_rows, count - first);
                std::byte* base = records + first * stride;
                for (const BulkColumn* b : numeric) {
                    const std::uint8_t* src = rows->cells[b->column].bytes.data() + first * b->bytes;
                    switch (b->bytes) {
                    case 1: store_rows<1>(src, base + b->offset, stride, n); break;
                    case 2: store_rows<2>(src, base + b->offset, stride, n); break;
                    case 4: store_rows<4>(src, base + b->offset, stride, n); break;
                    case 8: store_rows<8>(src, base + b->offset, stride, n); break;
                    default:
                        for (std::uint64_t r = 0; r < n; ++r)
                            std::memcpy(base + r * stride + b->offset, src + r * b->bytes, b->bytes);
                        break;
                    }
                }
            }
            if (!strings.empty())
                for (std::uint64_t r = 0; r < count; ++r) {
                    std::byte* record = records + r * stride;
                    for (const BulkColumn* b : strings) {
                        std::byte* p = record + b->offset;
                        const auto& cells = rows->cells[b->column];
                        const std::uint64_t slots = rows->shapes[b->column].string_slots;
                        const TextRef* texts = cells.texts.data() + r * slots;
                        for (std::uint64_t e = 0; e < slots; ++e, p += 4) {
                            const std::uint32_t off =
                                pool.intern(rows->text_store.view(texts[e]), state.string_offsets, counter);
                            std::memcpy(p, &off, 4);
                        }
                        if (b->schema->type == ColumnType::LocString) std::memcpy(p, &cells.flags[r], 4);
                    }
                }
            return;
        }
    }
    out.reserve(out.size() + count * stride);
    for (std::uint64_t r = 0; r < count; ++r) encode_records(columns, source, r, out, pool, state, counter);
}

}  // namespace vostrel::db
