// The era class names of every family of the catalogue, also of the formats
// whose classes are not bound yet: a gate typed wrongly shows up here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "python/families/catalogue.hpp"
#include "python/families/era_names.hpp"

namespace {

using vostrel_py::era_class_name;

std::vector<std::string> repeat(const std::string& name, int n) { return std::vector<std::string>(n, name); }

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Per family, the era class of each release it serves, in release order.
const std::map<std::string, std::vector<std::string>>& expected() {
    static const std::map<std::string, std::vector<std::string>> table{
        {"WMO", join({repeat("WMOVanillaToWotlk", 3),
                      {"WMOCata", "WMOMop", "WMOWod", "WMOLegion", "WMOBfa", "WMOShadowlands", "WMODragonflight",
                       "WMOTheWarWithin"}})},
        {"WMORoot", join({repeat("WMORootVanillaToWod", 6), {"WMORootLegion", "WMORootBfa"},
                          repeat("WMORootShadowlandsToDragonflight", 2), {"WMORootTheWarWithin"}})},
        {"WMOGroup", join({repeat("WMOGroupVanillaToWotlk", 3),
                           {"WMOGroupCata", "WMOGroupMop", "WMOGroupWod", "WMOGroupLegion", "WMOGroupBfa",
                            "WMOGroupShadowlands"},
                           repeat("WMOGroupDragonflightPlus", 2)})},
        {"WMOGroupBody", join({repeat("WMOGroupBodyVanillaToWotlk", 3),
                               {"WMOGroupBodyCata", "WMOGroupBodyMop", "WMOGroupBodyWod", "WMOGroupBodyLegion",
                                "WMOGroupBodyBfa", "WMOGroupBodyShadowlands"},
                               repeat("WMOGroupBodyDragonflightPlus", 2)})},
        {"WMOGroupHeader", join({repeat("WMOGroupHeaderVanillaToBfa", 8), repeat("WMOGroupHeaderShadowlandsPlus", 3)})},
        {"WMOBatch", join({repeat("WMOBatchVanillaToWod", 6), repeat("WMOBatchLegionPlus", 5)})},
        {"M2", {"M2Vanilla", "M2Tbc", "M2Wotlk", "M2CataToMop", "M2CataToMop", "M2Wod", "M2Legion", "M2Bfa",
                "M2Shadowlands", "M2Dragonflight", "M2TheWarWithin"}},
        {"M2Root", join({{"M2RootVanilla", "M2RootTbc", "M2RootWotlk", "M2RootCataToMop", "M2RootCataToMop",
                          "M2RootWod"},
                         repeat("M2RootLegionPlus", 5)})},
        {"Skin", join({{"SkinWotlk"}, repeat("SkinCataPlus", 8)})},
        {"M2ChunkedFile", {"M2ChunkedFileLegion", "M2ChunkedFileBfa", "M2ChunkedFileShadowlands",
                           "M2ChunkedFileDragonflight", "M2ChunkedFileTheWarWithin"}},
        {"Skeleton", repeat("SkeletonLegionPlus", 5)},
        {"WDT", join({repeat("WDTVanillaToMop", 5), {"WDTWod", "WDTLegion", "WDTBfa"},
                      repeat("WDTShadowlandsToDragonflight", 2), {"WDTTheWarWithin"}})},
        {"WDTRoot", join({repeat("WDTRootVanillaToLegion", 7), {"WDTRootBfa"}, repeat("WDTRootShadowlandsPlus", 3)})},
        {"WDTHeader", join({repeat("WDTHeaderVanillaToLegion", 7), repeat("WDTHeaderBfaPlus", 4)})},
        {"WDTOcclusion", repeat("WDTOcclusionWodPlus", 6)},
        {"WDTLights", join({{"WDTLightsWod"}, repeat("WDTLightsLegionToBfa", 2), repeat("WDTLightsShadowlandsPlus", 3)})},
        {"WDTFogs", join({{"WDTFogsLegion"}, repeat("WDTFogsBfaToDragonflight", 3), {"WDTFogsTheWarWithin"}})},
        {"WDTParticulates", repeat("WDTParticulatesBfaPlus", 4)},
        {"WDL", join({{"WDLVanilla"}, repeat("WDLTbcToWod", 5), {"WDLLegion", "WDLBfa"},
                      repeat("WDLShadowlandsToDragonflight", 2), {"WDLTheWarWithin"}})},
        {"ADT", join({{"ADTVanilla", "ADTTbc", "ADTWotlk"}, repeat("ADTCataToLegion", 4), repeat("ADTBfaPlus", 4)})},
        {"MapChunk", join({repeat("MapChunkVanillaToTbc", 2), {"MapChunkWotlk"}, repeat("MapChunkCataPlus", 8)})},
    };
    return table;
}

TEST(FamilyCatalogue, EveryReleaseOfEveryFamilyNamesItsEraClass) {
    ASSERT_EQ(vostrel_py::catalogue::families.size(), expected().size());
    for (const auto& f : vostrel_py::catalogue::families) {
        SCOPED_TRACE(std::string(f.name));
        const auto& eras = expected().at(std::string(f.name));
        ASSERT_EQ(f.releases.size(), eras.size());
        for (std::size_t i = 0; i < eras.size(); ++i) {
            const int release = static_cast<int>(*vostrel::to_expansion(f.releases[i]));
            EXPECT_EQ(era_class_name(f.name, release, f.gates, f.releases), eras[i]) << "release " << release;
        }
    }
}

TEST(FamilyCatalogue, ReleasesAreAscendingAndEndWithTheLatestClient) {
    for (const auto& f : vostrel_py::catalogue::families) {
        SCOPED_TRACE(std::string(f.name));
        for (std::size_t i = 1; i < f.releases.size(); ++i) EXPECT_LT(f.releases[i - 1], f.releases[i]);
        EXPECT_EQ(f.releases.back(), vostrel::versions::tww);
    }
}

TEST(FamilyCatalogue, AReleaseOutsideTheListFallsToTheFirstEra) {
    constexpr auto& skin = vostrel_py::catalogue::family("Skin");
    constexpr auto& particulates = vostrel_py::catalogue::family("WDTParticulates");
    EXPECT_EQ(era_class_name("Skin", 0, skin.gates, skin.releases), "SkinWotlk");
    EXPECT_EQ(era_class_name("WDTParticulates", 6, particulates.gates, particulates.releases),
              "WDTParticulatesBfaPlus");
    EXPECT_THROW(era_class_name("Skin", 11, skin.gates, skin.releases), std::invalid_argument);
    EXPECT_THROW(era_class_name("Skin", 2, skin.gates, {}), std::invalid_argument);
}

}  // namespace
