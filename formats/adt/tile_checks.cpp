// The checks of a terrain tile, for each of its five layouts: what the client
// needs of the tile to load it, and what keeps a write from storing it as
// held.

#include <cstdint>
#include <string>

#include "formats/adt/adt.hpp"
#include "formats/adt/cell_chunks.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::adt::detail {

namespace {

// Every terrain file is written at this version; the tile's own `mver`
// must agree, or the saved file would read back as another tile.
constexpr std::uint32_t written_mver = 18;

bool report_full(const ValidationReport& report) noexcept { return report.size() >= ValidationReport::max_issues; }

void check_cell_limit(std::size_t cells, std::size_t required, ValidationReport& report) {
    report.add_error("chunks", fmt::format("count {} != the {} chunks of a tile", cells, required));
}

// What the cells' layers index: the MTEX names, or the MDID FileDataIDs of
// a tile that names its textures by FileDataID.
template <class Tile>
std::uint64_t texture_count(const Tile& tile) {
    if constexpr (holds_part<Tile, detail::ADTTexFdids>)
        if (tile.uses_texture_fdids) return tile.diffuse_texture_ids.size();
    return tile.textures.entry_count();
}

// A placement whose flags carry `fdid_bit` names its model by FileDataID;
// any other indexes the name-offset list.
template <class Placement, class Bit>
void check_name_ids(const std::vector<Placement>& placements, Bit fdid_bit, std::uint64_t names,
                    std::string_view names_member, ValidationReport& report) {
    for (std::size_t k = 0; k < placements.size(); ++k) {
        if (report_full(report)) return;
        const Placement& p = placements[k];
        if (p.flags & static_cast<std::uint16_t>(fdid_bit)) continue;
        if (p.name_id >= names)
            report.add_error(fmt::format("[{}]", k), fmt::format("name_id {} out of range: {} holds {} entries",
                                                                 p.name_id, names_member, names));
    }
}

// The members that a file would hold otherwise than the tile holds them
// (the version is a read refusal, reported with the others).
template <class Tile>
void check_members_written(const Tile& tile, ValidationReport& report) {
    if constexpr (holds_part<Tile, detail::ADTTexFdids>)
        if (!tile.uses_texture_fdids) {
            const auto unwritten = [&](const std::vector<std::uint32_t>& ids, std::string_view path) {
                if (!ids.empty())
                    report.add_error(std::string{path},
                                     fmt::format("holds {} FileDataIDs but uses_texture_fdids is clear; they are "
                                                 "not written",
                                                 ids.size()));
            };
            unwritten(tile.diffuse_texture_ids, "diffuse_texture_ids");
            unwritten(tile.height_texture_ids, "height_texture_ids");
        }
}

// The flag is a member from 4.x on, but only layouts with MDID and MHID can
// store it: elsewhere a write stores the names, which is all such a tile
// has, and the flag reads back clear.
template <class Tile>
void check_fdid_flag(const Tile& tile, ValidationReport& report) {
    if constexpr (holds_part<Tile, detail::ADTSplit> && !holds_part<Tile, detail::ADTTexFdids>)
        if (tile.uses_texture_fdids)
            report.add_warning("uses_texture_fdids", "is set, but this layout names its textures by MTEX only; a "
                                                     "write stores the names and the flag reads back clear");
}

}  // namespace

template <ClientVersion V>
    requires tile_version<V>
std::optional<std::string> ADT<V>::version_fault(const ADT& self) {
    if (self.mver == written_mver) return std::nullopt;
    return fmt::format("is {}; terrain files are written as version {}", self.mver, written_mver);
}

template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_writable(ValidationReport& report) const {
    // A tile file indexes 256 cells; the cells past them would be dropped.
    if (chunks.size() > cell_count) check_cell_limit(chunks.size(), cell_count, report);
    check_members_written(*this, report);
}

template <ClientVersion V>
    requires tile_version<V>
ValidationReport ADT<V>::validate() const {
    return validate_entity(*this);
}

