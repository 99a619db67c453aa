// vostrel.formats.wdt: the map-description format's part of the module tree,
// its chunk records, its family bases and the era classes of the whole map (the era
// classes of the main file and the satellites are bound in units the build writes, the
// family methods in facade.cpp). Every class comes from its type's
// description; nothing here binds a member by hand.
#include "python/wdt/wdt.hpp"

#include "python/bound_types.hpp"
#include "python/module_tree.hpp"
#include "python/wdt/wdt_records.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {
namespace {

using namespace wdt;

constexpr ModuleTypes map_types = module_types<tarsel::type_list<fd::WDTBase>>;
constexpr ModuleTypes main_file_types = module_types<tarsel::type_list<fd::root::WDTRootBase>>;
constexpr ModuleTypes root_chunk_types = module_types<root_chunk_records>;
constexpr ModuleTypes occlusion_types = module_types<tarsel::type_list<fd::occlusion::WDTOcclusionBase>>;
constexpr ModuleTypes occlusion_chunk_types = module_types<occlusion_chunk_records>;
constexpr ModuleTypes lights_types = module_types<tarsel::type_list<fd::lights::WDTLightsBase>>;
constexpr ModuleTypes lights_chunk_types = module_types<lights_chunk_records>;
constexpr ModuleTypes fogs_types = module_types<tarsel::type_list<fd::fogs::WDTFogsBase>>;
constexpr ModuleTypes fogs_chunk_types = module_types<fogs_chunk_records>;
constexpr ModuleTypes mpv_types = module_types<tarsel::type_list<fd::mpv::WDTParticulatesBase>>;
constexpr ModuleTypes mpv_chunk_types = module_types<mpv_chunk_records>;

// The parts of every era, then the whole maps that hold them.
void bind_eras(const Package& p) {
    bind_wdt_part_eras(p);
    vostrel_py::bind_eras<rows::WDT>(p);
}

}  // namespace

// Each file kind's submodule holds its family base, then its chunks
// submodule the records of that file kind.
constexpr ModuleNode wdt_modules[] = {
    {&Package::wdt, &Package::formats, "wdt",
     "The WDT map-description format: the WDT assembly (the main .wdt file plus\n"
     "its era's _occ/_lgt/_fogs/_mpv satellite files) with the per-file\n"
     "submodules mirroring the native layout (root, occlusion, lights, fogs,\n"
     "mpv).",
     &map_types},
    {&Package::wdt_root, &Package::wdt, "root", "The WDT main-file entity: WDTRoot and its per-version classes.",
     &main_file_types},
    {&Package::wdt_root_chunks, &Package::wdt_root, "chunks",
     "WDT main-file chunk binary structs (the MPHD map header, MAIN tile table, MAID FileDataIDs) and their flag "
     "enums.",
     &root_chunk_types},
    {&Package::wdt_occlusion, &Package::wdt, "occlusion", "The _occ.wdt occlusion satellite entity (WoD+).",
     &occlusion_types},
    {&Package::wdt_occlusion_chunks, &Package::wdt_occlusion, "chunks",
     "_occ.wdt chunk binary structs (the MAOI tile index).", &occlusion_chunk_types},
    {&Package::wdt_lights, &Package::wdt, "lights", "The _lgt.wdt lights satellite entity (WoD+).",
     &lights_types},
    {&Package::wdt_lights_chunks, &Package::wdt_lights, "chunks",
     "_lgt.wdt chunk binary structs (point lights, spot lights, light animations).", &lights_chunk_types},
    {&Package::wdt_fogs, &Package::wdt, "fogs", "The _fogs.wdt volumetric-fog satellite entity (Legion 7.2.5+).",
     &fogs_types},
    {&Package::wdt_fogs_chunks, &Package::wdt_fogs, "chunks",
     "_fogs.wdt chunk binary structs (volumetric fogs and their extensions).", &fogs_chunk_types},
    {&Package::wdt_mpv, &Package::wdt, "mpv", "The _mpv.wdt particulate-volume satellite entity (BfA+).",
     &mpv_types},
    {&Package::wdt_mpv_chunks, &Package::wdt_mpv, "chunks",
     "_mpv.wdt chunk binary structs (particulate points and bounds).", &mpv_chunk_types},
};

constexpr ModuleTree wdt_tree{wdt_modules, bind_eras, bind_wdt_families};

}  // namespace vostrel_py
