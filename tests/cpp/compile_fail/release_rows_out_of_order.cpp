// Two release rows out of order (a new release's build and the one before it
// swapped): the Expansion values and every layout gate would be out of
// release order. The release check refuses it.
#include <utility>

#include "core/version.hpp"
#include "tests/cpp/compile_fail/next_release.hpp"

namespace {

constexpr auto rows = [] {
    auto out = vostrel::probe::rows_and_room();
    out.back() = vostrel::probe::next_row();
#if VOSTREL_PROBE_OMIT
    std::swap(out[out.size() - 2].version, out[out.size() - 1].version);
#endif
    return out;
}();

static_assert(vostrel::release_rows_checked<rows>());

}  // namespace
