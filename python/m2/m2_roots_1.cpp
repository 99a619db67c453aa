// vostrel.formats.m2.root: the model body of 3.3.5.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_wotlk_root_classes(const Package& p) {
    bind_eras<rows::M2Root, wotlk_index, cata_index>(p);
}

}  // namespace vostrel_py::m2