template <ClientVersion V>
    requires tile_version<V>
Result<void> ADT<V>::ensure_valid() const {
    return validate().to_result();
}

template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_cell_count(const ADT& self, ValidationReport& report) {
    // An empty tile too: a file of no cells is no tile, and its read refuses it.
    if (self.chunks.size() != cell_count)
        report.add_error("", fmt::format("count {} != the {} chunks of a tile", self.chunks.size(), cell_count));
}

// Each cell's findings go under "chunks[i]". The walk stops at a full
// report, but a cell it has begun is checked to its end.
template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_cells(const ADT& self, ValidationReport& report) {
    const std::uint64_t textures = texture_count(self);
    for (std::size_t i = 0; i < self.chunks.size(); ++i) {
        if (report_full(report)) return;
        const Cell& cell = self.chunks[i];
        const std::uint64_t start = report.size();
        validation::check_structure(cell, report);
        cell.check_alpha_maps(report);
        for (std::size_t j = 0; j < cell.layers.size(); ++j)
            if (cell.layers[j].texture_id >= textures)
                report.add_error(fmt::format("layers[{}]", j), fmt::format("texture_id {} out of range: {} textures",
                                                                           cell.layers[j].texture_id, textures));
        validation::check_index_range(cell.doodad_refs, self.doodad_placements.size(), "doodad_refs",
                                      "doodad_placements", report);
        validation::check_index_range(cell.object_refs, self.wmo_placements.size(), "object_refs", "wmo_placements",
                                      report);
        // A copy of a sub-chunk the cell decodes from its file, kept as
        // read: a copy a reader does not find of a repeated one, or of one
        // whose lists an earlier sub-chunk fills, or a liquid it cannot take
        // apart. A write gives it back where it stood, beside what it was
        // outdone by.
        for (const KeptChunk& c : cell.kept_chunks) {
            const auto* row = cell_rows<cell_layout<V>>::row_of(c.magic);
            if (!row || !row->read_by(c.file)) continue;
            if (cell.writes_kept(c))
                report.add_warning("", fmt::format("the {} holds a copy of {} the cell does not decode (one a reader "
                                                   "does not find of a repeated sub-chunk, one whose lists an earlier "
                                                   "sub-chunk fills, or a liquid of no whole size); it is written "
                                                   "back where it stood, as read",
                                                   file_label(c.file), chunk_label(c.magic, false)));
            else
                report.add_warning("", fmt::format("the {} holds a copy of {} the cell does not decode; the cell "
                                                   "holds nothing a write puts in {} now, and the copy would stand "
                                                   "in its place, so it is not written back",
                                                   file_label(c.file), chunk_label(c.magic, false),
                                                   chunk_label(c.magic, false)));
        }
        for (const KeptChunk& r : cell.remainders) {
            // A grid or a liquid an edit emptied is not written, or written
            // empty only to outdo a kept copy, and its remainder has nothing
            // to go back behind.
            const auto* row = cell_rows<cell_layout<V>>::row_of(r.magic);
            if (row && (!cell.writes_step(r.file, cell_rows<cell_layout<V>>::step_of(*row)) ||
                        !(row->written_for_remainder || row->emits(cell))))
                report.add_warning("", fmt::format("the {} holds {} bytes in {} past its last whole record; the cell "
                                                   "holds nothing a write puts in {} now, so they are not written back",
                                                   file_label(r.file), r.payload.size(), chunk_label(r.magic, false),
                                                   chunk_label(r.magic, false)));
            else
                report.add_warning("", fmt::format("the {} holds {} bytes in {} past its last whole record; they are "
                                                   "written back after it as read",
                                                   file_label(r.file), r.payload.size(), chunk_label(r.magic, false)));
        }
        report.prefix_paths(start, fmt::format("chunks[{}]", i));
    }
}

template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_doodad_names(const ADT& self, ValidationReport& report) {
    check_name_ids(self.doodad_placements, common::DoodadDefFlags::entry_is_fdid, self.model_name_offsets.size(),
                   "model_name_offsets", report);
}

