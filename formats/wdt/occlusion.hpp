#pragma once
// The occlusion satellite (_occ.wdt, 6.x on): per-tile low-resolution
// heightmaps the renderer occludes against. The entity keeps both lists as
// read, offsets and sizes included, so MAOH comes back verbatim.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/era.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/chunk/chunk_extras.hpp"

namespace vostrel::formats::wdt::occlusion {

namespace chunks {

// One MAOI record: where a tile's heightmap lies in MAOH.
struct OcclusionIndex {
    std::uint16_t tile_x{0};
    std::uint16_t tile_y{0};
    std::uint32_t offset{0};
    std::uint32_t size{0};
    friend bool operator==(const OcclusionIndex&, const OcclusionIndex&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(OcclusionIndex);
        return describe::type<vostrel_self>("OcclusionIndex", "One MAOI record: the heightmap of one map tile.")
            .size(12)
            .fields(VOSTREL_FIELD(tile_x, "The x coordinate of the map tile."),
                    VOSTREL_FIELD(tile_y, "The y coordinate of the map tile."),
                    VOSTREL_FIELD(offset, "Byte offset of the tile's heightmap in the MAOH payload (its first value "
                                          "is heights[offset / 2])."),
                    VOSTREL_FIELD(size, "Byte size of the heightmap; (17 * 17 + 16 * 16) * 2 = 1090."));
    }
};

}  // namespace chunks

// The version-independent base of the occlusion satellite.
struct WDTOcclusionBase {
    friend bool operator==(const WDTOcclusionBase&, const WDTOcclusionBase&) = default;
};

namespace detail {

using namespace chunks;

template <ClientVersion V>
    requires(is_layout(layouts, V))
struct WDTOcclusion : ChunkedFile<WDTOcclusion<V>>, WDTOcclusionBase {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;

    std::uint32_t mver{18};
    std::vector<OcclusionIndex> indices;
    std::vector<std::int16_t> heights;

    friend bool operator==(const WDTOcclusion&, const WDTOcclusion&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(WDTOcclusion);
        return describe::type<vostrel_self>({}, "The occlusion satellite (_occ.wdt) of a map: per-tile "
                                                "low-resolution heightmaps.\nAn instance read from a client file "
                                                "rewrites byte-for-byte until modified.")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required, "The file format version (18)."),
                    VOSTREL_CHUNK(indices, "MAOI", describe::required,
                                  "One record per tile with occlusion data, in file order."),
                    VOSTREL_CHUNK(heights, "MAOH", describe::required,
                                  "The MAOH payload as one flat list: each tile's 17x17 outer and 16x16 inner\n"
                                  "heights back to back. Editing it keeps the offsets of indices as stored."));
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTOcclusion& self) {
        return journal_with_preserved_slots(self.journal);
    }
};

}  // namespace detail

using detail::WDTOcclusion;

using WDTOcclusionWodPlus = WDTOcclusion<versions::wod>;

}  // namespace vostrel::formats::wdt::occlusion

#define VOSTREL_WDT_OCCLUSION_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::occlusion::WDTOcclusion<vostrel::formats::wdt::occlusion::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::occlusion::layouts, VOSTREL_WDT_OCCLUSION_LAYOUTS, VOSTREL_WDT_OCCLUSION_EXTERN)
#undef VOSTREL_WDT_OCCLUSION_EXTERN
