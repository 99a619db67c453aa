// The chunk records of the world-object format, in a unit of their own: every
// member from its type's description.
#include "python/module_tree.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_records.hpp"

namespace vostrel_py {

const ModuleTypes wmo_root_chunk_types = module_types<wmo::root_chunk_records>;
const ModuleTypes wmo_group_chunk_types = module_types<wmo::group_chunk_records>;

}  // namespace vostrel_py
