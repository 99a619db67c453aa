#pragma once
// The records a terrain tile holds directly: its header (MHDR), the flying
// bounds (MFBO) and the per-texture flags (MTXF) and parameters (MTXP). Each
// is the exact byte image of its file record, so a payload is copied into it
// (or into a vector of it) in one block; the layouts are pinned in
// tile_pins.cpp.

#include <array>
#include <cstdint>

#include "core/describe.hpp"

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
        return describe::type<vostrel_self>("MHDRData",
                                            "The 64-byte tile header (MHDR): the tile's flags and its inline\n"
                                            "alpha-map downscale exponent. The chunk positions it holds on disk\n"
                                            "are derived again on write.")
            .size(64)
            .fields(VOSTREL_FIELD(flags, "Tile flags; MapHeaderFlags bits."),
                    VOSTREL_FIELD(mcin_offset, {}, describe::hidden), VOSTREL_FIELD(mtex_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mmdx_offset, {}, describe::hidden), VOSTREL_FIELD(mmid_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mwmo_offset, {}, describe::hidden), VOSTREL_FIELD(mwid_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mddf_offset, {}, describe::hidden), VOSTREL_FIELD(modf_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mfbo_offset, {}, describe::hidden), VOSTREL_FIELD(mh2o_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mtxf_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mamp_value,
                                  "Inline alpha-map downscale exponent (4.x+); an MAMP chunk overrides it."),
                    VOSTREL_FIELD(reserved, "Not interpreted; written back as read."));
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
        return describe::type<vostrel_self>("MFBOPlanes",
                                            "The flying bounds of a tile (MFBO): the ceiling and floor a player\n"
                                            "may fly between, each a 3x3 grid of heights.")
            .size(36)
            .fields(VOSTREL_FIELD(maximum, "The upper plane: 3x3 heights, row-major."),
                    VOSTREL_FIELD(minimum, "The lower plane: 3x3 heights, row-major."));
    }
};

// One MTXF element: the flags of one tileset texture.
struct SMTextureFlags {
    std::uint32_t flags{0};

    friend bool operator==(const SMTextureFlags&, const SMTextureFlags&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMTextureFlags);
        return describe::type<vostrel_self>("SMTextureFlags", "The flags of one tileset texture (MTXF).")
            .size(4)
            .fields(VOSTREL_FIELD(flags,
                                  "Bit 0: a cube map, drawn without specular and height shading; bits 4-7: the\n"
                                  "texture scale exponent (coordinates are divided by 1 << n)."));
    }
};

// One MTXP element: the flags and height-texture mapping of one tileset
// texture. Scale 0 with offset 1 means the texture has no height texture.
struct SMTextureParams {
    std::uint32_t flags{0};
    float height_scale{0};
    float height_offset{0};
    std::uint32_t padding{0};

    friend bool operator==(const SMTextureParams&, const SMTextureParams&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMTextureParams);
        return describe::type<vostrel_self>("SMTextureParams",
                                            "The parameters of one tileset texture (MTXP): its flags and how its\n"
                                            "height texture maps to heights.")
            .size(16)
            .fields(VOSTREL_FIELD(flags, "Texture flags, as in SMTextureFlags."),
                    VOSTREL_FIELD(height_scale, "Height texture values map to [0, height_scale)."),
                    VOSTREL_FIELD(height_offset, "Added to the scaled height value."),
                    VOSTREL_FIELD(padding, "Not interpreted; written back as read."));
    }
};

}  // namespace vostrel::formats::adt::chunks

template <>
struct vostrel::describe::external<vostrel::formats::adt::chunks::MapHeaderFlags> {
    static constexpr auto description() {
        using E = formats::adt::chunks::MapHeaderFlags;
        return enumeration<E>("MapHeaderFlags", "Tile header flag bits (MHDRData.flags).")
            .values(enumerator(E::has_mfbo, "has_mfbo", "The tile has flying bounds (MFBO)."),
                    enumerator(E::northrend, "northrend", "Set on some tiles of one continent; not interpreted."));
    }
};
