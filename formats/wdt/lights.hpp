/*
 * Lays out the lights file as plain record structs plus one class template, WDTLights<V>, whose
 * lists depend on the client version V. The era parts each hold the lists that arrive at one
 * version gate; the template inherits the parts covering V and joins their field lists with its
 * own version number into a single description. The ChunkedFile base is handed the derived type,
 * so chunk handling is driven by that description and by the hooks near the end of the template.
 * Lights refer to textures and animations by position in sibling lists, so edits to those lists
 * must keep the indices in step.
 */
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
#include "core/record_vectors.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/chunk/written_equality.hpp"
#include "formats/era.hpp"
#include "formats/file_image.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/file_kinds.hpp"
#include "formats/chunk/chunk_extras.hpp"

namespace vostrel::formats::wdt::lights {

namespace chunks {

using common::C3Vector;
using common::CArgb;
using common::CImVector;

// One MPLT point light (6.x).
struct MapPointLightLegacy {
    std::uint32_t id{0};
    // Here the tile pair sits directly after the id, while the later light records keep it behind
    // the floats. Converting a light between eras therefore has to go member by member, not by
    // copying bytes.
    std::uint16_t tile_x{0};
    std::uint16_t tile_y{0};
    // A different color type from the CImVector of the later records, so a conversion has to
    // handle the color on its own.
    CArgb color{};
    C3Vector position{};
    // These three floats take up 12 of the record's 36 bytes. Keep them when editing a light: they
    // are carried as plain values, and dropping the member would shorten the record.
    std::array<float, 3> unknown{};
    // Compares member by member, so floats follow the usual rules: a record holding a NaN is
    // unequal to itself, and 0.0 equals -0.0. Whole files are compared differently, through
    // same_as_written.
    friend bool operator==(const MapPointLightLegacy&, const MapPointLightLegacy&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapPointLightLegacy);
        // The stated size is the sum of the members: 4 for the id, 2 + 2 for the tile, 4 for the
        // color, 12 for the position and 12 for the last three floats, 36 in total. A member added
        // or widened has to change both this number and the field list.
        return describe::type<vostrel_self>("MapPointLightLegacy",
                                            "One WoD point light (MPLT); Legion clients stop reading these in favor "
                                            "of MPL2.")
            .size(36)
            .fields(VOSTREL_FIELD(id, "Unique light id within the WDT."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x coordinate."),
                    VOSTREL_FIELD(tile_y, "The ADT tile y coordinate."), VOSTREL_FIELD(color, "Light color."),
                    VOSTREL_FIELD(position, "Light position."),
                    VOSTREL_FIELD(unknown, "Intensity and related parameters; exact meaning undocumented."));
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
    // Zero is a real list position, so "none" needs the value -1, and a zeroed record would
    // wrongly point at the first entry. Being a signed 16-bit number, the index reaches no further
    // than entry 32767.
    std::int16_t mlta_index{-1};
    std::int16_t texture_index{-1};
    friend bool operator==(const MapPointLight&, const MapPointLight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapPointLight);
        // The 52 bytes are 20 for id, color and position, 12 for the three floats, 12 for the
        // rotation and 8 for the four 16-bit members. The two indices carry has_default because
        // their initial value is -1 and not zero.
        return describe::type<vostrel_self>("MapPointLight", "One Legion point light (MPL2).")
            .size(52)
            .fields(VOSTREL_FIELD(id, "Unique light id within the WDT; increment for each new light."),
                    VOSTREL_FIELD(color, "Light color (b, g, r, a); alpha 0 means fully opaque."),
                    VOSTREL_FIELD(position, "Light position."),
                    VOSTREL_FIELD(attenuation_start, "Where the light's spread starts; usually 0."),
                    VOSTREL_FIELD(attenuation_end, "How far the light spreads."),
                    VOSTREL_FIELD(intensity, "Light intensity."),
                    VOSTREL_FIELD(rotation, "Rotation; usually zero for point lights."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x coordinate."),
                    VOSTREL_FIELD(tile_y, "The ADT tile y coordinate."),
                    VOSTREL_FIELD(mlta_index, "Index into MLTA, or -1 when unanimated.", describe::has_default),
                    VOSTREL_FIELD(texture_index, "Index into MTEX, or -1.", describe::has_default));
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
    // The members before this one match MapPointLight in type and order, 52 bytes in total. The
    // flags and the scale add 2 bytes each, which gives the 56 stated below.
    std::uint16_t flags{0};
    // Holds the bit pattern, not a number to calculate with. 0x3800 has exponent bits 14 and an
    // empty fraction, so it means 2^(14-15) = 0.5; 1.0 would be 0x3C00 and 10.0 would be 0x4900.
    // Assigning a plain 1 gives a scale of about 0.00000006.
    std::uint16_t scale_half{0x3800};  // 0.5 as an IEEE half-float
    friend bool operator==(const MapPointLight3&, const MapPointLight3&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapPointLight3);
        return describe::type<vostrel_self>("MapPointLight3",
                                            "One Shadowlands point light (MPL3; replaces MPL2 in 9.0+ files).")
            .size(56)
            .fields(VOSTREL_FIELD(id, "Unique light id within the WDT."),
                    VOSTREL_FIELD(color, "Light color (b, g, r, a); alpha 0 means fully opaque."),
                    VOSTREL_FIELD(position, "Light position."),
                    VOSTREL_FIELD(attenuation_start, "Where the light's spread starts."),
                    VOSTREL_FIELD(attenuation_end, "How far the light spreads."),
                    VOSTREL_FIELD(intensity, "Light intensity."),
                    VOSTREL_FIELD(rotation, "Rotation; only used to orient light-cookie projection."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x coordinate."),
                    VOSTREL_FIELD(tile_y, "The ADT tile y coordinate."),
                    VOSTREL_FIELD(mlta_index, "Index into MLTA, or -1 when unanimated.", describe::has_default),
                    VOSTREL_FIELD(texture_index, "Index into MTEX for the light-cookie texture, or -1.",
                                  describe::has_default),
                    VOSTREL_FIELD(flags, "Flags; 0x1 casts raytraced shadows (D3D12, shadow RT level 2+)."),
                    VOSTREL_FIELD(scale_half, "Scale as a raw IEEE half-float (0.5 is the default; 10.0 hides "
                                              "player shadows).",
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
    // The three cone values sit between the rotation and the tile pair. The first 44 bytes thus
    // line up with MapPointLight, but tile_x starts at byte 56 here and at byte 44 there, so the
    // tails of the two records cannot be copied as one block.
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
        return describe::type<vostrel_self>("MapSpotLight", "One Legion spot light (MSLT).")
            .size(64)
            .fields(VOSTREL_FIELD(id, "Unique light id within the WDT."),
                    VOSTREL_FIELD(color, "Light color (b, g, r, a); alpha 0 means fully opaque."),
                    VOSTREL_FIELD(position, "Light position."),
                    VOSTREL_FIELD(attenuation_start, "Where the light's spread starts; must be <= attenuation_end."),
                    VOSTREL_FIELD(attenuation_end, "How far the light spreads."),
                    VOSTREL_FIELD(intensity, "Light intensity."), VOSTREL_FIELD(rotation, "Rotation, radians."),
                    VOSTREL_FIELD(spotlight_radius, "Spotlight cone radius."),
                    VOSTREL_FIELD(inner_angle, "Inner cone angle, radians."),
                    VOSTREL_FIELD(outer_angle, "Outer cone angle, radians."),
                    VOSTREL_FIELD(tile_x, "The ADT tile x coordinate."),
                    VOSTREL_FIELD(tile_y, "The ADT tile y coordinate."),
                    VOSTREL_FIELD(mlta_index, "Index into MLTA, or -1 when unanimated.", describe::has_default),
                    VOSTREL_FIELD(texture_index, "Index into MTEX, or -1.", describe::has_default));
    }
};

// One MLTA texture animation.
struct LightAnimation {
    float amplitude{0};
    float frequency{0};
    // A plain integer and not an enum, so a value outside the four described ones can still be
    // held and written back.
    std::int32_t function{0};
    friend bool operator==(const LightAnimation&, const LightAnimation&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LightAnimation);
        return describe::type<vostrel_self>("LightAnimation",
                                            "One light texture animation (MLTA), referenced by mlta_index.")
            .size(12)
            .fields(VOSTREL_FIELD(amplitude, "Animation amplitude."),
                    VOSTREL_FIELD(frequency, "Animation frequency."),
                    VOSTREL_FIELD(function, "Curve function: 0 off, 1 sine, 2 noise, 3 noise step."));
    }
};

}  // namespace chunks

// The version-independent base of the lights satellite.
struct WDTLightsBase {
    // There are no members to compare, so two bases are equal whatever lights the full objects
    // hold. Compare the WDTLights objects themselves for a real answer. The base has no virtual
    // destructor either, so an object must not be deleted through a pointer to it.
    friend bool operator==(const WDTLightsBase&, const WDTLightsBase&) = default;
};

namespace detail {

using namespace chunks;

// The end of this part is the same constant as the start of LightsLegion, so moving that gate
// moves both and leaves neither a gap nor an overlap between the two.
struct LightsWod {
    static constexpr ClientVersion since = first_build;
    static constexpr ClientVersion until = legion_lights_from;
    // An empty list stands for an absent chunk: the field is not marked required, and only lists
    // that hold something are written.
    std::vector<MapPointLightLegacy> legacy_point_lights;
    friend bool operator==(const LightsWod&, const LightsWod&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(LightsWod);
        return describe::make_list(VOSTREL_CHUNK(legacy_point_lights, "MPLT", describe::none,
                                                 "The WoD point lights (MPLT); Legion+ clients ignore them in favor of "
                                                 "MPL2."));
    }
};

// Has no end version, so these lists stay available in the later layouts, where LightsSL adds to
// them instead of replacing them.
struct LightsLegion {
    static constexpr ClientVersion since = legion_lights_from;
    std::vector<MapPointLight> point_lights;
    std::vector<MapSpotLight> spot_lights;
    // Addressed by position from texture_index of both point and spot lights. Erasing entry 1 of
    // three moves entry 2 down to 1, and a light still holding 2 then points past the end;
    // removals and reordering must update the lights too.
    std::vector<std::uint32_t> texture_fdids;
    // The same position rule applies here through mlta_index; appending at the end is the one
    // change that leaves existing indices valid.
    std::vector<LightAnimation> light_animations;
    friend bool operator==(const LightsLegion&, const LightsLegion&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(LightsLegion);
        // Each line ties a member to its four-letter tag. A list that is declared above but not
        // named here would be no part of the file's description.
        return describe::make_list(
            VOSTREL_CHUNK(point_lights, "MPL2", describe::none,
                          "The Legion point lights (MPL2); 9.0+ files carry MPL3 instead."),
            VOSTREL_CHUNK(spot_lights, "MSLT", describe::none, "The spot lights (MSLT, Legion+)."),
            VOSTREL_CHUNK(texture_fdids, "MTEX", describe::none,
                          "Light-cookie texture FileDataIDs (MTEX, Legion+), referenced by texture_index."),
            VOSTREL_CHUNK(light_animations, "MLTA", describe::none,
                          "Light texture animations (MLTA, Legion+), referenced by mlta_index."));
    }
};

// Holds only what is new at its gate. Textures, animations and spot lights for these versions come
// from LightsLegion, which is inherited beside it.
struct LightsSL {
    static constexpr ClientVersion since = mpl3_from;
    // A separate list from point_lights, and nothing here copies between the two. Code that edits
    // point lights of this era has to choose the right list, or handle both.
    std::vector<MapPointLight3> point_lights_v3;
    friend bool operator==(const LightsSL&, const LightsSL&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(LightsSL);
        return describe::make_list(VOSTREL_CHUNK(point_lights_v3, "MPL3", describe::none,
                                                 "The Shadowlands point lights (MPL3, 9.0.1.34490+; replaces MPL2 in "
                                                 "shipped files)."));
    }
};

// The lights file's era parts, listed once: its bases, its description and
// its bounds check follow from this list.
using lights_parts = era_parts<LightsWod, LightsLegion, LightsSL>;
// Stops the build when a part's start or end is not one of the family's gates, so a new part needs
// its gate added there first.
static_assert(lights_parts::bounds_are_gates(gates),
              "a part of the lights file begins or ends at no gate of its family");

// Limits V to the versions in the layouts list, which is also the list the extern declarations at
// the end of this header run through. A version in between is rejected at compile time instead of
// naming a type that has no compiled instance.
template <ClientVersion V>
concept lights_layout = is_layout(layouts, V);

// The lists arrive by inheritance, so a member such as point_lights exists only for versions whose
// parts hold it, and generic code must test for it before use. The hooks below are ordinary
// members with no override to check them: keep their names and signatures when changing them.
template <ClientVersion V>
    requires lights_layout<V>
struct WDTLights : ChunkedFile<WDTLights<V>>, WDTLightsBase, lights_parts::bases<V> {
    // Tags are spelled in reading order in the code, while files of this family store the four
    // letters backwards, so MVER lies on disk as REVM.
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // Members no journal entry names: the version, then the lists that hold
    // something, MPL3 beside MPL2. Chunks a layout lacks are passed over.
    static constexpr std::array<std::string_view, 7> canonical_order{"MVER", "MPLT", "MPL2", "MPL3",
                                                                     "MSLT", "MTEX", "MLTA"};

    // 18 up to 7.0.1.20740, 20 since 7.0.1.20914.
    std::uint32_t mver{V >= version20_from ? 20u : 18u};

    // Equal as written: one built in memory equals its own re-read.
    friend constexpr bool operator==(const WDTLights& a, const WDTLights& b) {
        // A member-wise comparison would also take in bookkeeping such as the journal, which can
        // differ between a file built in memory and the same file read back. This operator is used
        // in place of those of the inherited parts.
        return same_as_written(a, b);
    }

    static constexpr auto description() {
        VOSTREL_SELF(WDTLights);
        auto own = describe::make_list(
            VOSTREL_CHUNK(mver, "MVER", describe::required,
                          "The file format version: 18 up to Legion 7.0.1.20740, 20 since 7.0.1.20914."));
        // The inherited lists come first and mver last, so this is not the order in the file:
        // canonical_order puts MVER in front for members the journal does not name.
        auto all = describe::cat(lights_parts::fields<V>(), own);
        // The joined list has a different length for each layout, so it is unpacked into a
        // parameter pack that fields() can take as separate arguments.
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>({}, "A _lgt.wdt lights satellite for one client version (WoD+): "
                                                        "freely\nplaced point lights (MPLT/MPL2/MPL3 by era), spot "
                                                        "lights, their\ntextures and animations.")
                    .fields(f...);
            },
            all);
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTLights& self) {
        // Works on a copy, so writing leaves the object's own journal untouched. Slots 2, -3, -1
        // are handed on as 2, -1, -1: entries keep their number and order, and slots from zero up
        // are not changed.
        return journal_with_preserved_slots(self.journal);
    }

    // What validate() reports: the read refusals, then whatever else a save
    // refuses of the image, under "chunks".
    void check_structure(ValidationReport& report) const {
        // Both steps add to the same report and neither returns early, so the encoding check runs
        // even when the first step has found something.
        report_read_refusals(*this, report);
        check_encodes(*this, report);
    }

    // A file of another kind in this one's place is refused, not kept raw;
    // a version no file of the kind has, and an image that would not read
    // back, are refused by every write too.
    using Checks = SatelliteChecks<WDTLights, MapFileKind::lights>;
    // Bound as a reference, so this type shares the one object held by Checks and has no copy that
    // could drift from it.
    static constexpr const auto& read_refusals = Checks::read_refusals;
    static Result<void> check_kind(const WDTLights& self) { return Checks::check_kind(self); }
    // Needs the encoded bytes beside the object, so it can only run once encoding has produced an
    // image; check_kind looks at the object alone.
    static Result<void> check_written(const WDTLights& self, ByteSpan image) {
        return Checks::check_written(self, image);
    }
};

}  // namespace detail

using detail::WDTLights;

using WDTLightsWod = WDTLights<versions::wod>;
using WDTLightsLegionToBfa = WDTLights<versions::legion>;
using WDTLightsShadowlandsPlus = WDTLights<versions::shadowlands>;

}  // namespace vostrel::formats::wdt::lights

// The vectors of the light records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WDT_LIGHT_RECORD_VECTORS(M)                                                                        \
    M(vostrel::formats::wdt::lights::chunks::MapPointLightLegacy)                                                  \
    M(vostrel::formats::wdt::lights::chunks::MapPointLight)                                                        \
    M(vostrel::formats::wdt::lights::chunks::MapPointLight3)                                                       \
    M(vostrel::formats::wdt::lights::chunks::MapSpotLight)                                                         \
    M(vostrel::formats::wdt::lights::chunks::LightAnimation)
// Declares the record vectors as compiled elsewhere, which spares each including unit the work. A
// new record type used in a list belongs in the macro above. That macro stays defined so it can be
// expanded again with a different argument, unlike the layout helper below, which is undefined
// after use.
VOSTREL_WDT_LIGHT_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

#define VOSTREL_WDT_LIGHTS_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::lights::WDTLights<vostrel::formats::wdt::lights::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::lights::layouts, VOSTREL_WDT_LIGHTS_LAYOUTS, VOSTREL_WDT_LIGHTS_EXTERN)
#undef VOSTREL_WDT_LIGHTS_EXTERN
