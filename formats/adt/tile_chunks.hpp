#pragma once
// The top-level chunks of a terrain tile's files, one row each, in the order
// a writer lays them out. The read, the write and the MHDR offsets walk this
// one table: a row names the chunk's code, the first release whose files hold
// it, the files of a tile that hold it, the MHDR field that records where it
// lies, and its codec. A chunk a new release adds is a row here and a member
// of its era part; no walk names it.
//
// Every row is also a step of the writer's fixed order, the steps kept
// chunks are placed by; the row of the cells takes one step per cell.
//
// Included by the tile's units only: the codecs it instantiates are theirs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/string_block.hpp"
#include "core/version.hpp"
#include "formats/adt/adt.hpp"
#include "formats/adt/chunk_rows.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/chunk/decode.hpp"

namespace vostrel::formats::adt::detail {

template <class Tile>
struct TileChunk {
    std::uint32_t code{0};
    ClientVersion since{};
    FileSet files{0};
    // The MHDR field that records where the chunk lies; null for none.
    std::uint32_t MHDRData::*offset{nullptr};
    // Decodes the payload into the tile; null for a chunk derived on write.
    Result<void> (*read)(Tile&, ByteSpan payload, std::uint32_t code, std::size_t at){nullptr};
    // Appends the payload.
    Result<void> (*write)(const Tile&, Bytes& out){nullptr};
    // Whether a write of a file that holds the chunk emits it; null for always.
    bool (*emits)(const Tile&){nullptr};
    // The row of the cells' MCNK chunks, which the walks handle themselves.
    bool cells{false};
    // Whether the chunk written from an emptied member reads back as that
    // member: a write gives it where the file keeps another copy, which
    // stays outdone (repeated_copies). Not for a block a read of which sets
    // more than its member (MDID the flag that textures go by FileDataID,
    // MH2O a grid of cells).
    bool empty_reads_empty{true};
    // The described member the row reads and writes; empty for a chunk
    // derived on write.
    std::string_view member{};
    // The size of a list member's records: bytes past the last whole one
    // are kept and go back behind them. 0 for a member of another kind.
    std::size_t element{0};

    constexpr bool present() const noexcept { return Tile::version >= since; }
    // An offset table the write derives from where it puts the other chunks
    // (MCIN): a copy kept from a file names where chunks lay in that file.
    constexpr bool derived() const noexcept { return present() && !cells && read == nullptr; }
    constexpr bool held_by(FileKind kind) const noexcept { return present() && (files & file_bit(kind)) != 0; }
};

namespace tile_codec {

// The payload codecs of the tile's members: name blocks, whose empty names
// count (textures are named by their place in the list and models by where
// they start); types with a codec of their own; records and record lists.
template <class T>
Result<void> read(T& member, ByteSpan payload, std::uint32_t code, std::size_t at) {
    if constexpr (std::is_same_v<T, StringBlock>)
        return member.read(payload, StringBlock::Zeros::empty_names);
    else if constexpr (requires { member.parse(payload); })
        return member.parse(payload);
    else
        return decode_payload(member, payload, code, at, terrain_forward);
}

template <class T>
Result<void> write(const T& member, Bytes& out) {
    if constexpr (std::is_same_v<T, StringBlock>) {
        return member.write(out);
    } else if constexpr (requires { member.to_bytes(out); }) {
        return member.to_bytes(out);
    } else if constexpr (describe::is_vector_v<T>) {
        append_array(out, member);
        return {};
    } else {
        append_value(out, member);
        return {};
    }
}

}  // namespace tile_codec

// The row of the member `Member` of the tile or of one of its era parts,
// held from the release its part begins with; the part is a base of the tile
// exactly from that release.
template <class Tile, auto Member>
constexpr TileChunk<Tile> member_chunk(std::string_view name, FileSet files,
                                       std::uint32_t MHDRData::*offset = nullptr,
                                       bool (*emits)(const Tile&) = nullptr) {
    using Part = owner_t<Member>;
    static_assert(part_listed<Tile, Part>(),
                  "a row names a member of an era part the tile's part list leaves out: no layout holds it");
    constexpr ClientVersion Since = row_since<Part>;
    constexpr bool held = std::is_base_of_v<Part, Tile>;
    static_assert(held == (Tile::version >= Since), "a row begins at another release than its member's era part");
    TileChunk<Tile> row{terrain_tag(name), Since, files, offset};
    row.emits = emits;
    if constexpr (held) {
        using T = std::remove_cvref_t<decltype(std::declval<Part&>().*Member)>;
        if constexpr (describe::is_vector_v<T>) row.element = sizeof(typename T::value_type);
        row.member = described_name<Tile, Member>();
        row.read = [](Tile& t, ByteSpan payload, std::uint32_t code, std::size_t at) {
            return tile_codec::read(static_cast<Part&>(t).*Member, payload, code, at);
        };
        row.write = [](const Tile& t, Bytes& out) {
            return tile_codec::write(static_cast<const Part&>(t).*Member, out);
        };
    }
    return row;
}

// The row of a list member that a file holds only when the list holds
// something, as the cell's list rows are.
template <class Tile, auto Member>
constexpr TileChunk<Tile> list_chunk(std::string_view name, FileSet files, std::uint32_t MHDRData::*offset = nullptr) {
    using Part = owner_t<Member>;
    bool (*emits)(const Tile&) = nullptr;
    if constexpr (std::is_base_of_v<Part, Tile>)
        emits = [](const Tile& t) { return !(static_cast<const Part&>(t).*Member).empty(); };
    return member_chunk<Tile, Member>(name, files, offset, emits);
}


// A tile that names its textures by FileDataID stores MDID and MHID; names
// it still holds are written beside them rather than lost. Before those
// chunks existed, uses_texture_fdids means nothing: the names are the
// textures.
template <class Tile>
bool writes_by_fdid(const Tile& t) {
    if constexpr (tile_eras<Tile::version>::texture_fdids) return t.uses_texture_fdids;
    return false;
}

template <class Tile>
struct tile_rows {
    using E = tile_eras<Tile::version>;

