// The extension module's entry point and its single execution step.
//
// Multi-phase initialisation: PyInit_vostrel only hands the interpreter the
// module definition; the interpreter creates the module and runs module_exec,
// which fills it in a fixed order. The module refuses to load into a second
// interpreter: its classes and the exception table are process-wide.
#include <exception>

#include <nanobind/nanobind.h>

#include "python/errors.hpp"
#include "python/hooks.hpp"
#include "python/root.hpp"

namespace nb = nanobind;

namespace vostrel_py {
namespace {

void run_steps(nb::module_& m) {
    bind_root(m);
    bind_exceptions(m);
    for (const char* step : {"startup:wmo_types", "startup:m2_types", "startup:adt_types", "startup:wdt_types",
                             "startup:wdl_types", "startup:db_extras", "startup:wmo_facade", "startup:m2_facade",
                             "startup:wdt_facade", "startup:wdl_facade", "startup:adt_facade"})
        run_binders(step, m);
    bind_fs_context(m);
}

int module_exec(PyObject* module) {
    // Attach the module to the binding library's shared internals; freeing the
    // module object gives that hold back (the definition's free hook).
    nb::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, module);
    if (!nb::detail::internals) return -1;
#if PY_VERSION_HEX < 0x030C0000
    // Interpreters before 3.12 have no slot to declare this.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "module vostrel does not support loading in subinterpreters");
        return -1;
    }
#endif
    try {
        nb::module_ m = nb::borrow<nb::module_>(module);
        run_steps(m);
        return 0;
    } catch (nb::python_error& e) {
        e.restore();
        nb::chain_error(PyExc_ImportError, "Encountered an error while initializing the extension.");
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyObject* module_definition = nullptr;

}  // namespace
}  // namespace vostrel_py

extern "C" NB_EXPORT PyObject* PyInit_vostrel(void) {
    nb::detail::init_singletons();
    if (!nb::detail::nb_backend_init("vostrel")) return nullptr;
    // One definition for the life of the process: a second call returns the same one.
    if (!vostrel_py::module_definition)
        vostrel_py::module_definition =
            NB_CALL(module_new)("vostrel", nullptr, (void*)&vostrel_py::module_exec, NB_ABI_MINOR_TAG);
    return vostrel_py::module_definition;
}
