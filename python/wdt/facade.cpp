// The map description's family methods: the whole map's read and write
// through a FileSystem and its convert texts, named by the format's catalogue
// rows, which the one installer walks.
#include <nanobind/nanobind.h>

#include "python/families/facade.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdt/wdt.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {
namespace {

using namespace wdt;
using Maps = EraClassesOf<rows::WDT>;
// Goes to both the read and the write binding below; convert carries its own text as the second
// field of map_convert.
const char* const mismatch = "expected a WDT instance";

// The \xe2\x80\x94 escapes are the UTF-8 bytes of an em dash. A hex escape swallows every hex
// digit after it, so the space before "from" must stay.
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
// Adjacent literals join into one docstring; the comma after the last of them starts the separate
// error text.
constexpr FamilyConvert map_convert{
    "Rebuild this map description as the target expansion's concrete class,\n"
    "stepping the version ladder one adjacent release at a time (this\n"
    "instance is left unchanged). The return type narrows when the target\n"
    "is a literal.\n\nArgs:\n    target: the expansion to convert to\n\n"
    "Returns:\n    the converted map; raises when a ladder step is not implemented",
    "convert() expects a WDT instance"};

void map_io(nb::handle whole) {
    using vostrel::fs::FileSystem;
    // The generic lambda takes the map by mutable reference because a read replaces its contents,
    // and its result is returned for the binder to handle.
    bind_fs_read<Maps>(whole, read_doc, mismatch, [](auto& map, FileSystem& source, const vostrel::FileKey& key) {
        return map.read(source, key);
    });
    // Taking the map as const makes the compiler reject a write that would alter it.
    bind_fs_write<Maps>(whole, write_doc, mismatch, [](const auto& map, FileSystem& dest, const vostrel::FileKey& key) {
        return map.write(dest, key);
    });
}

}  // namespace

// The catalogue rows name map_io and map_convert, so renaming either here means changing its row
// too.
void bind_wdt_families(const Package& p) { VOSTREL_PY_WDT_FAMILIES(VOSTREL_PY_INSTALL_ROW) }

}  // namespace vostrel_py