    // A read takes MHDR for its flags: the offsets are derived again on write.
    static Result<void> read_header(Tile& t, ByteSpan payload, std::uint32_t code, std::size_t at) {
        auto decoded = tile_codec::read(t.header, payload, code, at);
        for (const TileChunk<Tile>& row : table)
            if (row.offset) t.header.*row.offset = 0;
        return decoded;
    }
    // MCIN is derived on write: 256 entries, stamped once the cells landed.
    static Result<void> write_cell_index(const Tile&, Bytes& out) {
        out.resize(out.size() + 16 * Tile::cell_count);
        return {};
    }
    static Result<void> read_diffuse_ids(Tile& t, ByteSpan payload, std::uint32_t code, std::size_t at) {
        if constexpr (E::texture_fdids) {
            VOSTREL_TRY(tile_codec::read(t.diffuse_texture_ids, payload, code, at));
            t.uses_texture_fdids = true;
        }
        return {};
    }
    static bool emits_names(const Tile& t) { return !writes_by_fdid(t) || !t.textures.empty(); }
    static bool emits_ids(const Tile& t) { return writes_by_fdid(t); }
    static bool emits_water(const Tile& t) {
        if constexpr (E::wotlk) return has_water(t.water);
        return false;
    }
    static bool emits_flying_bounds(const Tile& t) {
        if constexpr (E::flying)
            return has_flag(t.header.flags, MapHeaderFlags::has_mfbo) || t.flying_bounds != MFBOPlanes{};
        return false;
    }

    static constexpr auto with_read(TileChunk<Tile> row, decltype(row.read) read) {
        if (row.present()) row.read = read;
        return row;
    }
    static constexpr auto read_sets_more(TileChunk<Tile> row) {
        row.empty_reads_empty = false;
        return row;
    }
    static constexpr TileChunk<Tile> header_row() {
        return with_read(member_chunk<Tile, &Tile::header>("MHDR", root_files), read_header);
    }
    static constexpr TileChunk<Tile> cell_index() {
        TileChunk<Tile> row{terrain_tag("MCIN"), every_release, single_file, &MHDRData::mcin_offset};
        row.write = write_cell_index;
        return row;
    }
    static constexpr TileChunk<Tile> cell_row() {
        TileChunk<Tile> row{terrain_tag("MCNK"), every_release, every_file};
        row.cells = true;
        row.member = described_name<Tile, &Tile::chunks>();
        return row;
    }

    // The members no row of the table reads or writes: the depth the maps
    // were read at (a read's argument), the kept chunks, the flag the MDID
    // row sets, and the _obj1 and _lod files kept whole.
    static constexpr std::array own_codec{
        own_member<Tile, &Tile::alpha_format>(),       own_member<Tile, &Tile::kept_chunks>(),
        own_member<Tile, &Tile::remainders>(),
        own_member<Tile, &ADTSplit::uses_texture_fdids>(), own_member<Tile, &ADTSplit::obj1_bytes>(),
        own_member<Tile, &ADTSplit::lod_bytes>(),
    };

