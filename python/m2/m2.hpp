#pragma once
// vostrel.formats.m2: its part of the module tree (m2.cpp); its families'
// for_version, validation and Any aliases are installed once every class
// exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

// The family methods (facade.cpp).
void bind_m2_families(const Package& p);

}  // namespace vostrel_py
