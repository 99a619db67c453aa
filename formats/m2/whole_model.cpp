// The ten whole-model instances, compiled once here.
#include "formats/m2/m2.hpp"

#define VOSTREL_M2_INSTANTIATE(V) template class vostrel::formats::m2::detail::M2<vostrel::versions::V>
VOSTREL_M2_INSTANTIATE(vanilla);
VOSTREL_M2_INSTANTIATE(tbc);
VOSTREL_M2_INSTANTIATE(wotlk);
VOSTREL_M2_INSTANTIATE(cata);
VOSTREL_M2_INSTANTIATE(wod);
VOSTREL_M2_INSTANTIATE(legion);
VOSTREL_M2_INSTANTIATE(bfa);
VOSTREL_M2_INSTANTIATE(shadowlands);
VOSTREL_M2_INSTANTIATE(dragonflight);
VOSTREL_M2_INSTANTIATE(tww);
