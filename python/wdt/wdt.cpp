// vostrel.formats.wdt: the map-description format's module tree, its chunk
// records, its family bases and the era classes of the whole map (the era
// classes of the main file and the satellites are bound in wdt_parts.cpp, the
// family methods in facade.cpp). Every class comes from its type's
// description; nothing here binds a member by hand.
#include "python/wdt/wdt.hpp"

#include <tuple>
#include <utility>

#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdt/wdt_records.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {
namespace {

using namespace wdt;

// One file kind's submodule: its family base, then its chunks submodule with
// the records of that file kind.
template <class Base, class Records>
std::pair<nb::module_, nb::module_> create_part(nb::module_& wdt, const char* name, const char* doc,
                                                const char* chunks_doc) {
    nb::module_ part = tarsel::submodule(wdt, name);
    part.doc() = doc;
    tarsel::create_types<Base>(part);
    nb::module_ chunks = tarsel::submodule(part, "chunks");
    chunks.doc() = chunks_doc;
    tarsel::create_types(chunks, Records{});
    return {part, chunks};
}

}  // namespace

void create_wdt(Package& p, nb::module_& formats) {
    nb::module_ wdt = tarsel::submodule(formats, "wdt");
    wdt.doc() =
        "The WDT map-description format: the WDT assembly (the main .wdt file plus\n"
        "its era's _occ/_lgt/_fogs/_mpv satellite files) with the per-file\n"
        "submodules mirroring the native layout (root, occlusion, lights, fogs,\n"
        "mpv).";
    tarsel::create_types<fd::WDTBase>(wdt);

    std::tie(p.wdt_root, p.wdt_root_chunks) = create_part<fd::root::WDTRootBase, root_chunk_records>(
        wdt, "root", "The WDT main-file entity: WDTRoot and its per-version classes.",
        "WDT main-file chunk binary structs (the MPHD map header, MAIN tile table, MAID FileDataIDs) and their flag "
        "enums.");
    std::tie(p.wdt_occlusion, p.wdt_occlusion_chunks) =
        create_part<fd::occlusion::WDTOcclusionBase, occlusion_chunk_records>(
            wdt, "occlusion", "The _occ.wdt occlusion satellite entity (WoD+).",
            "_occ.wdt chunk binary structs (the MAOI tile index).");
    std::tie(p.wdt_lights, p.wdt_lights_chunks) = create_part<fd::lights::WDTLightsBase, lights_chunk_records>(
        wdt, "lights", "The _lgt.wdt lights satellite entity (WoD+).",
        "_lgt.wdt chunk binary structs (point lights, spot lights, light animations).");
    std::tie(p.wdt_fogs, p.wdt_fogs_chunks) = create_part<fd::fogs::WDTFogsBase, fogs_chunk_records>(
        wdt, "fogs", "The _fogs.wdt volumetric-fog satellite entity (Legion 7.2.5+).",
        "_fogs.wdt chunk binary structs (volumetric fogs and their extensions).");
    std::tie(p.wdt_mpv, p.wdt_mpv_chunks) = create_part<fd::mpv::WDTParticulatesBase, mpv_chunk_records>(
        wdt, "mpv", "The _mpv.wdt particulate-volume satellite entity (BfA+).",
        "_mpv.wdt chunk binary structs (particulate points and bounds).");
    p.wdt = wdt;
}

void populate_wdt(const Package& p) {
    // The records first: the era classes name them as members.
    tarsel::populate_types(p.wdt_root_chunks, root_chunk_records{});
    tarsel::populate_types(p.wdt_occlusion_chunks, occlusion_chunk_records{});
    tarsel::populate_types(p.wdt_lights_chunks, lights_chunk_records{});
    tarsel::populate_types(p.wdt_fogs_chunks, fogs_chunk_records{});
    tarsel::populate_types(p.wdt_mpv_chunks, mpv_chunk_records{});
    tarsel::populate_types<fd::root::WDTRootBase>(p.wdt_root);
    tarsel::populate_types<fd::occlusion::WDTOcclusionBase>(p.wdt_occlusion);
    tarsel::populate_types<fd::lights::WDTLightsBase>(p.wdt_lights);
    tarsel::populate_types<fd::fogs::WDTFogsBase>(p.wdt_fogs);
    tarsel::populate_types<fd::mpv::WDTParticulatesBase>(p.wdt_mpv);
    tarsel::populate_types<fd::WDTBase>(p.wdt);
    // The parts of every era, then the whole maps that hold them.
    bind_wdt_part_eras(p);
    bind_eras<rows::WDT>(p);
}

}  // namespace vostrel_py
