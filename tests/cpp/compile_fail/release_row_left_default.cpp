// A release list one longer than the rows written: the last row stays a
// default ClientVersion{} with no name, which every family would gate a
// layout on and every table would name "". The release check refuses it.
#include <array>
#include <cstddef>

#include "core/version.hpp"

namespace {

constexpr std::size_t count = vostrel::expansion_count + 1;

constexpr std::array<vostrel::ReleaseRow, count> rows = [] {
    std::array<vostrel::ReleaseRow, count> out{};
    for (std::size_t i = 0; i < vostrel::expansion_count; ++i) out[i] = vostrel::release_table[i];
#if !VOSTREL_PROBE_OMIT
    out.back() = {static_cast<vostrel::Expansion>(count - 1), "Midnight", "midnight", {12, 0, 5, 70000}};
#endif
    return out;
}();

static_assert(vostrel::release_rows_checked<rows>());

}  // namespace
