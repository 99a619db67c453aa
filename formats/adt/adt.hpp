#pragma once
// A terrain tile: one square of a map, a 16x16 grid of terrain cells plus the
// tile-wide tables the cells and placed objects index (tileset textures,
// model and object names with their offset lists, placements) and, by
// layout, flying bounds, the tile liquid, per-texture flags and parameters
// and texture FileDataIDs. Clients up to 3.3.5 store it as one .adt file;
// later ones split it into a root file and _tex0, _obj0, _obj1 (and _lod)
// files. The tile presents one unified value in both cases.
//
// The tile is a plain value, not a chunked entity: it keeps no chunk order
// and no trailing bytes. A tile read and written back re-reads equal, but the
// chunk positions, the chunk index and the alpha maps are derived again on
// write. Chunks a file holds that the tile does not model there (unknown
// codes, chunks of a later layout or of another file, the copies a reader
// does not find of a chunk the file holds once) are kept as read and written
// back into the same file where they stood.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/adt/eras.hpp"
#include "formats/adt/file_kinds.hpp"
#include "formats/adt/liquid.hpp"
#include "formats/adt/cell.hpp"
#include "formats/adt/tile_records.hpp"
#include "formats/era.hpp"
#include "core/entity_checks.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::adt {

// The version-independent base of every tile layout.
struct ADTBase {
    friend bool operator==(const ADTBase&, const ADTBase&) = default;
};

namespace detail {

using namespace chunks;

struct ADTFlying {
    static constexpr ClientVersion since = flying_from;
    MFBOPlanes flying_bounds{};
    friend bool operator==(const ADTFlying&, const ADTFlying&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(ADTFlying);
        return describe::make_list(VOSTREL_FIELD(
            flying_bounds, "The flying bounds (MFBO, BC+); engaged by the header has_mfbo flag."));
    }
};

struct ADTWotlk {
    static constexpr ClientVersion since = tile_water_from;
    MH2OData water;
    std::vector<SMTextureFlags> texture_flags;
    friend bool operator==(const ADTWotlk&, const ADTWotlk&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(ADTWotlk);
        return describe::make_list(
            VOSTREL_FIELD(water, "The tile's water (MH2O, WotLK+): one liquid entry per chunk."),
            VOSTREL_FIELD(texture_flags, "Per-texture flags (MTXF, WotLK+): one entry per MTEX texture."));
    }
};

struct ADTSplit {
    static constexpr ClientVersion since = split_from;
    std::uint32_t mamp{0};
    bool uses_texture_fdids{false};
    std::vector<SMTextureParams> texture_params;
    // The _obj1 and _lod files as read, never decoded; empty when missing.
    Bytes obj1_bytes;
    Bytes lod_bytes;
    friend bool operator==(const ADTSplit&, const ADTSplit&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(ADTSplit);
        return describe::make_list(
            VOSTREL_FIELD(mamp, "The MAMP alpha-map downscale value (Cata+): overrides the MHDR inline value; "
                                "alpha texture size is 64 / (2^value)."),
            VOSTREL_FIELD(uses_texture_fdids,
                          "Whether this tile stores its textures as MDID/MHID FileDataIDs (8.1+ height-texturing "
                          "maps) rather than MTEX names; set from the chunk present on read and honored on write."),
            VOSTREL_FIELD(texture_params, "Height-blend texture parameters (MTXP, MoP+): one per texture."),
            VOSTREL_FIELD(obj1_bytes, {}, describe::hidden), VOSTREL_FIELD(lod_bytes, {}, describe::hidden));
    }
};

struct ADTTexFdids {
    static constexpr ClientVersion since = texture_fdids_from;
    std::vector<std::uint32_t> diffuse_texture_ids;
    std::vector<std::uint32_t> height_texture_ids;
    friend bool operator==(const ADTTexFdids&, const ADTTexFdids&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(ADTTexFdids);
        return describe::make_list(
            VOSTREL_FIELD(diffuse_texture_ids,
                          "Diffuse-texture FileDataIDs (MDID, 8.1+): the _s.blp tileset textures MapChunk layers "
                          "index, in place of MTEX names."),
            VOSTREL_FIELD(height_texture_ids, "Height-texture FileDataIDs (MHID, 8.1+): the _h.blp map paired with "
                                              "each diffuse texture (0 for none)."));
    }
};

template <ClientVersion V>
concept tile_version = is_layout(tile_layouts, V);

// The tile's era parts, listed once: its bases, its description and its
// bounds check follow from this list.
using tile_parts = era_parts<ADTFlying, ADTWotlk, ADTSplit, ADTTexFdids>;
static_assert(tile_parts::bounds_are_gates(tile_gates), "a part of the tile begins at no gate of its family");

// Which era parts a layout holds: one per gate of the family table.
template <ClientVersion V>
struct tile_eras {
    static constexpr bool flying = tile_parts::has<V, ADTFlying>();
    static constexpr bool wotlk = tile_parts::has<V, ADTWotlk>();
    static constexpr bool split = tile_parts::has<V, ADTSplit>();
    static constexpr bool texture_fdids = tile_parts::has<V, ADTTexFdids>();
};

// Whether a tile's liquid goes into its files: some cell holds a liquid
// layer or an attribute block.
bool has_water(const MH2OData& water) noexcept;

template <ClientVersion V>
    requires tile_version<V>
struct ADT : ADTBase, tile_parts::bases<V> {
    using parts = tile_parts;
    using Cell = MapChunk<cell_layout<V>>;
    static constexpr ClientVersion version = V;
    // The cells of a whole tile: a 16x16 grid.
    static constexpr std::size_t cell_count = 256;
    // What a new tile holds and every supported client writes.
    static constexpr std::uint32_t default_mver = 18;

