// The Python tables of releases (vostrel.versions.<short>, the modules
// vostrel.db.tables.<short>) are the release rows' short names: a row
// without one would bind a constant and a module named "". The release check
// refuses it.
#include <array>
#include <cstddef>

#include "core/version.hpp"

namespace {

constexpr std::size_t count = vostrel::expansion_count + 1;

constexpr std::array<vostrel::ReleaseRow, count> rows = [] {
    std::array<vostrel::ReleaseRow, count> out{};
    for (std::size_t i = 0; i < vostrel::expansion_count; ++i) out[i] = vostrel::release_table[i];
#if VOSTREL_PROBE_OMIT
    out.back() = {static_cast<vostrel::Expansion>(count - 1), "Midnight", "", {12, 0, 5, 70000}};
#else
    out.back() = {static_cast<vostrel::Expansion>(count - 1), "Midnight", "midnight", {12, 0, 5, 70000}};
#endif
    return out;
}();

static_assert(vostrel::release_rows_checked<rows>());

}  // namespace
