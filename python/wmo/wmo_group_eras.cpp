// The era classes of the world object's group files.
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

void bind_wmo_group_eras(const Package& p) {
    tarsel::bind_family<WMOGroupOf, cat::wmo_group_gates, cat::all_releases, gr::WMOGroupBase>(p.wmo_group,
                                                                                               "WMOGroup");
}

}  // namespace vostrel_py
