#pragma once
// The lights satellite (_lgt.wdt, 6.x on): the map's freely placed point and
// spot lights, their light-cookie textures and texture animations. The point
// light record changes with the era: MPLT in 6.x, MPL2 from 7.0, MPL3 beside
// it from 9.0. Records are stored as read; nothing is derived or checked.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/era.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/chunk/chunk_extras.hpp"

namespace vostrel::formats::wdt::lights {

namespace chunks {

using common::C3Vector;
using common::CArgb;
using common::CImVector;

// One MPLT point light (6.x).
struct MapPointLightLegacy {
    std::uint32_t id{0};
    std::uint16_t tile_x{0};
    std::uint16_t tile_y{0};
    CArgb color{};
    C3Vector position{};
    std::array<float, 3> unknown{};
    friend bool operator==(const MapPointLightLegacy&, const MapPointLightLegacy&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapPointLightLegacy);
        return describe::type<vostrel_self>("MapPointLightLegacy",
                                            "One MPLT point light of the 6.x clients, which later clients ignore.")
            .size(36)
            .fields(VOSTREL_FIELD(id, "The light id, unique among the map's lights."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x."), VOSTREL_FIELD(tile_y, "The ADT tile y."),
                    VOSTREL_FIELD(color, "The light colour."), VOSTREL_FIELD(position, "The light position."),
                    VOSTREL_FIELD(unknown, "Intensity and related parameters; meaning undocumented."));
    }
};

// One MPL2 point light (7.0+).
struct MapPointLight {
    std::uint32_t id{0};
    CImVector color{};
    C3Vector position{};
    float attenuation_start{0};
    float attenuation_end{0};
    float intensity{0};
    C3Vector rotation{};
    std::uint16_t tile_x{0};
    std::uint16_t tile_y{0};
    std::int16_t mlta_index{-1};
    std::int16_t texture_index{-1};
    friend bool operator==(const MapPointLight&, const MapPointLight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapPointLight);
        return describe::type<vostrel_self>("MapPointLight", "One MPL2 point light (7.0+).")
            .size(52)
            .fields(VOSTREL_FIELD(id, "The light id; a new light takes the next id."),
                    VOSTREL_FIELD(color, "The colour as b, g, r, a bytes; alpha 0 is fully opaque."),
                    VOSTREL_FIELD(position, "The light position."),
                    VOSTREL_FIELD(attenuation_start, "Where the light's spread starts, usually 0."),
                    VOSTREL_FIELD(attenuation_end, "How far the light spreads."),
                    VOSTREL_FIELD(intensity, "The light intensity."),
                    VOSTREL_FIELD(rotation, "The rotation, usually zero for point lights."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x."), VOSTREL_FIELD(tile_y, "The ADT tile y."),
                    VOSTREL_FIELD(mlta_index, "Index into light_animations; -1 when unanimated.", describe::has_default),
                    VOSTREL_FIELD(texture_index, "Index into texture_fdids, or -1.", describe::has_default));
    }
};

// One MPL3 point light (9.0+): an MPL2 record with shadow flags and a scale.
struct MapPointLight3 {
    std::uint32_t id{0};
    CImVector color{};
    C3Vector position{};
    float attenuation_start{0};
    float attenuation_end{0};
    float intensity{0};
    C3Vector rotation{};
    std::uint16_t tile_x{0};
    std::uint16_t tile_y{0};
    std::int16_t mlta_index{-1};
    std::int16_t texture_index{-1};
    std::uint16_t flags{0};
    std::uint16_t scale_half{0x3800};  // 0.5 as an IEEE half-float
    friend bool operator==(const MapPointLight3&, const MapPointLight3&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapPointLight3);
        return describe::type<vostrel_self>("MapPointLight3", "One MPL3 point light (9.0+).")
            .size(56)
            .fields(VOSTREL_FIELD(id, "The light id; a new light takes the next id."),
                    VOSTREL_FIELD(color, "The colour as b, g, r, a bytes; alpha 0 is fully opaque."),
                    VOSTREL_FIELD(position, "The light position."),
                    VOSTREL_FIELD(attenuation_start, "Where the light's spread starts, usually 0."),
                    VOSTREL_FIELD(attenuation_end, "How far the light spreads."),
                    VOSTREL_FIELD(intensity, "The light intensity."),
                    VOSTREL_FIELD(rotation, "Orients the light-cookie projection."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x."), VOSTREL_FIELD(tile_y, "The ADT tile y."),
                    VOSTREL_FIELD(mlta_index, "Index into light_animations; -1 when unanimated.", describe::has_default),
                    VOSTREL_FIELD(texture_index, "Index into texture_fdids (the light-cookie texture), or -1.",
                                  describe::has_default),
                    VOSTREL_FIELD(flags, "Bit 0x1: the light casts raytraced shadows."),
                    VOSTREL_FIELD(scale_half, "The scale as a raw IEEE half-float; 0x3800 (0.5) by default, 10.0 "
                                              "hides player shadows.",
                                  describe::has_default));
    }
};

// One MSLT spot light (7.0+).
struct MapSpotLight {
    std::uint32_t id{0};
    CImVector color{};
    C3Vector position{};
    float attenuation_start{0};
    float attenuation_end{0};
    float intensity{0};
    C3Vector rotation{};
    float spotlight_radius{0};
    float inner_angle{0};
    float outer_angle{0};
    std::uint16_t tile_x{0};
    std::uint16_t tile_y{0};
    std::int16_t mlta_index{-1};
    std::int16_t texture_index{-1};
    friend bool operator==(const MapSpotLight&, const MapSpotLight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapSpotLight);
        return describe::type<vostrel_self>("MapSpotLight", "One MSLT spot light (7.0+).")
            .size(64)
            .fields(VOSTREL_FIELD(id, "The light id."),
                    VOSTREL_FIELD(color, "The colour as b, g, r, a bytes; alpha 0 is fully opaque."),
                    VOSTREL_FIELD(position, "The light position."),
                    VOSTREL_FIELD(attenuation_start, "Where the spread starts; meant to be at most attenuation_end."),
                    VOSTREL_FIELD(attenuation_end, "How far the light spreads."),
                    VOSTREL_FIELD(intensity, "The light intensity."),
                    VOSTREL_FIELD(rotation, "The rotation in radians."),
                    VOSTREL_FIELD(spotlight_radius, "The cone radius."),
                    VOSTREL_FIELD(inner_angle, "The inner cone angle, radians."),
                    VOSTREL_FIELD(outer_angle, "The outer cone angle, radians."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x."), VOSTREL_FIELD(tile_y, "The ADT tile y."),
                    VOSTREL_FIELD(mlta_index, "Index into light_animations; -1 when unanimated.", describe::has_default),
                    VOSTREL_FIELD(texture_index, "Index into texture_fdids, or -1.", describe::has_default));
    }
};

// One MLTA texture animation.
struct LightAnimation {
    float amplitude{0};
    float frequency{0};
    std::int32_t function{0};
    friend bool operator==(const LightAnimation&, const LightAnimation&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LightAnimation);
        return describe::type<vostrel_self>("LightAnimation", "One MLTA light texture animation (7.0+).")
            .size(12)
            .fields(VOSTREL_FIELD(amplitude, "The animation amplitude."),
                    VOSTREL_FIELD(frequency, "The animation frequency."),
                    VOSTREL_FIELD(function, "The curve: 0 off, 1 sine, 2 noise, 3 noise step."));
    }
};

}  // namespace chunks

