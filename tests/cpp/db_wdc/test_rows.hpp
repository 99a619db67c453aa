/*
 * Acts as both ends of a codec: the sink calls add and fill rows, the source calls read them back,
 * and both address a cell by row, column and element. The column's type decides which member of a
 * cell is used, and a call that does not fit the type is dropped or gives zero or empty text. The
 * columns are only referred to, so they must outlive the store. The helpers after the class put a
 * mismatch into words and make columns for test tables.
 */
#pragma once
// A plain row store for the codec tests: every cell of every column as an
// integer, float bits or text, with the sink and source semantics of the
// table storage (integers cut to the column width and widened by its
// signedness, the key read from the first id column). Rows compare as whole
// values, and a table prints the first difference.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/version.hpp"
#include "db/record_codec.hpp"
#include "db/records.hpp"
#include "db/schema.hpp"

namespace wdc_test {

using vostrel::db::Column;
using vostrel::db::ColumnType;

// A cell uses the member its column type calls for and leaves the others at their defaults, so
// comparing all three is exact. Floats are kept as bits, so a NaN equals itself and -0 differs
// from 0.
struct Cell {
    std::int64_t i{0};
    std::uint32_t f{0};
    std::string s;
    friend bool operator==(const Cell&, const Cell&) = default;
};

using Row = std::vector<std::vector<Cell>>;  // [column][element]

inline std::int64_t fit_int(const Column& c, std::int64_t v) {
    // Any width other than 8, 16 or 64 is held as 32 bits, so a 24-bit column is not cut to 24.
    const unsigned bits = c.bits == 8 || c.bits == 16 || c.bits == 64 ? c.bits : 32;
    // Returns early because shifting a 64-bit value by 64 is undefined.
    if (bits == 64) return v;
    const auto u = static_cast<std::uint64_t>(v) & ((std::uint64_t{1} << bits) - 1);
    // Fills the upper bits when the sign bit is set: 200 in a signed 8-bit column is 0xC8 and
    // becomes -56, while an unsigned one keeps 200.
    if (c.is_signed && (u >> (bits - 1) & 1)) return static_cast<std::int64_t>(u | (~std::uint64_t{0} << bits));
    return static_cast<std::int64_t>(u);
}

class TestRows final : public vostrel::db::RecordSink, public vostrel::db::RecordSource {
public:
    std::span<const Column> columns;
    std::vector<Row> rows;

    explicit TestRows(std::span<const Column> cols) : columns(cols) {}

    // A locale string gets one element more than it has locales, 17 for 16. The last one holds the
    // integer that set_int stores and get_int returns.
    Row blank() const {
        Row r(columns.size());
        for (std::size_t j = 0; j < columns.size(); ++j)
            r[j].resize(columns[j].type == ColumnType::LocString ? columns[j].locale_count + 1u : columns[j].array_len);
        return r;
    }
    // Gives columns.size() when there is no key column, which callers must test before using it as
    // an index.
    std::size_t id_column() const {
        for (std::size_t j = 0; j < columns.size(); ++j)
            if (columns[j].is_id) return j;
        return columns.size();
    }

    // Row builder: values by column in schema order, element 0 unless given.
    Row& add() {
        // The reference is good only until the next row is added, as the vector may then move its
        // rows.
        rows.push_back(blank());
        return rows.back();
    }

