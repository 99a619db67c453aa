#pragma once
// The fogs satellite (_fogs.wdt, 7.2.5 on): the map's placed volumetric fog
// volumes (VFOG, decoded from 8.0.1) and from 11.0 extension records matched
// to them by fog id (VFEX). Most maps ship it holding only its version.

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

namespace vostrel::formats::wdt::fogs {

namespace chunks {

using common::C3Vector;
using common::C4Vector;

// One VFOG fog volume.
struct VolumetricFog {
    C3Vector color{};
    std::array<float, 3> intensity{};
    float unk_18{0};
    C3Vector position{};
    float unk_28{0};
    C4Vector rotation{};
    std::array<float, 3> radius{};
    std::array<std::int32_t, 4> animation_periods{};
    std::uint32_t flags{0};
    std::uint32_t model_fdid{0};
    std::uint32_t fog_level{0};
    std::uint32_t id{0};
    friend bool operator==(const VolumetricFog&, const VolumetricFog&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(VolumetricFog);
        return describe::type<vostrel_self>("VolumetricFog", "One volumetric fog (VFOG, 8.0+).")
            .size(104)
            .fields(VOSTREL_FIELD(color, "Fog color as r, g, b floats; 1.0 equals 255."),
                    VOSTREL_FIELD(intensity, "Radius-related intensities."),
                    VOSTREL_FIELD(unk_18, "Unknown; 0 to 5000 in shipped files."),
                    VOSTREL_FIELD(position, "Position, in server coordinates."),
                    VOSTREL_FIELD(unk_28, "Unknown; 0 in files, set to 1.0 on loading."),
                    VOSTREL_FIELD(rotation, "Rotation quaternion."), VOSTREL_FIELD(radius, "Fog start radii."),
                    VOSTREL_FIELD(animation_periods, "Animation periods, used to derive the animation coefficients."),
                    VOSTREL_FIELD(flags, "Flags."),
                    VOSTREL_FIELD(model_fdid, "FileDataID of the volume model (one M2Batch only); 0 falls back to "
                                              "spells/errorcube.m2."),
                    VOSTREL_FIELD(fog_level, "Fog level, 0 to 2 (inclusive against the client's volumeFogLevel "
                                             "setting)."),
                    VOSTREL_FIELD(id, "Globally unique fog id."));
    }
};

// One VFEX fog extension (11.0+).
struct VolumetricFogExtra {
    std::uint32_t unk_0{1};
    std::array<float, 16> unk_1{};
    std::uint32_t fog_id{0};
    std::array<std::uint32_t, 6> unk_3{};
    friend bool operator==(const VolumetricFogExtra&, const VolumetricFogExtra&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(VolumetricFogExtra);
        return describe::type<vostrel_self>("VolumetricFogExtra",
                                            "One VFEX extension record (11.0+, format version 2): optional extra "
                                            "data for a VFOG entry, matched by fog id.")
            .size(96)
            .fields(VOSTREL_FIELD(unk_0, "Unknown; defaults to 1.", describe::has_default),
                    VOSTREL_FIELD(unk_1, "Unknown floats; the first three carry values, the rest are 1."),
                    VOSTREL_FIELD(fog_id, "The VFOG entry this record extends (its id field)."),
                    VOSTREL_FIELD(unk_3, "Unknown; defaults to 0."));
    }
};

}  // namespace chunks

// The version-independent base of the fogs satellite.
struct WDTFogsBase {
    friend bool operator==(const WDTFogsBase&, const WDTFogsBase&) = default;
};

namespace detail {

using namespace chunks;

struct FogsBfa {
    static constexpr ClientVersion since = vfog_from;
    std::vector<VolumetricFog> fogs;
    friend bool operator==(const FogsBfa&, const FogsBfa&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(FogsBfa);
        return describe::make_list(
            VOSTREL_CHUNK(fogs, "VFOG", describe::none, "The volumetric fogs (VFOG, 8.0+)."));
    }
};

struct FogsTww {
    static constexpr ClientVersion since = vfex_from;
    std::vector<VolumetricFogExtra> fog_extras;
    friend bool operator==(const FogsTww&, const FogsTww&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(FogsTww);
        return describe::make_list(VOSTREL_CHUNK(fog_extras, "VFEX", describe::none,
                                                 "The VFOG extension records (VFEX, 11.0+, format version 2), matched "
                                                 "to fogs by id."));
    }
};

// The fogs file's era parts, listed once: its bases, its description and its
// bounds check follow from this list.
using fogs_parts = era_parts<FogsBfa, FogsTww>;
static_assert(fogs_parts::bounds_are_gates(gates), "a part of the fogs file begins at no gate of its family");

template <ClientVersion V>
concept fogs_layout = is_layout(layouts, V);

template <ClientVersion V>
    requires fogs_layout<V>
struct WDTFogs : ChunkedFile<WDTFogs<V>>, WDTFogsBase, fogs_parts::bases<V> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // Members no journal entry names: the version, then the lists that hold something.
    static constexpr std::array<std::string_view, 3> canonical_order{"MVER", "VFOG", "VFEX"};

