#pragma once
// The structural checks of the world-object files: a root, a group body and a
// group file. They join the format-wide overload set `check_structure`; the
// contract checks are the entities' own `check_contracts`, and the checks that
// span a root and its groups belong to the whole object (`WMO::validate`).
// A check only reads the entity and appends findings; it never fails.

#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"

namespace vostrel::formats::validation {

// Companion lists that must match the lists they follow, then the version.
template <ClientVersion V>
void check_structure(const wmo::root::WMORoot<V>& root, ValidationReport& report);

// Lists parallel to the vertices and batches, and whole triangles whose
// indices stay inside the vertices.
template <ClientVersion V>
void check_structure(const wmo::group::WMOGroupBody<V>& body, ValidationReport& report);

// The version, then the body's structural and contract checks under "body".
template <ClientVersion V>
void check_structure(const wmo::group::WMOGroup<V>& group, ValidationReport& report);

}  // namespace vostrel::formats::validation
