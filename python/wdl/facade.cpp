// The low-resolution map's family methods: each layout's read and write
// through a FileSystem and the convert texts, named by the format's catalogue
// row, which the one installer walks.
#include <nanobind/nanobind.h>

#include "python/families/facade.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdl/wdl.hpp"
#include "python/wdl/wdl_types.hpp"

namespace vostrel_py {
namespace {

using namespace wdl;
using Layouts = EraClassesOf<rows::WDL>;

constexpr const char* read_doc =
    "Load the .wdl from a client filesystem, replacing this entity's\ncontents.\n\nArgs:\n"
    "    source: the filesystem gateway\n    key: the .wdl identity (path and/or FileDataID)\n\n"
    "Returns:\n    nothing; raises on a missing file or malformed chunk stream";
constexpr const char* write_doc =
    "Serialize the .wdl through the filesystem's project overlay.\n\nArgs:\n"
    "    dest: the filesystem gateway\n    key: the .wdl identity; must resolve to a path\n\n"
    "Returns:\n    nothing; raises when the key has no path or the file fails to write";
constexpr FamilyConvert heightmap_convert{
    "Rebuild this heightmap as the target expansion's concrete class,\n"
    "stepping the version ladder one adjacent release at a time (this\n"
    "instance is left unchanged). The return type narrows when the target\n"
    "is a literal.\n\nArgs:\n    target: the expansion to convert to\n\n"
    "Returns:\n    the converted heightmap; raises when a ladder step is not implemented",
    "convert() expects a WDL instance"};

// On each era class, beside the byte forms its description gives it.
void layout_io(nb::handle) {
    using vostrel::fs::FileSystem;
    bind_era_fs_io<Layouts>(
        read_doc, write_doc,
        [](auto& map, FileSystem& source, const vostrel::FileKey& key) { return map.read(source, key); },
        [](const auto& map, FileSystem& dest, const vostrel::FileKey& key) { return map.write(dest, key); });
}

}  // namespace

void bind_wdl_families(const Package& p) { VOSTREL_PY_WDL_FAMILIES(VOSTREL_PY_INSTALL_ROW) }

}  // namespace vostrel_py
