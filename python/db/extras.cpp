// The Python conveniences of vostrel.db built on Table: live row views,
// whole-column access (zero-copy NumPy views of numeric columns), the catalog
// listing and the per-era modules vostrel.db.tables.<era> whose Table
// subclasses are made on first access.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string_view.h>

#include "core/version.hpp"
#include "db/dyn_table.hpp"
#include "db/schema_catalog.hpp"
#include "python/db/db.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py::db {
namespace {

using vostrel::ClientVersion;
using vostrel::db::Column;
using vostrel::db::ColumnType;
using vostrel::db::DynTable;

// A row of a table, addressed by index. It holds the table object, never a
// pointer into its rows: every access goes through the checked cell
// operations, so a row that no longer exists raises instead of reading freed
// memory.
struct Record {
    // A strong reference: the table lives at least as long as a row view of it.
    nb::object table;
    std::uint64_t row{0};

    // Resolved again on each call and not cached, so a view sees the present contents after the
    // table was re-opened in place.
    DynTable& rows() const { return tarsel::self<DynTable>(table); }
};

// Reads one element; a failed read is raised by unwrap. For a LocString column the element is the
// locale slot, otherwise the position in the array, and a plain scalar column is read with element
// 0.
nb::object scalar(const DynTable& t, std::uint64_t row, std::uint64_t column, ColumnType type,
                  std::uint64_t element) {
    switch (type) {
        case ColumnType::Int: return nb::int_(tarsel::unwrap(t.get_int(row, column, element)));
        case ColumnType::Float: return nb::float_(tarsel::unwrap(t.get_float(row, column, element)));
        case ColumnType::String:
        case ColumnType::LocString: return tarsel::text_of(tarsel::unwrap(t.get_string(row, column, element)));
    }
    // Reached for a column type outside the four above; the cell is then not read.
    return nb::none();
}

// The elements one cell of a column holds: its locale slots or its array's.
std::uint64_t elements_of(const Column& c) { return c.type == ColumnType::LocString ? c.locale_count : c.array_len; }

// One cell as Python sees it: a scalar, or a list for arrays and locale slots.
nb::object cell_value(const DynTable& t, std::uint64_t row, std::uint64_t column, const Column& c) {
    // Tested before the shape, so that an array column of another type gives None and not a list
    // of None.
    if (c.type != ColumnType::Int && c.type != ColumnType::Float && c.type != ColumnType::String &&
        c.type != ColumnType::LocString)
        return nb::none();
    // A LocString is a list even when its array_len is 1, because its length is the locale count.
    // An Int column with array_len 1 gives a number, one with array_len 3 a list of three, and one
    // with array_len 0 an empty list.
    if (c.type != ColumnType::LocString && c.array_len == 1) return scalar(t, row, column, c.type, 0);
    const std::uint64_t n = elements_of(c);
    nb::list out;
    for (std::uint64_t e = 0; e < n; ++e) out.append(scalar(t, row, column, c.type, e));
    return out;
}

// One element a script stores, converted before anything is stored.
using CellValue = std::variant<std::int64_t, float, std::string>;

// The integer an Int column stores: one its cells hold, as its NumPy array
// and Table.set_int take them, else OverflowError rather than the low bits.
std::int64_t int_of(const DynTable& t, const Column& c, nb::handle value) {
    // Accepts what has __index__, such as an int or a NumPy integer, and refuses a float instead
    // of cutting off its fraction.
    if (!PyIndex_Check(value.ptr())) throw nb::type_error("an Int column takes an int");
    return tarsel::fitting_int(value, vostrel::db::int_range_of(t.name(), c));
}

// Converts one Python value to the variant alternative that matches the column type. store_cell
// later picks the setter by that alternative, so a new column type needs a case in both places.
CellValue scalar_of(const DynTable& t, const Column& c, nb::handle value) {
    switch (c.type) {
        case ColumnType::Int: return int_of(t, c, value);
        // The column takes single precision, so a Python float is rounded to the nearest 32-bit
        // value here.
        case ColumnType::Float: {
            float v;
            if (!nb::try_cast(value, v)) throw nb::type_error("a Float column takes a float");
            return v;
        }
        case ColumnType::String:
        case ColumnType::LocString: {
            std::string text;
            // The conversion can fail even for a str: one with a lone surrogate has no UTF-8 form.
            if (!nb::isinstance<nb::str>(value) || !nb::try_cast(value, text))
                throw nb::type_error("a string column takes a str");
            return text;
        }
    }
    throw nb::type_error("the column holds no values a script stores");
}

// Every element is converted and checked before any is stored, so that a
// refused element leaves the whole cell as it was.
void store_cell(DynTable& t, std::uint64_t row, std::uint64_t column, const Column& c, nb::handle value) {
    std::vector<CellValue> values;
    // The same test as in cell_value, so a cell is written in the shape in which it is read.
    if (c.type != ColumnType::LocString && c.array_len == 1) {
        values.push_back(scalar_of(t, c, value));
    } else {
        // A str is a sequence too: without this check, "abc" given to a string column of three
        // elements would be stored as three letters.
        if (!PySequence_Check(value.ptr()) || nb::isinstance<nb::str>(value))
            throw nb::type_error("an array or LocString column takes a sequence");
        const std::uint64_t n = elements_of(c);
        // The length must match exactly; nothing is padded or cut. Two values for a column of
        // three elements raise ValueError before the first is converted.
        const std::size_t got = nb::len(value);
        if (got != n)
            throw nb::value_error(fmt::format("column '{}' takes {} elements, got {}", c.name_view(), n, got).c_str());
        nb::sequence seq = nb::borrow<nb::sequence>(value);
        for (std::uint64_t e = 0; e < n; ++e) values.push_back(scalar_of(t, c, seq[static_cast<std::size_t>(e)]));
    }
    // Numbers were checked during conversion, but a string can still be refused by the table.
    // Checking the strings in a pass of their own keeps a refusal of the last one from leaving
    // earlier ones stored.
    for (std::uint64_t e = 0; e < values.size(); ++e)
        if (const auto* text = std::get_if<std::string>(&values[e]))
            tarsel::unwrap(t.check_string(row, column, *text, e));
    // The alternative held by the variant selects the setter. The results are still unwrapped, so
    // that a row that no longer exists raises.
    for (std::uint64_t e = 0; e < values.size(); ++e) {
        if (const auto* v = std::get_if<std::int64_t>(&values[e])) tarsel::unwrap(t.set_int(row, column, *v, e));
        else if (const auto* f = std::get_if<float>(&values[e])) tarsel::unwrap(t.set_float(row, column, *f, e));
        else tarsel::unwrap(t.set_string(row, column, std::get<std::string>(values[e]), e));
    }
}

// An array or locale cell of a row, addressed by row and column: element
// reads and writes go through the checked cell operations, so an element
// assignment lands in the table (`row.map_name[0] = "x"`), and a row that no
// longer exists raises. Every other use reads the cell as a list.
struct Cell {
    nb::object table;
    std::uint64_t row{0};
    std::uint64_t column{0};

