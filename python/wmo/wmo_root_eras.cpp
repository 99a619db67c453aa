// The era classes of the world object's root files.
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

using namespace wmo;

void bind_wmo_root_eras(const Package& p) {
    bind_eras<rows::WMORoot>(p);
}

}  // namespace vostrel_py
