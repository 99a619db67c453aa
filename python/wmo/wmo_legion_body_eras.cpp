// The era classes of the world object's group bodies from Legion on.
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

using namespace wmo;

void bind_wmo_legion_body_eras(const Package& p) {
    bind_eras<rows::WMOGroupBody, release_index<rows::WMOGroupBody>(v::legion)>(p);
}

}  // namespace vostrel_py
