#pragma once
// What the two halves of the vostrel.db bindings share: the export check that
// keeps NumPy column views from dangling.

#include <nanobind/nanobind.h>

namespace vostrel_py::db {
namespace nb = nanobind;

// The key under which a table's NumPy column exports are pinned: its storage.
const void* table_key(nb::handle table);

// Raises BufferError when a NumPy column view of `table` is alive; `what`
// names the refused operation ("cannot {what}: ...").
void refuse_if_exported(nb::handle table, const char* what);
// The same, and also while anything else inside the table is exported: what
// replaces the table whole (a read, a re-open) refuses then, as an entity's
// read does.
void refuse_replacing_if_exported(nb::handle table, const char* what);

// Fills the module vostrel.db: its types and their members (db.cpp).
void bind_module(nb::module_& db);
// The row view and the per-era table modules, once the whole package is bound (extras.cpp).
void bind_extras(nb::module_& root);

}  // namespace vostrel_py::db
