#pragma once
// What the chunk tables of a terrain tile and of its cells share: how a row
// names its code, the files that hold it and the releases it serves.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/describe.hpp"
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

// The name the description of `Entity` gives its member `Member`; empty
// where the layout lacks it (its era part stands absent).
template <class Entity, auto Member>
constexpr std::string_view described_name() {
    std::string_view name{};
    describe::for_each_field<Entity>([&](const auto& f, auto) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (std::is_same_v<typename F::pointer_type, decltype(Member)>)
            if (F::pointer == Member) name = f.name;
    });
    return name;
}

// Whether the class `Part` a row's member points into is the entity's own
// or an era part its part list (`Entity::parts`) names. A part the list
// leaves out is a base of no layout: its row would model nothing, and its
// chunk would be kept raw in every release.
template <class Entity, class Part>
constexpr bool part_listed() {
    // A member of the entity's own; the entity itself may show the `since`
    // it inherits from the one part a layout holds.
    if constexpr (std::is_same_v<Part, Entity> || !requires { Part::since; })
        return true;
    else if constexpr (requires { typename Entity::parts; })
        return Entity::parts::template lists<Part>;
    else
        return false;
}

// The name of a member that code of the entity's own reads and writes,
// where the layout holds it (its era part is a base of `Entity`).
template <class Entity, auto Member>
constexpr std::string_view own_member() {
    static_assert(part_listed<Entity, owner_t<Member>>(),
                  "an entry names a member of an era part the entity's part list leaves out: no layout holds it");
    if constexpr (std::is_base_of_v<owner_t<Member>, Entity>)
        return described_name<Entity, Member>();
    else
        return {};
}

// Whether every member the description of `Entity` names is filled and
// written by exactly one place: a row of its chunk table that its layout
// holds (rows of files no file holds together may share a member, as the
// single file's MCRF shares the references with the _obj0 file's MCRD and
// MCRW) or an entry of the members its own code reads and writes (`own`:
// what no chunk holds, or a chunk of another file). A member no row names is
// never read or written, its chunk kept raw and an edit of it dropped; one
// two rows of a file name is read twice and written twice.
template <class Entity, class Rows, class Own>
constexpr bool names_each_member_once(const Rows& rows, const Own& own) {
    bool ok = true;
    describe::for_each_field<Entity>([&](const auto& f, auto) {
        std::size_t entries = 0;
        for (std::string_view o : own) entries += o == f.name;
        FileSet files = 0;
        bool overlap = false;
        std::size_t named = 0;
        for (const auto& row : rows) {
            if (!row.present() || row.member != f.name) continue;
            ++named;
            overlap = overlap || (files & row.files) != 0;
            files = static_cast<FileSet>(files | row.files);
        }
        ok = ok && !overlap && (entries + (named != 0)) == 1;
    });
    return ok;
}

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
