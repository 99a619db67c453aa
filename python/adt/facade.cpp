// The terrain tile's family methods: for_version of the tile and cell
// families, the tile's read and write through a FileSystem at a caller-given
// alpha-map depth, convert, validate() over every tile layout, and the Any
// aliases.
#include <nanobind/nanobind.h>

#include "python/adt/adt.hpp"
#include "python/adt/adt_types.hpp"
#include "python/families/catalogue.hpp"
#include "python/families/facade.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {
namespace {

using namespace adt;
namespace cat = catalogue;

using Tiles = EraClasses<ADTOf, cat::adt_gates, cat::all_releases>;
const char* const mismatch = "expected an ADT instance";

constexpr const char* read_signature =
    "def read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey, alpha: "
    "vostrel.formats.adt.AlphaFormat) -> None";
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
constexpr const char* convert_doc =
    "Rebuild this tile as the target expansion's concrete class, stepping the\n"
    "version ladder one adjacent release at a time (this instance is left\n"
    "unchanged). The return type narrows when the target is a literal.\n\nArgs:\n"
    "    target: the expansion to convert to\n\n"
    "Returns:\n    the converted tile; raises when a ladder step is not implemented";

}  // namespace

void bind_adt_families(const Package& p) {
    nb::object tile = nb::getattr(p.adt, "ADT");
    nb::object cell = nb::getattr(p.adt, "MapChunk");
    install_for_version<ADTOf, cat::adt_gates, cat::all_releases>(tile, "ADT");
    install_for_version<MapChunkOf, cat::map_chunk_gates, cat::all_releases>(cell, "MapChunk");

    using vostrel::fs::FileSystem;
    bind_fs_read<Tiles, fa::AlphaFormat>(
        tile, read_signature, "alpha", read_doc, mismatch,
        [](auto& t, FileSystem& source, const vostrel::FileKey& key, fa::AlphaFormat alpha) {
            return t.read(source, key, alpha);
        });
    bind_fs_write<Tiles, fa::AlphaFormat>(
        tile, write_signature, "alpha", write_doc, mismatch,
        [](const auto& t, FileSystem& dest, const vostrel::FileKey& key, fa::AlphaFormat alpha) {
            return t.write(dest, key, alpha);
        });
    bind_convert<Tiles>(tile, "ADT", "convert() expects an ADT instance", convert_doc);
    install_validate<ADTOf, cat::adt_gates, cat::all_releases>(tile, "ADT");

    install_any_alias(p.adt, "ADT", cat::adt_gates, cat::all_releases);
    install_any_alias(p.adt, "MapChunk", cat::map_chunk_gates, cat::all_releases);
}

}  // namespace vostrel_py
