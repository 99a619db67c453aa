#pragma once
// Every array and vector class of the root module: those the members of the
// bound types reach, those of the format entities and those kept by name.
// Only the container slices need this list; it pulls in the format headers.

#include "python/bound_types.hpp"
#include "python/m2/m2_types.hpp"

namespace vostrel_py {

using container_types =
    tarsel::containers_of<tarsel::concat_t<described_types, m2::entity_types, kept_names::types>>;

}  // namespace vostrel_py
