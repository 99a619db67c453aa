// The whole-model instances of the five layouts before the chunked shell,
// compiled once here; whole_model_chunked.cpp holds the chunked ones (one
// unit for all ten would take twice the time of either).
#include "formats/m2/m2.hpp"

static_assert(VOSTREL_M2_MODEL_LAYOUTS == 10 && VOSTREL_M2_CHUNKED_LAYOUTS == 5,
              "the model layouts are split between whole_model.cpp and whole_model_chunked.cpp by index");
static_assert(vostrel::formats::m2::model_layouts[4] < vostrel::formats::m2::m2_chunked_container &&
              vostrel::formats::m2::model_layouts[5] >= vostrel::formats::m2::m2_chunked_container);

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_LAYOUT_INDICES_5(VOSTREL_M2_INSTANTIATE)
#undef VOSTREL_M2_INSTANTIATE
