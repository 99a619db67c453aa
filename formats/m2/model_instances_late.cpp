// The whole-model instances of the last two layouts (model_instances.cpp and
// model_instances_middle.cpp hold the others).
#include "formats/m2/model_read.hpp"

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_LAST_LAYOUTS(vostrel::formats::m2::model_layouts, VOSTREL_M2_MODEL_LAYOUTS, 8, 2, VOSTREL_M2_INSTANTIATE)
#undef VOSTREL_M2_INSTANTIATE
