// vostrel.formats.wmo: the world-object format's part of the module tree (the
// chunk records are filled and the families' era classes bound in the units
// python/CMakeLists.txt writes, the family methods in facade.cpp). Every class
// comes from its type's description; nothing here binds a member by hand.
#include "python/wmo/wmo.hpp"

#include <nanobind/stl/string.h>

#include "python/bound_types.hpp"
#include "python/module_tree.hpp"
#include "python/wmo/wmo_records.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {
namespace {

using namespace wmo;
namespace gr = vostrel::formats::wmo::group;

using wmo_types_list = tarsel::type_list<fw::WMOBase>;
using wmo_root_types_list = tarsel::type_list<fw::root::WMORootBase>;
using wmo_group_types_list = tarsel::type_list<gr::WMOGroupBodyBase, gr::WMOGroupBase>;

}  // namespace

namespace {

constexpr ModuleTypes object_types = module_types<wmo_types_list>;
constexpr ModuleTypes root_file_types = module_types<wmo_root_types_list>;
constexpr ModuleTypes group_types = module_types<wmo_group_types_list>;

// The era classes, spread over translation units of their own: each family's
// layouts instantiate the whole class binder.
void bind_eras(const Package& p) {
    bind_wmo_root_eras(p);
    bind_wmo_body_eras(p);
    bind_wmo_legion_body_eras(p);
    bind_wmo_group_eras(p);
    bind_wmo_object_eras(p);
    bind_wmo_legion_object_eras(p);
}

}  // namespace

constexpr ModuleNode wmo_modules[] = {
    {&Package::wmo, &Package::formats, "wmo",
     "The WMO (world map object) format: the WMO assembly and its per-version\n"
     "classes, split into submodules that mirror the native layout (root,\n"
     "root.chunks, group, group.chunks). The submodules are declared in the\n"
     "order they are bound; within root and group the chunk structs come\n"
     "first, so they exist before the entities that name them as defaults.",
     &object_types},
    {&Package::wmo_root, &Package::wmo, "root", "The WMO root-file entity: WMORoot and its per-version classes.",
     &root_file_types},
    {&Package::wmo_root_chunks, &Package::wmo_root, "chunks",
     "WMO root-file chunk binary structs (MOHD, MOMT, lights, doodads, fog, ambient volumes) and their flag "
     "enums.",
     &wmo_root_chunk_types},
    {&Package::wmo_group, &Package::wmo, "group",
     "The WMO group-file entities: WMOGroup, WMOGroupBody and their per-version classes.", &group_types},
    {&Package::wmo_group_chunks, &Package::wmo_group, "chunks",
     "WMO group-file chunk binary structs (the MOGP header, render batches, BSP nodes, group lights) and their "
     "flag enums.",
     &wmo_group_chunk_types},
};

constexpr ModuleTree wmo_tree{wmo_modules, bind_eras, bind_wmo_families};

}  // namespace vostrel_py
