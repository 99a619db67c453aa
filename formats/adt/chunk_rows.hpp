#pragma once
// What the chunk tables of a terrain tile and of its cells share: how a row
// names its code, the files that hold it and the releases it serves.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/version.hpp"
#include "formats/adt/file_kinds.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::adt::detail {

// A chunk's frame: its code and its size.
inline constexpr std::size_t frame_size = 8;

inline constexpr bool terrain_forward = false;  // terrain files store chunk tags back to front

constexpr std::uint32_t terrain_tag(std::string_view name) { return chunk_code(name, terrain_forward); }

// The files of a tile that hold a chunk, one bit per FileKind.
using FileSet = std::uint8_t;
constexpr FileSet file_bit(FileKind kind) noexcept { return static_cast<FileSet>(1u << static_cast<unsigned>(kind)); }
inline constexpr FileSet every_file = 0x3F;
inline constexpr FileSet single_file = file_bit(FileKind::monolithic);
inline constexpr FileSet obj0_file = file_bit(FileKind::obj0);
// The files that hold a cell's header and terrain, its textures, its references.
inline constexpr FileSet root_files = single_file | file_bit(FileKind::root);
inline constexpr FileSet tex_files = single_file | file_bit(FileKind::tex0);
inline constexpr FileSet obj_files = single_file | obj0_file;

// Whether a file of `kind` gives a cell its header (and its terrain).
constexpr bool has_cell_header(FileKind kind) noexcept { return (root_files & file_bit(kind)) != 0; }

// The class whose member `Member` points into: the entity or one of its era
// parts, a base of the entity exactly in the layouts that hold it.
template <class C, class T>
C owner_of(T C::*);
template <auto Member>
using owner_t = decltype(owner_of(Member));

// Whether no two rows of a chunk table share a code: a read would give the
// second row's chunks to the first.
template <class Rows>
constexpr bool codes_unique(const Rows& rows) {
    for (std::size_t a = 0; a < rows.size(); ++a)
        for (std::size_t b = a + 1; b < rows.size(); ++b)
            if (rows[a].code == rows[b].code) return false;
    return true;
}

// A row whose chunk every release's files hold, or hold up to the last.
inline constexpr ClientVersion every_release{};
inline constexpr ClientVersion no_release{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF};

// The release a member's row begins with: its era part's first, every
// release for a member of the tile or cell itself.
template <class Part>
inline constexpr ClientVersion row_since = [] {
    if constexpr (requires { Part::since; })
        return Part::since;
    else
        return every_release;
}();

}  // namespace vostrel::formats::adt::detail
