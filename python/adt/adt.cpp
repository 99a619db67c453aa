// vostrel.formats.adt: the terrain format's part of the module tree, its liquid classes, its
// family bases and its chunks submodule of records (the era classes of the
// tiles and cells are bound in a unit the build writes, the family methods in
// facade.cpp). Every class comes from its type's description; nothing here
// binds a member by hand.
#include "python/adt/adt.hpp"

#include "python/adt/adt_types.hpp"
#include "python/bound_types.hpp"
#include "python/module_tree.hpp"

namespace vostrel_py {

using namespace adt;

namespace {

constexpr ModuleTypes tile_types = vostrel_py::module_types<adt::module_types>;
constexpr ModuleTypes chunk_types = vostrel_py::module_types<chunk_records>;

}  // namespace

constexpr ModuleNode adt_modules[] = {
    {&Package::adt, &Package::formats, "adt",
     "The ADT terrain-tile format: the ADT tile entity and its 256 MapChunk\n"
     "terrain cells (both per-version classes), the structured MH2O/MCLQ liquid,\n"
     "and the chunk binary structs in the chunks submodule. One unified ADT spans\n"
     "the pre-Cataclysm single .adt and the Cataclysm+ root/_tex0/_obj0 split.",
     &tile_types},
    {&Package::adt_chunks, &Package::adt, "chunks",
     "ADT chunk binary structs (the MCNK cell header, texture layers, liquid records, flying bounds) "
     "and their flag enums.",
     &chunk_types},
};

constexpr ModuleTree adt_tree{adt_modules, bind_adt_eras, bind_adt_families};

}  // namespace vostrel_py
