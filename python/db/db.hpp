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

}  // namespace vostrel_py::db
