// The checks of the map description: the main file's, with the engine
// instantiations of its three layouts, and the whole map's, compiled once here.
#include <algorithm>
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

namespace {

// With has_maid set a client finds a tile's files by the FileDataIDs of its
// MAID record alone: a tile MAIN flags whose record names no root file is
// one it never loads. The ids are the script's to give (they are not derived
// from the tiles' paths), so this is a warning, and one for the whole table.
template <class Root>
void check_tiles_named(const Root& root, ValidationReport& report) {
    if (!(root.header.flags & static_cast<std::uint32_t>(chunks::MapHeaderFlags::has_maid))) return;
    const std::size_t tiles = std::min(root.tiles.size(), grid_entries);
    std::size_t unnamed = 0, first = 0;
    for (std::size_t i = 0; i < tiles; ++i) {
        if (!(root.tiles[i].flags & static_cast<std::uint32_t>(chunks::AreaInfoFlags::has_adt))) continue;
        if (i < root.map_fdids.size() && root.map_fdids[i].root_adt != 0) continue;
        if (unnamed++ == 0) first = i;
    }
    if (unnamed == 0) return;
    report.add_warning("map_fdids",
                       fmt::format("has_maid is set, but MAID names no root file (root_adt 0) for {} of the tiles "
                                   "MAIN flags has_adt, the first tile ({}, {}); a client loads such a tile by its "
                                   "FileDataID and finds none",
                                   unnamed, first % 64, first / 64));
}

}  // namespace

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
    if constexpr (root_parts::has<V, Root81>()) {
        if (!this->map_fdids.empty() && this->map_fdids.size() != grid_entries)
            report.add_error("map_fdids",
                             fmt::format("the MAID table holds {} records, not 64*64", this->map_fdids.size()));
        else
            check_tiles_named(*this, report);
    }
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
