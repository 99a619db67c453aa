#pragma once
// vostrel.formats.adt: its part of the module tree (adt.cpp); the families'
// for_version, the tile's read and convert and the Any aliases are installed
// once every class exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

// The family methods (facade.cpp).
void bind_adt_families(const Package& p);

// The era classes of the tiles and their cells (a unit python/CMakeLists.txt writes).
void bind_adt_eras(const Package& p);

}  // namespace vostrel_py