    void clear() override { rows.clear(); }
    void reserve(std::uint64_t n) override { rows.reserve(n); }
    std::uint64_t append_row() override {
        rows.push_back(blank());
        return rows.size() - 1;
    }
    std::uint64_t size() const override { return rows.size(); }
    // Gives 0 when there is no key column or it is not an integer. A 64-bit key keeps only its low
    // 32 bits.
    std::uint32_t id_of(std::uint64_t row) const override {
        const std::size_t j = id_column();
        if (j == columns.size() || columns[j].type != ColumnType::Int) return 0;
        return static_cast<std::uint32_t>(rows[row][j][0].i);
    }
    void set_int(std::uint64_t row, std::uint64_t column, std::uint64_t e, std::int64_t value) override {
        const Column& c = columns[column];
        if (c.type == ColumnType::Int) rows[row][column][e].i = fit_int(c, value);
        // The element index is ignored for a locale string: its one integer goes into the last
        // element, cut to 32 bits.
        if (c.type == ColumnType::LocString) rows[row][column][c.locale_count].i = static_cast<std::uint32_t>(value);
    }
    void set_float(std::uint64_t row, std::uint64_t column, std::uint64_t e, float value) override {
        if (columns[column].type == ColumnType::Float) rows[row][column][e].f = std::bit_cast<std::uint32_t>(value);
    }
    void set_string(std::uint64_t row, std::uint64_t column, std::uint64_t e, std::string_view value) override {
        const auto t = columns[column].type;
        if (t == ColumnType::String || t == ColumnType::LocString) rows[row][column][e].s = std::string(value);
    }
    void copy_row(std::uint64_t row, std::uint32_t key) override {
        // The copy is appended first and only its key is then replaced, through set_int, so the
        // key is cut to the column's width like any other value. A key column that is not an
        // integer keeps the source row's cell.
        rows.push_back(rows[row]);
        const std::size_t j = id_column();
        if (j < columns.size()) set_int(rows.size() - 1, j, 0, key);
    }
    // Returns the first row with the key, or the row count when there is none.
    std::uint64_t find_row(std::uint32_t key) const override {
        for (std::uint64_t r = 0; r < rows.size(); ++r)
            if (id_of(r) == key) return r;
        return rows.size();
    }
    std::int64_t get_int(std::uint64_t row, std::uint64_t column, std::uint64_t e) const override {
        const Column& c = columns[column];
        if (c.type == ColumnType::Int) return rows[row][column][e].i;
        if (c.type == ColumnType::LocString) return rows[row][column][c.locale_count].i;
        return 0;
    }
    // Floats come back as their bits. Unlike get_int, this gives 0 for a locale string.
    std::uint32_t get_u32(std::uint64_t row, std::uint64_t column, std::uint64_t e) const override {
        const Column& c = columns[column];
        if (c.type == ColumnType::Int) return static_cast<std::uint32_t>(rows[row][column][e].i);
        if (c.type == ColumnType::Float) return rows[row][column][e].f;
        return 0;
    }
    // The view points into the stored cell, so it ends when that text changes or the row is moved
    // or removed.
    std::string_view get_string(std::uint64_t row, std::uint64_t column, std::uint64_t e) const override {
        const auto t = columns[column].type;
        if (t == ColumnType::String || t == ColumnType::LocString) return rows[row][column][e].s;
        return {};
    }

    // Rows ordered by key, then by content: the order a copy table does not keep.
    std::vector<Row> sorted() const {
        std::vector<std::pair<std::uint32_t, Row>> keyed;
        for (std::uint64_t r = 0; r < rows.size(); ++r) keyed.emplace_back(id_of(r), rows[r]);
        // Only keys are compared, so rows with equal keys stay in the order they were stored.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Row> out;
        for (auto& [k, r] : keyed) out.push_back(std::move(r));
        return out;
    }
};

// Prints each cell as integer/float bits/text, so an integer cell of 5 reads 5/0/''.
inline std::string describe_row(const Row& r) {
    std::string out = "{";
    for (const auto& col : r) {
        out += "[";
        for (const auto& c : col) out += std::to_string(c.i) + "/" + std::to_string(c.f) + "/'" + c.s + "' ";
        out += "] ";
    }
    return out + "}";
}

// The first row where two row lists differ, as text; empty when equal.
inline std::string first_difference(const std::vector<Row>& a, const std::vector<Row>& b) {
    // Comparing the counts first also keeps the loop below from reading past the end of `b`.
    if (a.size() != b.size()) return "row counts " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    for (std::size_t r = 0; r < a.size(); ++r)
        if (a[r] != b[r]) return "row " + std::to_string(r) + ": " + describe_row(a[r]) + " vs " + describe_row(b[r]);
    return {};
}

inline Column int_col(const char* name, std::uint8_t bits, bool is_signed = false, std::uint16_t n = 1) {
    Column c;
    c.name = name;
    c.type = ColumnType::Int;
    c.bits = bits;
    c.is_signed = is_signed;
    c.array_len = n;
    return c;
}
inline Column float_col(const char* name, std::uint16_t n = 1) {
    Column c;
    c.name = name;
    c.type = ColumnType::Float;
    c.bits = 32;
    c.array_len = n;
    return c;
}
// The 32 bits are the width of the string's slot in a fixed record, not the length of its text.
inline Column string_col(const char* name, std::uint16_t n = 1) {
    Column c;
    c.name = name;
    c.type = ColumnType::String;
    c.bits = 32;
    c.array_len = n;
    return c;
}
// With `noninline` set, the key takes no bytes in the record and has to come from elsewhere, such
// as an id list.
inline Column id_col(bool noninline, std::uint8_t bits = 32) {
    Column c = int_col("id", bits);
    c.is_id = true;
    c.noninline = noninline;
    return c;
}
// The test table's schema as release `v` reads it.
inline vostrel::db::TableFileSchema schema_of(std::span<const Column> columns,
                                              vostrel::ClientVersion v = vostrel::versions::legion) {
    return {v, "TestTable", columns};
}
// Also noninline, so its value is not among the record's own fields.
inline Column relation_col(const char* name = "parent_id") {
    Column c = int_col(name, 32);
    c.is_relation = true;
    c.noninline = true;
    return c;
}

}  // namespace wdc_test
