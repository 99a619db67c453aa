/*
 * Keeps rows column by column: numbers as packed bytes, strings as references into one text store,
 * and a flags word per row for localized strings. derive_shape turns each schema column into a
 * layout, from which later accesses compute positions. Rows, columns and elements must already be
 * in range, since nothing here tests them. Text is only appended, so overwriting or erasing leaves
 * dead bytes behind; these are counted, and storing a text compacts the store once enough have
 * gathered.
 */
#include "db/column_rows.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/cell_kinds.hpp"

namespace vostrel::db {

// At most one of value_slots and string_slots ends up nonzero, and the code below skips the
// vectors whose count is zero. An i16 column with array_len 3 gets width 2 and 3 value slots, so 6
// bytes per row.
ColumnShape derive_shape(const Column& column) noexcept {
    ColumnShape s;
    switch (column.type) {
    case ColumnType::Int: {
        const bool sign = column.is_signed;
        switch (column.bits) {
        case 8: s.kind = sign ? CellKind::I8 : CellKind::U8; break;
        case 16: s.kind = sign ? CellKind::I16 : CellKind::U16; break;
        case 64: s.kind = sign ? CellKind::I64 : CellKind::U64; break;
        // Widths the catalog never produces are held in 32 bits.
        default: s.kind = sign ? CellKind::I32 : CellKind::U32; break;
        }
        s.width = static_cast<std::uint8_t>(cells::width_of(static_cast<std::uint8_t>(s.kind)));
        s.value_slots = column.array_len;
        break;
    }
    case ColumnType::Float:
        s.kind = CellKind::F32;
        s.width = 4;
        s.value_slots = column.array_len;
        break;
    case ColumnType::String:
        s.kind = CellKind::Str;
        s.string_slots = column.array_len;
        break;
    case ColumnType::LocString:
        s.kind = CellKind::LocStr;
        s.string_slots = column.locale_count;
        s.has_flags = true;
        break;
    default:
        // An unknown value class holds no cells; every typed access to it fails its check.
        s.kind = CellKind::U32;
        break;
    }
    return s;
}

namespace {
[[noreturn]] void refuse_growth() { throw std::length_error("the string cells pass 4 GiB of text"); }
}  // namespace

// An empty text becomes the zero reference and fits even a full store. For the others has_room
// keeps offset and size within 32 bits, so the casts lose nothing.
TextRef TextStore::add(std::string_view text) {
    if (text.empty()) return {};
    if (!has_room(text.size())) refuse_growth();
    const TextRef r{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size())};
    // A range inside the string itself is appended correctly: the old bytes
    // stay alive until the copy is made.
    bytes_.append(text.data(), text.size());
    return r;
}

std::uint64_t TextStore::adopt(std::string_view block) {
    if (!has_room(block.size())) refuse_growth();
    const std::uint64_t at = bytes_.size();
    bytes_.append(block.data(), block.size());
    return at;
}

namespace detail {

namespace {
std::uint8_t code(CellKind k) noexcept { return static_cast<std::uint8_t>(k); }

// Below this many dropped bytes the store is left alone: compaction walks every
// string cell, which small edits should not pay for.
constexpr std::uint64_t compaction_floor = 1u << 20;
}  // namespace

// Only the pointer to the first column is kept, so the column array must outlive this storage and
// its copies. When several columns are flagged is_id, the first one wins.
ColumnRows::ColumnRows(const Column* first, std::uint64_t count) : columns(first), column_count(count) {
    shapes.reserve(count);
    cells.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        shapes.push_back(derive_shape(first[i]));
        if (first[i].is_id && id_column < 0) id_column = static_cast<std::int64_t>(i);
    }
}

void ColumnRows::clear() {
    for (auto& c : cells) {
        c.bytes.clear();
        c.texts.clear();
        c.flags.clear();
    }
    text_store.clear();
    // The counter describes the bytes just discarded; left standing, it would bring on the next
    // compaction too early.
    dropped_text_bytes_ = 0;
    row_count = 0;
}

// n is the total number of rows to have room for, not the number to add.
void ColumnRows::reserve(std::uint64_t n) {
    for (std::uint64_t i = 0; i < column_count; ++i) {
        const auto& s = shapes[i];
        auto& c = cells[i];
        if (s.value_slots) c.bytes.reserve(n * s.value_slots * s.width);
        if (s.string_slots) c.texts.reserve(n * s.string_slots);
        if (s.has_flags) c.flags.reserve(n);
    }
}

