// The structural checks of a terrain cell and its alpha-map check: each case
// is one small cell and the findings it must give, in order.

#include <functional>
#include <ostream>

#include "mcnk_builder.hpp"

namespace adt_test {
namespace {

// The defaulted equality compares both path and message, so EXPECT_EQ can take whole vectors of
// findings; the stream operator makes a mismatch print as "path: message".
struct Finding {
    std::string path;
    std::string message;
    friend bool operator==(const Finding&, const Finding&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Finding& f) { return os << f.path << ": " << f.message; }
};

// Runs check_structure on a fresh report and copies its issues in report order, which makes the
// expected lists sensitive to order as well as content.
template <class Cell>
std::vector<Finding> findings(const Cell& cell) {
    ValidationReport report;
    validation::check_structure(cell, report);
    std::vector<Finding> out;
    for (const auto& issue : report.issues()) {
        // A structural finding of another severity fails the test here, since Finding does not
        // carry severity for the later comparison.
        EXPECT_EQ(issue.severity, ValidationSeverity::error);
        out.push_back({issue.path, issue.message});
    }
    return out;
}

struct Case {
    const char* name;
    // Taking no arguments hides the cell type, so one table can mix cases for different layouts.
    std::function<std::vector<Finding>()> run;
    std::vector<Finding> expected;
};

// Callers name Cell explicitly, as a lambda passed for a std::function gives nothing to deduce it
// from. The returned closure holds its own copy of fill and builds a new cell on each run, so no
// state passes between cases.
template <class Cell>
std::function<std::vector<Finding>()> checking(std::function<void(Cell&)> fill) {
    return [fill] {
        Cell cell;
        fill(cell);
        return findings(cell);
    };
}

TEST(CellChecks, StructureFindings) {
    const std::vector<Case> cases{
        {"empty cells, every layout", [] {
             // Joins the findings of three default-built cells, so a finding from any one layout
             // breaks the empty expectation.
             auto out = findings(CellVanilla{});
             for (auto f : findings(CellWotlk{})) out.push_back(f);
             for (auto f : findings(CellCata{})) out.push_back(f);
             return out;
         },
         {}},
        {"a cell of the clients' shape", checking<CellCata>([](CellCata& c) {
             c.vertex_colors.resize(145);
             c.vertex_lighting.resize(145);
             c.heights.resize(145);
             c.normals.resize(145);
             c.layers.resize(3);
             c.alpha_maps.resize(3);
             // One entry per texel: the 512-byte bit form refused further down would unpack to 512
             // * 8 = 4096.
             c.shadow_map.resize(4096);
         }),
         {}},
        {"144 heights", checking<CellVanilla>([](CellVanilla& c) { c.heights.resize(144); }),
         {{"heights", "count 144 != required 145"}}},
        {"146 normals beside 145 heights", checking<CellWotlk>([](CellWotlk& c) {
             c.heights.resize(145);
             c.normals.resize(146);
         }),
         {{"normals", "count 146 != required 145"}}},
        {"two maps for three layers", checking<CellWotlk>([](CellWotlk& c) {
             // The map count is held against the layer count only once there is a map: 2 against 3
             // is an error here, while 0 against 3 passes in the next case.
             c.layers.resize(3);
             c.alpha_maps.resize(2);
         }),
         {{"alpha_maps", "count 2 != layers count 3"}}},
        {"no maps for three layers", checking<CellWotlk>([](CellWotlk& c) { c.layers.resize(3); }), {}},
        {"a shadow map still in its bit form", checking<CellVanilla>([](CellVanilla& c) { c.shadow_map.resize(512); }),
         {{"shadow_map", "count 512 != required 4096"}}},
        {"every rule, in member order", checking<CellCata>([](CellCata& c) {
             // The members are filled in the reverse of the expected order, so the order of the
             // findings can only come from the check. Layers stay empty, hence "layers count 0".
             c.shadow_map.resize(1);
             c.alpha_maps.resize(1);
             c.normals.resize(2);
             c.heights.resize(3);
             c.vertex_lighting.resize(100);
             c.vertex_colors.resize(100);
         }),
         {{"vertex_colors", "count 100 != required 145"},
          {"vertex_lighting", "count 100 != required 145"},
          {"heights", "count 3 != required 145"},
          {"normals", "count 2 != required 145"},
          {"alpha_maps", "count 1 != layers count 0"},
          {"shadow_map", "count 1 != required 4096"}}},
        {"colours of a 3.3.5 cell", checking<CellWotlk>([](CellWotlk& c) { c.vertex_colors.resize(1); }),
         {{"vertex_colors", "count 1 != required 145"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(CellChecks, FullReportOnlyCountsFurtherFindings) {
    ValidationReport report;
    // Fills the report to its cap, so the findings of the check below can only be counted, not
    // stored.
    for (std::size_t i = 0; i < ValidationReport::max_issues; ++i) report.add_error("x", "y");
    CellCata cell;
    // One height and one normal each miss the required 145, giving the 2 added to error_count
    // below.
    cell.heights.resize(1);
    cell.normals.resize(1);
    validation::check_structure(cell, report);
    EXPECT_EQ(report.size(), ValidationReport::max_issues);
    EXPECT_TRUE(report.truncated());
    EXPECT_EQ(report.error_count(), ValidationReport::max_issues + 2);
}

TEST(CellChecks, AlphaMapsThatAreNoWholeSurface) {
    CellWotlk cell;
    // Empty maps at 0 and 3 and the whole one at 1 give no finding, but still count towards the
    // index in the path. The last entry is a single texel of value 1, not a size.
    cell.alpha_maps = {{}, std::vector<std::uint8_t>(4096), std::vector<std::uint8_t>(2048), {}, {1}};
    ValidationReport report;
    cell.check_alpha_maps(report);
    // Must be fatal, because the lines below index both issues.
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report.issues()[0].path, "alpha_maps[2]");
    EXPECT_EQ(report.issues()[0].message, "decoded alpha map holds 2048 texels, not 4096");
    EXPECT_EQ(report.issues()[1].path, "alpha_maps[4]");
    EXPECT_EQ(report.issues()[1].message, "decoded alpha map holds 1 texels, not 4096");
}

// A map on layer 0 is a warning after any size error of its own; the map
// and use_alpha_map go together on every layer, layer 0 included.
TEST(CellChecks, AlphaMapsAgainstTheirLayers) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    struct MapCase {
        const char* name;
        std::vector<std::uint32_t> layer_flags;
        // Entry k is the map of layer k; a size of 0 is an empty map that holds the place, and the
        // list may be left empty.
        std::vector<std::size_t> map_sizes;
        std::vector<std::pair<ValidationSeverity, std::string>> expected;  // severity and path
    };
    const auto error = ValidationSeverity::error, warning = ValidationSeverity::warning;
    // A map without its flag is reported at the map, a flag without its map at the layer.
    const std::vector<MapCase> cases{
        {"a whole map on flagged layer 0", {use}, {4096}, {{warning, "alpha_maps[0]"}}},
        {"a 100-texel map on flagged layer 0", {use}, {100}, {{error, "alpha_maps[0]"}, {warning, "alpha_maps[0]"}}},
        {"maps where the flags say", {0, use, use}, {0, 4096, 4096}, {}},
        {"a map on an unflagged layer", {0, 0}, {0, 4096}, {{error, "alpha_maps[1]"}}},
        {"a flagged layer without its map", {0, use, use}, {0, 4096, 0}, {{error, "layers[2]"}}},
        {"flagged layers and no maps at all", {use, use}, {}, {{error, "layers[0]"}, {error, "layers[1]"}}},
        {"unflagged layers and no maps at all", {0, 0}, {}, {}},
    };
    for (const MapCase& c : cases) {
        CellCata cell;
        for (std::uint32_t flags : c.layer_flags) cell.layers.push_back({0, flags, 0, -1});
        // Builds a map of that many zero texels.
        for (std::size_t size : c.map_sizes) cell.alpha_maps.emplace_back(size, std::uint8_t{0});
        ValidationReport report;
        cell.check_alpha_maps(report);
        std::vector<std::pair<ValidationSeverity, std::string>> got;
        // Keeps severity beside path, since the 100-texel case gives two findings at
        // alpha_maps[0], told apart only by error and warning.
        for (const auto& issue : report.issues()) got.emplace_back(issue.severity, issue.path);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace adt_test