    std::uint32_t mver{default_mver};
    MHDRData header{};
    StringBlock textures;
    StringBlock model_filenames;
    std::vector<std::uint32_t> model_name_offsets;
    StringBlock wmo_filenames;
    std::vector<std::uint32_t> wmo_name_offsets;
    std::vector<common::SMDoodadDef> doodad_placements;
    std::vector<common::SMMapObjDef> wmo_placements;
    // Row-major, index y * 16 + x: the order of the MCNK chunks in a file.
    std::vector<Cell> chunks;
    // The depth the alpha maps were read at; a write takes its own.
    AlphaFormat alpha_format{AlphaFormat::lowres_4bit};
    // The top-level chunks of each file the tile does not model there.
    std::vector<KeptChunk> kept_chunks;
    // The bytes a list chunk holds past its last whole record, with the
    // file they came from: a write puts them back at its end.
    std::vector<KeptChunk> remainders;

    // Decodes the chunks of one file of `kind` into this tile, adding to and
    // replacing what it holds (a split tile parses its root, _tex0 and _obj0
    // files into the same tile in turn). The k-th MCNK of the file fills
    // cell k, appending cells as needed up to the 256 of a tile (a 257th
    // fails with OffsetOutOfBounds, naming the file); cells decode their
    // alpha maps at alpha_format. Chunks a file of `kind` does not hold in
    // this layout, and the copies a reader does not find of a chunk it holds
    // once (all but the one MHDR names, else the first), are kept where they
    // stood, in place of the ones kept from an earlier file of the kind.
    // A list's bytes past its last whole record are kept in `remainders`.
    // It checks nothing of what the file is: the reads below do. On failure
    // everything decoded before the failing chunk stays.
    Result<void> parse_file(ByteSpan bytes, FileKind kind);

    // Why the file of `kind`, named `name`, that parse_file took into this
    // tile is no file of that kind: from 4.x a file holds no chunk, and a
    // cell no sub-chunk, that only another file of the tile models (a _tex0
    // and an _obj0 swapped, a single .adt taken for a root), which a write
    // would only carry along in the wrong file. Nothing when it holds none,
    // and always for a single .adt. With not_a_whole_tile_file, the rules
    // the reads below and the tile audit hold each file to.
    std::optional<std::string> foreign_chunk(FileKind kind, std::string_view name) const;

    // Replaces the tile with the one `key` names: the single .adt up to
    // 3.3.5; from 4.x the root file and the split files named after the
    // canonical form of its path. A split file that does not exist is
    // skipped (its part of the tile stays empty); one whose name the file
    // system cannot resolve, or that cannot be read, fails the read, so that
    // a tile is never loaded, and then saved, without the textures or
    // placements a client has for it. _obj1 and _lod are kept as raw bytes
    // when they can be read. A file that is no terrain file of its kind at
    // all (not_a_tile_file: a map description, zeros, a root in a split
    // file's place) fails with ChunkMissing naming its path, before it is
    // decoded; once decoded, so does one that is no whole file of its kind
    // (not_a_whole_tile_file: empty, a header without cells, cells short of
    // the grid's, an index at odds with its chunks) or that holds another
    // file's chunks (foreign_chunk), naming what it holds; maps a cell
    // stores at the other alpha depth fail with ChunkSizeMismatch, naming
    // the cell.
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key, AlphaFormat alpha);

