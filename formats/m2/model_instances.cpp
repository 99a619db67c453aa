// The ten whole-model instances, compiled once here.
#include "formats/m2/m2.hpp"

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::m2::model_layouts, VOSTREL_M2_MODEL_LAYOUTS, VOSTREL_M2_INSTANTIATE)
#undef VOSTREL_M2_INSTANTIATE
