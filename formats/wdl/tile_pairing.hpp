#pragma once
// How a low-resolution map's per-tile lists pair up, as the parts of every
// layout share it: the i-th nonzero slot of the tile offset table owns the
// i-th heightmap; hole masks pair one to one with heightmaps or are absent;
// occlusion meshes (before 7.x) and ocean masks (from 7.x) are sparse, and
// only the chunk order of the file they came from tells which heightmap each
// follows. Nothing here depends on a layout: the layouts hand in their slots
// and counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::wdl {

// The lengths of a map's per-tile lists; a list its layout lacks is none.
struct TileLists {
    std::size_t heightmaps{0};
    std::optional<std::size_t> holes;
    std::optional<std::size_t> occlusion_meshes;
    std::optional<std::size_t> ocean_masks;
};

// Records every broken pairing rule of the table and the lists in `report`.
void check_tile_pairing(std::span<const std::uint32_t> tile_offsets, const TileLists& lists,
                        ValidationReport& report);

// Where one layout keeps its per-tile members: their journal slots, the
// sparse list's code, and whether the layout has hole masks.
struct TileSlots {
    std::int32_t heightmaps{-1};
    std::int32_t holes{-1};   // -1: the layout has no hole masks
    std::int32_t sparse{-1};  // occlusion_meshes or ocean_masks
    std::uint32_t sparse_code{0};
};

// For each of `elements` elements of a sparse list, the heightmap it follows
// in the journal of the file it was read from (the first `elements` the
// journal records). When it records fewer, the i-th element is taken to
// follow the i-th heightmap and surplus ones the last (0 without heightmaps).
std::vector<std::uint32_t> heightmaps_followed(std::span<const JournalEntry> journal, std::int32_t heightmap_slot,
                                               std::int32_t list_slot, std::size_t elements,
                                               std::size_t heightmaps);

// The chunk order of a map whose stored journal no longer fits its lists:
// `head` (the whole members, ending with the tile offset table), then one
// group per heightmap (its chunk, the sparse elements it owns, its hole
// mask), then the preserved chunks in the order they were read.
std::vector<JournalEntry> rebuilt_journal(std::vector<JournalEntry> head, std::span<const JournalEntry> stored,
                                          const TileSlots& slots, const TileLists& lists);

// Refuses what a written map could not be read back as: eight or more
// trailing bytes (a read takes them for a chunk) and a preserved chunk that
// carries one of `tile_codes` (a read takes it for a tile's chunk).
Result<void> check_rereadable(const ChunkExtras& extras, std::span<const std::uint32_t> tile_codes);

// Points every nonzero slot of the first MAOF table in `image`, in order, at
// the header of the heightmap chunk of the same ordinal, wherever the writer
// placed it; zero slots stay zero. `placed` lists the chunks of `image`.
// Fails (InvalidEntityState) when the table and the heightmap chunks do not
// pair up, or when a heightmap's offset cannot stand in a slot (past 4 GiB,
// or 0, which marks an absent tile).
Result<void> stamp_tile_offsets(std::span<const ChunkPlacement> placed, std::span<std::byte> image);

}  // namespace vostrel::formats::wdl
