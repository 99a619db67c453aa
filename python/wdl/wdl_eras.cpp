// The era classes of the low-resolution map's layouts from 8.x on (wdl.cpp
// binds the earlier ones): the six together took one unit over 20 s.
#include "python/wdl/wdl.hpp"

#include "python/bound_types.hpp"
#include "python/wdl/wdl_types.hpp"

namespace vostrel_py {

void bind_late_wdl_eras(const Package& p) { bind_eras<wdl::rows::WDL, wdl::late_era_index>(p); }

}  // namespace vostrel_py
