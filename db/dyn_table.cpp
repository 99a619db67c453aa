/*
 * Gives checked access to the rows of one table whose columns come from a schema found at run
 * time. open looks the schema up by name and client version, and the constructor builds the row
 * storage from it. Cell accessors first test row, column, type and element through check_cell and
 * only then call the storage, which does no such tests itself. The base class reaches the same
 * storage through pointers, which bind_rows must set again whenever an object is built or
 * assigned.
 */
#include "db/dyn_table.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "db/schema_catalog.hpp"
#include "db/table_file.hpp"

namespace vostrel::db {

Result<DynTable> DynTable::open(std::string_view name, ClientVersion version) {
    VOSTREL_TRY_ASSIGN(const TableSchema schema, find_table_schema(schema_catalog(), name, version));
    return DynTable(schema, version);
}

DynTable::DynTable() { bind_rows(); }

DynTable::DynTable(const TableSchema& schema, ClientVersion version)
    : rows(schema.columns.data(), schema.columns.size()), name_(schema.name), file_name_(schema.file_name) {
    // The parameter hides the member of the same name, hence the qualified access.
    TableBase::version = version;
    bind_rows();
}

DynTable::DynTable(const DynTable& other)
    : TableBase(other), rows(other.rows), name_(other.name_), file_name_(other.file_name_) {
    bind_rows();
}

// Moving the base first is fine: it takes only the TableBase part, and rows belongs to DynTable,
// so other.rows is still whole when its turn comes.
DynTable::DynTable(DynTable&& other) noexcept
    : TableBase(std::move(other)), rows(std::move(other.rows)), name_(other.name_), file_name_(other.file_name_) {
    bind_rows();
}

DynTable& DynTable::operator=(const DynTable& other) {
    if (this == &other) return *this;
    TableBase::operator=(other);
    rows = other.rows;
    name_ = other.name_;
    file_name_ = other.file_name_;
    bind_rows();
    return *this;
}

DynTable& DynTable::operator=(DynTable&& other) noexcept {
    // Moving the vectors onto themselves would leave their contents unspecified.
    if (this == &other) return *this;
    TableBase::operator=(std::move(other));
    rows = std::move(other.rows);
    name_ = other.name_;
    file_name_ = other.file_name_;
    bind_rows();
    return *this;
}

// Points the base at this object's own rows. Copying or moving TableBase brings along pointers to
// the other object's storage, so this has to run after the base and rows are both in place.
void DynTable::bind_rows() noexcept {
    record_sink = &rows;
    record_source = &rows;
    file_name = file_name_;
    columns = rows.schema();
}

Result<const ColumnShape*> DynTable::check_cell(std::uint64_t row, std::uint64_t column, std::uint64_t element,
                                                ColumnType expected) const {
    // This test comes first because the lines below index the column and shape arrays.
    if (row >= rows.row_count || column >= rows.column_count)
        return fail(ErrorCode::OffsetOutOfBounds, "{}: cell ({}, {}) out of range ({} rows, {} columns)", name_, row,
                    column, rows.row_count, rows.column_count);
    const Column& c = rows.columns[column];
    if (c.type != expected)
        return fail(ErrorCode::SchemaMismatch, "{}.{}: the column holds {}, not {}", name_, c.name_view(),
                    column_type_name(c.type), column_type_name(expected));
    const ColumnShape& s = rows.shapes[column];
    // A column has value slots or string slots, not both. If it has neither, slots is 0 and even
    // element 0 is refused.
    const std::uint64_t slots = s.value_slots ? s.value_slots : s.string_slots;
    if (element >= slots)
        return fail(ErrorCode::OffsetOutOfBounds, "{}.{}: element {} out of range ({} slots)", name_, c.name_view(),
                    element, slots);
    return &s;
}

Result<const ColumnShape*> DynTable::check_string_cell(std::uint64_t row, std::uint64_t column,
                                                       std::uint64_t element) const {
    // Either string type will do. When both checks fail, the caller sees the error of the second,
    // so an integer column is reported as not holding a LocString.
    if (auto s = check_cell(row, column, element, ColumnType::String)) return s;
    return check_cell(row, column, element, ColumnType::LocString);
}

Result<std::int64_t> DynTable::get_int(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    VOSTREL_TRY(check_cell(row, column, element, ColumnType::Int));
    // A u64 above the int64 maximum comes back negative: its highest value reads as -1.
    return rows.get_int(row, column, element);
}

// The value's range is not checked, and only its low bytes are stored; int_range gives the bounds
// to test against beforehand.
Result<void> DynTable::set_int(std::uint64_t row, std::uint64_t column, std::int64_t value, std::uint64_t element) {
    VOSTREL_TRY(check_cell(row, column, element, ColumnType::Int));
    rows.set_int(row, column, element, value);
    return {};
}

describe::int_range int_range_of(std::string_view table, const Column& c) {
    using wide = std::numeric_limits<std::int64_t>;
    // A column is held in 8, 16, 64 or else 32 bits.
    const unsigned bits = c.bits == 8 || c.bits == 16 || c.bits == 64 ? c.bits : 32;
    const bool unsigned_64 = !c.is_signed && bits == 64;
    // For u64 the lower bound is the int64 minimum, because values travel as int64 and the upper
    // half arrives as negative numbers. An i8 gets -(1 << 7) = -128, a u16 gets 0.
    const std::int64_t lowest = !c.is_signed && !unsigned_64 ? 0
                                : bits == 64                 ? wide::min()
                                                             : -(std::int64_t{1} << (bits - 1));
    // The 64-bit cases are split off because shifting by 64 is undefined. An i8 gives (1 << 7) - 1
    // = 127, a u16 gives (1 << 16) - 1 = 65535.
    const std::uint64_t highest = unsigned_64  ? std::numeric_limits<std::uint64_t>::max()
                                  : bits == 64 ? std::uint64_t{wide::max()}
                                               : (std::uint64_t{1} << (bits - (c.is_signed ? 1 : 0))) - 1;
    return {lowest, highest, fmt::format("{}.{}", table, c.name_view()),
            fmt::format("the column ({}int{}: {} to {})", c.is_signed ? "" : "u", bits, lowest, highest)};
}

Result<describe::int_range> DynTable::int_range(std::uint64_t column) const {
    VOSTREL_TRY_ASSIGN(const Column c, column_info(column));
    if (c.type != ColumnType::Int)
        return fail(ErrorCode::SchemaMismatch, "{}.{}: the column holds {}, not {}", name_, c.name_view(),
                    column_type_name(c.type), column_type_name(ColumnType::Int));
    return int_range_of(name_, c);
}

Result<float> DynTable::get_float(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    VOSTREL_TRY(check_cell(row, column, element, ColumnType::Float));
    // The cells are plain bytes, so the float is copied out rather than read through a cast
    // pointer.
    float f;
    std::memcpy(&f, rows.element_ptr(column, row, element), sizeof f);
    return f;
}

Result<void> DynTable::set_float(std::uint64_t row, std::uint64_t column, float value, std::uint64_t element) {
    VOSTREL_TRY(check_cell(row, column, element, ColumnType::Float));
    rows.set_float(row, column, element, value);
    return {};
}

// The view points into the table's text store, so storing another text can invalidate it; copy the
// text to keep it.
Result<std::string_view> DynTable::get_string(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    VOSTREL_TRY(check_string_cell(row, column, element));
    return rows.get_string(row, column, element);
}

// Runs every test of set_string without writing, so a caller can validate a value beforehand.
Result<void> DynTable::check_string(std::uint64_t row, std::uint64_t column, std::string_view value,
                                    std::uint64_t element) const {
    VOSTREL_TRY(check_string_cell(row, column, element));
    if (value.find('\0') != std::string_view::npos)
        return fail(ErrorCode::InvalidEntityState, "{}.{}: {}", name_, rows.columns[column].name_view(),
                    embedded_nul_message);
    return {};
}

Result<void> DynTable::set_string(std::uint64_t row, std::uint64_t column, std::string_view value,
                                  std::uint64_t element) {
    VOSTREL_TRY(check_string(row, column, value, element));
    rows.set_string(row, column, element, value);
    return {};
}

// Passing element 0 means a column with no locales is refused as well.
Result<std::uint32_t> DynTable::locstring_flags(std::uint64_t row, std::uint64_t column) const {
    VOSTREL_TRY(check_cell(row, column, 0, ColumnType::LocString));
    return rows.cells[column].flags[row];
}

Result<void> DynTable::set_locstring_flags(std::uint64_t row, std::uint64_t column, std::uint32_t flags) {
    VOSTREL_TRY(check_cell(row, column, 0, ColumnType::LocString));
    rows.cells[column].flags[row] = flags;
    return {};
}

// Later rows move down by one, so when removing several, go from the highest index to the lowest.
Result<void> DynTable::erase_row(std::uint64_t row) {
    if (row >= rows.row_count)
        return fail(ErrorCode::OffsetOutOfBounds, "{}: row {} out of range ({} rows)", name_, row, rows.row_count);
    rows.erase(row);
    return {};
}

Result<std::uint64_t> DynTable::find_by_id(std::uint32_t id) const {
    const std::uint64_t row = rows.find_row(id);
    // find_row signals no match with the row count, which is never a valid index.
    if (row == rows.row_count) return fail(ErrorCode::TableUnknown, "{}: no row with id {}", name_, id);
    return row;
}

Result<std::uint64_t> DynTable::column_index(std::string_view name) const {
    for (std::uint64_t i = 0; i < rows.column_count; ++i)
        if (rows.columns[i].name_view() == name) return i;
    return fail(ErrorCode::TableUnknown, "{}: no column named '{}'", name_, name);
}

Result<Column> DynTable::column_info(std::uint64_t column) const {
    if (column >= rows.column_count)
        return fail(ErrorCode::OffsetOutOfBounds, "{}: column {} out of range ({} columns)", name_, column,
                    rows.column_count);
    return rows.columns[column];
}

Result<NumericColumnView> DynTable::numeric_view(std::uint64_t column) {
    VOSTREL_TRY_ASSIGN(const Column c, column_info(column));
    if (c.type != ColumnType::Int && c.type != ColumnType::Float)
        return fail(ErrorCode::SchemaMismatch, "{}.{}: only numeric columns have a zero-copy view", name_,
                    c.name_view());
    const ColumnShape& s = rows.shapes[column];
    auto& bytes = rows.cells[column].bytes;
    // The view owns nothing: adding rows can move the bytes and leave its pointer dangling. Ten
    // rows of 3 u16 elements give 60 bytes, width 2 and 3 slots.
    return NumericColumnView{bytes.data(), bytes.size(), s.width, s.value_slots, c.is_signed,
                             c.type == ColumnType::Float};
}

}  // namespace vostrel::db
