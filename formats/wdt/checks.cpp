// The checks of the map description: the main file's, with the engine
// instantiations of its three layouts, and the whole map's, compiled once here.
#include <type_traits>

#include <fmt/format.h>

#include "formats/file_image.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wdt/wdt.hpp"

namespace vostrel::formats {

namespace validation {

template <ClientVersion V>
void check_structure(const wdt::root::WDTRoot<V>& root, ValidationReport& report) {
    report_read_refusals(root, report);
}

}  // namespace validation

namespace wdt::root {

std::optional<std::string> version_fault(std::uint32_t mver) {
    if (mver == main_file_version) return std::nullopt;
    return fmt::format("value {} != required {}", mver, main_file_version);
}

Result<void> check_main_file_version(std::uint32_t mver) {
    if (mver == main_file_version) return {};
    return fail(ErrorCode::FormatVersionMismatch, "WDT MVER is {}, expected {}", mver, main_file_version);
}

std::optional<std::string> tile_table_fault(std::size_t tiles) {
    if (tiles == grid_entries) return std::nullopt;
    return fmt::format("the MAIN table holds {} records, not 64*64", tiles);
}

}  // namespace wdt::root

namespace wdt::root::detail {

// The MAIN table covers the whole 64x64 grid, as a client reads it: a table
// of no entries too is a map of no tiles to it, however the grid is flagged.
// The MAID table covers the grid or is absent; a map holds one global
// placement at most.

template <ClientVersion V>
    requires root_layout<V>
void WDTRoot<V>::check_structure(ValidationReport& report) const {
    validation::check_structure(*this, report);
    check_encodes(*this, report);
}

template <ClientVersion V>
    requires root_layout<V>
void WDTRoot<V>::check_contracts(ValidationReport& report) const {
    if constexpr (root_parts::has<V, Root81>())
        if (!this->map_fdids.empty() && this->map_fdids.size() != grid_entries)
            report.add_error("map_fdids",
                             fmt::format("the MAID table holds {} records, not 64*64", this->map_fdids.size()));
    if (global_wmo.size() > 1)
        report.add_error("global_wmo",
                         fmt::format("{} global WMO placements; a map has at most one", global_wmo.size()));
}

}  // namespace wdt::root::detail

namespace wdt::detail {

template <ClientVersion V>
    requires map_version<V>
void WDT<V>::check_structure(ValidationReport& report) const {
    describe::for_each_field<WDT>([&](const auto& f, auto) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (!F::is_absent && !std::is_same_v<typename F::value_type, Root>) {
            const std::uint64_t start = report.size();
            F::get(*this).check_structure(report);
            report.prefix_paths(start, f.name);
        }
    });
}

}  // namespace wdt::detail

}  // namespace vostrel::formats

#define VOSTREL_WDT_ROOT_INSTANTIATE(I)                                                                         \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wdt::root::WDTRoot<vostrel::formats::wdt::root::layouts[I]>); \
    template void vostrel::formats::validation::check_structure(                                                \
        const vostrel::formats::wdt::root::WDTRoot<vostrel::formats::wdt::root::layouts[I]>&,                  \
        vostrel::formats::ValidationReport&);                                                                   \
    template struct vostrel::formats::wdt::root::detail::WDTRoot<vostrel::formats::wdt::root::layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::root::layouts, VOSTREL_WDT_ROOT_LAYOUTS, VOSTREL_WDT_ROOT_INSTANTIATE)
#undef VOSTREL_WDT_ROOT_INSTANTIATE

#define VOSTREL_WDT_MAP_CHECKS(I)                                                                             \
    template void vostrel::formats::wdt::detail::WDT<vostrel::formats::wdt::map_layouts[I]>::check_structure( \
        vostrel::formats::ValidationReport&) const;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::map_layouts, VOSTREL_WDT_MAP_LAYOUTS, VOSTREL_WDT_MAP_CHECKS)
#undef VOSTREL_WDT_MAP_CHECKS
