#pragma once
// vostrel.formats.adt (adt.cpp): created among the format modules and filled
// in the members pass; the families' for_version, the tile's read and convert
// and the Any aliases are installed once every class exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

void create_adt(Package& p, nb::module_& formats);
void populate_adt(const Package& p);
void bind_adt_families(const Package& p);

// The era classes of the tiles and their cells (adt_eras.cpp).
void bind_adt_eras(const Package& p);

}  // namespace vostrel_py
