// A release list one longer than the rows written: the last row stays a
// default ClientVersion{} with no name, which every family would gate a
// layout on and every table would name "". The release check refuses it.
#include "core/version.hpp"
#include "tests/cpp/compile_fail/next_release.hpp"

namespace {

constexpr auto rows = [] {
    auto out = vostrel::probe::rows_and_room();
#if !VOSTREL_PROBE_OMIT
    out.back() = vostrel::probe::next_row();
#endif
    return out;
}();

static_assert(vostrel::release_rows_checked<rows>());

}  // namespace