    // The bytes of the files a read through a file system took, for a caller
    // that goes on to check them (the audit): the root (or single file), then
    // _tex0 and _obj0; none for a split file that does not exist. `refused`
    // is the place of the file the read refused as no file of its kind.
    struct FetchedFiles {
        std::array<std::optional<Bytes>, 3> files;
        std::optional<std::size_t> refused;
    };
    // The read above, which takes a file whose bytes `fetched` already holds
    // from there instead of fetching it again, and leaves in `fetched` the
    // bytes of every file it took.
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key, AlphaFormat alpha, FetchedFiles& fetched);

    // Replaces the tile with the one a single .adt file's bytes hold (every
    // chunk of every kind read as one file holds it), refusing bytes that
    // are no whole tile file as the read above does.
    Result<void> read(ByteSpan bytes, AlphaFormat alpha);

    // The bytes of one file of the tile: `monolithic` up to 3.3.5, `root`,
    // `tex0` and `obj0` from 4.x (`obj1` and `lod` give one empty MCNK per
    // cell; a save stores the bytes kept from reading instead). Chunks go in
    // one fixed order, alpha maps are encoded at `alpha`, and MHDR and MCIN
    // are derived from where the chunks landed. A tile whose file would not
    // read back as it is held (the findings of check_writable, a cell's or
    // the liquid's) fails with InvalidEntityState, and one a read would
    // refuse (read_refusals) with the refusal's code, as the save does; the
    // tile is not changed.
    Result<Bytes> to_bytes(FileKind kind, AlphaFormat alpha) const;

    // Saves the tile into the project directory of `dest` under the key's
    // path: one .adt up to 3.3.5; from 4.x the root file and its _tex0 and
    // _obj0 files, named after the canonical path, and the _obj1 and _lod
    // bytes kept from reading when there are any. A tile of other than the
    // grid's 256 cells, whose files a read would refuse, fails with
    // InvalidEntityState, as does a split tile that keeps
    // chunks read from a single .adt file, which none of these files has a
    // place for, fails with InvalidEntityState. Every file is encoded
    // before the first is stored, so a tile that cannot be encoded writes
    // nothing, and the files go in place only once all are written, so a
    // store that fails leaves every file of the tile as it was.
    Result<void> write(fs::FileSystem& dest, const fs::FileKey& key, AlphaFormat alpha) const;

    // Whether a file of `kind` models the top-level chunk of `code` in this
    // layout: one its writer lays out. Any other chunk of the file is kept.
    static bool models_chunk(FileKind kind, std::uint32_t code) noexcept;
    // Whether a write derives that chunk from where it puts the others (an
    // offset table such as MCIN), so that a kept copy of it is never written.
    static bool derives_chunk(FileKind kind, std::uint32_t code) noexcept;

    // Whether the tile or a cell keeps a chunk read from a single .adt file.
    bool keeps_single_file_chunks() const noexcept;

    // The chunks of the file `kind` the tile keeps without modelling them,
    // top-level chunks and the cells' sub-chunks, in the order a write of
    // the file gives them: what an audit lists as unknown.
    ChunkExtras preserved_chunks(FileKind kind) const;

    // The findings that keep the tile itself from being written as held,
    // besides its read refusals: more cells than a tile file indexes, and
    // texture FileDataIDs that a tile naming its textures by MTEX does not
    // store. Each is also a finding of validate().
    void check_writable(ValidationReport& report) const;

    // Every contract the client needs of the tile: the cell count, each
    // cell's structure, alpha maps, texture ids and references, the
    // placements' name ids, the liquid's structure and what check_writable
    // finds. Never fails; ensure_valid folds the report into a failure.
    ValidationReport validate() const;
    Result<void> ensure_valid() const;

    // Equal tiles write the same files: the chunks the tile keeps compare
    // where a write places them, every other member as held (a cell as its
    // own == has it).
    friend bool operator==(const ADT& a, const ADT& b) { return a.same_as_written(b); }

    static constexpr auto description() {
        VOSTREL_SELF(ADT);
        auto own = describe::make_list(
            VOSTREL_FIELD(mver, "The ADT format version (MVER); 18 for every supported client."),
            VOSTREL_FIELD(header, "The tile header (MHDR): flags; the chunk offsets are derived."),
            VOSTREL_FIELD(textures, "The tileset texture filenames (MTEX): the paths MapChunk layers index. Present "
                                    "unless the tile uses MDID/MHID FileDataIDs (8.1+ height-texturing maps).",
                          describe::read_only),
            VOSTREL_FIELD(model_filenames, "The M2 model filenames (MMDX) placements reference by MMID index.",
                          describe::read_only),
            VOSTREL_FIELD(model_name_offsets, "Byte offsets into model_filenames (MMID): a doodad placement's "
                                              "name_id indexes this list."),
            VOSTREL_FIELD(wmo_filenames, "The WMO filenames (MWMO) placements reference by MWID index.",
                          describe::read_only),
            VOSTREL_FIELD(wmo_name_offsets, "Byte offsets into wmo_filenames (MWID): a WMO placement's name_id "
                                            "indexes this list."),
            VOSTREL_FIELD(doodad_placements, "Doodad (M2) placements on this tile (MDDF)."),
            VOSTREL_FIELD(wmo_placements, "WMO placements on this tile (MODF)."),
            VOSTREL_FIELD(chunks, "The 256 terrain chunks (MCNK), row-major (index = y * 16 + x)."),
            VOSTREL_FIELD(alpha_format,
                          "How this tile's alpha maps were laid out on disk, recorded from the AlphaFormat passed to "
                          "read(); write() takes its own explicit argument. vostrel always presents decoded 64x64 "
                          "maps."),
            VOSTREL_FIELD(kept_chunks, {}, describe::hidden), VOSTREL_FIELD(remainders, {}, describe::hidden));
        auto all = describe::cat(tile_parts::fields<V>(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>(
                           {},
                           "A terrain map tile for one client version: the 256 terrain chunks plus the\n"
                           "tile-wide texture, model and placement tables, unified across the split ADT\n"
                           "files the tile is stored in. Adding a texture, model or placement does not\n"
                           "depend on which file it lands in \xe2\x80\x94 the writer routes it. An instance read\n"
                           "from a client and left unmodified rewrites to a semantically equal tile\n"
                           "(alpha maps and offset tables are re-derived, not byte-preserved). See the\n"
                           "public ADT v18 format documentation.")
                    .fields(f...);
            },
            all);
    }

