// The release lists of the catalogue's families, and the era class name of a
// release outside a family's list. The name of each family's era classes is
// pinned by the golden Python surface.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "python/families/catalogue.hpp"
#include "python/families/era_names.hpp"

namespace {

using vostrel_py::era_class_name;

TEST(FamilyCatalogue, ReleasesAreAscendingAndEndWithTheLatestClient) {
    for (const auto& f : vostrel_py::catalogue::families) {
        SCOPED_TRACE(std::string(f.name));
        for (std::size_t i = 1; i < f.releases.size(); ++i) EXPECT_LT(f.releases[i - 1], f.releases[i]);
        EXPECT_EQ(f.releases.back(), vostrel::version_table.back());
    }
}

TEST(FamilyCatalogue, AReleaseOutsideTheListFallsToTheFirstEra) {
    constexpr auto& skin = vostrel_py::catalogue::family("Skin");
    constexpr auto& particulates = vostrel_py::catalogue::family("WDTParticulates");
    EXPECT_EQ(era_class_name("Skin", 0, skin.gates, skin.releases), "SkinWotlk");
    EXPECT_EQ(era_class_name("WDTParticulates", 6, particulates.gates, particulates.releases),
              "WDTParticulatesBfaPlus");
    EXPECT_THROW(era_class_name("Skin", static_cast<int>(vostrel::expansion_count), skin.gates, skin.releases),
                 std::invalid_argument);
    EXPECT_THROW(era_class_name("Skin", 2, skin.gates, {}), std::invalid_argument);
}

}  // namespace