template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_wmo_names(const ADT& self, ValidationReport& report) {
    check_name_ids(self.wmo_placements, common::MapObjDefFlags::entry_is_fdid, self.wmo_name_offsets.size(),
                   "wmo_name_offsets", report);
}

// The liquid a write stores must read back as held.
template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_water(const ADT& self, ValidationReport& report) {
    if constexpr (tile_eras<V>::wotlk)
        if (has_water(self.water)) validation::check_structure(self.water, report);
}

template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_written_members(const ADT& self, ValidationReport& report) {
    report_read_refusals(self, report);
    check_members_written(self, report);
    check_fdid_flag(self, report);
}

// A chunk a file holds once that came more than once: the tile holds the
// copy a reader finds, and the others go back where they stood while the
// write gives the chunk they were outdone by.
template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::check_kept_chunks(const ADT& self, ValidationReport& report) {
    if constexpr (tile_eras<V>::split)
        if (self.keeps_single_file_chunks())
            report.add_error("", "the tile keeps chunks read from a single .adt file, which its split files have no "
                                 "place for; a write to a file system refuses it");
    for (const KeptChunk& c : self.kept_chunks) {
        if (report_full(report)) return;
        if (!models_chunk(c.file, c.magic)) continue;
        if (derives_chunk(c.file, c.magic))
            report.add_warning("", fmt::format("the {} holds {} more than once; the tile takes the copy a reader "
                                               "finds (the one MHDR names, else the first), and a write derives {} "
                                               "from where it puts the cells, so the other copies, which index the "
                                               "cells where they lay as read, are not written back",
                                               file_label(c.file), chunk_label(c.magic, false),
                                               chunk_label(c.magic, false)));
        else if (self.writes_kept(c))
            report.add_warning("", fmt::format("the {} holds {} more than once; the tile holds the copy a reader "
                                               "finds (the one MHDR names, else the first) and writes the others "
                                               "back where they stood, as read",
                                               file_label(c.file), chunk_label(c.magic, false)));
        else
            report.add_warning("", fmt::format("the {} holds {} more than once; the tile holds nothing a write puts "
                                               "in {} now, and a copy written without it would stand in its place, "
                                               "so the other copies are not written back",
                                               file_label(c.file), chunk_label(c.magic, false),
                                               chunk_label(c.magic, false)));
    }
    for (const KeptChunk& r : self.remainders)
        report.add_warning("", fmt::format("the {} holds {} bytes in {} past its last whole record; they are "
                                           "written back after it as read",
                                           file_label(r.file), r.payload.size(), chunk_label(r.magic, false)));
}

#define VOSTREL_ADT_TILE_CHECKS(I)                                                            \
    template std::optional<std::string> ADT<tile_layouts[I]>::version_fault(const ADT&);      \
    template void ADT<tile_layouts[I]>::check_writable(ValidationReport&) const;              \
    template ValidationReport ADT<tile_layouts[I]>::validate() const;                         \
    template Result<void> ADT<tile_layouts[I]>::ensure_valid() const;                        \
    template void ADT<tile_layouts[I]>::check_cell_count(const ADT&, ValidationReport&);      \
    template void ADT<tile_layouts[I]>::check_cells(const ADT&, ValidationReport&);           \
    template void ADT<tile_layouts[I]>::check_doodad_names(const ADT&, ValidationReport&);    \
    template void ADT<tile_layouts[I]>::check_wmo_names(const ADT&, ValidationReport&);       \
    template void ADT<tile_layouts[I]>::check_water(const ADT&, ValidationReport&);           \
    template void ADT<tile_layouts[I]>::check_written_members(const ADT&, ValidationReport&);   \
    template void ADT<tile_layouts[I]>::check_kept_chunks(const ADT&, ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(tile_layouts, VOSTREL_ADT_TILE_LAYOUTS, VOSTREL_ADT_TILE_CHECKS)
#undef VOSTREL_ADT_TILE_CHECKS

}  // namespace vostrel::formats::adt::detail
