// The era classes of a map's files: the main file and its header, and the
// occlusion, lights, fogs and particulate-volume satellites.
#include "python/bound_types.hpp"
#include "python/families/catalogue.hpp"
#include "python/tarsel/family.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdt/wdt.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {

namespace cat = catalogue;
using namespace wdt;

void bind_wdt_part_eras(const Package& p) {
    // The headers first: the main files name them as members.
    tarsel::bind_family<WDTHeaderOf, cat::wdt_header_gates, cat::all_releases>(p.wdt_root_chunks, "WDTHeader");
    tarsel::bind_family<WDTRootOf, cat::wdt_root_gates, cat::all_releases, fd::root::WDTRootBase>(p.wdt_root,
                                                                                                  "WDTRoot");
    tarsel::bind_family<WDTOcclusionOf, cat::wdt_occlusion_gates, cat::wdt_occlusion_releases,
                        fd::occlusion::WDTOcclusionBase>(p.wdt_occlusion, "WDTOcclusion");
    tarsel::bind_family<WDTLightsOf, cat::wdt_lights_gates, cat::wdt_lights_releases, fd::lights::WDTLightsBase>(
        p.wdt_lights, "WDTLights");
    tarsel::bind_family<WDTFogsOf, cat::wdt_fogs_gates, cat::wdt_fogs_releases, fd::fogs::WDTFogsBase>(p.wdt_fogs,
                                                                                                  "WDTFogs");
    tarsel::bind_family<WDTParticulatesOf, cat::wdt_particulates_gates, cat::wdt_particulates_releases,
                        fd::mpv::WDTParticulatesBase>(p.wdt_mpv, "WDTParticulates");
}

}  // namespace vostrel_py
