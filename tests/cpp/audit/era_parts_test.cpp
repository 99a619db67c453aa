// The era parts of every family, release by release: which part each
// release's layout holds, that a release holds a part exactly when its layout
// does (every bound is a gate), the gates the families derive from their
// parts, and the era names of the C++ aliases.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/version.hpp"
#include "formats/adt/adt.hpp"
#include "formats/adt/cell.hpp"
#include "formats/era.hpp"
#include "formats/m2/m2.hpp"
#include "formats/m2/root.hpp"
#include "formats/wdl/wdl.hpp"
#include "formats/wdt/fogs.hpp"
#include "formats/wdt/lights.hpp"
#include "formats/wdt/occlusion.hpp"
#include "formats/wdt/particulates.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wdt/wdt.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "tests/support/releases.hpp"

namespace vostrel::formats {
namespace {

// A family as the table sees it: its gates, its releases and its entity.
template <const auto& Gates, const auto& Releases, template <ClientVersion> class Entity>
struct Family {
    // The template arguments are references to constexpr arrays with static storage, so these
    // spans stay valid for the whole run and can be copied into the rows below.
    static constexpr std::span<const ClientVersion> gates = Gates;
    static constexpr std::span<const ClientVersion> releases = Releases;
    template <ClientVersion L>
    using entity = Entity<L>;
};

// Family's last parameter accepts only a template over a single ClientVersion; this alias and the
// ones after it give each entity that shape under a short name.
template <ClientVersion L>
using WdtRoot = wdt::root::WDTRoot<L>;
template <ClientVersion L>
using WdtLights = wdt::lights::WDTLights<L>;
template <ClientVersion L>
using WdtFogs = wdt::fogs::WDTFogs<L>;
template <ClientVersion L>
using WdtOcclusion = wdt::occlusion::WDTOcclusion<L>;
template <ClientVersion L>
using WdtParticulates = wdt::mpv::WDTParticulates<L>;
template <ClientVersion L>
using Wdt = wdt::WDT<L>;
template <ClientVersion L>
using Wdl = wdl::WDL<L>;
template <ClientVersion L>
using WmoRoot = wmo::root::WMORoot<L>;
template <ClientVersion L>
using WmoGroupBody = wmo::group::WMOGroupBody<L>;
template <ClientVersion L>
using Tile = adt::ADT<L>;
template <ClientVersion L>
using Cell = adt::MapChunk<L>;
template <ClientVersion L>
using M2Body = m2::root::M2Root<L>;
template <ClientVersion L>
using Model = m2::M2<L>;

using WdtRootFamily = Family<wdt::root::gates, wdt::root::releases, WdtRoot>;
using WdtLightsFamily = Family<wdt::lights::gates, wdt::lights::releases, WdtLights>;
using WdtFogsFamily = Family<wdt::fogs::gates, wdt::fogs::releases, WdtFogs>;
using WdtOcclusionFamily = Family<wdt::occlusion::gates, wdt::occlusion::releases, WdtOcclusion>;
using WdtParticulatesFamily = Family<wdt::mpv::gates, wdt::mpv::releases, WdtParticulates>;
using WdtFamily = Family<wdt::map_gates, wdt::map_releases, Wdt>;
using WdlFamily = Family<wdl::gates, wdl::releases, Wdl>;
using WmoRootFamily = Family<wmo::root::gates, wmo::root::releases, WmoRoot>;
using WmoGroupFamily = Family<wmo::group::gates, wmo::group::releases, WmoGroupBody>;
using TileFamily = Family<adt::tile_gates, adt::tile_releases, Tile>;
using CellFamily = Family<adt::cell_gates, adt::cell_releases, Cell>;
using M2BodyFamily = Family<m2::root::gates, m2::root::releases, M2Body>;
using ModelFamily = Family<m2::model_gates, m2::model_releases, Model>;

// A part that is the same type in every layout, named as the templated ones are.
template <class Part>
struct plain {
    // Ignores the layout it is given, so mark can write Part<L> for both kinds of part.
    template <ClientVersion>
    using at = Part;
};

// 'x' where the release's layout holds the part, '.' where it does not, '-'
// for a release the family does not serve, and '!' where the release and its
// layout disagree (a bound between two gates).
template <class F, template <ClientVersion> class Part, ClientVersion R>
constexpr char mark() {
    // The test must be an if constexpr: for a release before the family's first, the else branch
    // is discarded, and neither the layout nor the entity is instantiated.
    if constexpr (R < F::releases.front()) {
        return '-';
    } else {
        // Several releases can map to one layout, so the entity inspected below is that of L, not
        // of R itself.
        constexpr ClientVersion L = layout_for(F::gates, F::releases, R);
        constexpr bool held = holds_part<typename F::template entity<L>, Part<L>>;
        // Two separate answers are compared: whether the layout's type really holds the part, and
        // whether the part's bounds admit the release. No expected string contains '!', so a
        // disagreement always fails its row.
        if constexpr (held != has_part<R, Part<L>>) return '!';
        return held ? 'x' : '.';
    }
}

// Runs mark over the version table at compile time, one character per entry. It is a variable with
// static storage, not a function result, because each Row keeps a view into it. expansion_count
// sets the length, so if it grows, the expected strings must grow by as many characters.
template <class F, template <ClientVersion> class Part>
inline constexpr auto presence = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<char, sizeof...(I)>{mark<F, Part, version_table[I]>()...};
}(std::make_index_sequence<expansion_count>{});

// Holds views only: the texts are literals and held points into presence, so copying a Row is
// cheap and nothing in it can dangle.
struct Row {
    std::string_view part;
    std::string_view expected;
    std::string_view held;
};

template <class F, template <ClientVersion> class Part>
constexpr Row row(std::string_view part, std::string_view expected) {
    // The array has no terminating zero, so the view needs the explicit size.
    return {part, expected, std::string_view(presence<F, Part>.data(), presence<F, Part>.size())};
}

// Overload for a part that is an ordinary type. Whether the second template argument is a type or
// a template picks the overload, so the table below is written the same way for both.
template <class F, class Part>
constexpr Row row(std::string_view part, std::string_view expected) {
    return row<F, plain<Part>::template at>(part, expected);
}

namespace wr = wdt::root::detail;
namespace wl = wdt::lights::detail;
namespace wf = wdt::fogs::detail;
namespace wd = wdt::detail;
namespace ld = wdl::detail;
namespace mr = wmo::root::detail;
namespace mg = wmo::group::detail;
namespace ad = adt::detail;
namespace br = m2::root::detail;
namespace md = m2::detail;

// One character per release, in release order.
TEST(EraParts, EachReleaseHoldsThePartsOfItsEra) {
    // Reading "-----.xxxxx" for LightsLegion: the family does not serve the first five releases,
    // the sixth has the family without this part, and the rest hold it. Strings show whole
    // releases and not exact bounds, so two parts can have equal ones, as Root81 and Root83 of
    // WMORoot do; the exact builds are checked by the gates test further down.
    const Row rows[] = {
        row<WdtRootFamily, wr::Root81>("WDTRoot Root81", ".......xxxx"),
        row<WdtRootFamily, wr::Root90>("WDTRoot Root90", "........xxx"),
        row<WdtLightsFamily, wl::LightsWod>("WDTLights LightsWod", "-----x....."),
        row<WdtLightsFamily, wl::LightsLegion>("WDTLights LightsLegion", "-----.xxxxx"),
        row<WdtLightsFamily, wl::LightsSL>("WDTLights LightsSL", "-----...xxx"),
        row<WdtFogsFamily, wf::FogsBfa>("WDTFogs FogsBfa", "------.xxxx"),
        row<WdtFogsFamily, wf::FogsTww>("WDTFogs FogsTww", "------....x"),
        row<WdtFamily, wd::SatellitesWod>("WDT SatellitesWod", ".....xxxxxx"),
        row<WdtFamily, wd::SatellitesLegion725>("WDT SatellitesLegion725", "......xxxxx"),
        row<WdtFamily, wd::SatellitesBfa>("WDT SatellitesBfa", ".......xxxx"),
        row<WdlFamily, ld::WdlPreLegion>("WDL WdlPreLegion", "xxxxxx....."),
        row<WdlFamily, ld::WdlTbc>("WDL WdlTbc", ".xxxxxxxxxx"),
        row<WdlFamily, ld::WdlLegion>("WDL WdlLegion", "......xxxxx"),
        row<WdlFamily, ld::WdlBfA>("WDL WdlBfA", ".......xxxx"),
        row<WdlFamily, ld::WdlSL>("WDL WdlSL", "........xxx"),
        row<WdlFamily, ld::WdlTww>("WDL WdlTww", "..........x"),
        row<WmoRootFamily, mr::RootLegion>("WMORoot RootLegion", "......xxxxx"),
        row<WmoRootFamily, mr::Root73>("WMORoot Root73", "......xxxxx"),
        row<WmoRootFamily, mr::RootPre83>("WMORoot RootPre83", "xxxxxxx...."),
        row<WmoRootFamily, mr::Root81>("WMORoot Root81", ".......xxxx"),
        row<WmoRootFamily, mr::Root83>("WMORoot Root83", ".......xxxx"),
        row<WmoRootFamily, mr::Root90>("WMORoot Root90", "........xxx"),
        row<WmoRootFamily, mr::Root91>("WMORoot Root91", "........xxx"),
        row<WmoRootFamily, mr::Root110>("WMORoot Root110", "..........x"),
        row<WmoRootFamily, mr::Root111>("WMORoot Root111", "..........x"),
        row<WmoGroupFamily, mg::GroupBodyCata>("WMOGroupBody GroupBodyCata", "...xxxxxxxx"),
        row<WmoGroupFamily, mg::GroupBodyMop>("WMOGroupBody GroupBodyMop", "....xxxxxxx"),
        row<WmoGroupFamily, mg::GroupBodyWod>("WMOGroupBody GroupBodyWod", ".....xxxxxx"),
        row<WmoGroupFamily, mg::GroupBodyLegion>("WMOGroupBody GroupBodyLegion", "......xxxxx"),
        row<WmoGroupFamily, mg::GroupBody81>("WMOGroupBody GroupBody81", ".......xxxx"),
        row<WmoGroupFamily, mg::GroupBody83>("WMOGroupBody GroupBody83", ".......xxxx"),
        row<WmoGroupFamily, mg::GroupBody90>("WMOGroupBody GroupBody90", "........xxx"),
        row<WmoGroupFamily, mg::GroupBody100>("WMOGroupBody GroupBody100", ".........xx"),
        row<TileFamily, ad::ADTFlying>("ADT ADTFlying", ".xxxxxxxxxx"),
        row<TileFamily, ad::ADTWotlk>("ADT ADTWotlk", "..xxxxxxxxx"),
        row<TileFamily, ad::ADTSplit>("ADT ADTSplit", "...xxxxxxxx"),
        row<TileFamily, ad::ADTTexFdids>("ADT ADTTexFdids", ".......xxxx"),
        row<CellFamily, ad::MapChunkColor>("MapChunk MapChunkColor", "..xxxxxxxxx"),
        row<CellFamily, ad::MapChunkCata>("MapChunk MapChunkCata", "...xxxxxxxx"),
        row<CellFamily, ad::MapChunkLegacyLiquid>("MapChunk MapChunkLegacyLiquid", "xxx........"),
        row<M2BodyFamily, br::DataPreWotlk>("M2Root DataPreWotlk", "xx........."),
        row<M2BodyFamily, br::DataTbc>("M2Root DataTbc", ".xxxxxxxxxx"),
        row<M2BodyFamily, br::DataWotlk>("M2Root DataWotlk", "..xxxxxxxxx"),
        row<ModelFamily, md::AssemblySkins>("M2 AssemblySkins", "..xxxxxxxxx"),
        row<ModelFamily, md::AssemblyLegion>("M2 AssemblyLegion", "......xxxxx"),
    };
    // EXPECT_EQ carries on after a mismatch, so one run names every row that differs.
    for (const Row& r : rows) EXPECT_EQ(r.held, r.expected) << r.part;
}

// A part whose bound lies between two of its family's gates would be held by
// some releases of a layout and not by others: the family refuses it.
struct RootFromDragonflight {
    // There is no until member here, so the check has to accept a part that is open at the end.
    static constexpr ClientVersion since = versions::dragonflight;
};
struct RootUntilDragonflight {
    // Starting at the first build leaves the upper bound as the only one that can be refused.
    static constexpr ClientVersion since = first_build;
    static constexpr ClientVersion until = versions::dragonflight;
};
// These are checked when the file is compiled. The gates of WMORoot, listed in the next test, go
// from 9.1.0 straight to 11.0.0, so a bound at Dragonflight matches none of them, whether it opens
// a part or closes it.
static_assert(!bounds_are_gates<RootFromDragonflight>(wmo::root::gates));
static_assert(!bounds_are_gates<RootUntilDragonflight>(wmo::root::gates));
// The opposite case: without it, a check that refused every part would satisfy the two lines
// above. It also passes two parts in one call.
static_assert(bounds_are_gates<mr::RootPre83, mr::Root111>(wmo::root::gates));

// The gates each family derives from its parts' bounds (and its records'),
// and those of the entities made of several files.
TEST(EraParts, FamiliesDeriveTheirGates) {
    using V = std::vector<ClientVersion>;
    // gates refers to the family's own array, while expected owns its list.
    struct Case {
        std::string_view family;
        std::span<const ClientVersion> gates;
        V expected;
    };
    // The lists are in ascending order without duplicates, and an entity made of several files
    // merges those of its parts. WMO shows the sum: WMORoot has 8 gates and WMOGroup 9, they share
    // 7.0.1, 8.1.0 and 9.0.1, and 14 remain. 8.3.0 stays twice because the builds 32044 and 33775
    // differ. Likewise the single gates of WMOGroupHeader and WMOBatch both appear in WMOGroup, so
    // moving one record's bound means changing several lists here.
    const Case cases[] = {
        {"WDTRoot", wdt::root::gates, {{8, 1, 0, 28294}, {9, 0, 1, 33978}}},
        {"WDTHeader", wdt::root::header_gates, {{8, 1, 0, 28294}}},
        {"WDTLights", wdt::lights::gates, {{7, 0, 0, 0}, {7, 0, 1, 20914}, {9, 0, 1, 34490}}},
        {"WDTFogs", wdt::fogs::gates, {{8, 0, 1, 25902}, {11, 0, 0, 54935}}},
        {"WDT",
         wdt::map_gates,
         {{6, 0, 0, 0},
          {7, 0, 0, 0},
          {7, 0, 1, 20914},
          {7, 2, 5, 24076},
          {8, 0, 1, 25902},
          {8, 0, 1, 26287},
          {8, 1, 0, 28294},
          {9, 0, 1, 33978},
          {9, 0, 1, 34490},
          {11, 0, 0, 54935}}},
        {"WDL", wdl::gates, {{2, 0, 0, 0}, {7, 0, 0, 0}, {8, 0, 1, 0}, {9, 0, 0, 0}, {11, 0, 0, 0}}},
        {"ADT", adt::tile_gates, {{2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {8, 1, 0, 27826}}},
        {"MapChunk", adt::cell_gates, {{3, 0, 0, 0}, {4, 0, 0, 0}}},
        {"WMORoot",
         wmo::root::gates,
         {{7, 0, 1, 20740},
          {7, 3, 0, 24473},
          {8, 1, 0, 27826},
          {8, 3, 0, 32044},
          {9, 0, 1, 33978},
          {9, 1, 0, 39015},
          {11, 0, 0, 54210},
          {11, 1, 0, 58221}}},
        {"WMOGroup",
         wmo::group::gates,
         {{4, 0, 0, 0},
          {5, 0, 0, 0},
          {6, 0, 0, 0},
          {7, 0, 1, 20740},
          {8, 1, 0, 27826},
          {8, 3, 0, 33775},
          {9, 0, 1, 33978},
          {9, 2, 0, 42423},
          {10, 0, 0, 46181}}},
        {"WMOGroupHeader", wmo::group::header_gates, {{9, 2, 0, 42423}}},
        {"WMOBatch", wmo::group::batch_gates, {{7, 0, 1, 20740}}},
        {"WMO",
         wmo::object_gates,
         {{4, 0, 0, 0},
          {5, 0, 0, 0},
          {6, 0, 0, 0},
          {7, 0, 1, 20740},
          {7, 3, 0, 24473},
          {8, 1, 0, 27826},
          {8, 3, 0, 32044},
          {8, 3, 0, 33775},
          {9, 0, 1, 33978},
          {9, 1, 0, 39015},
          {9, 2, 0, 42423},
          {10, 0, 0, 46181},
          {11, 0, 0, 54210},
          {11, 1, 0, 58221}}},
    };
    // A span has no equality operator, so the gates are copied into a vector, which gtest can also
    // print when they differ.
    for (const Case& c : cases) EXPECT_EQ(V(c.gates.begin(), c.gates.end()), c.expected) << c.family;
}

// The layout of its family a C++ alias names; none for a type no layout is.
template <class T, class F>
constexpr ClientVersion layout_named() {
    // Tries the layout of every release in the table. Unlike mark it does not leave out releases
    // before the family's first, so layout_for has to give a constant for those as well.
    return []<std::size_t... I>(std::index_sequence<I...>) {
        // The all-zero version stands for "no match"; the alias test below checks for it.
        ClientVersion found{};
        // The layout is a template parameter of the lambda because entity<L> needs a constant,
        // which an ordinary argument would not be.
        auto match = [&]<ClientVersion L>() {
            // Releases that share a layout produce the same L, so a repeated match writes the same
            // value again.
            if (std::is_same_v<T, typename F::template entity<L>>) found = L;
        };
        (match.template operator()<layout_for(F::gates, F::releases, version_table[I])>(), ...);
        return found;
    }(std::make_index_sequence<expansion_count>{});
}

// Keeps what is left of an alias once its type has been resolved. stem is the part of name before
// the era: for "WDTRootBfa" it is "WDTRoot", and "Bfa" has to come from the gates.
struct Alias {
    std::string_view name;
    std::string_view stem;
    ClientVersion layout;
    std::span<const ClientVersion> gates;
    std::span<const ClientVersion> releases;
};

template <class T, class F>
constexpr Alias alias(std::string_view name, std::string_view stem) {
    // T matters only here, where it is turned into a layout at compile time. The language does not
    // give the alias's own name, so the caller spells it as a string that must match the type
    // beside it.
    return {name, stem, layout_named<T, F>(), F::gates, F::releases};
}

// Each alias names a layout of its family by the era name the family's table gives it.
TEST(EraParts, AliasesBearTheirTablesEraNames) {
    namespace r = wdt::root;
    namespace l = wdt::lights;
    namespace f = wdt::fogs;
    namespace w = wmo::root;
    // The two gates of WDTRoot split the releases into three layouts, hence VanillaToLegion, Bfa
    // and ShadowlandsPlus. An open span of several releases ends in "Plus", while a last layout
    // with a single release bears that release's name, as in WDTFogsTheWarWithin.
    const Alias aliases[] = {
        alias<wdt::WDTVanillaToMop, WdtFamily>("WDTVanillaToMop", "WDT"),
        alias<wdt::WDTWod, WdtFamily>("WDTWod", "WDT"),
        alias<wdt::WDTLegion, WdtFamily>("WDTLegion", "WDT"),
        alias<wdt::WDTBfa, WdtFamily>("WDTBfa", "WDT"),
        alias<wdt::WDTShadowlandsToDragonflight, WdtFamily>("WDTShadowlandsToDragonflight", "WDT"),
        alias<wdt::WDTTheWarWithin, WdtFamily>("WDTTheWarWithin", "WDT"),
        alias<r::WDTRootVanillaToLegion, WdtRootFamily>("WDTRootVanillaToLegion", "WDTRoot"),
        alias<r::WDTRootBfa, WdtRootFamily>("WDTRootBfa", "WDTRoot"),
        alias<r::WDTRootShadowlandsPlus, WdtRootFamily>("WDTRootShadowlandsPlus", "WDTRoot"),
        alias<wdt::occlusion::WDTOcclusionWodPlus, WdtOcclusionFamily>("WDTOcclusionWodPlus", "WDTOcclusion"),
        alias<l::WDTLightsWod, WdtLightsFamily>("WDTLightsWod", "WDTLights"),
        alias<l::WDTLightsLegionToBfa, WdtLightsFamily>("WDTLightsLegionToBfa", "WDTLights"),
        alias<l::WDTLightsShadowlandsPlus, WdtLightsFamily>("WDTLightsShadowlandsPlus", "WDTLights"),
        alias<f::WDTFogsLegion, WdtFogsFamily>("WDTFogsLegion", "WDTFogs"),
        alias<f::WDTFogsBfaToDragonflight, WdtFogsFamily>("WDTFogsBfaToDragonflight", "WDTFogs"),
        alias<f::WDTFogsTheWarWithin, WdtFogsFamily>("WDTFogsTheWarWithin", "WDTFogs"),
        alias<wdt::mpv::WDTParticulatesBfaPlus, WdtParticulatesFamily>("WDTParticulatesBfaPlus", "WDTParticulates"),
        alias<wdl::WDLVanilla, WdlFamily>("WDLVanilla", "WDL"),
        alias<wdl::WDLTbcToWod, WdlFamily>("WDLTbcToWod", "WDL"),
        alias<wdl::WDLLegion, WdlFamily>("WDLLegion", "WDL"),
        alias<wdl::WDLBfa, WdlFamily>("WDLBfa", "WDL"),
        alias<wdl::WDLShadowlandsToDragonflight, WdlFamily>("WDLShadowlandsToDragonflight", "WDL"),
        alias<wdl::WDLTheWarWithin, WdlFamily>("WDLTheWarWithin", "WDL"),
        alias<w::WMORootVanillaToWod, WmoRootFamily>("WMORootVanillaToWod", "WMORoot"),
        alias<w::WMORootLegion, WmoRootFamily>("WMORootLegion", "WMORoot"),
        alias<w::WMORootBfa, WmoRootFamily>("WMORootBfa", "WMORoot"),
        alias<w::WMORootShadowlandsToDragonflight, WmoRootFamily>("WMORootShadowlandsToDragonflight", "WMORoot"),
        alias<w::WMORootTheWarWithin, WmoRootFamily>("WMORootTheWarWithin", "WMORoot"),
    };
    for (const Alias& a : aliases) {
        // ASSERT leaves the test at once, so the era name is never computed from the all-zero
        // version, and the aliases after a failing one go unchecked.
        ASSERT_NE(a.layout, ClientVersion{}) << a.name << " names no layout of its family";
        // The era name is worked out from the gates and releases, so a new gate that splits a span
        // changes the name and fails here until the alias is renamed.
        EXPECT_EQ(std::string(a.stem) + era_span_name(a.layout, a.gates, a.releases), a.name);
    }
}

}  // namespace
}  // namespace vostrel::formats
