// The whole-model instances of the five layouts whose model may be a chunked
// shell (the layouts before it are in whole_model.cpp).
#include "formats/m2/m2.hpp"

#define VOSTREL_M2_INSTANTIATE(I) \
    template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_M2_INSTANTIATE(5)
VOSTREL_M2_INSTANTIATE(6)
VOSTREL_M2_INSTANTIATE(7)
VOSTREL_M2_INSTANTIATE(8)
VOSTREL_M2_INSTANTIATE(9)
#undef VOSTREL_M2_INSTANTIATE
