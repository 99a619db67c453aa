// The whole model's convert(), in a unit of its own: each of its overloads
// copies a whole model of one layout.
#include "python/families/facade.hpp"
#include "python/m2/m2_parts.hpp"

namespace vostrel_py {

template void bind_convert<EraClassesOf<m2::rows::M2>>(nb::handle, const char*, const char*, const char*);

}  // namespace vostrel_py
