// The map description's family methods: for_version of its seven families,
// the whole map's read, write and convert through a FileSystem, validate() of
// the five file families and their Any aliases.
#include <nanobind/nanobind.h>

#include "python/families/catalogue.hpp"
#include "python/families/facade.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdt/wdt.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {
namespace {

using namespace wdt;
namespace cat = catalogue;

using Maps = EraClasses<WDTOf, cat::wdt_gates, cat::all_releases>;
const char* const mismatch = "expected a WDT instance";

constexpr const char* read_doc =
    "Load the map description \xe2\x80\x94 the main file and every satellite present\n"
    "(_occ/_lgt/_fogs/_mpv) \xe2\x80\x94 from a client filesystem, replacing this\n"
    "entity's contents. Satellites are located by path convention pre-8.1\n"
    "and by the MPHD FileDataIDs after.\n\nArgs:\n    source: the filesystem gateway\n"
    "    key: the main .wdt identity (path and/or FileDataID)\n\n"
    "Returns:\n    nothing; raises on a missing file or malformed chunk stream";
constexpr const char* write_doc =
    "Serialize the main file and every engaged satellite through the\n"
    "filesystem's project overlay; satellite names derive from the key.\n\nArgs:\n"
    "    dest: the filesystem gateway\n    key: the main .wdt identity; must resolve to a path\n\n"
    "Returns:\n    nothing; raises when the key has no path or a file fails to write";
constexpr const char* convert_doc =
    "Rebuild this map description as the target expansion's concrete class,\n"
    "stepping the version ladder one adjacent release at a time (this\n"
    "instance is left unchanged). The return type narrows when the target\n"
    "is a literal.\n\nArgs:\n    target: the expansion to convert to\n\n"
    "Returns:\n    the converted map; raises when a ladder step is not implemented";

}  // namespace

void bind_wdt_families(const Package& p) {
    nb::object whole = nb::getattr(p.wdt, "WDT");
    nb::object root = nb::getattr(p.wdt_root, "WDTRoot");
    nb::object header = nb::getattr(p.wdt_root_chunks, "WDTHeader");
    nb::object occlusion = nb::getattr(p.wdt_occlusion, "WDTOcclusion");
    nb::object lights = nb::getattr(p.wdt_lights, "WDTLights");
    nb::object fogs = nb::getattr(p.wdt_fogs, "WDTFogs");
    nb::object particulates = nb::getattr(p.wdt_mpv, "WDTParticulates");

    install_for_version<WDTOf, cat::wdt_gates, cat::all_releases>(whole, "WDT");
    install_for_version<WDTRootOf, cat::wdt_root_gates, cat::all_releases>(root, "WDTRoot");
    install_for_version<WDTHeaderOf, cat::wdt_header_gates, cat::all_releases>(header, "WDTHeader");
    install_for_version<WDTOcclusionOf, cat::wdt_occlusion_gates, cat::wdt_occlusion_releases>(occlusion,
                                                                                            "WDTOcclusion");
    install_for_version<WDTLightsOf, cat::wdt_lights_gates, cat::wdt_lights_releases>(lights, "WDTLights");
    install_for_version<WDTFogsOf, cat::wdt_fogs_gates, cat::wdt_fogs_releases>(fogs, "WDTFogs");
    install_for_version<WDTParticulatesOf, cat::wdt_particulates_gates, cat::wdt_particulates_releases>(particulates,
                                                                                            "WDTParticulates");

    using vostrel::fs::FileSystem;
    bind_fs_read<Maps>(whole, read_doc, mismatch, [](auto& map, FileSystem& source, const vostrel::FileKey& key) {
        return map.read(source, key);
    });
    bind_fs_write<Maps>(whole, write_doc, mismatch, [](const auto& map, FileSystem& dest, const vostrel::FileKey& key) {
        return map.write(dest, key);
    });
    bind_convert<Maps>(whole, "WDT", "convert() expects a WDT instance", convert_doc);

    install_validate<WDTRootOf, cat::wdt_root_gates, cat::all_releases>(root, "WDTRoot");
    install_validate<WDTOcclusionOf, cat::wdt_occlusion_gates, cat::wdt_occlusion_releases>(occlusion, "WDTOcclusion");
    install_validate<WDTLightsOf, cat::wdt_lights_gates, cat::wdt_lights_releases>(lights, "WDTLights");
    install_validate<WDTFogsOf, cat::wdt_fogs_gates, cat::wdt_fogs_releases>(fogs, "WDTFogs");
    install_validate<WDTParticulatesOf, cat::wdt_particulates_gates, cat::wdt_particulates_releases>(particulates,
                                                                                         "WDTParticulates");

    install_any_alias(p.wdt, "WDT", cat::wdt_gates, cat::all_releases);
    install_any_alias(p.wdt_root, "WDTRoot", cat::wdt_root_gates, cat::all_releases);
    install_any_alias(p.wdt_root_chunks, "WDTHeader", cat::wdt_header_gates, cat::all_releases);
    install_any_alias(p.wdt_occlusion, "WDTOcclusion", cat::wdt_occlusion_gates, cat::wdt_occlusion_releases);
    install_any_alias(p.wdt_lights, "WDTLights", cat::wdt_lights_gates, cat::wdt_lights_releases);
    install_any_alias(p.wdt_fogs, "WDTFogs", cat::wdt_fogs_gates, cat::wdt_fogs_releases);
    install_any_alias(p.wdt_mpv, "WDTParticulates", cat::wdt_particulates_gates, cat::wdt_particulates_releases);
}

}  // namespace vostrel_py