    DynTable& rows() const { return tarsel::self<DynTable>(table); }
    // Asks the table for the column on each use, so the type and length belong to the schema the
    // table has now, not to the one it had when the view was made.
    Column info() const { return tarsel::unwrap(rows().column_info(column)); }
    // borrow does not convert, so cell_value has to yield a list here. is_cell, which __getattr__
    // asks before it makes a Cell, is true for just the columns where it does.
    nb::list values() const { return nb::borrow<nb::list>(cell_value(rows(), row, column, info())); }
};

// Must agree with the list case of cell_value. An Int column is a cell with array_len 4 and not
// with array_len 1; a LocString column is one whatever its array_len.
bool is_cell(const Column& c) {
    const bool values = c.type == ColumnType::Int || c.type == ColumnType::Float || c.type == ColumnType::String ||
                        c.type == ColumnType::LocString;
    return values && (c.type == ColumnType::LocString || c.array_len != 1);
}

// Works in signed numbers so that a negative index can count from the end. With four elements, -1
// becomes 3, while -5 becomes -1 and is refused; the message shows the index after this shift.
std::uint64_t element_of(const Cell& cell, std::int64_t index) {
    const Column c = cell.info();
    const auto n = static_cast<std::int64_t>(elements_of(c));
    if (index < 0) index += n;
    if (index < 0 || index >= n)
        throw nb::index_error(
            fmt::format("element {} out of range (column '{}' holds {})", index, c.name_view(), n).c_str());
    return static_cast<std::uint64_t>(index);
}

void bind_cell(nb::module_& db) {
    nb::class_<Cell> cell(db, "Cell",
                          "A live view of one array or locale cell of a table row (`row.map_name`):\n"
                          "indexing reads the table, and an element assignment (`row.map_name[0] =\n"
                          "\"Elwynn\"`) or a slice assignment of the same length writes it. It compares\n"
                          "equal to a sequence of the same elements; list(cell) takes a copy.");
    // Needs the column alone, so the length is known even when the row is gone.
    cell.def("__len__", [](const Cell& c) { return elements_of(c.info()); });
    // The integer and slice forms are two overloads: a slice does not convert to an integer, so
    // the call falls through to the second. This one reads a single element and not the whole
    // cell.
    cell.def("__getitem__", [](const Cell& c, std::int64_t index) {
        return scalar(c.rows(), c.row, c.column, c.info().type, element_of(c, index));
    }, nb::arg("index"));
    // Slices a list copy of the cell, so the result is a plain list whose later changes do not
    // reach the table.
    cell.def("__getitem__", [](const Cell& c, nb::slice range) -> nb::object {
        PyObject* part = PyObject_GetItem(c.values().ptr(), range.ptr());
        if (!part) nb::raise_python_error();
        return nb::steal(part);
    },
             nb::arg("range"));
    // Reads the whole cell, replaces one element and stores the whole again, so the value passes
    // the same checks as a full assignment. None is let through to store_cell, which refuses it
    // with the column's own TypeError.
    cell.def("__setitem__", [](Cell& c, std::int64_t index, nb::handle value) {
        const Column info = c.info();
        const std::uint64_t element = element_of(c, index);
        nb::list all = c.values();
        all[static_cast<std::size_t>(element)] = value;
        store_cell(c.rows(), c.row, c.column, info, all);
    }, nb::arg("index"), nb::arg("value").none());
    // The slice is first assigned in the list copy. With four elements, cell[0:2] = ["a"] leaves
    // three, which store_cell refuses while the table is still unchanged.
    cell.def("__setitem__", [](Cell& c, nb::slice range, nb::handle value) {
        const Column info = c.info();
        nb::list all = c.values();
        // The cell's length is the column's: a slice that would change it is refused by the store.
        if (PyObject_SetItem(all.ptr(), range.ptr(), value.ptr()) != 0) nb::raise_python_error();
        store_cell(c.rows(), c.row, c.column, info, all);
    }, nb::arg("range"), nb::arg("value").none());
    // Iterates over a copy taken at the start, so writes made during the loop do not show in it.
    cell.def("__iter__", [](const Cell& c) { return nb::iter(c.values()); });
    cell.def("__eq__", [](const Cell& c, nb::handle other) -> nb::object {
        // NotImplemented lets Python ask the other operand. A str is turned away although it is a
        // sequence, or a cell holding "a" and "b" would equal "ab".
        if (!PySequence_Check(other.ptr()) || nb::isinstance<nb::str>(other)) return nb::borrow(Py_NotImplemented);
        // Turns the other side into a list, so that a cell holding 1 and 2 equals (1, 2) as well
        // as [1, 2].
        nb::list theirs = nb::steal<nb::list>(PySequence_List(other.ptr()));
        if (!theirs.is_valid()) nb::raise_python_error();
        return nb::bool_(c.values().equal(theirs));
    }, nb::arg("other").none());
    // Cells compare by contents that can change, so they must not be hashable. Adding __eq__ to a
    // finished class does not clear __hash__ by itself.
    cell.attr("__hash__") = nb::none();
    cell.def("__repr__", [](const Cell& c) { return nb::repr(c.values()); });
}

// Raises AttributeError because __getattr__ relies on it: hasattr() and getattr() with a default
// expect that type for a missing name.
std::uint64_t column_of(const Record& r, std::string_view name) {
    auto index = r.rows().column_index(name);
    if (!index)
        throw nb::attribute_error(
            fmt::format("table '{}' has no column '{}'", r.rows().name(), name).c_str());
    return *index;
}

// A NumPy array over the column's cells: no copy; it pins the table, which
// then refuses to add, remove or replace rows until the array is gone.
nb::object numeric_array(nb::handle table, std::uint64_t column) {
    DynTable& t = tarsel::self<DynTable>(table);
    const auto view = tarsel::unwrap(t.numeric_view(column));
    nb::dlpack::dtype dtype;
    // The float flag is asked first, so signedness matters for integers alone. The width is in
    // bytes: 4 gives 32 bits.
    dtype.code = static_cast<std::uint8_t>(view.is_float    ? nb::dlpack::dtype_code::Float
                                           : view.is_signed ? nb::dlpack::dtype_code::Int
                                                            : nb::dlpack::dtype_code::UInt);
    dtype.bits = static_cast<std::uint8_t>(view.width * 8);
    dtype.lanes = 1;
    const std::size_t rows = static_cast<std::size_t>(t.row_count());
    // A column without elements is (rows, 0): a one-dimensional (rows,) shape
    // would claim `rows` elements the storage does not have.
    const bool matrix = view.array_len != 1;
    // Both lengths are filled in, but the one-dimensional case uses the first alone. With 100
    // rows, array_len 1 gives (100,) and array_len 3 gives (100, 3).
    const std::size_t shape[2] = {rows, view.array_len};
    // NumPy trusts the shape, so a mismatch would let it read past the storage. 100 rows of three
    // 4-byte elements must come to exactly 1200 bytes.
    if (view.byte_size != static_cast<std::uint64_t>(rows) * view.array_len * view.width)
        throw std::logic_error("numeric column storage disagrees with its shape");
    // Pinned under the key that refuse_if_exported looks up. The array holds the owner, so the pin
    // lasts as long as the array; the array points into the rows and needs both.
    nb::object owner = tarsel::pin_owner(table, table_key(table));
    return nb::cast(nb::ndarray<nb::numpy>(view.data, matrix ? 2 : 1, shape, owner, nullptr, dtype),
                    nb::rv_policy::reference);
}

// Numeric columns go out as a view, the rest as a new list with one entry per row, itself a list
// where the cell is an array or has locale slots. An unknown column raises before anything is
// built.
nb::object whole_column(nb::handle table, std::uint64_t column) {
    DynTable& t = tarsel::self<DynTable>(table);
    const Column c = tarsel::unwrap(t.column_info(column));
    if (c.type == ColumnType::Int || c.type == ColumnType::Float) return numeric_array(table, column);
    nb::list out;
    for (std::uint64_t row = 0; row < t.row_count(); ++row) out.append(cell_value(t, row, column, c));
    return out;
}

// Python source for a function that builds one Table subclass. Table.__init__ must run first,
// since _open_into assigns to a table that already exists. Each call has its own name and version
// for __init__ to close over, and the era is the last part of the module name.
constexpr const char* make_table_class_source = R"(
def _make_table_class(Table, name, version, module_name):
    era = module_name.rpartition(".")[2]

