// vostrel.formats.wmo: the world-object format's module tree and the era
// classes of its whole object (the chunk records are filled in
// wmo_records.cpp, the other families' era classes in wmo_*_eras.cpp, the
// family methods in facade.cpp). Every class comes from its type's description; nothing here
// binds a member by hand.
#include "python/wmo/wmo.hpp"

#include <nanobind/stl/string.h>

#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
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

void create_wmo(Package& p, nb::module_& formats) {
    nb::module_ wmo = tarsel::submodule(formats, "wmo");
    wmo.doc() =
        "The WMO (world map object) format: the WMO assembly and its per-version\n"
        "classes, split into submodules that mirror the native layout (root,\n"
        "root.chunks, group, group.chunks). The submodules are declared in the\n"
        "order they are bound; within root and group the chunk structs come\n"
        "first, so they exist before the entities that name them as defaults.";
    tarsel::create_types(wmo, wmo_types_list{});

    nb::module_ root = tarsel::submodule(wmo, "root");
    root.doc() = "The WMO root-file entity: WMORoot and its per-version classes.";
    tarsel::create_types(root, wmo_root_types_list{});
    nb::module_ root_chunks = tarsel::submodule(root, "chunks");
    root_chunks.doc() =
        "WMO root-file chunk binary structs (MOHD, MOMT, lights, doodads, fog, ambient volumes) and their flag "
        "enums.";
    tarsel::create_types(root_chunks, root_chunk_records{});

    nb::module_ group = tarsel::submodule(wmo, "group");
    group.doc() = "The WMO group-file entities: WMOGroup, WMOGroupBody and their per-version classes.";
    tarsel::create_types(group, wmo_group_types_list{});
    nb::module_ group_chunks = tarsel::submodule(group, "chunks");
    group_chunks.doc() =
        "WMO group-file chunk binary structs (the MOGP header, render batches, BSP nodes, group lights) and their "
        "flag enums.";
    tarsel::create_types(group_chunks, group_chunk_records{});

    p.wmo = wmo;
    p.wmo_root = root;
    p.wmo_root_chunks = root_chunks;
    p.wmo_group = group;
    p.wmo_group_chunks = group_chunks;
}

void populate_wmo(const Package& p) {
    // The records first: the era classes name them as members.
    populate_wmo_records(p);
    tarsel::populate_types(p.wmo_root, wmo_root_types_list{});
    tarsel::populate_types(p.wmo_group, wmo_group_types_list{});
    tarsel::populate_types(p.wmo, wmo_types_list{});
    // The era classes, spread over translation units of their own: each
    // family's layouts instantiate the whole class binder.
    bind_wmo_root_eras(p);
    bind_wmo_body_eras(p);
    bind_wmo_group_eras(p);
    bind_eras<rows::WMO>(p);
}

}  // namespace vostrel_py
