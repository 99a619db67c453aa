#pragma once
// Binders contributed by other parts of the Python layer. A binder registers
// itself under the module path (or start-up step) it fills, and the owner of
// that module runs whatever is registered there at the right moment:
//
//     VOSTREL_PY_BINDER("formats.blp", bind_blp_module);
//
// Module paths with binders of their own: "formats.wmo", "formats.m2",
// "formats.wdt", "formats.wdl" (the WDL class, inside the shell the formats
// binder makes), "formats.wdl.chunks", "formats.adt", "formats.blp", "audit"
// and "db". A module nobody registers for stays an empty shell.
//
// Start-up steps use the names "startup:wmo_types", "startup:m2_types",
// "startup:adt_types", "startup:wdt_types", "startup:wdl_types",
// "startup:db_extras", "startup:wmo_facade", "startup:m2_facade",
// "startup:wdt_facade", "startup:wdl_facade" and "startup:adt_facade".

#include <nanobind/nanobind.h>

namespace vostrel_py {
namespace nb = nanobind;

using binder_fn = void (*)(nb::module_& module);

struct binder_registration {
    binder_registration(const char* path, binder_fn fn) noexcept;
};

// Runs every binder registered under `path`, in registration order; returns how many ran.
int run_binders(const char* path, nb::module_& module);

}  // namespace vostrel_py

#define VOSTREL_PY_BINDER_CAT2(a, b) a##b
#define VOSTREL_PY_BINDER_CAT(a, b) VOSTREL_PY_BINDER_CAT2(a, b)
#define VOSTREL_PY_BINDER(path, fn) \
    static const ::vostrel_py::binder_registration VOSTREL_PY_BINDER_CAT(vostrel_py_binder_, __LINE__){path, fn}
