// The era classes of the world object's group files.
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

using namespace wmo;

void bind_wmo_group_eras(const Package& p) {
    bind_eras<rows::WMOGroup>(p);
}

}  // namespace vostrel_py
