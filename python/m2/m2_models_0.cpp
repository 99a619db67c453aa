// vostrel.formats.m2: the whole models of the clients before Cataclysm.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_early_model_classes(const Package& p) {
    bind_eras<rows::M2, 0, model_cata_index>(p);
}

}  // namespace vostrel_py::m2
