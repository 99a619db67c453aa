// The whole-model instances of the last four layouts (model_instances.cpp
// holds the others).
#include "formats/m2/m2.hpp"

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_LAST_LAYOUTS(vostrel::formats::m2::model_layouts, VOSTREL_M2_MODEL_LAYOUTS, 6, 4, VOSTREL_M2_INSTANTIATE)
#undef VOSTREL_M2_INSTANTIATE
