// The family tables: the layouts they give, what each map-description
// instance holds, and the journal slots the member lists number.

#include <type_traits>

#include "fixtures.hpp"

namespace wdt_test {
namespace {

// Checks the version tables when the tests run, and the make-up of each map instance and the
// numbering of journal slots when they compile, so a mismatch in the latter two stops the build. A
// layout list names the versions at which a file's layout changes, and a version between two
// entries takes the nearest earlier one.
TEST(FamilyTables, GiveTheLayoutsOfEachFile) {
    using V = std::vector<ClientVersion>;
    auto v = [](const auto& layouts) { return V(layouts.begin(), layouts.end()); };
    namespace n = versions;
    // This list is the union of the per-file lists below: wod comes from occlusion and lights,
    // legion from lights and fogs, tww from fogs alone.
    EXPECT_EQ(v(wdt::map_layouts), (V{n::vanilla, n::wod, n::legion, n::bfa, n::shadowlands, n::tww}));
    EXPECT_EQ(v(wdt::root::layouts), (V{n::vanilla, n::bfa, n::shadowlands}));
    EXPECT_EQ(v(wdt::root::header_layouts), (V{n::vanilla, n::bfa}));
    EXPECT_EQ(v(wdt::occlusion::layouts), (V{n::wod}));
    EXPECT_EQ(v(wdt::lights::layouts), (V{n::wod, n::legion, n::shadowlands}));
    EXPECT_EQ(v(wdt::fogs::layouts), (V{n::legion, n::bfa, n::tww}));
    EXPECT_EQ(v(wdt::mpv::layouts), (V{n::bfa}));
    // mop lies between vanilla and wod, so it resolves back to vanilla rather than forward.
    EXPECT_EQ(wdt::map_layout<n::mop>, n::vanilla);
    EXPECT_EQ(wdt::map_layout<n::dragonflight>, n::shadowlands);
    EXPECT_EQ(wdt::lights::layout<n::bfa>, n::legion);
    EXPECT_EQ(wdt::fogs::layout<n::dragonflight>, n::bfa);
}

// Which file entity each map-description instance holds in each member.
template <ClientVersion M, ClientVersion Root, ClientVersion Occ, ClientVersion Lgt, ClientVersion Fogs,
          ClientVersion Mpv>
constexpr bool holds() {
    using W = wdt::WDT<M>;
    static_assert(std::is_same_v<typename W::Root, wdt::root::WDTRoot<Root>>);
    // Occlusion and lights appear together, so Occ alone decides for both, and Lgt is not looked
    // at when Occ is none.
    if constexpr (Occ != ClientVersion{}) {
        static_assert(std::is_same_v<decltype(W{}.occlusion), wdt::occlusion::WDTOcclusion<Occ>>);
        static_assert(std::is_same_v<decltype(W{}.lights), wdt::lights::WDTLights<Lgt>>);
    } else {
        // W depends on the template parameter M, so naming a missing member makes the
        // requires-expression false instead of failing to compile.
        static_assert(!requires(W w) { w.occlusion; } && !requires(W w) { w.lights; });
    }
    if constexpr (Fogs != ClientVersion{})
        static_assert(std::is_same_v<decltype(W{}.fogs), wdt::fogs::WDTFogs<Fogs>>);
    else
        static_assert(!requires(W w) { w.fogs; });
    if constexpr (Mpv != ClientVersion{})
        static_assert(std::is_same_v<decltype(W{}.particulates), wdt::mpv::WDTParticulates<Mpv>>);
    else
        static_assert(!requires(W w) { w.particulates; });
    // Never returns false: a wrong member type has already stopped compilation above.
    return true;
}

namespace n = versions;
constexpr ClientVersion none{};
static_assert(holds<n::vanilla, n::vanilla, none, none, none, none>());
static_assert(holds<n::wod, n::vanilla, n::wod, n::wod, none, none>());
static_assert(holds<n::legion, n::vanilla, n::wod, n::legion, n::legion, none>());
static_assert(holds<n::bfa, n::bfa, n::wod, n::legion, n::bfa, n::bfa>());
static_assert(holds<n::shadowlands, n::shadowlands, n::wod, n::shadowlands, n::bfa, n::bfa>());
// Only the fogs change at tww; the other files keep their earlier layouts.
static_assert(holds<n::tww, n::shadowlands, n::wod, n::shadowlands, n::tww, n::bfa>());

// The slots the journal names members by: the three kept lists first, era
// parts in base order, the class's own members last.
static_assert(slot_of<RootVanilla, &RootVanilla::mver>() == 3);
static_assert(slot_of<RootVanilla, &RootVanilla::global_wmo>() == 7);
static_assert(slot_of<RootBfa, &RootBfa::map_fdids>() == 3);
// The era member map_fdids takes slot 3 and moves mver to 4, so one slot number names different
// members in different layouts, and a journal only fits the layout it was made for.
static_assert(slot_of<RootBfa, &RootBfa::mver>() == 4);
static_assert(slot_of<RootShadowlands, &RootShadowlands::map_anima>() == 4);
// Two era members precede the class's own here, so global_wmo moves from 7 in vanilla to 7 + 2 =
// 9.
static_assert(slot_of<RootShadowlands, &RootShadowlands::global_wmo>() == 9);
static_assert(slot_of<Occlusion, &Occlusion::heights>() == 5);
static_assert(slot_of<LightsWod, &LightsWod::mver>() == 4);
static_assert(slot_of<LightsLegion, &LightsLegion::light_animations>() == 6);
static_assert(slot_of<LightsShadowlands, &LightsShadowlands::point_lights_v3>() == 7);
static_assert(slot_of<LightsShadowlands, &LightsShadowlands::mver>() == 8);
static_assert(slot_of<FogsLegion, &FogsLegion::mver>() == 3);
static_assert(slot_of<FogsTww, &FogsTww::fog_extras>() == 4);
// Two era slots, 3 and 4, come before mver, which is at 3 in the legion layout.
static_assert(slot_of<FogsTww, &FogsTww::mver>() == 5);
static_assert(slot_of<Particulates, &Particulates::bound_groups>() == 6);

}  // namespace
}  // namespace wdt_test
