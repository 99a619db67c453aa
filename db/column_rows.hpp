#pragma once
// The row storage of a DynTable: one set of cell vectors per schema column, so
// that a numeric column is one contiguous row-major array (what the zero-copy
// column view hands to NumPy) and a row costs no allocation per numeric cell.
// It is the table's RecordSink and RecordSource.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "db/schema.hpp"

namespace vostrel::db {

// The storage class of a column; its codes equal those of FieldKind.
enum class CellKind : std::uint8_t {
    I8 = 0, U8 = 1, I16 = 2, U16 = 3, I32 = 4, U32 = 5, I64 = 6, U64 = 7, F32 = 8, Str = 9, LocStr = 10,
};

// How one column's cells are laid out, derived once from its Column.
struct ColumnShape {
    CellKind kind{CellKind::U32};
    std::uint8_t width{0};          // bytes per numeric element
    std::uint16_t value_slots{0};   // numeric elements per row
    std::uint16_t string_slots{0};  // strings per row
    bool has_flags{false};          // one u32 flags word per row (LocString)

    friend bool operator==(const ColumnShape&, const ColumnShape&) = default;
};

ColumnShape derive_shape(const Column& column) noexcept;

// One string cell: a run of bytes in the table's TextStore. A read writes one
// per string cell, and their bytes weigh on its speed: 32 bits each, so a
// store holds at most 4 GiB.
struct TextRef {
    std::uint32_t offset{0};
    std::uint32_t size{0};
};

// The bytes of every string cell of one table, appended and never changed in
// place, so cells can share them: a file's whole string block is taken in one
// copy and each cell refers into it, and copied rows share their texts.
// Overwritten texts stay behind until the owner compacts the store.
class TextStore {
public:
    // The most bytes a store holds: what a TextRef can address.
    static constexpr std::uint64_t max_bytes = 0xFFFFFFFFu;

    // `limit` lowers the bound, so that tests can reach it.
    explicit TextStore(std::uint64_t limit = max_bytes) noexcept : limit_(std::min(limit, max_bytes)) {}

    std::string_view view(TextRef r) const noexcept { return {bytes_.data() + r.offset, r.size}; }
    // Whether `bytes` more fit below the limit.
    bool has_room(std::uint64_t bytes) const noexcept { return bytes <= limit_ - bytes_.size(); }
    // Appends a text; `text` may lie inside this store. Throws std::length_error
    // when it does not fit: the owner compacts first, so that only live text
    // past the limit gets this far.
    TextRef add(std::string_view text);
    // Appends a whole block of bytes; returns where it starts. Throws like add.
    std::uint64_t adopt(std::string_view block);
    std::uint64_t size() const noexcept { return bytes_.size(); }
    std::uint64_t limit() const noexcept { return limit_; }
    const char* data() const noexcept { return bytes_.data(); }
    void clear() noexcept { bytes_.clear(); }
    void swap(TextStore& other) noexcept {
        bytes_.swap(other.bytes_);
        std::swap(limit_, other.limit_);
    }

private:
    std::string bytes_;
    std::uint64_t limit_;
};

// The allocator of numeric cells: growing the storage leaves the new bytes to
// the code that grows it, so a reader that overwrites every cell of the rows
// it adds does not zero them first. Code that needs zeros asks for them
// (resize(n, 0)). Builds with assertions fill new bytes with 0xA5, so that a
// cell a reader forgets shows up in the tests that compare it with the
// per-cell path.
template <class T>
struct CellAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = CellAllocator<U>;
    };
    CellAllocator() = default;
    template <class U>
    CellAllocator(const CellAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
#ifndef NDEBUG
        if constexpr (std::is_trivially_copyable_v<U>) std::memset(static_cast<void*>(p), 0xA5, sizeof(U));
#endif
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using CellBytes = std::vector<std::uint8_t, CellAllocator<std::uint8_t>>;

// One column's cells. Numeric element e of row r: bytes at width * (r * value_slots + e);
// string element e of row r: texts[r * string_slots + e], a reference into the
// owner's text store; flags word of row r: flags[r].
struct ColumnCells {
    CellBytes bytes;
    std::vector<TextRef> texts;
    std::vector<std::uint32_t> flags;
};

namespace detail {

class ColumnRows : public RecordSink, public RecordSource {
public:
    const Column* columns{nullptr};
    std::uint64_t column_count{0};
    std::vector<ColumnShape> shapes;
    std::vector<ColumnCells> cells;
    TextStore text_store;
    std::uint64_t row_count{0};
    std::int64_t id_column{-1};

    ColumnRows() = default;
    ColumnRows(const Column* first, std::uint64_t count);
    ColumnRows(const ColumnRows&) = default;
    ColumnRows(ColumnRows&&) noexcept = default;
    ColumnRows& operator=(const ColumnRows&) = default;
    ColumnRows& operator=(ColumnRows&&) noexcept = default;
    ~ColumnRows() override = default;

    std::span<const Column> schema() const noexcept { return {columns, static_cast<std::size_t>(column_count)}; }

    void clear() override;
    void reserve(std::uint64_t n) override;
    std::uint64_t append_row() override;
    std::uint64_t size() const override { return row_count; }
    std::uint32_t id_of(std::uint64_t row) const override;
    void set_int(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::int64_t value) override;
    void set_float(std::uint64_t row, std::uint64_t column, std::uint64_t element, float value) override;
    void set_string(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::string_view value) override;
    void copy_row(std::uint64_t row, std::uint32_t new_key) override;
    std::uint64_t find_row(std::uint32_t key) const override;

    std::int64_t get_int(std::uint64_t row, std::uint64_t column, std::uint64_t element) const override;
    std::uint32_t get_u32(std::uint64_t row, std::uint64_t column, std::uint64_t element) const override;
    std::string_view get_string(std::uint64_t row, std::uint64_t column, std::uint64_t element) const override;

    // Stores a text as string element `index` of a column's cells. Throws
    // std::length_error, changing no cell, when the live texts would pass the
    // store's limit.
    void put_text(std::uint64_t column, std::uint64_t index, std::string_view text);
    std::string_view text(std::uint64_t column, std::uint64_t index) const noexcept {
        return text_store.view(cells[column].texts[index]);
    }
    // Rewrites the text store with only the texts some cell refers to.
    void compact_texts();

    // Removes one row (row < row_count); later rows move down by one.
    void erase(std::uint64_t row);

    // The address of numeric element (row, element) of a column.
    std::uint8_t* element_ptr(std::uint64_t column, std::uint64_t row, std::uint64_t element) noexcept {
        const auto& s = shapes[column];
        return cells[column].bytes.data() + s.width * (row * s.value_slots + element);
    }
    const std::uint8_t* element_ptr(std::uint64_t column, std::uint64_t row, std::uint64_t element) const noexcept {
        const auto& s = shapes[column];
        return cells[column].bytes.data() + s.width * (row * s.value_slots + element);
    }

private:
    void store_text(std::uint64_t column, std::uint64_t index, std::string_view text);

    // Bytes of texts overwritten or removed since the last compaction (an
    // upper bound: a text shared by several cells is counted for each).
    std::uint64_t dropped_text_bytes_{0};
};

// Whether two row storages hold the same cells: numeric bytes, flags and the
// text of every string cell, wherever their stores keep it.
bool same_cells(const ColumnRows& a, const ColumnRows& b) noexcept;

}  // namespace detail
}  // namespace vostrel::db