    def __init__(self):
        Table.__init__(self)
        self._open_into(name, version)

    __init__.__qualname__ = name + ".__init__"
    __init__.__doc__ = "Open the empty " + name + " table, schema-resolved " + "for " + era + " clients."
    return type(name, (Table,), {
        "__init__": __init__,
        "__module__": module_name,
        "__doc__": "The " + name + " client-database table, schema-bound to " + era + " clients.",
    })
)";

// The one test behind the listings, the attribute lookup and __dir__, which keeps them in
// agreement about what an era has.
bool era_has_table(std::string_view name, ClientVersion version) {
    return vostrel::db::find_table_schema(vostrel::db::schema_catalog(), name, version).has_value();
}

nb::list era_tables(ClientVersion version) {
    nb::list out;
    for (const auto& t : vostrel::db::schema_catalog().tables)
        if (era_has_table(t.name, version)) out.append(tarsel::text_of(t.name));
    return out;
}

void bind_record(nb::module_& db) {
    nb::class_<Record> record(db, "Record",
                              "A live view of one table row: columns read and write as ATTRIBUTES named after the "
                              "schema (`row.map_name`), shaped by the column (a scalar, or a live Cell for arrays and "
                              "locale slots, whose element assignments land in the table). Views address rows by "
                              "INDEX \u2014 deleting rows shifts later views.");
    // Python calls __getattr__ just for names that normal lookup does not find, so this property
    // wins over a column of the same name.
    record.def_prop_ro(
        "row_index", [](const Record& r) { return r.row; }, "The row index this view addresses.");
    record.def("__getattr__", [](const Record& r, std::string_view name) -> nb::object {
        const std::uint64_t column = column_of(r, name);
        const Column c = tarsel::unwrap(r.rows().column_info(column));
        if (is_cell(c)) {
            (void)cell_value(r.rows(), r.row, column, c);  // a row that is gone raises here
            // The new view shares the row's table reference and stores indexes, so it stays usable
            // after the Record is gone.
            return nb::cast(Cell{r.table, r.row, column});
        }
        return cell_value(r.rows(), r.row, column, c);
    }, nb::arg("name"));
    // Receives every attribute assignment on a row, row_index included, so a name that is no
    // column raises AttributeError and nothing is stored on the view itself.
    record.def("__setattr__", [](Record& r, std::string_view name, nb::handle value) {
        const std::uint64_t column = column_of(r, name);
        const Column c = tarsel::unwrap(r.rows().column_info(column));
        store_cell(r.rows(), r.row, column, c, value);
    }, nb::sig("def __setattr__(self, name: str, value: object) -> None"), nb::arg("name"), nb::arg("value").none());
    // Lists the schema's columns in column order, in place of Python's default listing.
    record.def("__dir__", [](const Record& r) {
        nb::list out;
        const DynTable& t = r.rows();
        for (std::uint64_t i = 0; i < t.column_count(); ++i)
            out.append(tarsel::text_of(tarsel::unwrap(t.column_info(i)).name_view()));
        return out;
    });
    // Reads no cell, so a view whose row is gone can still be printed.
    record.def("__repr__", [](const Record& r) {
        return fmt::format("<vostrel.db.Record {}[{}]>", r.rows().name(), r.row);
    });
}

