/*
 * Keeps one list of path and binder pairs, which registration objects fill and run_binders scans
 * in full, returning 0 when no path matches.
 */
#include "python/hooks.hpp"

#include <cstring>
#include <utility>
#include <vector>

namespace vostrel_py {
namespace {
// Built on the first call, so a static registration object in another unit finds the list ready
// whatever the initialization order.
std::vector<std::pair<const char*, binder_fn>>& registry() {
    static std::vector<std::pair<const char*, binder_fn>> table;
    return table;
}
}  // namespace

binder_registration::binder_registration(const char* path, binder_fn fn) noexcept {
    registry().emplace_back(path, fn);
}

int run_binders(const char* path, nb::module_& module) {
    int n = 0;
    for (const auto& [p, fn] : registry())
        if (std::strcmp(p, path) == 0) {
            fn(module);
            ++n;
        }
    return n;
}

}  // namespace vostrel_py
