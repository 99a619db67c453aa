#pragma once
// The namespace binders of the modules this layer fills itself.

#include <nanobind/nanobind.h>

namespace vostrel_py {
namespace nb = nanobind;

void bind_root(nb::module_& m);
void bind_fs(nb::module_& m);
void bind_formats(nb::module_& m);
// The last start-up step: the with-block protocol of fs.FileSystem.
void bind_fs_context(nb::module_& root);

}  // namespace vostrel_py
