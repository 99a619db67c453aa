// The era classes of the whole world object, before Legion
// (wmo_legion_object_eras.cpp holds the later ones).
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

using namespace wmo;

void bind_wmo_object_eras(const Package& p) {
    bind_eras<rows::WMO, 0, release_index<rows::WMO>(v::legion)>(p);
}

}  // namespace vostrel_py
