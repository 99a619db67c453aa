#pragma once
// vostrel.formats.wmo: its part of the module tree (wmo.cpp); its families'
// for_version, validation, Any aliases and the whole object's read, write and
// convert are installed once every class exists (facade.cpp).

#include "python/package.hpp"

namespace vostrel_py {

// The root and group chunk records (a unit python/CMakeLists.txt writes).
extern const ModuleTypes wmo_root_chunk_types;
extern const ModuleTypes wmo_group_chunk_types;
// The family methods (facade.cpp).
void bind_wmo_families(const Package& p);

// The era classes of the root files, of the group files, of the group bodies
// (with the group headers and batches) and the whole object before Legion,
// and of those from Legion on: a unit each, which python/CMakeLists.txt
// writes.
void bind_wmo_root_eras(const Package& p);
void bind_wmo_group_eras(const Package& p);
void bind_wmo_body_eras(const Package& p);
void bind_wmo_legion_body_eras(const Package& p);
void bind_wmo_object_eras(const Package& p);
void bind_wmo_legion_object_eras(const Package& p);

}  // namespace vostrel_py
