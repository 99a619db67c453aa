#pragma once
// vostrel.formats.wdl: its part of the module tree (wdl.cpp); the family's
// for_version, validation, Any alias, convert and the reads and writes through
// a FileSystem are installed once every class exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

// The family methods (facade.cpp).
void bind_wdl_families(const Package& p);
// The era classes from 8.x on (a unit python/CMakeLists.txt writes); wdl.cpp binds the earlier ones.
void bind_late_wdl_eras(const Package& p);

}  // namespace vostrel_py