// The version-independent base of the lights satellite.
struct WDTLightsBase {
    friend bool operator==(const WDTLightsBase&, const WDTLightsBase&) = default;
};

namespace detail {

using namespace chunks;

struct LightsWod {
    std::vector<MapPointLightLegacy> legacy_point_lights;
    friend bool operator==(const LightsWod&, const LightsWod&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(LightsWod);
        return describe::make_list(VOSTREL_CHUNK(legacy_point_lights, "MPLT", describe::none,
                                                 "The 6.x point lights (MPLT), which later clients ignore."));
    }
};

struct LightsLegion {
    std::vector<MapPointLight> point_lights;
    std::vector<MapSpotLight> spot_lights;
    std::vector<std::uint32_t> texture_fdids;
    std::vector<LightAnimation> light_animations;
    friend bool operator==(const LightsLegion&, const LightsLegion&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(LightsLegion);
        return describe::make_list(
            VOSTREL_CHUNK(point_lights, "MPL2", describe::none, "The point lights (MPL2, 7.0+)."),
            VOSTREL_CHUNK(spot_lights, "MSLT", describe::none, "The spot lights (MSLT, 7.0+)."),
            VOSTREL_CHUNK(texture_fdids, "MTEX", describe::none,
                          "The FileDataIDs of the light-cookie textures (MTEX), indexed by the\n"
                          "records' texture_index."),
            VOSTREL_CHUNK(light_animations, "MLTA", describe::none,
                          "The texture animations (MLTA), indexed by the records' mlta_index."));
    }
};

struct LightsSL {
    std::vector<MapPointLight3> point_lights_v3;
    friend bool operator==(const LightsSL&, const LightsSL&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(LightsSL);
        return describe::make_list(VOSTREL_CHUNK(point_lights_v3, "MPL3", describe::none,
                                                 "The point lights with shadow flags and scale (MPL3, 9.0+); shipped "
                                                 "files carry\nthem in place of MPL2."));
    }
};

template <ClientVersion V>
concept lights_layout = is_layout(layouts, V);

template <ClientVersion V>
struct eras {
    static constexpr bool wod = V < gates[0];
    static constexpr bool legion = V >= gates[0];
    static constexpr bool shadowlands = V >= gates[2];
    // 18 up to 7.0.1.20740, 20 since 7.0.1.20914.
    static constexpr std::uint32_t default_mver = V >= gates[1] ? 20 : 18;
};

template <ClientVersion V>
    requires lights_layout<V>
struct WDTLights : ChunkedFile<WDTLights<V>>,
                   WDTLightsBase,
                   era_part<eras<V>::wod, LightsWod>,
                   era_part<eras<V>::legion, LightsLegion>,
                   era_part<eras<V>::shadowlands, LightsSL> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // Members no journal entry names: the version, then the lists that hold
    // something, MPL3 beside MPL2. Chunks a layout lacks are passed over.
    static constexpr std::array<std::string_view, 7> canonical_order{"MVER", "MPLT", "MPL2", "MPL3",
                                                                     "MSLT", "MTEX", "MLTA"};

