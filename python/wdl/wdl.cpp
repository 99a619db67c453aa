// vostrel.formats.wdl: the low-resolution map format's part of the module tree, its chunk
// records, its family base and the era classes of its layouts (the family
// methods are in facade.cpp). Every class comes from its type's description;
// nothing here binds a member by hand.
#include "python/wdl/wdl.hpp"

#include "python/bound_types.hpp"
#include "python/module_tree.hpp"
#include "python/wdl/wdl_types.hpp"

namespace vostrel_py {

using namespace wdl;

namespace {

constexpr ModuleTypes base_types = module_types<tarsel::type_list<fl::WDLBase>>;
constexpr ModuleTypes chunk_types = module_types<chunk_records>;

void bind_eras(const Package& p) {
    vostrel_py::bind_eras<rows::WDL, 0, late_era_index>(p);
    bind_late_wdl_eras(p);
}

}  // namespace

constexpr ModuleNode wdl_modules[] = {
    {&Package::wdl, &Package::formats, "wdl",
     "The WDL low-resolution heightmap format: the WDL entity and its\n"
     "per-version classes, with the chunk binary structs in the chunks\n"
     "submodule.",
     &base_types},
    {&Package::wdl_chunks, &Package::wdl, "chunks",
     "WDL chunk binary structs (per-tile heightmaps, hole and ocean masks, low-resolution placements, "
     "sky scenes).",
     &chunk_types},
};

constexpr ModuleTree wdl_tree{wdl_modules, bind_eras, bind_wdl_families};

}  // namespace vostrel_py
