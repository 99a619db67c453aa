// vostrel.formats.wdl: the low-resolution map format's module, its chunk
// records, its family base and the era classes of its layouts (the family
// methods are in facade.cpp). Every class comes from its type's description;
// nothing here binds a member by hand.
#include "python/wdl/wdl.hpp"

#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdl/wdl_types.hpp"

namespace vostrel_py {

using namespace wdl;

void create_wdl(Package& p, nb::module_& formats) {
    nb::module_ wdl = tarsel::submodule(formats, "wdl");
    wdl.doc() = "The WDL low-resolution heightmap format: the WDL entity and its\n"
                "per-version classes, with the chunk binary structs in the chunks\n"
                "submodule.";
    tarsel::create_types<fl::WDLBase>(wdl);
    nb::module_ chunks = tarsel::submodule(wdl, "chunks");
    chunks.doc() = "WDL chunk binary structs (per-tile heightmaps, hole and ocean masks, low-resolution placements, "
                   "sky scenes).";
    tarsel::create_types(chunks, chunk_records{});
    p.wdl = wdl;
    p.wdl_chunks = chunks;
}

void populate_wdl(const Package& p) {
    tarsel::populate_types(p.wdl_chunks, chunk_records{});
    tarsel::populate_types<fl::WDLBase>(p.wdl);
    bind_eras<rows::WDL>(p);
}

}  // namespace vostrel_py
