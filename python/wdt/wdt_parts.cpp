// The era classes of a map's main file and its header (the satellites' are
// bound in wdt_satellites.cpp).
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"
#include "python/wdt/wdt.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {

using namespace wdt;

void bind_wdt_part_eras(const Package& p) {
    // The headers first: the main files name them as members.
    bind_eras<rows::WDTHeader>(p);
    bind_eras<rows::WDTRoot>(p);
    bind_wdt_satellite_eras(p);
}

}  // namespace vostrel_py
