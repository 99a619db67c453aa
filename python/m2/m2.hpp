#pragma once
// vostrel.formats.m2 (m2.cpp): created among the format modules, filled in the
// members pass, and its families' for_version, validation and Any aliases
// installed once every class exists.

#include "python/package.hpp"

namespace vostrel_py {

void create_m2(Package& p, nb::module_& formats);
void populate_m2(const Package& p);
void bind_m2_families(const Package& p);

}  // namespace vostrel_py
