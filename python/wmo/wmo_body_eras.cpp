// The era classes of the world object's group bodies before Legion
// (wmo_legion_body_eras.cpp holds the later ones), and of the group headers
// and batches they hold.
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

using namespace wmo;

void bind_wmo_body_eras(const Package& p) {
    bind_eras<rows::WMOGroupHeader>(p);
    bind_eras<rows::WMOBatch>(p);
    bind_eras<rows::WMOGroupBody, 0, release_index<rows::WMOGroupBody>(v::legion)>(p);
}

}  // namespace vostrel_py
