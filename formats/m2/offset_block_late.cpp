// The offset-image codec of the last four body layouts (offset_block.cpp
// holds the others).
#include "formats/m2/root.hpp"

namespace vostrel::formats::m2 {

#define VOSTREL_M2_ROOT_INSTANTIATE(I) template class M2OffsetBlock<root::M2Root<root::layouts[I]>>;
VOSTREL_LAST_LAYOUTS(root::layouts, VOSTREL_M2_ROOT_LAYOUTS, 2, 4, VOSTREL_M2_ROOT_INSTANTIATE)
#undef VOSTREL_M2_ROOT_INSTANTIATE

}  // namespace vostrel::formats::m2
