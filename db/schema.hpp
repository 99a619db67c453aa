#pragma once
// The column records a client-database table is built from. The built-in
// schema catalog owns every Column and every name a table points at; a table
// keeps views into it, never copies.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/describe.hpp"

namespace vostrel::db {

// The logical value class of a column.
enum class ColumnType : std::uint8_t {
    Int = 0,
    Float = 1,
    String = 2,
    LocString = 3,
};

// "Int", "Float", "String", "LocString"; "<unknown>" for any other value.
constexpr std::string_view column_type_name(ColumnType type) noexcept {
    switch (type) {
    case ColumnType::Int: return "Int";
    case ColumnType::Float: return "Float";
    case ColumnType::String: return "String";
    case ColumnType::LocString: return "LocString";
    }
    return "<unknown>";
}

// One schema column, in the field order of the catalog's column record.
struct Column {
    // NUL-terminated lower snake case name held by the catalog; null only in a
    // default-constructed column.
    const char* name{nullptr};
    ColumnType type{ColumnType::Int};
    std::uint8_t bits{0};         // Int element width 8/16/32/64; 32 for the other types
    bool is_signed{false};        // Int only
    std::uint16_t array_len{1};   // elements per record
    std::uint8_t locale_count{0}; // LocString language slots (8 or 16); 0 otherwise
    bool is_id{false};            // the table's primary key ($id$)
    bool is_relation{false};      // a relationship key ($relation$)
    bool noninline{false};        // no bytes inside the record image ($noninline$)

    // Value slots inside the record: the elements, or for a LocString the
    // language slots and the flags word.
    constexpr std::uint32_t field_slots() const noexcept {
        if (noninline) return 0;
        if (type == ColumnType::LocString) return std::uint32_t{locale_count} + 1;
        return array_len;
    }

    // Bytes the column takes inside a fixed-width record.
    constexpr std::uint32_t inline_bytes() const noexcept {
        if (noninline) return 0;
        switch (type) {
        case ColumnType::Int: return std::uint32_t{bits} / 8 * array_len;
        case ColumnType::Float:
        case ColumnType::String: return 4u * array_len;
        case ColumnType::LocString: return 4u * locale_count + 4;
        }
        return 0;
    }

    // How many of the value slots are string offsets.
    constexpr std::uint32_t string_slots() const noexcept {
        if (noninline) return 0;
        if (type == ColumnType::String) return array_len;
        if (type == ColumnType::LocString) return locale_count;
        return 0;
    }

    // The name as a view; empty for a column without a name.
    constexpr std::string_view name_view() const noexcept { return name ? std::string_view{name} : std::string_view{}; }

    static constexpr auto description() {
        VOSTREL_SELF(Column);
        return describe::type<Column>(
                   "Column", "One column of a table schema: its name, value class, integer shape, array length and key roles.")
            .fields(VOSTREL_FIELD(name, "The column name (WoWDBDefs spelling).", describe::read_only),
                    VOSTREL_FIELD(type, "The logical value class."),
                    VOSTREL_FIELD(bits, "Integer element width in bits; 32 for float/string refs."),
                    VOSTREL_FIELD(is_signed, "Integer signedness; false for non-Int columns."),
                    VOSTREL_FIELD(array_len, "Element count; 1 for scalar columns."),
                    VOSTREL_FIELD(locale_count, "LocString language slots (8 or 16); 0 otherwise."),
                    VOSTREL_FIELD(is_id, "Whether this is the table's primary key ($id$)."),
                    VOSTREL_FIELD(is_relation, "Whether this is a relationship key ($relation$)."),
                    VOSTREL_FIELD(noninline, "Whether the column holds no bytes inside the record image ($noninline$)."))
            .methods(VOSTREL_METHOD(name_view, ""), VOSTREL_METHOD(inline_bytes, ""),
                     VOSTREL_METHOD(field_slots, ""), VOSTREL_METHOD(string_slots, ""))
            // Names point into the schema catalog: no constructor takes one (it
            // would point into a Python string that dies with the call), so
            // Python builds a column empty and fills it member by member.
            .ctors();
    }
};

// One table's schema in one client era, as a catalog lookup yields it: views
// into the catalog, valid for the catalog's lifetime (the built-in catalog
// lives until process exit).
struct TableSchema {
    std::string_view name;       // the catalog name, e.g. "ItemSparseLegacy"
    std::string_view file_name;  // the client file's name without extension, e.g. "Item-sparse"
    std::span<const Column> columns;  // file order
};

}  // namespace vostrel::db

template <>
struct vostrel::describe::external<vostrel::db::ColumnType> {
    static constexpr auto description() {
        using E = db::ColumnType;
        return enumeration<E>("ColumnType", "The logical value class of a table column.")
            .values(VOSTREL_ENUMERATOR(E, Int), VOSTREL_ENUMERATOR(E, Float), VOSTREL_ENUMERATOR(E, String),
                    VOSTREL_ENUMERATOR(E, LocString));
    }
};
