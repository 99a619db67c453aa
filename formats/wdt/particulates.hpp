#pragma once
// The particulate-volume satellite (_mpv.wdt, 8.0.1 on): the map's weather
// particulate volumes as groups of three chunks, PVMI, PVPD and PVBD, the
// i-th of each belonging together. Every occurrence of those chunks adds one
// element to its list, and the journal records which occurrence each chunk
// was, so a file read from a client comes back with its groups in place.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/record_vectors.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/chunk/written_equality.hpp"
#include "formats/era.hpp"
#include "formats/file_image.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/file_kinds.hpp"
#include "formats/chunk/chunk_extras.hpp"

namespace vostrel::formats::wdt::mpv {

namespace chunks {

using common::C2Vector;
using common::CAaBox;

// One PVPD point.
struct ParticulatePoint {
    C2Vector unk_0{};
    float unk_8{0};
    float unk_c{0};
    friend bool operator==(const ParticulatePoint&, const ParticulatePoint&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(ParticulatePoint);
        return describe::type<vostrel_self>("ParticulatePoint", "One PVPD particulate-volume point.")
            .size(16)
            .fields(VOSTREL_FIELD(unk_0, "Unknown 2D vector; components in [-1, 1]."),
                    VOSTREL_FIELD(unk_8, "Unknown; only -0.0 observed."), VOSTREL_FIELD(unk_c, "Unknown."));
    }
};

// One PVBD bounds entry.
struct ParticulateBounds {
    std::uint32_t point_count{0};
    CAaBox bounds{};
    std::array<std::uint32_t, 8> point_indices{};
    std::uint32_t complete{1};
    friend bool operator==(const ParticulateBounds&, const ParticulateBounds&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(ParticulateBounds);
        return describe::type<vostrel_self>("ParticulateBounds", "One PVBD particulate-volume bounds record.")
            .size(64)
            .fields(VOSTREL_FIELD(point_count, "Number of engaged point indices."),
                    VOSTREL_FIELD(bounds, "The volume's bounds."),
                    VOSTREL_FIELD(point_indices, "Indices into the group's PVPD points."),
                    VOSTREL_FIELD(complete, "Whether this entry is complete; if 0 it joins the next entry (same "
                                            "bounds).",
                                  describe::has_default));
    }
};

}  // namespace chunks

// The version-independent base of the particulate-volume satellite.
struct WDTParticulatesBase {
    friend bool operator==(const WDTParticulatesBase&, const WDTParticulatesBase&) = default;
};

namespace detail {

using namespace chunks;

template <ClientVersion V>
    requires(is_layout(layouts, V))
struct WDTParticulates : ChunkedFile<WDTParticulates<V>>, WDTParticulatesBase {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;

    std::uint32_t mver{4};
    std::vector<ChunkBlob> volume_data;
    std::vector<std::vector<ParticulatePoint>> point_groups;
    std::vector<std::vector<ParticulateBounds>> bound_groups;

    // Equal as written: one built in memory equals its own re-read.
    friend constexpr bool operator==(const WDTParticulates& a, const WDTParticulates& b) {
        return same_as_written(a, b);
    }

    static constexpr auto description() {
        VOSTREL_SELF(WDTParticulates);
        return describe::type<vostrel_self>({}, "A _mpv.wdt particulate-volume satellite for one client version (BfA\n"
                                                "8.0.1+): weather particulate volumes as repeated PVMI/PVPD/PVBD\n"
                                                "groups \xe2\x80\x94 the i-th elements of the three lists belong "
                                                "together. Most\nmaps ship it empty.")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required,
                                  "The _mpv format version, 1 to 4; the PVMI record size is keyed on it (0xF5C / "
                                  "0xFE8 / 0x10D8)."),
                    VOSTREL_CHUNK(volume_data, "PVMI", describe::repeated | describe::replaceable,
                                  "One PVMI payload per volume group. The record layout is keyed\n"
                                  "on the file's own version payload, not the client build, so\n"
                                  "it is kept opaque."),
                    VOSTREL_CHUNK(point_groups, "PVPD", describe::repeated, "One PVPD point array per volume group."),
                    VOSTREL_CHUNK(bound_groups, "PVBD", describe::repeated,
                                  "One PVBD bounds array per volume group; reading a PVBD finalizes the group."));
    }

    // Any negative slot names a preserved chunk, not only -1. A group list
    // shortened after reading writes the groups it still holds, in the
    // places the first of them were read from.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTParticulates& self) {
        return journal_of_held_occurrences(self, journal_with_preserved_slots(self.journal));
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
    using Checks = SatelliteChecks<WDTParticulates, MapFileKind::particulates>;
    static constexpr const auto& read_refusals = Checks::read_refusals;
    static Result<void> check_kind(const WDTParticulates& self) { return Checks::check_kind(self); }
    static Result<void> check_written(const WDTParticulates& self, ByteSpan image) {
        return Checks::check_written(self, image);
    }
};

}  // namespace detail

using detail::WDTParticulates;

using WDTParticulatesBfaPlus = WDTParticulates<versions::bfa>;

}  // namespace vostrel::formats::wdt::mpv

// The vectors of the particulate records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WDT_PARTICULATE_RECORD_VECTORS(M)                                                                  \
    M(vostrel::formats::wdt::mpv::chunks::ParticulatePoint)                                                        \
    M(vostrel::formats::wdt::mpv::chunks::ParticulateBounds)
VOSTREL_WDT_PARTICULATE_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

#define VOSTREL_WDT_MPV_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::mpv::WDTParticulates<vostrel::formats::wdt::mpv::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::mpv::layouts, VOSTREL_WDT_MPV_LAYOUTS, VOSTREL_WDT_MPV_EXTERN)
#undef VOSTREL_WDT_MPV_EXTERN
