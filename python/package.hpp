#pragma once
// The bindings of each part of the package, one translation unit per format
// family, and the order in which start-up runs them.
//
// Start-up makes two passes over the whole package. The first creates every
// module of the tree, in its fixed order, with its docstring and everything it
// holds at module level: classes and enums still without members, functions
// and constants. The second fills in the members of every class. So any
// signature or default value may name a class of any module.

#include <nanobind/nanobind.h>

namespace vostrel_py {
namespace nb = nanobind;

// The modules whose classes the second pass fills.
struct Package {
    nb::module_ root;
    nb::object fs, formats, common, blp, audit;
    nb::object wmo, wmo_root, wmo_root_chunks, wmo_group, wmo_group_chunks;
    nb::object m2, m2_root, m2_record, m2_chunked, m2_chunked_record, m2_skin, m2_bone;
    nb::object wdt, wdt_root, wdt_root_chunks, wdt_occlusion, wdt_occlusion_chunks, wdt_lights, wdt_lights_chunks,
        wdt_fogs, wdt_fogs_chunks, wdt_mpv, wdt_mpv_chunks;
    nb::object wdl, wdl_chunks, adt, adt_chunks;
};

// vostrel and vostrel.versions (root.cpp).
void create_root(Package& p);
void populate_root(const Package& p);

// vostrel.fs (fs.cpp).
void create_fs(Package& p);
void populate_fs(const Package& p);
// The last start-up step: the with-block protocol of fs.FileSystem.
void bind_fs_context(nb::module_& root);

// vostrel.formats with formats.common and the format modules in their order (formats.cpp).
void create_formats(Package& p);
void populate_formats(const Package& p);

// vostrel.formats.blp (blp/blp.cpp), created in its place among the format modules.
void create_blp(Package& p);
void populate_blp(const Package& p);

// vostrel.audit (audit/audit.cpp).
void create_audit(Package& p);
void populate_audit(const Package& p);

// Both passes over the package, from the root module (root.cpp).
void bind_package(nb::module_& root);

}  // namespace vostrel_py
