#pragma once
// The chunk records and family bases of each vostrel.formats.wdt submodule,
// in creation order.

#include "python/wdt/wdt_types.hpp"

namespace vostrel_py::wdt {

namespace rc = vostrel::formats::wdt::root::chunks;
namespace oc = vostrel::formats::wdt::occlusion::chunks;
namespace lc = vostrel::formats::wdt::lights::chunks;
namespace fc = vostrel::formats::wdt::fogs::chunks;
namespace mc = vostrel::formats::wdt::mpv::chunks;

using root_chunk_records =
    tarsel::type_list<rc::MapHeaderFlags, rc::WDTHeaderBase, rc::AreaInfoFlags, rc::SMAreaInfo, rc::MapFileDataIDs>;
using occlusion_chunk_records = tarsel::type_list<oc::OcclusionIndex>;
using lights_chunk_records = tarsel::type_list<lc::MapPointLightLegacy, lc::MapPointLight, lc::MapPointLight3,
                                               lc::MapSpotLight, lc::LightAnimation>;
using fogs_chunk_records = tarsel::type_list<fc::VolumetricFog, fc::VolumetricFogExtra>;
using mpv_chunk_records = tarsel::type_list<mc::ParticulatePoint, mc::ParticulateBounds>;

}  // namespace vostrel_py::wdt
