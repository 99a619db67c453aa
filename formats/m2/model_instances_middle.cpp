// The whole-model instances of layouts 5 to 7 (model_instances.cpp holds the
// earlier ones, model_instances_late.cpp the last).
#include "formats/m2/model_read.hpp"

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_FOR_LAYOUTS_IN(vostrel::formats::m2::model_layouts, 5, 3, VOSTREL_M2_INSTANTIATE)
#undef VOSTREL_M2_INSTANTIATE
