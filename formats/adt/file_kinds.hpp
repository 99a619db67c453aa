#pragma once
// Which physical file of a terrain tile a step handles, and the bit depth at
// which a map stores the alpha maps of its texture layers.

#include <cstdint>
#include <string_view>

#include "core/describe.hpp"

namespace vostrel::formats::adt {

// Clients up to 3.3.5 store a tile as one .adt file; from 4.3.4 on it is a
// root file with _tex0, _obj0 and _obj1 files, from 7.3.5 on also _lod.
enum class FileKind : std::uint8_t {
    monolithic = 0,  // the single .adt: every chunk
    root = 1,        // heights, normals, colours, liquid, sounds
    tex0 = 2,        // texture layers, alpha and shadow maps, materials
    obj0 = 3,        // doodad and object references and placements
    obj1 = 4,        // level-of-detail placements, kept as raw bytes
    lod = 5,         // low-detail geometry and liquids, kept as raw bytes
};

// What a message names a file of `kind` by.
constexpr std::string_view file_label(FileKind kind) noexcept {
    switch (kind) {
    case FileKind::root: return "root file";
    case FileKind::tex0: return "_tex0 file";
    case FileKind::obj0: return "_obj0 file";
    case FileKind::obj1: return "_obj1 file";
    case FileKind::lod: return "_lod file";
    case FileKind::monolithic: break;
    }
    return "ADT file";
}

// The on-disk depth of a whole map's MCAL alpha maps, decided by the map's
// WDT flags (0x4 big alpha, 0x80 height texturing); nothing in a tile file
// records it. In memory every alpha map is a 64x64 8-bit surface.
enum class AlphaFormat : std::uint8_t {
    lowres_4bit = 0,   // 2048-byte maps, when the WDT sets neither flag
    highres_8bit = 1,  // 4096-byte maps, when it sets either
};

}  // namespace vostrel::formats::adt

template <>
struct vostrel::describe::external<vostrel::formats::adt::FileKind> {
    static constexpr auto description() {
        using E = formats::adt::FileKind;
        return enumeration<E>(
                   "FileKind",
                   "The physical ADT file a chunk belongs to. Pre-Cataclysm tiles are a single\n"
                   "`monolithic` .adt; Cataclysm split the tile into a `root` .adt and the\n"
                   "`tex0` / `obj0` / `obj1` / `lod` split files. vostrel presents one unified\n"
                   "ADT regardless; this only surfaces in the low-level split-file API.")
            .values(VOSTREL_ENUMERATOR(E, monolithic, "The single pre-Cataclysm .adt (every chunk)."),
                    VOSTREL_ENUMERATOR(E, root,
                                       "The Cata+ root .adt (terrain heights/normals/colors, liquid, sounds)."),
                    VOSTREL_ENUMERATOR(E, tex0, "The Cata+ _tex0.adt (texture layers, alpha/shadow maps, materials)."),
                    VOSTREL_ENUMERATOR(E, obj0, "The Cata+ _obj0.adt (doodad/object references and placements)."),
                    VOSTREL_ENUMERATOR(E, obj1, "The Cata+ _obj1.adt (level-of-detail object placements)."),
                    VOSTREL_ENUMERATOR(E, lod, "The Legion+ _lod.adt (low-detail geometry and liquids)."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::adt::AlphaFormat> {
    static constexpr auto description() {
        using E = formats::adt::AlphaFormat;
        return enumeration<E>(
                   "AlphaFormat",
                   "The on-disk MCAL alpha-map bit depth for a tile, decided by the map's\n"
                   "WDT MPHD flags (adt_has_big_alpha 0x4 / adt_has_height_texturing 0x80),\n"
                   "not the client era. vostrel always decodes alpha maps to a 64x64 8-bit\n"
                   "edit surface; this records how they were laid out on disk so a write can\n"
                   "reproduce the same encoding. RLE compression is an independent per-layer\n"
                   "choice (the MCLY alpha_map_compressed flag), orthogonal to the depth.")
            .values(VOSTREL_ENUMERATOR(E, lowres_4bit,
                                       "2048-byte 4-bit alpha maps (the default when the WDT sets neither big-alpha "
                                       "flag)."),
                    VOSTREL_ENUMERATOR(E, highres_8bit,
                                       "4096-byte 8-bit alpha maps (the WDT has adt_has_big_alpha or "
                                       "adt_has_height_texturing)."));
    }
};
