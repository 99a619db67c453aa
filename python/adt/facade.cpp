// The terrain tile's family methods: the tile's read and write through a
// FileSystem at a caller-given alpha-map depth and its convert texts, named by
// the format's catalogue rows, which the one installer walks.
#include <nanobind/nanobind.h>

#include "python/adt/adt.hpp"
#include "python/adt/adt_types.hpp"
#include "python/families/facade.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {
namespace {

using namespace adt;
using Tiles = EraClassesOf<rows::ADT>;
// Shared by the read and write bindings below; convert has its own text in tile_convert.
const char* const mismatch = "expected an ADT instance";

// Written by hand, so it has to follow the binding in tile_io: the last parameter is called alpha
// here and in the name passed there, and its type is the fa::AlphaFormat of the template argument.
constexpr const char* read_signature =
    "def read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey, alpha: "
    "vostrel.formats.adt.AlphaFormat) -> None";
// The three hex escapes are the UTF-8 bytes of one dash. A hex escape runs on through every hex
// digit after it, so the space behind \x94 is needed: a letter such as f there would join the
// escape.
constexpr const char* read_doc =
    "Load the tile \xe2\x80\x94 every split file present \xe2\x80\x94 from a client filesystem,\n"
    "replacing this entity's contents. The alpha-map bit depth is supplied by\n"
    "the caller (vostrel does not open the WDT for you).\n\nArgs:\n    source: the filesystem gateway\n"
    "    key: the tile identity (root .adt path and/or FileDataID)\n"
    "    alpha: the on-disk alpha-map bit depth for this tile's map (from its\n        WDT MPHD flags)\n\n"
    "Returns:\n    nothing; raises on a missing tile or malformed chunk stream";
constexpr const char* write_signature =
    "def write(self, dest: vostrel.fs.FileSystem, key: vostrel.FileKey, alpha: "
    "vostrel.formats.adt.AlphaFormat) -> None";
constexpr const char* write_doc =
    "Serialize the tile (and, Cata+, every split file) through the\n"
    "filesystem's project overlay; the split-file names derive from the key,\n"
    "which must resolve to a path.\n\nArgs:\n    dest: the filesystem gateway\n"
    "    key: the tile identity; must resolve to a path\n    alpha: the on-disk alpha-map bit depth to encode\n\n"
    "Returns:\n    nothing; raises when the key has no path or a file fails to write";
constexpr FamilyConvert tile_convert{
    "Rebuild this tile as the target expansion's concrete class, stepping the\n"
    "version ladder one adjacent release at a time (this instance is left\n"
    "unchanged). The return type narrows when the target is a literal.\n\nArgs:\n"
    "    target: the expansion to convert to\n\n"
    "Returns:\n    the converted tile; raises when a ladder step is not implemented",
    "convert() expects an ADT instance"};

// Nothing in this unit calls this by name: the catalogue rows name it for the installer, so a
// rename has to be made there too.
void tile_io(nb::handle tile) {
    using vostrel::fs::FileSystem;
    // The lambda is generic because each era's tile is a class of its own. It takes the tile by
    // non-const reference, since a read replaces the contents in place.
    bind_fs_read<Tiles, fa::AlphaFormat>(
        tile, read_signature, "alpha", read_doc, mismatch,
        [](auto& t, FileSystem& source, const vostrel::FileKey& key, fa::AlphaFormat alpha) {
            return t.read(source, key, alpha);
        });
    // Here the tile is const, so writing cannot alter it; the depth comes from the caller, as for
    // a read.
    bind_fs_write<Tiles, fa::AlphaFormat>(
        tile, write_signature, "alpha", write_doc, mismatch,
        [](const auto& t, FileSystem& dest, const vostrel::FileKey& key, fa::AlphaFormat alpha) {
            return t.write(dest, key, alpha);
        });
}

}  // namespace

void bind_adt_families(const Package& p) { VOSTREL_PY_ADT_FAMILIES(VOSTREL_PY_INSTALL_ROW) }

}  // namespace vostrel_py
