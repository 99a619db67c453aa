// The era classes of the whole world object from Legion on.
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

using namespace wmo;

void bind_wmo_legion_object_eras(const Package& p) {
    bind_eras<rows::WMO, release_index<rows::WMO>(v::legion)>(p);
}

}  // namespace vostrel_py
