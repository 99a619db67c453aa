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

namespace {

namespace describe = vostrel::describe;

// --- guarded methods --------------------------------------------------------------------------

// The thunk of a row-changing member function: the generated one, behind the export check.
template <auto Fn, class Sig = std::remove_cvref_t<decltype(Fn)>>
struct guarded;

#define VOSTREL_PY_GUARDED(QUALS)                                                                      \
    template <auto Fn, class R, class C, class... A>                                                 \
    struct guarded<Fn, R (C::*)(A...) QUALS> {                                                       \
        static auto make(const char* what) {                                                         \
            return [what](nb::pointer_and_handle<C> s,                                               \
                          typename tarsel::param<A>::type... a) -> tarsel::returns<R> {              \
                refuse_if_exported(s.h, what);                                                       \
                return tarsel::returns<R>(tarsel::call_and_convert<Fn, R>(                           \
                    s.h, [&]() -> R { return (tarsel::self<C>(s.h).*Fn)(tarsel::param<A>::pass(a)...); })); \
            };                                                                                       \
        }                                                                                            \
    };
VOSTREL_PY_GUARDED()
VOSTREL_PY_GUARDED(const)
VOSTREL_PY_GUARDED(noexcept)
VOSTREL_PY_GUARDED(const noexcept)
#undef VOSTREL_PY_GUARDED

template <class M>
void def_guarded(nb::handle cls, const M& m, const char* what) {
    std::string docstring = tarsel::method_docstring(m);
    const char* doc = docstring.empty() ? nullptr : tarsel::persist(std::move(docstring));
    auto args = tarsel::method_args(m, std::make_index_sequence<std::tuple_size_v<decltype(m.args)>>{});
    const char* name = tarsel::persist(m.name);
    std::apply(
        [&](auto&&... a) {
            if (doc)
                tarsel::def(cls, name, guarded<M::pointer>::make(what), nb::is_method(), a..., doc);
            else
                tarsel::def(cls, name, guarded<M::pointer>::make(what), nb::is_method(), a...);
        },
        args);
}

// What a row-changing method does, for the BufferError text; null for the others.
const char* row_change(std::string_view name) {
    if (name == "read") return "read into the table";
    if (name == "append_row") return "append a row";
    if (name == "erase_row") return "erase a row";
    if (name == "clear_rows") return "clear the rows";
    return nullptr;
}

template <class Owner, class M>
void def_table_method(nb::handle cls, const M& m) {
    using traits = tarsel::fn_traits<std::remove_cvref_t<decltype(M::pointer)>>;
    if constexpr (traits::member) {
        if (const char* what = row_change(m.name)) {
            def_guarded(cls, m, what);
            return;
        }
    }
    tarsel::def_method<Owner>(cls, m);
}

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
    describe::for_each_method<TableBase>([&](const auto& m) {
        constexpr std::size_t arity = std::tuple_size_v<decltype(m.args)>;
        if (m.name == "encrypted_sections") {
            // A list of copies: the sections are a record of the file read, not a place to edit.
            const char* doc = tarsel::persist(m.summary);
            nb::object getter = nb::cpp_function(
                [](nb::pointer_and_handle<TableBase> s) -> nb::typed<nb::list, EncryptedSection> {
                    nb::list out;
                    for (const auto& e : tarsel::self<TableBase>(s.h).encrypted_sections())
                        out.append(nb::cast(EncryptedSection(e), nb::rv_policy::move));
                    return nb::typed<nb::list, EncryptedSection>(out);
                },
                nb::is_method(), nb::scope(cls), doc);
            tarsel::install_property(cls, "encrypted_sections", getter, nb::handle(), doc);
            return;
        }
        def_table_method<TableBase>(cls, m);
        if (m.name != "write") return;
        // The forms without a policy keep the encrypted sections (Preserve).
        if constexpr (arity == 1) {
            tarsel::def(
                cls, "write",
                [](nb::pointer_and_handle<TableBase> s) -> nb::bytes {
                    return tarsel::cast_bytes_result(tarsel::self<TableBase>(s.h).write(EncryptedPolicy::Preserve));
                },
                nb::is_method());
        } else if constexpr (arity == 3) {
            tarsel::def(
                cls, "write",
                [](nb::pointer_and_handle<TableBase> s, nb::pointer_and_handle<vostrel::fs::FileSystem> fs,
                   nb::pointer_and_handle<vostrel::fs::FileKey> key) {
                    tarsel::unwrap(tarsel::self<TableBase>(s.h).write(tarsel::self<vostrel::fs::FileSystem>(fs.h),
                                                                      tarsel::self<vostrel::fs::FileKey>(key.h),
                                                                      EncryptedPolicy::Preserve));
                },
                nb::is_method(), nb::arg("fs"), nb::arg("key"));
        }
    });
}

// --- Table -------------------------------------------------------------------------------------

template <class R, R (DynTable::*Get)(std::uint64_t, std::uint64_t, std::uint64_t) const>
auto element0_getter() {
    return [](nb::pointer_and_handle<DynTable> s, std::uint64_t row, std::uint64_t column) {
        return tarsel::unwrap((tarsel::self<DynTable>(s.h).*Get)(row, column, 0));
    };
}

void def_element0(nb::handle cls, std::string_view name) {
    using P = nb::pointer_and_handle<DynTable>;
    using u64 = std::uint64_t;
    if (name == "get_int") {
        tarsel::def(cls, "get_int", element0_getter<vostrel::Result<std::int64_t>, &DynTable::get_int>(),
                    nb::is_method(), nb::arg("row"), nb::arg("column"));
    } else if (name == "get_float") {
        tarsel::def(cls, "get_float", element0_getter<vostrel::Result<float>, &DynTable::get_float>(),
                    nb::is_method(), nb::arg("row"), nb::arg("column"));
    } else if (name == "get_string") {
        tarsel::def(
            cls, "get_string",
            [](P s, u64 row, u64 column) {
                return tarsel::text_of(tarsel::unwrap(tarsel::self<DynTable>(s.h).get_string(row, column, 0)));
            },
            nb::is_method(), nb::arg("row"), nb::arg("column"));
    } else if (name == "set_int") {
        tarsel::def(
            cls, "set_int",
            [](P s, u64 row, u64 column, std::int64_t value) {
                tarsel::unwrap(tarsel::self<DynTable>(s.h).set_int(row, column, value, 0));
            },
            nb::is_method(), nb::arg("row"), nb::arg("column"), nb::arg("value"));
    } else if (name == "set_float") {
        tarsel::def(
            cls, "set_float",
            [](P s, u64 row, u64 column, float value) {
                tarsel::unwrap(tarsel::self<DynTable>(s.h).set_float(row, column, value, 0));
            },
            nb::is_method(), nb::arg("row"), nb::arg("column"), nb::arg("value"));
    } else if (name == "set_string") {
        tarsel::def(
            cls, "set_string",
            [](P s, u64 row, u64 column, std::string value) {
                tarsel::unwrap(tarsel::self<DynTable>(s.h).set_string(row, column, value, 0));
            },
            nb::is_method(), nb::arg("row"), nb::arg("column"), nb::arg("value"));
    }
}

void populate_table(nb::handle cls) {
    tarsel::def_init_copy<DynTable>(cls);
    describe::for_each_method<DynTable>([&](const auto& m) {
        def_table_method<DynTable>(cls, m);
        def_element0(cls, m.name);
    });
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
    constexpr auto table_desc = describe::description_v<DynTable>;
    nb::class_<DynTable, TableBase> table(m, tarsel::persist(table_desc.name), tarsel::persist(table_desc.doc),
                                          nb::is_weak_referenceable());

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
