// The era classes of a map's occlusion, lights, fogs and particulate-volume
// satellites.
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdt/wdt.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {

using namespace wdt;

void bind_wdt_satellite_eras(const Package& p) {
    bind_eras<rows::WDTOcclusion>(p);
    bind_eras<rows::WDTLights>(p);
    bind_eras<rows::WDTFogs>(p);
    bind_eras<rows::WDTParticulates>(p);
}

}  // namespace vostrel_py
