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
#include "core/version.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/era.hpp"
#include "formats/wdt/eras.hpp"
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
        return describe::type<vostrel_self>("ParticulatePoint", "One PVPD point of a particulate volume.")
            .size(16)
            .fields(VOSTREL_FIELD(unk_0, "No meaning assigned; components in [-1, 1] in shipped files."),
                    VOSTREL_FIELD(unk_8, "No meaning assigned; only -0.0 in shipped files."),
                    VOSTREL_FIELD(unk_c, "No meaning assigned."));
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
        return describe::type<vostrel_self>("ParticulateBounds", "One PVBD bounds entry of a particulate volume.")
            .size(64)
            .fields(VOSTREL_FIELD(point_count, "How many of the eight point_indices are engaged."),
                    VOSTREL_FIELD(bounds, "The volume's bounds."),
                    VOSTREL_FIELD(point_indices, "Indices into the points of the same group's PVPD."),
                    VOSTREL_FIELD(complete, "Nonzero when the entry is complete; 0 joins it to the next entry, which "
                                            "has the same bounds.",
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

    friend bool operator==(const WDTParticulates&, const WDTParticulates&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(WDTParticulates);
        return describe::type<vostrel_self>({}, "The particulate-volume satellite (_mpv.wdt) of a map. An instance "
                                                "read from a client\nfile rewrites byte-for-byte until modified; "
                                                "groups added to it are written\nlist by list after those read.")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required, "The satellite's format version, 1 to 4."),
                    VOSTREL_CHUNK(volume_data, "PVMI", describe::repeated,
                                  "One opaque PVMI payload per group; its record layout follows the file's mver."),
                    VOSTREL_CHUNK(point_groups, "PVPD", describe::repeated, "One list of PVPD points per group."),
                    VOSTREL_CHUNK(bound_groups, "PVBD", describe::repeated, "One list of PVBD bounds per group."));
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTParticulates& self) {
        return journal_with_preserved_slots(self.journal);
    }
};

}  // namespace detail

using detail::WDTParticulates;

using WDTParticulatesBfaPlus = WDTParticulates<versions::bfa>;

}  // namespace vostrel::formats::wdt::mpv

#define VOSTREL_WDT_MPV_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::mpv::WDTParticulates<vostrel::formats::wdt::mpv::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::mpv::layouts, VOSTREL_WDT_MPV_LAYOUTS, VOSTREL_WDT_MPV_EXTERN)
#undef VOSTREL_WDT_MPV_EXTERN
