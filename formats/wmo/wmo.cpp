// Reading, saving and validating whole world objects: the checks every layout
// shares (the instances are written by the build, formats/wmo/CMakeLists.txt).
#include "formats/wmo/wmo_members.hpp"

namespace vostrel::formats::wmo::detail {

// Reports under "<base>.<name>" the entries of `list` that do not index one of `targets` items.
// The element type is 16-bit, so wider indices need a check of their own.
void check_references(const std::vector<std::uint16_t>& list, std::string_view base, std::string_view name,
                      std::uint64_t targets, std::string_view target_name, ValidationReport& report) {
    // An empty list refers to nothing, so it passes even when `targets` is 0, and no path string
    // is built for it.
    if (list.empty()) return;
    validation::check_index_range(list, targets, fmt::format("{}.{}", base, name), target_name, report);
}

void check_portal_range(std::string_view base, std::uint64_t portal_start, std::uint64_t portal_count,
                        std::uint64_t portal_refs, ValidationReport& report) {
    // With a count of 0 the start is never looked at, so any start value passes.
    if (portal_count == 0) return;
    const std::uint64_t end = portal_start + portal_count;
    // The range is half-open, so an end equal to the table size fits: start 3, count 2 gives end
    // 5, which passes with 5 references and is reported with 4.
    if (end > portal_refs)
        report.add_error(fmt::format("{}.header", base),
                         fmt::format("portal range [{}, {}) overruns the {} portal references", portal_start, end,
                                     portal_refs));
}

void check_poly_materials(std::string_view base, const std::vector<group::chunks::SMOPoly>& polys,
                          std::uint64_t materials, ValidationReport& report) {
    // 0xFF marks a collision-only face, which has no material.
    std::uint64_t bad_polys = 0;
    for (std::size_t j = 0; j < polys.size(); ++j) {
        const std::uint8_t material = polys[j].material_id;
        if (material == 0xFF || material < materials) continue;
        // Counting goes on past the eighth bad face though its own entry is dropped; the summary
        // below needs the full total. With 11 bad faces, 8 are listed and the last line says 3
        // more.
        if (++bad_polys <= 8)
            report.add_error(fmt::format("{}.polys[{}]", base, j),
                             fmt::format("material {} out of range: {} materials", material, materials));
    }
    if (bad_polys > 8)
        report.add_error(fmt::format("{}.polys", base),
                         fmt::format("... and {} more unresolvable materials", bad_polys - 8));
}

// Checks one batch, with `j` serving only to name it in the report. Unlike a face's material, 0xFF
// has no special meaning here and must be in range like any other index.
void check_batch_material(std::string_view base, std::size_t j, std::uint32_t material, std::uint64_t materials,
                          ValidationReport& report) {
    if (material >= materials)
        report.add_error(fmt::format("{}.batches[{}]", base, j),
                         fmt::format("material {} out of range: {} materials", material, materials));
}

}  // namespace vostrel::formats::wmo::detail
