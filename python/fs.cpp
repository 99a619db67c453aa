// vostrel.fs: the file-system settings and gateway, and the with-block
// protocol that the last start-up step gives FileSystem.
#include "fs/lock_wait.hpp"
#include "python/bound_types.hpp"
#include "python/module_tree.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

namespace {

constexpr ModuleTypes fs_module_types = module_types<fs_types>;
constexpr ModuleNode fs_modules[] = {
    {&Package::fs, &Package::root, "fs",
     "Client filesystem access: storage backends, listfile databases, the\n"
     "project-directory overlay and the FileSystem gateway.",
     &fs_module_types},
};

}  // namespace

constexpr ModuleTree fs_tree{fs_modules};

void bind_fs_context(nb::module_& root) {
    // A wait for another writer's lock lets the other threads of the
    // interpreter run, where the library says nothing they can reach is in use.
    vostrel::fs::detail::set_blocking_region([](void (*wait)(void*), void* context) {
        if (!PyGILState_Check()) return wait(context);
        nb::gil_scoped_release released;
        wait(context);
    });
    nb::object cls = root.attr("fs").attr("FileSystem");
    tarsel::def(
        cls, "__enter__", [](nb::handle self) { return nb::borrow(self); }, nb::is_method(),
        nb::sig("def __enter__(self) -> FileSystem"),
        "Enter a with-block: returns the filesystem itself, unchanged (open() already opened the storage).");
    tarsel::def(
        cls, "__exit__",
        [](nb::handle self, nb::handle, nb::handle, nb::handle) {
            self.attr("close")();
            return false;
        },
        nb::is_method(), nb::sig("def __exit__(self, exc_type: object, exc_value: object, traceback: object, /) -> bool"),
        nb::arg().none(), nb::arg().none(), nb::arg().none(),
        "Leave the with-block: close()s the filesystem; an in-flight exception propagates (always returns False).");
}

}  // namespace vostrel_py
