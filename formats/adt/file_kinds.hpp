#pragma once
// Which physical file of a terrain tile a step handles, and the bit depth at
// which a map stores the alpha maps of its texture layers.

#include <cstdint>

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
