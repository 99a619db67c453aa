// The engine instantiations of the satellite files' layouts, compiled once here.
#include "formats/wdt/fogs.hpp"
#include "formats/wdt/lights.hpp"
#include "formats/wdt/occlusion.hpp"
#include "formats/wdt/particulates.hpp"

// Four families of satellite file are instantiated in the same way: a short-lived macro turns a
// layout index into one instantiation, the layout loop expands it over that family's own table,
// and the macro is then undefined. The families share no state, so their order does not matter.
// Names are fully qualified because the expansions stand at global scope.
#define VOSTREL_WDT_OCCLUSION_INSTANTIATE(I) \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wdt::occlusion::WDTOcclusion<vostrel::formats::wdt::occlusion::layouts[I]>);
// The preprocessor cannot read the size of a constexpr array, so a macro goes in beside the table.
// No semicolon follows, since each expansion brings its own.
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::occlusion::layouts, VOSTREL_WDT_OCCLUSION_LAYOUTS, VOSTREL_WDT_OCCLUSION_INSTANTIATE)
#undef VOSTREL_WDT_OCCLUSION_INSTANTIATE

#define VOSTREL_WDT_LIGHTS_INSTANTIATE(I) \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wdt::lights::WDTLights<vostrel::formats::wdt::lights::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::lights::layouts, VOSTREL_WDT_LIGHTS_LAYOUTS, VOSTREL_WDT_LIGHTS_INSTANTIATE)
#undef VOSTREL_WDT_LIGHTS_INSTANTIATE

#define VOSTREL_WDT_FOGS_INSTANTIATE(I) \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wdt::fogs::WDTFogs<vostrel::formats::wdt::fogs::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::fogs::layouts, VOSTREL_WDT_FOGS_LAYOUTS, VOSTREL_WDT_FOGS_INSTANTIATE)
#undef VOSTREL_WDT_FOGS_INSTANTIATE

#define VOSTREL_WDT_MPV_INSTANTIATE(I) \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wdt::mpv::WDTParticulates<vostrel::formats::wdt::mpv::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::mpv::layouts, VOSTREL_WDT_MPV_LAYOUTS, VOSTREL_WDT_MPV_INSTANTIATE)
#undef VOSTREL_WDT_MPV_INSTANTIATE