std::uint64_t ColumnRows::append_row() {
    for (std::uint64_t i = 0; i < column_count; ++i) {
        const auto& s = shapes[i];
        auto& c = cells[i];
        // The explicit 0 is needed: CellAllocator leaves new bytes uninitialised when resize gets
        // no value.
        if (s.value_slots) c.bytes.resize(c.bytes.size() + std::size_t{s.value_slots} * s.width, 0);
        if (s.string_slots) c.texts.resize(c.texts.size() + s.string_slots);
        if (s.has_flags) c.flags.push_back(0);
    }
    return row_count++;
}

// Takes element 0 of the id column as 32 bits, so an i16 holding -1 gives 0xFFFFFFFF. Without an
// integer id column the result is 0.
std::uint32_t ColumnRows::id_of(std::uint64_t row) const {
    if (id_column < 0) return 0;
    const auto col = static_cast<std::uint64_t>(id_column);
    const auto& s = shapes[col];
    if (!cells::is_integer(code(s.kind)) || s.value_slots == 0) return 0;
    return static_cast<std::uint32_t>(cells::load_int(code(s.kind), element_ptr(col, row, 0)));
}

// On a localized string column this writes the row's flags word and ignores element. Integers keep
// only the low bytes that fit, so 300 in a u8 column becomes 44.
void ColumnRows::set_int(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::int64_t value) {
    const auto& s = shapes[column];
    if (s.kind == CellKind::LocStr) {
        cells[column].flags[row] = static_cast<std::uint32_t>(value);
        return;
    }
    if (!cells::is_integer(code(s.kind)) || s.value_slots == 0) return;
    cells::store_int(code(s.kind), element_ptr(column, row, element), value);
}

void ColumnRows::set_float(std::uint64_t row, std::uint64_t column, std::uint64_t element, float value) {
    if (shapes[column].kind != CellKind::F32 || shapes[column].value_slots == 0) return;
    std::memcpy(element_ptr(column, row, element), &value, sizeof value);
}

void ColumnRows::set_string(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::string_view value) {
    const auto& s = shapes[column];
    if (s.string_slots == 0) return;
    put_text(column, row * s.string_slots + element, value);
}

void ColumnRows::put_text(std::uint64_t column, std::uint64_t index, std::string_view text) {
    if (!text_store.has_room(text.size())) {
        // The store is full of texts no cell may still need: compacting drops
        // them, and moves the text if it lies in the store, so it is copied
        // first. The cell keeps its old text until the new one is stored.
        const std::string copy(text);
        compact_texts();
        store_text(column, index, copy);
        return;
    }
    store_text(column, index, text);
}

void ColumnRows::store_text(std::uint64_t column, std::uint64_t index, std::string_view text) {
    TextRef& slot = cells[column].texts[index];
    // Adding comes first because it can throw; the cell and the counter are then still as they
    // were.
    const TextRef added = text_store.add(text);
    dropped_text_bytes_ += slot.size;
    slot = added;
    // Both tests must pass: with 3,000,000 bytes stored, 1,400,000 dropped do not compact,
    // 1,600,000 do. The slot is already set, so the new text is among those kept.
    if (dropped_text_bytes_ > compaction_floor && dropped_text_bytes_ * 2 > text_store.size()) compact_texts();
}

void ColumnRows::compact_texts() {
    TextStore fresh(text_store.limit());
    // Cells that shared a text before share it after.
    std::unordered_map<std::uint64_t, TextRef> moved;
    for (auto& c : cells)
        for (TextRef& r : c.texts) {
            if (r.size == 0) {
                r = {};
                continue;
            }
            // The map is keyed by offset and remembers the first length seen there. A reference
            // with the same offset but another length gets its own copy and does not replace the
            // entry.
            auto [it, inserted] = moved.try_emplace(r.offset);
            if (inserted || it->second.size != r.size) {
                const TextRef now = fresh.add(text_store.view(r));
                if (inserted) it->second = now;
                r = now;
            } else {
                r = it->second;
            }
        }
    // The swap must wait until every reference is rewritten, as unvisited cells still need the old
    // bytes. Earlier views into the store end here.
    text_store.swap(fresh);
    dropped_text_bytes_ = 0;
}

