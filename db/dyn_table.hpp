#pragma once
// A client-database table whose columns come from the schema catalog at run
// time, with column-wise row storage. Every cell, row and column operation
// checks its indices and the column's value class and reports a failure as
// an error value; a failed operation changes nothing.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "db/column_rows.hpp"
#include "db/schema.hpp"
#include "db/table_base.hpp"

namespace vostrel::db {

// The integers an Int column holds (its exact width and sign), named as
// "{table}.{column}"; see DynTable::int_range.
describe::int_range int_range_of(std::string_view table, const Column& c);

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
    // The integers an Int column's cells hold: its exact width and sign. A
    // 64-bit unsigned column takes the negative numbers too, since its cells
    // read back as signed 64-bit numbers: what get_int gives set_int takes.
    Result<describe::int_range> int_range(std::uint64_t column) const;
    Result<float> get_float(std::uint64_t row, std::uint64_t column, std::uint64_t element = 0) const;
    Result<void> set_float(std::uint64_t row, std::uint64_t column, float value, std::uint64_t element = 0);
    // A String element or a LocString language slot.
    Result<std::string_view> get_string(std::uint64_t row, std::uint64_t column, std::uint64_t element = 0) const;
    Result<void> set_string(std::uint64_t row, std::uint64_t column, std::string_view value,
                            std::uint64_t element = 0);
    // The checks set_string makes, storing nothing: a NUL is refused, since
    // the file ends the string at it.
    Result<void> check_string(std::uint64_t row, std::uint64_t column, std::string_view value,
                              std::uint64_t element = 0) const;
    Result<std::uint32_t> locstring_flags(std::uint64_t row, std::uint64_t column) const;
    Result<void> set_locstring_flags(std::uint64_t row, std::uint64_t column, std::uint32_t flags);

    static constexpr auto description();

private:
    // Points the record interfaces at this table's own rows and mirrors its schema.
    void bind_rows() noexcept;
    Result<const ColumnShape*> check_string_cell(std::uint64_t row, std::uint64_t column,
                                                 std::uint64_t element) const;

    std::string_view name_;
    std::string_view file_name_;
};

constexpr auto DynTable::description() {
    using describe::arg;
    using describe::method;
    using describe::property;
    using Self = DynTable;
    constexpr arg row{"row", "the row index"};
    constexpr std::string_view int_fails = "nothing; raises on a non-Int column or an out-of-range index";
    constexpr std::string_view float_fails = "nothing; raises on a non-Float column or an out-of-range index";
    constexpr std::string_view string_fails = "nothing; raises on a non-string column or an out-of-range index";
    constexpr arg string_column{"column", "a String/LocString column's index"};
    constexpr arg string_element{"element", "the array element / locale slot", 0};
    return describe::type<Self>("Table",
                                "A client-database table with its schema resolved at RUNTIME from\n"
                                "WoWDBDefs data: open any table of any targeted client era, read its\n"
                                "rows, edit cells by (row, column, element), and write it back in the\n"
                                "era's own format. Cells are addressed by column index (see\n"
                                "column_index/column_info); scalar columns also expose zero-copy\n"
                                "array views.")
        .base<TableBase>()
        .ctors(describe::ctor<>())
        .methods(
            method<&Self::open>("open",
                                "Open an empty table by name, with its schema resolved for the given client version "
                                "from the built-in WoWDBDefs data.",
                                "the empty, schema-bound table; raises for an unknown table or an uncovered client era",
                                arg{"table", "the table name, e.g. \"Map\""}, arg{"version", "the client to resolve for"}),
            method<&Self::column_info>("column_info",
                                       "The schema entry of one column: name, value class, shape and key roles.",
                                       "the column description; raises when out of range", arg{"column", "the column index"}),
            method<&Self::column_index>("column_index", "The index of the column with the given WoWDBDefs name.",
                                        "the column index; raises when no column matches",
                                        arg{"name", "the column name, case-sensitive"}),
            method<&Self::append_row>("append_row", "Append a fresh zero/empty row.", "the new row's index")
                .guarded("append a row"),
            method<&Self::erase_row>("erase_row", "Remove one row.", "nothing; raises when the row is out of range", row)
                .guarded("erase a row"),
            method<&Self::clear_rows>("clear_rows", "Drop every row (the schema and preserved decode state stay).")
                .guarded("clear the rows"),
            method<&Self::find_by_id>("find_by_id", "The first row whose $id$ column equals the given key.",
                                      "the row index; raises when no row matches", arg{"id", "the primary key value"}),
            method<&Self::get_int>("get_int",
                                   "Read an integer cell, sign-extended from the column's exact width. LocString "
                                   "flags read via locstring_flags.",
                                   "the value; raises on a non-Int column or an out-of-range index", row,
                                   arg{"column", "an Int column's index"}, arg{"element", "the array element", 0}),
            describe::bounded<&Self::int_range, 2, 1>(method<&Self::set_int>(
                "set_int",
                "Write an integer cell. A value the column cannot hold (its exact width and sign) raises "
                "OverflowError, as a row attribute does.",
                int_fails, row, arg{"column", "an Int column's index"}, arg{"value", "the value to store"},
                arg{"element", "the array element", 0})),
            method<&Self::get_float>("get_float", "Read a float cell.",
                                     "the value; raises on a non-Float column or an out-of-range index", row,
                                     arg{"column", "a Float column's index"}, arg{"element", "the array element", 0}),
            method<&Self::set_float>("set_float", "Write a float cell.", float_fails, row,
                                     arg{"column", "a Float column's index"}, arg{"value", "the value to store"},
                                     arg{"element", "the array element", 0}),
            method<&Self::get_string>("get_string",
                                      "Read a string cell (String columns: the array element; LocString columns: the "
                                      "locale slot).",
                                      "the text; raises on a non-string column or an out-of-range index", row,
                                      string_column, string_element),
            method<&Self::set_string>("set_string",
                                      "Write a string cell (String columns: the array element; LocString columns: "
                                      "the locale slot).",
                                      string_fails, row, string_column, arg{"value", "the text to store"},
                                      string_element),
            method<&Self::locstring_flags>("locstring_flags", "Read a LocString column's flags word.",
                                           "the flags; raises on a non-LocString column", row,
                                           arg{"column", "a LocString column's index"}),
            method<&Self::set_locstring_flags>("set_locstring_flags", "Write a LocString column's flags word.",
                                               "nothing; raises on a non-LocString column", row,
                                               arg{"column", "a LocString column's index"},
                                               arg{"flags", "the flags word"}),
            property<&Self::row_count>("row_count", "The number of rows."),
            property<&Self::column_count>("column_count", "The number of schema columns."),
            property<&Self::version>("version", "The client version the table serializes for."),
            property<&Self::name>("name", "The table name (WoWDBDefs identifier)."));
}

}  // namespace vostrel::db
