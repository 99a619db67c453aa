// The per-version instantiations of the offset-image codec, compiled once.
#include "formats/m2/root.hpp"
#include "formats/m2/skin_profile.hpp"

namespace vostrel::formats::m2 {

// Explicit instantiation emits the codec's members here for six body layouts and two skin layouts,
// giving other units one definition to link to.
template class M2OffsetBlock<root::M2Root<versions::vanilla>>;
template class M2OffsetBlock<root::M2Root<versions::tbc>>;
template class M2OffsetBlock<root::M2Root<versions::wotlk>>;
template class M2OffsetBlock<root::M2Root<versions::cata>>;
template class M2OffsetBlock<root::M2Root<versions::wod>>;
template class M2OffsetBlock<root::M2Root<versions::legion>>;
// Layouts without separate skin files keep their profiles inside the root, so the bodies above
// already cover them.
template class M2OffsetBlock<skin::Skin<versions::wotlk>>;
template class M2OffsetBlock<skin::Skin<versions::cata>>;

}  // namespace vostrel::formats::m2
