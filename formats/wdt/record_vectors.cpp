// The vectors of the map description's records, compiled once (core/record_vectors.hpp).
#include "formats/wdt/fogs.hpp"
#include "formats/wdt/lights.hpp"
#include "formats/wdt/occlusion.hpp"
#include "formats/wdt/particulates.hpp"
#include "formats/wdt/root_records.hpp"

VOSTREL_WDT_ROOT_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_WDT_FOG_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_WDT_LIGHT_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_WDT_PARTICULATE_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_WDT_OCCLUSION_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