// The functions take the Python object along with the C++ pointer: a Record has to hold a
// reference to it, and the export checks and pins work on its handle.
void bind_table_extras(nb::module_& db, nb::handle table) {
    using P = nb::pointer_and_handle<DynTable>;
    tarsel::def(table, "__len__", [](P s) { return tarsel::self<DynTable>(s.h).row_count(); }, nb::is_method());
    tarsel::def(
        table, "__getitem__",
        [](P s, std::int64_t index) {
            const auto rows = static_cast<std::int64_t>(tarsel::self<DynTable>(s.h).row_count());
            // With ten rows, -1 becomes 9, while -11 becomes -1 and is refused. IndexError is also
            // what ends a loop driven by __getitem__.
            if (index < 0) index += rows;
            if (index < 0 || index >= rows)
                throw nb::index_error(fmt::format("row {} out of range ({} rows)", index, rows).c_str());
            return Record{nb::borrow(s.h), static_cast<std::uint64_t>(index)};
        },
        nb::is_method(), nb::arg("index"), "The live row view at `index` (negative indices count from the end).");
    tarsel::def(
        table, "column",
        [](P s, std::string_view name) {
            return whole_column(s.h, tarsel::unwrap(tarsel::self<DynTable>(s.h).column_index(name)));
        },
        nb::is_method(), nb::arg("name"),
        "The whole column by NAME: a zero-copy numpy view for numeric columns\n"
        "(rows, or rows x elements; exact dtype), list[str] for string columns,\n"
        "and a list of per-row locale lists for LocString columns.\n\n"
        "The numpy view aliases the table's storage: element writes are live,\n"
        "and while a view is alive, inserting or removing rows (or anything else\n"
        "that would move the storage) raises BufferError; release the view first.");
    // Told apart from the overload by name through the argument type. The index is unsigned, so a
    // negative one is not accepted here, unlike in __getitem__.
    tarsel::def(
        table, "column", [](P s, std::uint64_t index) { return whole_column(s.h, index); }, nb::is_method(),
        nb::arg("index"), "The whole column by INDEX (see the by-name overload).");
    tarsel::def(
        table, "_open_into",
        [](P s, std::string_view name, nb::pointer_and_handle<ClientVersion> version) {
            // Opened before the table is touched, so an unknown name or version leaves it as it
            // was. The export check must stay ahead of the assignment, which replaces the storage
            // a NumPy view would point into.
            auto opened = tarsel::unwrap(DynTable::open(name, tarsel::self<ClientVersion>(version.h)));
            refuse_replacing_if_exported(s.h, "re-open the table");
            tarsel::self<DynTable>(s.h) = std::move(opened);
        },
        nb::is_method(), nb::arg("table"), nb::arg("version"),
        "Re-open this table in place with a schema resolved by name and client\n"
        "version (the `vostrel.db.tables.<era>` constructor hook).");

    db.def(
        "table_names",
        [](nb::handle version) {
            nb::list out;
            const auto& catalog = vostrel::db::schema_catalog();
            if (version.is_none()) {
                for (const auto& t : catalog.tables) out.append(tarsel::text_of(t.name));
                return out;
            }
            // Converted by hand because the parameter takes None as well; another type gets a
            // TypeError naming what is accepted.
            ClientVersion v;
            if (!nb::try_cast(version, v)) throw nb::type_error("table_names() takes a ClientVersion or None");
            for (const auto& t : catalog.tables)
                if (era_has_table(t.name, v)) out.append(tarsel::text_of(t.name));
            return out;
        },
        nb::sig("def table_names(version: object = None) -> list[str]"), nb::arg("version").none() = nb::none(),
        "Every table the built-in WoWDBDefs data knows, name-sorted; pass a\n"
        "ClientVersion to keep only the tables that era defines.");
}