private:
    // Back to the state of a new tile, then the depth every cell decodes at;
    // returns the cells the tile held, each as a new cell that keeps its
    // lists' buffers (MapChunk::clear_for_read), for load_parts to fill.
    std::vector<Cell> reset_for_read(AlphaFormat alpha);
    // Parses the tile's first file into 256 cells, `cells` reused for them,
    // then lets `more` add its other files, then marks every cell's maps as
    // full surfaces.
    template <class More>
    Result<void> load_parts(ByteSpan primary, FileKind kind, std::vector<Cell> cells, More&& more);
    Result<void> load_split_files(fs::FileSystem& source, std::string_view base, FetchedFiles& fetched);
    void set_do_not_fix_alpha_map();
    // Places every kept chunk, the cells' too, as a write and a read of it
    // again would.
    void settle_kept_chunks();
    // Whether a write of a file of `kind` emits the chunk of `step`.
    bool writes_step(FileKind kind, std::uint32_t step) const;
    // Whether a write gives the kept chunk back: a copy of a chunk the tile
    // models goes out only beside the chunk it was outdone by, and never one
    // of a chunk the write derives.
    bool writes_kept(const KeptChunk& c) const;
    bool same_as_written(const ADT& other) const;

    // The validation steps: the cell count, the cell walk (each cell's
    // findings prefixed with its position), the placements' name ids, the
    // liquid's structure and what a write refuses.
    static void check_cell_count(const ADT& self, ValidationReport& report);
    static void check_cells(const ADT& self, ValidationReport& report);
    static void check_doodad_names(const ADT& self, ValidationReport& report);
    static void check_wmo_names(const ADT& self, ValidationReport& report);
    static void check_water(const ADT& self, ValidationReport& report);
    static void check_written_members(const ADT& self, ValidationReport& report);
    static void check_kept_chunks(const ADT& self, ValidationReport& report);

public:
    // What a read of any file of the tile refuses: a version other than the
    // one terrain files are written at. validate() reports it, and every
    // write, to bytes or through a file system, refuses it with that text.
    static std::optional<std::string> version_fault(const ADT& self);
    static constexpr std::array<ReadRefusal<ADT>, 1> read_refusals{{
        {"mver", ErrorCode::FormatVersionMismatch, &version_fault},
    }};

    static constexpr std::array<ValidationStep<ADT>, 7> validation_steps{{
        {"chunks", &check_cell_count},
        {"", &check_cells},
        {"doodad_placements", &check_doodad_names},
        {"wmo_placements", &check_wmo_names},
        {"water", &check_water},
        {"", &check_written_members},
        {"", &check_kept_chunks},
    }};
};

}  // namespace detail

using detail::ADT;

}  // namespace vostrel::formats::adt

namespace vostrel::formats {

// Compiled once, in adt.cpp.
#define VOSTREL_ADT_TILE_EXTERN(I) extern template struct adt::detail::ADT<adt::tile_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(adt::tile_layouts, VOSTREL_ADT_TILE_LAYOUTS, VOSTREL_ADT_TILE_EXTERN)
#undef VOSTREL_ADT_TILE_EXTERN

}  // namespace vostrel::formats
