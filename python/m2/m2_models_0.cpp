// vostrel.formats.m2: the whole models of the clients before Legion.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_early_model_classes(const Package& p) {
    tarsel::bind_family<M2Of, catalogue::m2_gates, catalogue::all_releases, fm::M2Base, 0, legion_index>(p.m2, "M2");
}

}  // namespace vostrel_py::m2