void ColumnRows::copy_row(std::uint64_t row, std::uint32_t new_key) {
    const std::uint64_t fresh = append_row();
    for (std::uint64_t i = 0; i < column_count; ++i) {
        const auto& s = shapes[i];
        auto& c = cells[i];
        if (s.value_slots) {
            const std::size_t n = std::size_t{s.value_slots} * s.width;
            std::memcpy(c.bytes.data() + fresh * n, c.bytes.data() + row * n, n);
        }
        for (std::uint64_t e = 0; e < s.string_slots; ++e)
            c.texts[fresh * s.string_slots + e] = c.texts[row * s.string_slots + e];
        if (s.has_flags) c.flags[fresh] = c.flags[row];
    }
    // The copy would otherwise carry the source row's id. The key is cut to the column's width:
    // 70000 in a u16 column is stored as 4464.
    if (id_column >= 0) {
        const auto col = static_cast<std::uint64_t>(id_column);
        const auto& s = shapes[col];
        if (cells::is_integer(code(s.kind)) && s.value_slots)
            cells::store_int(code(s.kind), element_ptr(col, fresh, 0),
                             static_cast<std::int64_t>(std::uint64_t{new_key}));
    }
}

// Scans from row 0, so the lowest row wins when ids repeat; row_count means no match.
std::uint64_t ColumnRows::find_row(std::uint32_t key) const {
    for (std::uint64_t r = 0; r < row_count; ++r)
        if (id_of(r) == key) return r;
    return row_count;
}

std::int64_t ColumnRows::get_int(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    const auto& s = shapes[column];
    if (s.kind == CellKind::LocStr) return cells[column].flags[row];
    if (!cells::is_integer(code(s.kind)) || s.value_slots == 0) return 0;
    return cells::load_int(code(s.kind), element_ptr(column, row, element));
}

// Unlike get_int this gives 0 for a localized string column. A float comes back as its raw bits,
// so 1.0 reads as 0x3F800000.
std::uint32_t ColumnRows::get_u32(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    const auto& s = shapes[column];
    if (s.value_slots == 0) return 0;
    return cells::load_u32(code(s.kind), element_ptr(column, row, element));
}

std::string_view ColumnRows::get_string(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    const auto& s = shapes[column];
    if (s.string_slots == 0) return {};
    return text(column, row * s.string_slots + element);
}

void ColumnRows::erase(std::uint64_t row) {
    for (std::uint64_t i = 0; i < column_count; ++i) {
        const auto& s = shapes[i];
        auto& c = cells[i];
        if (s.value_slots) {
            const std::size_t n = std::size_t{s.value_slots} * s.width;
            c.bytes.erase(c.bytes.begin() + static_cast<std::ptrdiff_t>(row * n),
                          c.bytes.begin() + static_cast<std::ptrdiff_t>((row + 1) * n));
        }
        if (s.string_slots) {
            // The sizes must be added before the references go. No compaction happens here; the
            // next stored text checks the counter.
            for (std::uint64_t e = 0; e < s.string_slots; ++e) dropped_text_bytes_ += c.texts[row * s.string_slots + e].size;
            c.texts.erase(c.texts.begin() + static_cast<std::ptrdiff_t>(row * s.string_slots),
                          c.texts.begin() + static_cast<std::ptrdiff_t>((row + 1) * s.string_slots));
        }
        if (s.has_flags) c.flags.erase(c.flags.begin() + static_cast<std::ptrdiff_t>(row));
    }
    --row_count;
}

// Numbers are compared as bytes, so 0.0 and -0.0 differ while identical NaN patterns match. Shapes
// and schemas are not compared.
bool same_cells(const ColumnRows& a, const ColumnRows& b) noexcept {
    if (a.row_count != b.row_count || a.cells.size() != b.cells.size()) return false;
    for (std::size_t j = 0; j < a.cells.size(); ++j) {
        const ColumnCells& x = a.cells[j];
        const ColumnCells& y = b.cells[j];
        if (x.bytes != y.bytes || x.flags != y.flags || x.texts.size() != y.texts.size()) return false;
        for (std::size_t i = 0; i < x.texts.size(); ++i)
            if (a.text_store.view(x.texts[i]) != b.text_store.view(y.texts[i])) return false;
    }
    return true;
}

}  // namespace detail
}  // namespace vostrel::db
