// vostrel.formats.m2.skin: skin sections and profiles, and the Skin family.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_skin_classes(const Package& p) {
    namespace sd = vostrel::formats::m2::skin::detail;
    era_records<sd::M2SkinSection, sd::section_layouts>(p.m2_skin, "M2SkinSection");
    era_records<sd::M2SkinProfile, sd::profile_layouts>(p.m2_skin, "M2SkinProfile");
    bind_eras<rows::Skin>(p);
}

}  // namespace vostrel_py::m2
