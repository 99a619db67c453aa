#pragma once
// vostrel.formats.wdt (wdt.cpp): created among the format modules and filled
// in the members pass; its families' for_version, validation, Any aliases and
// the whole map's read, write and convert are installed once every class
// exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

void create_wdt(Package& p, nb::module_& formats);
void populate_wdt(const Package& p);
void bind_wdt_families(const Package& p);

// The era classes of the main file, its header and the satellites (wdt_parts.cpp).
void bind_wdt_part_eras(const Package& p);

}  // namespace vostrel_py
