// The nine world-object instances, compiled once here.
#include "formats/wmo/wmo.hpp"

#define VOSTREL_WMO_INSTANTIATE(V) template class vostrel::formats::wmo::detail::WMO<vostrel::versions::V>
VOSTREL_WMO_INSTANTIATE(vanilla);
VOSTREL_WMO_INSTANTIATE(cata);
VOSTREL_WMO_INSTANTIATE(mop);
VOSTREL_WMO_INSTANTIATE(wod);
VOSTREL_WMO_INSTANTIATE(legion);
VOSTREL_WMO_INSTANTIATE(bfa);
VOSTREL_WMO_INSTANTIATE(shadowlands);
VOSTREL_WMO_INSTANTIATE(dragonflight);
VOSTREL_WMO_INSTANTIATE(tww);
