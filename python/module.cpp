// The extension module's entry point and its single execution step.
//
// Multi-phase initialisation (the binding library's module macro):
// PyInit_vostrel only hands the interpreter the module definition; the
// interpreter creates the module and runs the execution step, which fills it
// in a fixed order. A failure in any step fails the import with ImportError.
// The module refuses to load into a second interpreter: its classes and the
// exception table are process-wide.
#include <nanobind/nanobind.h>

#include "python/db/db.hpp"
#include "python/errors.hpp"
#include "python/package.hpp"

namespace nb = nanobind;

NB_MODULE(vostrel, m) {
#if PY_VERSION_HEX < 0x030C0000
    // Interpreters from 3.12 on refuse the import themselves, from the
    // definition's slot; earlier ones have no slot to declare it.
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        throw nb::import_error("module vostrel does not support loading in subinterpreters");
#endif
    vostrel_py::bind_package(m);
    vostrel_py::bind_exceptions(m);
    vostrel_py::db::bind_extras(m);
    vostrel_py::bind_fs_context(m);
    vostrel_py::set_public_names(m);
}
