// The whole-model instances of the first five layouts, compiled once here;
// model_instances_middle.cpp and model_instances_late.cpp hold the later
// ones, which carry more files.
#include "formats/m2/model_read.hpp"

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_FOR_LAYOUTS_IN(vostrel::formats::m2::model_layouts, 0, 5, VOSTREL_M2_INSTANTIATE)
#undef VOSTREL_M2_INSTANTIATE
