#pragma once
// vostrel.formats.wdt: its part of the module tree (wdt.cpp); its families'
// for_version, validation, Any aliases and
// the whole map's read, write and convert are installed once every class
// exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

// The family methods (facade.cpp).
void bind_wdt_families(const Package& p);

// The era classes of the main file and its header, then the satellites'
// (a unit python/CMakeLists.txt writes, which calls the next).
void bind_wdt_part_eras(const Package& p);
// The era classes of the satellites (another such unit).
void bind_wdt_satellite_eras(const Package& p);

}  // namespace vostrel_py
