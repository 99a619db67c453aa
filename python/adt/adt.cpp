// vostrel.formats.adt: the terrain format's module, its liquid classes, its
// family bases and its chunks submodule of records (the era classes of the
// tiles and cells are bound in adt_eras.cpp, the family methods in
// facade.cpp). Every class comes from its type's description; nothing here
// binds a member by hand.
#include "python/adt/adt.hpp"

#include "python/adt/adt_types.hpp"
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

using namespace adt;

void create_adt(Package& p, nb::module_& formats) {
    nb::module_ adt = tarsel::submodule(formats, "adt");
    adt.doc() = "The ADT terrain-tile format: the ADT tile entity and its 256 MapChunk\n"
                "terrain cells (both per-version classes), the structured MH2O/MCLQ liquid,\n"
                "and the chunk binary structs in the chunks submodule. One unified ADT spans\n"
                "the pre-Cataclysm single .adt and the Cataclysm+ root/_tex0/_obj0 split.";
    tarsel::create_types(adt, module_types{});
    nb::module_ chunks = tarsel::submodule(adt, "chunks");
    chunks.doc() = "ADT chunk binary structs (the MCNK cell header, texture layers, liquid records, flying bounds) "
                   "and their flag enums.";
    tarsel::create_types(chunks, chunk_records{});
    p.adt = adt;
    p.adt_chunks = chunks;
}

void populate_adt(const Package& p) {
    // The records first: the liquid classes and the era classes name them as members.
    tarsel::populate_types(p.adt_chunks, chunk_records{});
    tarsel::populate_types(p.adt, module_types{});
    bind_adt_eras(p);
}

}  // namespace vostrel_py
