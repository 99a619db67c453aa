// vostrel.formats.m2.root: the model bodies of the clients before 3.3.5.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_early_root_classes(const Package& p) {
    bind_eras<rows::M2Root, 0, wotlk_index>(p);
}

}  // namespace vostrel_py::m2
