// The whole-model instances of the first six layouts, compiled once here; the
// later ones, which carry more files, in model_instances_late.cpp.
#include "formats/m2/m2.hpp"

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_FOR_LAYOUTS_IN(vostrel::formats::m2::model_layouts, 0, 6, VOSTREL_M2_INSTANTIATE)
#undef VOSTREL_M2_INSTANTIATE
