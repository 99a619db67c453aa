// vostrel.formats.m2: the whole models of the clients from Cataclysm to Legion.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_offset_model_classes(const Package& p) {
    bind_eras<rows::M2, model_cata_index, legion_index>(p);
}

}  // namespace vostrel_py::m2
