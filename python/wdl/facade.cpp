// The low-resolution map's family methods: for_version, convert, each
// layout's read and write through a FileSystem, validate() over every layout
// and the Any alias.
#include <nanobind/nanobind.h>

#include "python/families/catalogue.hpp"
#include "python/families/facade.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdl/wdl.hpp"
#include "python/wdl/wdl_types.hpp"

namespace vostrel_py {
namespace {

using namespace wdl;
namespace cat = catalogue;

using Layouts = EraClasses<WDLOf, cat::wdl_gates, cat::all_releases>;

constexpr const char* read_doc =
    "Load the .wdl from a client filesystem, replacing this entity's\ncontents.\n\nArgs:\n"
    "    source: the filesystem gateway\n    key: the .wdl identity (path and/or FileDataID)\n\n"
    "Returns:\n    nothing; raises on a missing file or malformed chunk stream";
constexpr const char* write_doc =
    "Serialize the .wdl through the filesystem's project overlay.\n\nArgs:\n"
    "    dest: the filesystem gateway\n    key: the .wdl identity; must resolve to a path\n\n"
    "Returns:\n    nothing; raises when the key has no path or the file fails to write";
constexpr const char* convert_doc =
    "Rebuild this heightmap as the target expansion's concrete class,\n"
    "stepping the version ladder one adjacent release at a time (this\n"
    "instance is left unchanged). The return type narrows when the target\n"
    "is a literal.\n\nArgs:\n    target: the expansion to convert to\n\n"
    "Returns:\n    the converted heightmap; raises when a ladder step is not implemented";

}  // namespace

void bind_wdl_families(const Package& p) {
    nb::object family = nb::getattr(p.wdl, "WDL");
    install_for_version<WDLOf, cat::wdl_gates, cat::all_releases>(family, "WDL");
    bind_convert<Layouts>(family, "WDL", "convert() expects a WDL instance", convert_doc);
    using vostrel::fs::FileSystem;
    bind_era_fs_io<Layouts>(
        read_doc, write_doc,
        [](auto& map, FileSystem& source, const vostrel::FileKey& key) { return map.read(source, key); },
        [](const auto& map, FileSystem& dest, const vostrel::FileKey& key) { return map.write(dest, key); });
    install_validate<WDLOf, cat::wdl_gates, cat::all_releases>(family, "WDL");
    install_any_alias(p.wdl, "WDL", cat::wdl_gates, cat::all_releases);
}

}  // namespace vostrel_py
