#pragma once
// The checks of the low-resolution map, for every layout: the version, the
// pairing of the per-tile lists with the tile offsets, and whatever a write
// refuses. Compiled once per layout, in the units that instantiate the map's
// members (formats/wdl/CMakeLists.txt).
#include "formats/wdl/wdl_members.hpp"

namespace vostrel::formats::wdl::detail {

template <ClientVersion V>
    requires wdl_layout<V>
void WDL<V>::check_contracts(ValidationReport& report) const {
    check_tile_pairing(tile_offsets, tile_lists(*this), report);
    const auto placed = sparse_pairing();
    if (placed)
        check_sparse_tiles(sparse_name, *placed, heightmaps.size(), report);
    else
        report.add_error(std::string(sparse_name), placed.error().message);
}

template <ClientVersion V>
    requires wdl_layout<V>
void WDL<V>::check_structure(ValidationReport& report) const {
    // A write refuses these first, in these words.
    report_read_refusals(*this, report);
    if (!refuse_unreadable(*this)) return;
    ValidationReport contracts;
    check_contracts(contracts);
    if (!contracts.ok()) return;
    if (auto written = ChunkedFile<WDL>::write(); !written) report.add_error("chunks", written.error().message);
}

}  // namespace vostrel::formats::wdl::detail

#define VOSTREL_WDL_CHECKS(I)                                                                                   \
    template void vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::check_contracts(       \
        vostrel::formats::ValidationReport&) const;                                                             \
    template void vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::check_structure(       \
        vostrel::formats::ValidationReport&) const;
