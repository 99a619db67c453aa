#pragma once
// The package's module tree, one part per translation unit of a format
// family, and the order in which start-up runs them.
//
// Start-up makes two passes over the whole tree. The first creates every
// module, in the tree's order, with its docstring and everything it holds at
// module level: classes and enums still without members, functions and
// constants. The second fills in the members of every class, then makes the
// era classes of every family and last gives the families their methods. So
// any signature or default value may name a class of any module.

#include <span>

#include <nanobind/nanobind.h>

namespace vostrel_py {
namespace nb = nanobind;

// The modules of the package, each filled by its part of the tree.
struct Package {
    nb::object root;
    nb::object fs, formats, common, blp, audit;
    nb::object wmo, wmo_root, wmo_root_chunks, wmo_group, wmo_group_chunks;
    nb::object m2, m2_root, m2_record, m2_chunked, m2_chunked_record, m2_skin, m2_bone;
    nb::object wdt, wdt_root, wdt_root_chunks, wdt_occlusion, wdt_occlusion_chunks, wdt_lights, wdt_lights_chunks,
        wdt_fogs, wdt_fogs_chunks, wdt_mpv, wdt_mpv_chunks;
    nb::object wdl, wdl_chunks, adt, adt_chunks;
};

// The types a module holds from the first pass on, and how the second fills them.
struct ModuleTypes {
    void (*create)(nb::handle module);
    void (*populate)(nb::handle module);
};

// One module: where it is kept and under which module it stands, its name
// and docstring (none: the module keeps its own), and its types.
struct ModuleNode {
    nb::object Package::*module;
    nb::object Package::*parent;
    const char* name;
    const char* doc;
    const ModuleTypes* types = nullptr;
};

// A part of the tree: its modules in creation order, the era classes its
// families make once every module's members exist, and the family methods
// installed once every class exists.
struct ModuleTree {
    std::span<const ModuleNode> modules;
    void (*eras)(const Package& p) = nullptr;
    void (*families)(const Package& p) = nullptr;
};

// The parts, in the tree's order: vostrel.fs (fs.cpp), vostrel.formats with
// formats.common (formats.cpp), the format modules (<format>/<format>.cpp),
// vostrel.formats.blp (blp/blp.cpp) and vostrel.audit (audit/audit.cpp).
extern const ModuleTree fs_tree, formats_tree, wmo_tree, m2_tree, wdt_tree, wdl_tree, adt_tree, blp_tree,
    audit_tree;

// The last start-up step: the with-block protocol of fs.FileSystem.
void bind_fs_context(nb::module_& root);

// Both passes over the package, from the root module (root.cpp).
void bind_package(nb::module_& root);

// The last step: `__all__` of every module of the package (root.cpp).
void set_public_names(nb::module_& root);

}  // namespace vostrel_py
