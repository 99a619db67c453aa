// The era classes of the world object's group bodies.
#include "python/bound_types.hpp"
#include "python/families/catalogue.hpp"
#include "python/tarsel/family.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

namespace cat = catalogue;
namespace gc = vostrel::formats::wmo::group::chunks;
namespace gr = vostrel::formats::wmo::group;
using namespace wmo;

void bind_wmo_body_eras(const Package& p) {
    tarsel::bind_family<WMOGroupBodyOf, cat::wmo_group_body_gates, cat::all_releases, gr::WMOGroupBodyBase>(
        p.wmo_group, "WMOGroupBody");
}

}  // namespace vostrel_py
