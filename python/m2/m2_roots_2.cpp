// vostrel.formats.m2.root: the model bodies of Cataclysm and later clients.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_late_root_classes(const Package& p) {
    bind_eras<rows::M2Root, cata_index>(p);
}

}  // namespace vostrel_py::m2
