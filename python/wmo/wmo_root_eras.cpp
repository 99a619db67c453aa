// The era classes of the world object's root files, group headers and batches.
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

void bind_wmo_root_eras(const Package& p) {
    tarsel::bind_family<WMOGroupHeaderOf, cat::wmo_group_header_gates, cat::all_releases, gc::WMOGroupHeaderBase>(
        p.wmo_group_chunks, "WMOGroupHeader");
    tarsel::bind_family<WMOBatchOf, cat::wmo_batch_gates, cat::all_releases, gc::WMOBatchBase>(p.wmo_group_chunks,
                                                                                               "WMOBatch");
    tarsel::bind_family<WMORootOf, cat::wmo_root_gates, cat::all_releases, fw::root::WMORootBase>(p.wmo_root,
                                                                                                  "WMORoot");
}

}  // namespace vostrel_py
