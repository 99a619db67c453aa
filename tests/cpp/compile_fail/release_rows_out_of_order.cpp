// Two release rows out of order (a new release's build and the one before it
// swapped): the Expansion values and every layout gate would be out of
// release order. The release check refuses it.
#include <array>
#include <cstddef>
#include <utility>

#include "core/version.hpp"

namespace {

constexpr std::size_t count = vostrel::expansion_count + 1;

constexpr std::array<vostrel::ReleaseRow, count> rows = [] {
    std::array<vostrel::ReleaseRow, count> out{};
    for (std::size_t i = 0; i < vostrel::expansion_count; ++i) out[i] = vostrel::release_table[i];
    out.back() = {static_cast<vostrel::Expansion>(count - 1), "Midnight", "midnight", {12, 0, 5, 70000}};
#if VOSTREL_PROBE_OMIT
    std::swap(out[count - 2].version, out[count - 1].version);
#endif
    return out;
}();

static_assert(vostrel::release_rows_checked<rows>());

}  // namespace
