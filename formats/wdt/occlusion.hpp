#pragma once
// The occlusion satellite (_occ.wdt, 6.x on): per-tile low-resolution
// heightmaps the renderer occludes against. The entity keeps both lists as
// read, offsets and sizes included, so MAOH comes back verbatim.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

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
        return describe::type<vostrel_self>("OcclusionIndex",
                                            "One MAOI record: which tile the next occlusion heightmap belongs to\n"
                                            "and where its 545 int16 values sit inside the MAOH payload.")
            .size(12)
            .fields(VOSTREL_FIELD(tile_x, "The tile x coordinate."), VOSTREL_FIELD(tile_y, "The tile y coordinate."),
                    VOSTREL_FIELD(offset, "Byte offset of this tile's heightmap inside the MAOH payload. Stored "
                                          "as-is: MAOH round-trips verbatim, so offsets stay valid; keep them "
                                          "consistent when editing."),
                    VOSTREL_FIELD(size, "Byte size of the heightmap; always (17*17 + 16*16) * 2 = 1090."));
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

    // Equal as written: one built in memory equals its own re-read.
    friend constexpr bool operator==(const WDTOcclusion& a, const WDTOcclusion& b) {
        return same_as_written(a, b);
    }

    static constexpr auto description() {
        VOSTREL_SELF(WDTOcclusion);
        return describe::type<vostrel_self>({}, "A _occ.wdt occlusion satellite for one client version (WoD+):\n"
                                                "per-tile occlusion heightmaps. Each MAOI index record locates one\n"
                                                "tile's 545 int16 values inside the packed heights block.")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required, "The file format version; 18 like the main WDT."),
                    VOSTREL_CHUNK(indices, "MAOI", describe::required,
                                  "The tile index (MAOI): one record per tile with occlusion\n"
                                  "data, locating its heightmap inside heights. Empty for\n"
                                  "WMO-only maps."),
                    VOSTREL_CHUNK(heights, "MAOH", describe::required,
                                  "The packed heightmap block (MAOH): the tiles' interleaved\n"
                                  "17x17 + 16x16 int16 grids back to back, addressed by the\n"
                                  "index records' offsets (same layout as the WDL MARE\n"
                                  "payload). Empty for WMO-only maps."));
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTOcclusion& self) {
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
    using Checks = SatelliteChecks<WDTOcclusion, MapFileKind::occlusion>;
    static constexpr const auto& read_refusals = Checks::read_refusals;
    static Result<void> check_kind(const WDTOcclusion& self) { return Checks::check_kind(self); }
    static Result<void> check_written(const WDTOcclusion& self, ByteSpan image) {
        return Checks::check_written(self, image);
    }
};

}  // namespace detail

using detail::WDTOcclusion;

using WDTOcclusionWodPlus = WDTOcclusion<versions::wod>;

}  // namespace vostrel::formats::wdt::occlusion

// The vectors of the occlusion records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WDT_OCCLUSION_RECORD_VECTORS(M)                                                                    \
    M(vostrel::formats::wdt::occlusion::chunks::OcclusionIndex)
VOSTREL_WDT_OCCLUSION_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

#define VOSTREL_WDT_OCCLUSION_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::occlusion::WDTOcclusion<vostrel::formats::wdt::occlusion::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::occlusion::layouts, VOSTREL_WDT_OCCLUSION_LAYOUTS, VOSTREL_WDT_OCCLUSION_EXTERN)
#undef VOSTREL_WDT_OCCLUSION_EXTERN
