// vostrel.fs: the file-system settings and gateway, and the with-block
// protocol that the last start-up step gives FileSystem.
#include "python/root.hpp"
#include "python/tarsel/module.hpp"

#if __has_include("fs/file_system.hpp")
#include "fs/file_system.hpp"
#define VOSTREL_PY_HAS_FILE_SYSTEM 1
#endif

namespace vostrel_py {

void bind_fs(nb::module_& m) {
    m.doc() = "Client filesystem access: storage backends, listfile databases, the\n"
              "project-directory overlay and the FileSystem gateway.";
#ifdef VOSTREL_PY_HAS_FILE_SYSTEM
    tarsel::bind_types<vostrel::fs::FileSystemSettings, vostrel::fs::FileSystem>(m);
#endif
    tarsel::install_live_module(m, nb::dict());
}

void bind_fs_context(nb::module_& root) {
    nb::object fs = root.attr("fs");
    if (!nb::hasattr(fs, "FileSystem")) return;  // built without the file-system library
    nb::object cls = fs.attr("FileSystem");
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
