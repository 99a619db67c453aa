#pragma once
// The records a terrain tile holds directly: its header (MHDR), the flying
// bounds (MFBO) and the per-texture flags (MTXF) and parameters (MTXP). Each
// is the exact byte image of its file record, so a payload is copied into it
// (or into a vector of it) in one block; the layouts are pinned in
// tile_pins.cpp.

#include <array>
#include <cstdint>

#include "core/describe.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats::adt::chunks {

// Bits of MHDRData::flags; other bits are kept as stored.
enum class MapHeaderFlags : std::uint32_t {
    has_mfbo = 0x1,
    northrend = 0x2,
};

constexpr bool has_flag(std::uint32_t flags, MapHeaderFlags bit) noexcept {
    return (flags & static_cast<std::uint32_t>(bit)) != 0;
}

// The 64-byte MHDR payload. The eleven chunk positions are bookkeeping: a
// read zeroes them and a writer derives them from the layout it writes, so
// only the flags, the inline MAMP value and the reserved tail carry meaning.
struct MHDRData {
    std::uint32_t flags{0};
    std::uint32_t mcin_offset{0};
    std::uint32_t mtex_offset{0};
    std::uint32_t mmdx_offset{0};
    std::uint32_t mmid_offset{0};
    std::uint32_t mwmo_offset{0};
    std::uint32_t mwid_offset{0};
    std::uint32_t mddf_offset{0};
    std::uint32_t modf_offset{0};
    std::uint32_t mfbo_offset{0};
    std::uint32_t mh2o_offset{0};
    std::uint32_t mtxf_offset{0};
    std::uint8_t mamp_value{0};
    std::array<std::uint8_t, 15> reserved{};

    friend bool operator==(const MHDRData&, const MHDRData&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MHDRData);
        return describe::type<vostrel_self>(
                   "MHDRData",
                   "The tile header (MHDR, 64 bytes): flags plus offsets to the tile's other\n"
                   "chunks. vostrel derives every offset from the written layout, so only the\n"
                   "flags and the Cata+ inline MAMP alpha-downscale value are exposed.")
            .size(64)
            .fields(VOSTREL_FIELD(flags, "Flags; MapHeaderFlags bits."),
                    VOSTREL_FIELD(mcin_offset, {}, describe::hidden), VOSTREL_FIELD(mtex_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mmdx_offset, {}, describe::hidden), VOSTREL_FIELD(mmid_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mwmo_offset, {}, describe::hidden), VOSTREL_FIELD(mwid_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mddf_offset, {}, describe::hidden), VOSTREL_FIELD(modf_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mfbo_offset, {}, describe::hidden), VOSTREL_FIELD(mh2o_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mtxf_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mamp_value,
                                  "The inline MAMP alpha-map downscale value (Cata+): the alpha texture size is 64 / "
                                  "(2^value); an explicit MAMP chunk overrides it."),
                    VOSTREL_FIELD(reserved, {}, describe::hidden));
    }
};

// The MFBO payload: two 3x3 grids of heights, row-major, bounding where a
// player may fly over the tile.
struct MFBOPlanes {
    std::array<std::int16_t, 9> maximum{};
    std::array<std::int16_t, 9> minimum{};

    friend bool operator==(const MFBOPlanes&, const MFBOPlanes&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MFBOPlanes);
        return describe::type<vostrel_self>(
                   "MFBOPlanes",
                   "The flying bounds (MFBO, BC+): a maximum and a minimum plane, each a 3x3\n"
                   "grid of int16 heights, limiting where a player may fly on this tile.")
            .size(36)
            .fields(VOSTREL_FIELD(maximum, "The maximum plane: 3x3 int16 heights (row-major)."),
                    VOSTREL_FIELD(minimum, "The minimum plane: 3x3 int16 heights (row-major)."));
    }
};

// One MTXF element: the flags of one tileset texture.
struct SMTextureFlags {
    std::uint32_t flags{0};

    friend bool operator==(const SMTextureFlags&, const SMTextureFlags&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMTextureFlags);
        return describe::type<vostrel_self>(
                   "SMTextureFlags",
                   "Flags for a tileset texture (MTXF, WotLK+): one per MTEX entry. Bit 0\n"
                   "disables specular/height shading and uses a cube map; bits 4-7 hold the\n"
                   "texture scale exponent (UVs are divided by 1 << that nibble, so the\n"
                   "texture appears 2^n times larger).")
            .size(4)
            .fields(VOSTREL_FIELD(flags, "Flags: bit 0 = use cube map (no _s/_h shading); bits 4-7 = texture "
                                         "scale exponent (UVs are divided by 1 << n)."));
    }
};

