#pragma once
// vostrel.formats.wdl (wdl.cpp): created among the format modules and filled
// in the members pass; the family's for_version, validation, Any alias,
// convert and the reads and writes through a FileSystem are installed once
// every class exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

void create_wdl(Package& p, nb::module_& formats);
void populate_wdl(const Package& p);
void bind_wdl_families(const Package& p);

}  // namespace vostrel_py
