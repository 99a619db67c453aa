// The Python tables of releases (vostrel.versions.<short>, the modules
// vostrel.db.tables.<short>) are the release rows' short names: a row
// without one would bind a constant and a module named "". The release check
// refuses it.
#include "core/version.hpp"
#include "tests/cpp/compile_fail/next_release.hpp"

namespace {

constexpr auto rows = [] {
    auto out = vostrel::probe::rows_and_room();
#if VOSTREL_PROBE_OMIT
    out.back() = vostrel::probe::next_row("Next", "");
#else
    out.back() = vostrel::probe::next_row();
#endif
    return out;
}();

static_assert(vostrel::release_rows_checked<rows>());

}  // namespace
