// vostrel.formats.m2.root: the model body of 3.3.5.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_wotlk_root_classes(const Package& p) {
    tarsel::bind_family<M2RootOf, catalogue::m2_root_gates, catalogue::m2_root_releases, fm::root::M2RootBase,
                        wotlk_index, cata_index>(p.m2_root, "M2Root");
}

}  // namespace vostrel_py::m2