    static constexpr auto table = std::to_array<TileChunk<Tile>>({
        member_chunk<Tile, &Tile::mver>("MVER", every_file),
        header_row(),
        cell_index(),
        member_chunk<Tile, &ADTSplit::mamp>("MAMP", tex_files),
        member_chunk<Tile, &Tile::textures>("MTEX", tex_files, &MHDRData::mtex_offset, emits_names),
        read_sets_more(with_read(
            member_chunk<Tile, &ADTTexFdids::diffuse_texture_ids>("MDID", tex_files, nullptr, emits_ids),
            read_diffuse_ids)),
        member_chunk<Tile, &ADTTexFdids::height_texture_ids>("MHID", tex_files, nullptr, emits_ids),
        member_chunk<Tile, &Tile::model_filenames>("MMDX", obj_files, &MHDRData::mmdx_offset),
        member_chunk<Tile, &Tile::model_name_offsets>("MMID", obj_files, &MHDRData::mmid_offset),
        member_chunk<Tile, &Tile::wmo_filenames>("MWMO", obj_files, &MHDRData::mwmo_offset),
        member_chunk<Tile, &Tile::wmo_name_offsets>("MWID", obj_files, &MHDRData::mwid_offset),
        member_chunk<Tile, &Tile::doodad_placements>("MDDF", obj_files, &MHDRData::mddf_offset),
        member_chunk<Tile, &Tile::wmo_placements>("MODF", obj_files, &MHDRData::modf_offset),
        read_sets_more(member_chunk<Tile, &ADTWotlk::water>("MH2O", root_files, &MHDRData::mh2o_offset, emits_water)),
        cell_row(),
        member_chunk<Tile, &ADTFlying::flying_bounds>("MFBO", root_files, &MHDRData::mfbo_offset,
                                                      emits_flying_bounds),
        list_chunk<Tile, &ADTWotlk::texture_flags>("MTXF", tex_files, &MHDRData::mtxf_offset),
        list_chunk<Tile, &ADTSplit::texture_params>("MTXP", tex_files),
    });
};

// The table of a tile layout, and the steps its rows give.
template <class Tile>
struct TileLayout {
    static constexpr const auto& rows = tile_rows<Tile>::table;
    static constexpr std::size_t row_count = rows.size();

    static constexpr std::size_t cells_row = [] {
        std::size_t at = row_count;
        for (std::size_t r = 0; r < row_count; ++r)
            if (rows[r].cells) at = r;
        return at;
    }();
    static_assert(cells_row < row_count, "the tile's table has a row for its cells");
    static_assert(codes_unique(rows), "two rows of the tile's table share a code");
    static_assert(names_each_member_once<Tile>(rows, tile_rows<Tile>::own_codec),
                  "a member of the tile is named by no row of its chunk table and no entry of its own codec, or "
                  "by two");

    // The step of row r; cell k is step `cells_step` + k.
    static constexpr std::uint32_t step_of(std::size_t r) noexcept {
        return static_cast<std::uint32_t>(r <= cells_row ? r : r + Tile::cell_count - 1);
    }
    static constexpr std::uint32_t cells_step = step_of(cells_row);
    static constexpr std::uint32_t step_count = step_of(row_count - 1) + 1;

    // The row of step `step`, or none past the last.
    static constexpr std::optional<std::size_t> row_of_step(std::uint32_t step) noexcept {
        if (step < cells_step) return step;
        if (step < cells_step + Tile::cell_count) return cells_row;
        if (step >= step_count) return std::nullopt;
        return step - Tile::cell_count + 1;
    }

    // The row of a top-level code other than MCNK.
    static constexpr std::optional<std::size_t> row_of(std::uint32_t code) noexcept {
        for (std::size_t r = 0; r < row_count; ++r)
            if (!rows[r].cells && rows[r].code == code) return r;
        return std::nullopt;
    }
    static constexpr std::optional<std::size_t> row_of(std::string_view name) noexcept {
        return row_of(terrain_tag(name));
    }

    // Whether a file of `kind` models the chunk of `code` in this layout:
    // exactly those its writer lays out. Any other chunk of the file is kept.
    static constexpr bool models(FileKind kind, std::uint32_t code) noexcept {
        const auto r = row_of(code);
        return r && rows[*r].held_by(kind);
    }
};

}  // namespace vostrel::formats::adt::detail
