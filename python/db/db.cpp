// vostrel.db: the value types of the client-database tables and the table
// classes, from their type descriptions.
//
// A table's numeric columns can be exported to NumPy without copying (see
// extras.cpp). Every operation that adds, removes or replaces rows therefore
// first asks whether such an export is alive and refuses with BufferError if
// so, as bytearray does under a live memoryview: the export points straight
// into the row storage that the operation would reallocate.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace vostrel_py::db

// The row-changing methods of the tables refuse while a column is exported.
template <>
struct tarsel::call_guard<vostrel::db::TableBase> {
    static constexpr tarsel::guard_fn check = &vostrel_py::db::refuse_if_exported;
};
template <>
struct tarsel::call_guard<vostrel::db::DynTable> {
    static constexpr tarsel::guard_fn check = &vostrel_py::db::refuse_if_exported;
};

namespace vostrel_py::db {
namespace {

namespace describe = vostrel::describe;

// --- LocString8 / LocString16 ----------------------------------------------------------------

template <std::size_t N>
void populate_locstring(nb::handle cls) {
    using L = vostrel::db::LocString<N>;
    tarsel::def(cls, "__init__", [](L* self) { new (self) L(); }, nb::is_method());
    tarsel::def_copy<L>(cls);
    nb::list empty;
    for (std::size_t i = 0; i < N; ++i) empty.append(nb::str(""));
    tarsel::def(
        cls, "__init__",
        [](L* self, std::array<std::string, N> values, std::uint32_t flags) {
            new (self) L{std::move(values), flags};
        },
        nb::is_method(), nb::arg("values") = empty, nb::arg("flags") = 0u);

    constexpr auto values = describe::field_at<L, 0>();
    constexpr auto flags = describe::field_at<L, 1>();
    static_assert(values.name == "values" && flags.name == "flags");
    // The slots come out as a new list of str (texts from files escaped, never refused).
    const char* values_doc = tarsel::persist(values.doc);
    nb::object getter = nb::cpp_function(
        [](nb::pointer_and_handle<L> s) -> nb::typed<nb::list, nb::str> {
            nb::list out;
            for (const auto& v : tarsel::self<L>(s.h).values) out.append(tarsel::text_of(v));
            return nb::typed<nb::list, nb::str>(out);
        },
        nb::is_method(), nb::scope(cls), values_doc);
    tarsel::install_property(cls, "values", getter, nb::handle(), values_doc);
    tarsel::def_field_property<L>(cls, flags);
    describe::for_each_method<L>([&](const auto& m) { tarsel::def_method<L>(cls, m); });
    tarsel::def_comparisons<L>(cls);
}

// --- Column ------------------------------------------------------------------------------------

// Column names point into the schema catalog; a column made in Python has
// none, and no constructor takes one (a name would point into a Python string
// that dies with the call).
void populate_column(nb::handle cls) {
    tarsel::def(cls, "__init__", [](Column* self) { new (self) Column(); }, nb::is_method());
    tarsel::def_copy<Column>(cls);
    describe::for_each_field<Column>([&](const auto& f, auto) { tarsel::def_field_property<Column>(cls, f); });
    describe::for_each_method<Column>([&](const auto& m) { tarsel::def_method<Column>(cls, m); });
}

// --- EncryptedSection --------------------------------------------------------------------------

void populate_encrypted_section(nb::handle cls) {
    tarsel::def(cls, "__init__", [](EncryptedSection* self) { new (self) EncryptedSection(); }, nb::is_method());
    tarsel::def_copy<EncryptedSection>(cls);
    tarsel::def(
        cls, "__init__",
        [](EncryptedSection* self, std::uint64_t key_hash, std::uint32_t record_count,
           nb::typed<nb::object, std::vector<std::uint32_t>> ids) {
            auto loaded = tarsel::load<std::vector<std::uint32_t>>(ids);
            new (self) EncryptedSection{key_hash, record_count, std::move(loaded)};
        },
        nb::is_method(), nb::arg("key_hash"), nb::arg("record_count"), nb::arg("ids"));
    describe::for_each_field<EncryptedSection>(
        [&](const auto& f, auto) { tarsel::def_field_property<EncryptedSection>(cls, f); });
    tarsel::def_comparisons<EncryptedSection>(cls);
}

// --- TableBase -----------------------------------------------------------------------------------

void populate_table_base(nb::handle cls) {
    tarsel::def_init_copy<TableBase>(cls);
    tarsel::def_methods<TableBase>(cls);
}

// --- Table -------------------------------------------------------------------------------------

void populate_table(nb::handle cls) {
    tarsel::def_init_copy<DynTable>(cls);
    tarsel::def_methods<DynTable>(cls);
}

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
    populate_locstring<8>(loc8);
    populate_locstring<16>(loc16);
    populate_column(column);
    populate_encrypted_section(section);
    populate_table_base(base);
    populate_table(table);
}

}  // namespace

void bind_module(nb::module_& db) { bind_db(db); }

}  // namespace vostrel_py::db
