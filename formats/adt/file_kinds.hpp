#pragma once
// Which physical file of a terrain tile a step handles, and the bit depth at
// which a map stores the alpha maps of its texture layers.

#include <cstdint>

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
        return enumeration<E>("FileKind", "Which physical file of a terrain tile a step reads or writes.")
            .values(enumerator(E::monolithic, "monolithic", "The single .adt of the clients before 4.x."),
                    enumerator(E::root, "root", "The root .adt of a split tile: heights, normals, liquid, sounds."),
                    enumerator(E::tex0, "tex0", "The _tex0 file: texture layers and alpha and shadow maps."),
                    enumerator(E::obj0, "obj0", "The _obj0 file: object references and placements."),
                    enumerator(E::obj1, "obj1", "The _obj1 file: level-of-detail placements."),
                    enumerator(E::lod, "lod", "The _lod file: low-detail geometry and liquids."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::adt::AlphaFormat> {
    static constexpr auto description() {
        using E = formats::adt::AlphaFormat;
        return enumeration<E>("AlphaFormat",
                              "The on-disk depth of a map's alpha maps, decided by its WDT flags.")
            .values(enumerator(E::lowres_4bit, "lowres_4bit", "2048-byte 4-bit maps."),
                    enumerator(E::highres_8bit, "highres_8bit", "4096-byte 8-bit maps."));
    }
};