    std::uint32_t mver{eras<V>::default_mver};

    friend bool operator==(const WDTLights&, const WDTLights&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(WDTLights);
        auto own = describe::make_list(
            VOSTREL_CHUNK(mver, "MVER", describe::required, "The file format version (18 in 6.x, 20 from 7.0)."));
        auto all = describe::cat(era_part<eras<V>::wod, LightsWod>::fields(),
                                 era_part<eras<V>::legion, LightsLegion>::fields(),
                                 era_part<eras<V>::shadowlands, LightsSL>::fields(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>({}, "The lights satellite (_lgt.wdt) of a map: placed point and "
                                                        "spot lights. An instance\nread from a client file rewrites "
                                                        "byte-for-byte until modified.")
                    .fields(f...);
            },
            all);
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTLights& self) {
        return journal_with_preserved_slots(self.journal);
    }
};

}  // namespace detail

using detail::WDTLights;

using WDTLightsWod = WDTLights<versions::wod>;
using WDTLightsLegionToBfa = WDTLights<versions::legion>;
using WDTLightsShadowlandsPlus = WDTLights<versions::shadowlands>;

}  // namespace vostrel::formats::wdt::lights

#define VOSTREL_WDT_LIGHTS_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::lights::WDTLights<vostrel::formats::wdt::lights::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::lights::layouts, VOSTREL_WDT_LIGHTS_LAYOUTS, VOSTREL_WDT_LIGHTS_EXTERN)
#undef VOSTREL_WDT_LIGHTS_EXTERN
