// vostrel.db: the value types of the client-database tables and the table
// classes, from their type descriptions.
//
// A table's numeric columns can be exported to NumPy without copying (see
// extras.cpp). Every operation that adds, removes or replaces rows therefore
// first asks whether such an export is alive and refuses with BufferError if
// so, as bytearray does under a live memoryview: the export points straight
// into the row storage that the operation would reallocate.

// The language slots of a localized text cross as a list of str.
#include <nanobind/stl/array.h>

#include "db/dyn_table.hpp"
#include "db/loc_string.hpp"
#include "db/schema.hpp"
#include "db/table_base.hpp"
#include "db/table_state.hpp"
#include "fs/file_system.hpp"
#include "python/db/db.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py::db {

using vostrel::db::Column;
using vostrel::db::DynTable;
using vostrel::db::EncryptedPolicy;
using vostrel::db::EncryptedSection;
using vostrel::db::TableBase;

const void* table_key(nb::handle table) { return nb::inst_ptr<void>(table); }

void refuse_if_exported(nb::handle table, const char* what) {
    if (tarsel::is_pinned(table_key(table))) {
        PyErr_Format(PyExc_BufferError, "cannot %s: a column of this table is exported to NumPy", what);
        nb::raise_python_error();
    }
}

void refuse_replacing_if_exported(nb::handle table, const char* what) {
    refuse_if_exported(table, what);
    tarsel::refuse_if_entity_exported(table, what);
}

void guard_rows(nb::handle table, const char* what) { refuse_if_exported(table, what); }
void guard_read(nb::handle table, const char* what) { refuse_replacing_if_exported(table, what); }

}  // namespace vostrel_py::db

// The row-changing methods of the tables refuse while a column is exported;
// a read replaces the whole table, and refuses while anything inside it is.
template <>
struct tarsel::call_guard<vostrel::db::TableBase> {
    static constexpr tarsel::guard_fn check = &vostrel_py::db::guard_read;
};
template <>
struct tarsel::call_guard<vostrel::db::DynTable> {
    static constexpr tarsel::guard_fn check = &vostrel_py::db::guard_rows;
};

namespace vostrel_py::db {
namespace {

void bind_db(nb::module_& m) {
    namespace vdb = vostrel::db;
    m.doc() = "Client-side database files (DBFilesClient): the runtime-schema Table and the value types it shares.";

    // Types pass.
    nb::handle loc8 = tarsel::create_class<vdb::LocString8>(m, "LocString8");
    nb::handle loc16 = tarsel::create_class<vdb::LocString16>(m, "LocString16");
    tarsel::tarse_enum<vdb::ColumnType>(m);
    nb::handle column = tarsel::create_class<Column>(m);
    tarsel::tarse_enum<EncryptedPolicy>(m);
    nb::handle section = tarsel::create_class<EncryptedSection>(m);
    nb::handle base = tarsel::create_class<TableBase>(m);
    nb::handle table = tarsel::create_class<DynTable>(m);

    // Members pass.
    tarsel::populate_class<vdb::LocString8>(loc8);
    tarsel::populate_class<vdb::LocString16>(loc16);
    tarsel::populate_class<Column>(column);
    tarsel::populate_class<EncryptedSection>(section);
    tarsel::populate_class<TableBase>(base);
    tarsel::populate_class<DynTable>(table);
}

}  // namespace

void bind_module(nb::module_& db) { bind_db(db); }

}  // namespace vostrel_py::db
