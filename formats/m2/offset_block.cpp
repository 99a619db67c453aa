// The offset-image codec of the first two body layouts and of the skins,
// compiled once here; offset_block_late.cpp holds the later bodies, which
// share most of their record layouts.
#include "formats/m2/root.hpp"
#include "formats/m2/skin_profile.hpp"

namespace vostrel::formats::m2 {

#define VOSTREL_M2_ROOT_INSTANTIATE(I) template class M2OffsetBlock<root::M2Root<root::layouts[I]>>;
VOSTREL_FOR_LAYOUTS_IN(root::layouts, 0, 2, VOSTREL_M2_ROOT_INSTANTIATE)
#undef VOSTREL_M2_ROOT_INSTANTIATE
#define VOSTREL_M2_SKIN_INSTANTIATE(I) template class M2OffsetBlock<skin::Skin<skin::layouts[I]>>;
VOSTREL_FOR_EACH_LAYOUT(skin::layouts, VOSTREL_M2_SKIN_LAYOUTS, VOSTREL_M2_SKIN_INSTANTIATE)
#undef VOSTREL_M2_SKIN_INSTANTIATE

}  // namespace vostrel::formats::m2