    // 1 since 7.2.5, 2 with the VFEX extension records.
    std::uint32_t mver{fogs_parts::has<V, FogsTww>() ? 2u : 1u};

    // Equal as written: one built in memory equals its own re-read.
    friend constexpr bool operator==(const WDTFogs& a, const WDTFogs& b) {
        return same_as_written(a, b);
    }

    static constexpr auto description() {
        VOSTREL_SELF(WDTFogs);
        auto own = describe::make_list(
            VOSTREL_CHUNK(mver, "MVER", describe::required,
                          "The file format version: 1 since Legion 7.2.5, 2 since 11.0.0.54935 (adds VFEX)."));
        auto all = describe::cat(fogs_parts::fields<V>(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>({}, "A _fogs.wdt volumetric-fog satellite for one client version "
                                                        "(Legion\n7.2.5+): the map's placed fog volumes. Most maps "
                                                        "ship it empty.")
                    .fields(f...);
            },
            all);
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTFogs& self) {
        return journal_with_preserved_slots(self.journal);
    }

    // What validate() reports: the read refusals, then whatever else a save
    // refuses of the image, under "chunks".
    void check_structure(ValidationReport& report) const {
        report_read_refusals(*this, report);
        check_encodes(*this, report);
    }

    // A file of another kind in this one's place is refused, not kept raw;
    // a version no file of the kind has, and an image that would not read
    // back, are refused by every write too.
    using Checks = SatelliteChecks<WDTFogs, MapFileKind::fogs>;
    static constexpr const auto& read_refusals = Checks::read_refusals;
    static Result<void> check_kind(const WDTFogs& self) { return Checks::check_kind(self); }
    static Result<void> check_written(const WDTFogs& self, ByteSpan image) {
        return Checks::check_written(self, image);
    }
};

}  // namespace detail

using detail::WDTFogs;

using WDTFogsLegion = WDTFogs<versions::legion>;
using WDTFogsBfaToDragonflight = WDTFogs<versions::bfa>;
using WDTFogsTheWarWithin = WDTFogs<versions::tww>;

}  // namespace vostrel::formats::wdt::fogs

// The vectors of the fog records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WDT_FOG_RECORD_VECTORS(M)                                                                          \
    M(vostrel::formats::wdt::fogs::chunks::VolumetricFog)                                                          \
    M(vostrel::formats::wdt::fogs::chunks::VolumetricFogExtra)
VOSTREL_WDT_FOG_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

#define VOSTREL_WDT_FOGS_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::fogs::WDTFogs<vostrel::formats::wdt::fogs::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::fogs::layouts, VOSTREL_WDT_FOGS_LAYOUTS, VOSTREL_WDT_FOGS_EXTERN)
#undef VOSTREL_WDT_FOGS_EXTERN
