// The chunk records of the world-object format: every member from its type's
// description.
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_records.hpp"

namespace vostrel_py {

void populate_wmo_records(const Package& p) {
    tarsel::populate_types(p.wmo_root_chunks, wmo::root_chunk_records{});
    tarsel::populate_types(p.wmo_group_chunks, wmo::group_chunk_records{});
}

}  // namespace vostrel_py