// One MTXP element: the flags and height-texture mapping of one tileset
// texture. Scale 0 with offset 1 means the texture has no height texture.
struct SMTextureParams {
    std::uint32_t flags{0};
    float height_scale{0};
    float height_offset{1.0f};  // with scale 0: no height texture
    std::uint32_t padding{0};

    friend bool operator==(const SMTextureParams&, const SMTextureParams&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMTextureParams);
        return describe::type<vostrel_self>(
                   "SMTextureParams",
                   "Height-blend parameters for a tileset texture (MTXP, MoP+): the same flags\n"
                   "as MTXF plus the _h texture's height scale and offset. Scale 0.0 / offset\n"
                   "1.0 means no _h texture is loaded.")
            .size(16)
            .fields(VOSTREL_FIELD(flags, "Flags, as in MTXF."),
                    VOSTREL_FIELD(height_scale, "Height scale: _h values map to [0, height_scale) as the blend "
                                                "height (default 0.0)."),
                    VOSTREL_FIELD(height_offset, "Height offset added to the scaled _h value (default 1.0).",
                                  describe::has_default),
                    VOSTREL_FIELD(padding, "Padding."));
    }
};

// One MTCG element (9.x+): the colour grading of one tileset texture. No
// layout a tile holds carries the chunk; the record is shown to scripts.
struct SMTextureColorGrading {
    std::uint32_t start_distance{0};
    std::uint32_t _04{0};
    std::uint32_t color_grading_fdid{0};
    std::uint32_t color_grading_ramp_fdid{0};

    friend bool operator==(const SMTextureColorGrading&, const SMTextureColorGrading&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMTextureColorGrading);
        return describe::type<vostrel_self>(
                   "SMTextureColorGrading",
                   "Color-grading info for a tileset texture (MTCG, Shadowlands+): a start\n"
                   "distance pair and the color-grading LUT / ramp FileDataIDs applied to the\n"
                   "diffuse texture at the same index.")
            .size(16)
            .fields(VOSTREL_FIELD(start_distance, "Start distance (the record is used when this or _04 is non-zero)."),
                    VOSTREL_FIELD(_04, "Unknown companion of start_distance."),
                    VOSTREL_FIELD(color_grading_fdid, "The color-grading LUT FileDataID."),
                    VOSTREL_FIELD(color_grading_ramp_fdid, "The color-grading ramp FileDataID."));
    }
};

// One MWDR element (9.x+): a range of a placement's doodad sets. Shown to
// scripts; no layout a tile holds carries the chunk.
struct SMDoodadSetRange {
    std::uint32_t begin{0};
    std::uint32_t end{0};

    friend bool operator==(const SMDoodadSetRange&, const SMDoodadSetRange&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMDoodadSetRange);
        return describe::type<vostrel_self>(
                   "SMDoodadSetRange",
                   "A doodad-set range (MWDR, Shadowlands+): an inclusive [begin, end] span\n"
                   "into the MWDS index list, selecting which WMO doodad sets a placement\n"
                   "loads.")
            .size(8)
            .fields(VOSTREL_FIELD(begin, "The first MWDS index (inclusive)."),
                    VOSTREL_FIELD(end, "The last MWDS index (inclusive)."));
    }
};

}  // namespace vostrel::formats::adt::chunks

// The vectors of the tile records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_ADT_TILE_RECORD_VECTORS(M)                                                                         \
    M(vostrel::formats::adt::chunks::SMTextureFlags)                                                               \
    M(vostrel::formats::adt::chunks::SMTextureParams)
VOSTREL_ADT_TILE_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

template <>
struct vostrel::describe::external<vostrel::formats::adt::chunks::MapHeaderFlags> {
    static constexpr auto description() {
        using E = formats::adt::chunks::MapHeaderFlags;
        return enumeration<E>("MapHeaderFlags", "Tile header flag bits (MHDRData.flags).")
            .values(VOSTREL_ENUMERATOR(E, has_mfbo, "The tile has a flying bounds chunk (MFBO)."),
                    VOSTREL_ENUMERATOR(E, northrend, "Set on some Northrend tiles; meaning unknown."));
    }
};