void bind_tables(nb::module_& db, nb::handle table) {
    nb::module_ sys_modules_owner = nb::module_::import_("sys");
    nb::dict modules = nb::borrow<nb::dict>(sys_modules_owner.attr("modules"));
    nb::module_ tables = tarsel::submodule(db, "tables");
    tables.doc() = "Typed per-era table access: `vostrel.db.tables.<era>.<Table>()` opens an empty table with its "
                   "schema resolved for that era's client \u2014 one submodule per targeted expansion, one class per "
                   "table it defines.";
    nb::dict globals;
    globals["__builtins__"] = nb::module_::import_("builtins");
    // Runs the source in a dictionary of its own, so the helper does not become a name in the
    // vostrel.db module. The function is then fetched from there.
    nb::module_::import_("builtins").attr("exec")(nb::str(make_table_class_source), globals);
    nb::object make_class = globals["_make_table_class"];
    // Import statements look in sys.modules first. These modules have no files to be found by, so
    // the entries are what makes importing them by dotted name work.
    modules["vostrel.db"] = db;
    modules["vostrel.db.tables"] = tables;

    for (const vostrel::ReleaseRow& era : vostrel::release_table) {
        const std::string name(era.short_name);
        const std::string full = "vostrel.db.tables." + name;
        nb::module_ sub = tarsel::submodule(tables, name.c_str());
        // Copied, because the functions below capture it and are called long after this loop has
        // ended.
        const ClientVersion v = era.version;
        sub.doc() = fmt::format("Tables of the {} client ({}.{}.{} build {}): one Table subclass per table this era "
                                "defines, created on first access.",
                                name, v.major, v.minor, v.patch, v.build);
        modules[full.c_str()] = sub;
        nb::object module = sub;
        nb::object table_class = nb::borrow(table);
        // A module's __getattr__ runs when a name is missing from the module, which is what delays
        // making a class until its first use.
        sub.attr("__getattr__") = nb::cpp_function(
            [module, v, make_class, table_class, full](std::string_view name) -> nb::object {
                // A star import asks for the public names: every table of the era.
                if (name == "__all__") return era_tables(v);
                if (!era_has_table(name, v))
                    throw nb::attribute_error(fmt::format("module '{}' has no table '{}'", full, name).c_str());
                nb::str key(name.data(), name.size());
                // The version is copied into a Python object that belongs to the class, since the
                // captured one is const and shared by later calls.
                nb::object cls = make_class(table_class, key, nb::cast(ClientVersion(v)), nb::str(full.c_str()));
                // Stored in the module, so the next lookup finds the class without coming here and
                // yields the same object, as isinstance checks need.
                nb::setattr(module, key, cls);
                return cls;
            },
            nb::arg("name"));
        sub.attr("__dir__") = nb::cpp_function([module, v]() -> nb::typed<nb::list, nb::str> {
            nb::list out;
            nb::dict own = nb::borrow<nb::dict>(module.attr("__dict__"));
            for (auto [key, value] : own) out.append(nb::str(key));
            for (const auto& t : vostrel::db::schema_catalog().tables) {
                nb::str name = tarsel::text_of(t.name);
                // A class already made is both in the module's own dictionary and in the catalog;
                // the first test keeps it from being listed twice.
                if (!own.contains(name) && era_has_table(t.name, v)) out.append(name);
            }
            return nb::typed<nb::list, nb::str>(out);
        });
    }
}

void bind_db_extras(nb::module_& root) {
    nb::object db_obj = root.attr("db");
    // The borrow below does not check the type, so another object under this name has to be
    // stopped here.
    if (!PyModule_CheckExact(db_obj.ptr())) throw std::runtime_error("vostrel.db is not a module");
    nb::module_ db = nb::borrow<nb::module_>(db_obj);
    // bind_module must have run before, as it creates this class. Cell and Record are bound ahead
    // of the table methods, since returning one to Python needs its class registered.
    nb::object table = db.attr("Table");
    bind_cell(db);
    bind_record(db);
    bind_table_extras(db, table);
    bind_tables(db, table);
}

}  // namespace

void bind_extras(nb::module_& root) { bind_db_extras(root); }

}  // namespace vostrel_py::db
