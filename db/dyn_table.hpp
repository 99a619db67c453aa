#pragma once
// A client-database table whose columns come from the schema catalog at run
// time, with column-wise row storage. Every cell, row and column operation
// checks its indices and the column's value class and reports a failure as
// an error value; a failed operation changes nothing.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/version.hpp"
#include "db/column_rows.hpp"
#include "db/schema.hpp"
#include "db/table_base.hpp"

namespace vostrel::db {

// The zero-copy description of one numeric column: row_count * array_len
// elements of `width` bytes, row-major. Valid while the rows are not grown,
// shrunk, cleared, reserved or moved.
struct NumericColumnView {
    std::uint8_t* data{nullptr};
    std::uint64_t byte_size{0};
    std::uint8_t width{0};
    std::uint16_t array_len{0};
    bool is_signed{false};
    bool is_float{false};
};

class DynTable : public TableBase {
public:
    detail::ColumnRows rows;

    // An empty table bound to the catalog schema of `name` for the era of `version`.
    static Result<DynTable> open(std::string_view name, ClientVersion version);

    // An empty table with no columns.
    DynTable();
    DynTable(const TableSchema& schema, ClientVersion version);
    DynTable(const DynTable& other);
    DynTable(DynTable&& other) noexcept;
    DynTable& operator=(const DynTable& other);
    DynTable& operator=(DynTable&& other) noexcept;
    ~DynTable() = default;

    std::uint64_t row_count() const noexcept { return rows.row_count; }
    std::uint64_t column_count() const noexcept { return rows.column_count; }
    std::string_view name() const noexcept { return name_; }
    ClientVersion version() const noexcept { return TableBase::version; }

    // Appends a row of zeros, empty strings and zero flags; returns its index.
    std::uint64_t append_row() { return rows.append_row(); }
    // Drops every row; the schema and the file state stay.
    void clear_rows() { rows.clear(); }
    Result<void> erase_row(std::uint64_t row);
    Result<std::uint64_t> find_by_id(std::uint32_t id) const;
    Result<std::uint64_t> column_index(std::string_view name) const;
    Result<Column> column_info(std::uint64_t column) const;
    Result<NumericColumnView> numeric_view(std::uint64_t column);

    // The common check of every cell access.
    Result<const ColumnShape*> check_cell(std::uint64_t row, std::uint64_t column, std::uint64_t element,
                                          ColumnType expected) const;

    Result<std::int64_t> get_int(std::uint64_t row, std::uint64_t column, std::uint64_t element = 0) const;
    Result<void> set_int(std::uint64_t row, std::uint64_t column, std::int64_t value, std::uint64_t element = 0);
    Result<float> get_float(std::uint64_t row, std::uint64_t column, std::uint64_t element = 0) const;
    Result<void> set_float(std::uint64_t row, std::uint64_t column, float value, std::uint64_t element = 0);
    // A String element or a LocString language slot.
    Result<std::string_view> get_string(std::uint64_t row, std::uint64_t column, std::uint64_t element = 0) const;
    Result<void> set_string(std::uint64_t row, std::uint64_t column, std::string_view value,
                            std::uint64_t element = 0);
    Result<std::uint32_t> locstring_flags(std::uint64_t row, std::uint64_t column) const;
    Result<void> set_locstring_flags(std::uint64_t row, std::uint64_t column, std::uint32_t flags);

private:
    // Points the record interfaces at this table's own rows and mirrors its schema.
    void bind_rows() noexcept;
    Result<const ColumnShape*> check_string_cell(std::uint64_t row, std::uint64_t column,
                                                 std::uint64_t element) const;

    std::string_view name_;
    std::string_view file_name_;
};

}  // namespace vostrel::db
