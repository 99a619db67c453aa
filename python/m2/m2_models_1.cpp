// vostrel.formats.m2: the whole models of Legion and later clients (chunked files).
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_chunked_model_classes(const Package& p) {
    tarsel::bind_family<M2Of, catalogue::m2_gates, catalogue::all_releases, fm::M2Base, legion_index>(p.m2, "M2");
}

}  // namespace vostrel_py::m2
