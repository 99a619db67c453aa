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
#include <string>
#include <string_view>
#include <utility>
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

// What validate() and the writer say of a table whose nonzero slots are not
// one per heightmap: one text for the fault, wherever it is found.
std::string slot_count_fault(std::uint64_t nonzero, std::uint64_t heightmaps);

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

// The tile_offsets slot of a sparse element whose file's table did not pair
// with its heightmaps.
inline constexpr std::uint32_t no_slot = 0xFFFFFFFFu;

// The heightmap ordinal each sparse element followed in a read file's journal,
// one per entry of `list_slot`, and whether the journal records a heightmap.
std::pair<std::vector<std::uint32_t>, bool> tiles_in_journal(std::span<const JournalEntry> journal,
                                                             std::int32_t heightmap_slot, std::int32_t list_slot);

// The tile_offsets slot of each heightmap ordinal in `tiles`: the slot of the
// ordinal-th nonzero entry, or no_slot for all of them when the table's
// nonzero entries and the heightmaps do not pair one to one.
std::vector<std::uint32_t> slots_of_tiles(std::span<const std::uint32_t> tile_offsets, std::size_t heightmaps,
                                          std::span<const std::uint32_t> tiles);

// The tag a sparse element carries (Carried): the tile_offsets slot it was
// read after, plus one, and above it the number of elements read after that
// heightmap before it, which tells two of them from an element and its copy.
// Where the file's table did not pair with its heightmaps, the heightmap
// ordinal, plus one, stands for the slot, marked by `ordinal_tag`. 0 for an
// element that was not read after a heightmap (made in memory, or read from
// a map without tiles).
inline constexpr std::uint64_t ordinal_tag = std::uint64_t{1} << 63;
constexpr std::uint64_t tile_tag(std::uint32_t slot, std::uint32_t tile, std::uint32_t occurrence) noexcept {
    const std::uint64_t place =
        slot == no_slot ? (std::uint64_t{tile} + 1) | ordinal_tag : std::uint64_t{slot} + 1;
    return place | (std::uint64_t{occurrence & 0x7FFF'FFFFu} << 32);
}

// The tags of the elements of a read sparse list, in order, from the
// heightmap ordinal each followed and the table's slots of those ordinals.
std::vector<std::uint64_t> read_tile_tags(std::span<const std::uint32_t> tiles, std::span<const std::uint32_t> slots);

// A sparse list as the pairing sees it: its name, the tag of each element it
// holds, and the table and heightmaps it follows now.
struct SparseList {
    std::string_view name;
    std::span<const std::uint64_t> tags;
    std::size_t heightmaps{0};
    std::span<const std::uint32_t> tile_offsets;
};

// Where each element of a sparse list goes.
struct SparsePlacement {
    // The heightmap ordinal of each element: the one its slot has now.
    std::vector<std::uint32_t> tiles;
    // The elements whose slot the table no longer holds, with that slot.
    std::vector<std::pair<std::size_t, std::uint32_t>> gone;
    // Each element that carries the tag of an earlier one (a copy), with it.
    std::vector<std::pair<std::size_t, std::size_t>> copies;
};

// The heightmap each element of the list goes with: what the map reports and
// what a write uses. An element read after a heightmap carries the
// tile_offsets slot of that heightmap wherever a script moves or copies it,
// and goes with the heightmap that slot owns now, through every edit of the
// heightmaps and the table (one read from a file whose table did not pair
// carries the heightmap's ordinal, and keeps it). A list of which no element carries a slot (a map
// built in memory, or read without tiles) pairs the i-th element with the
// i-th heightmap (surplus ones with the last). Fails (InvalidEntityState),
// naming the element, for one that carries no slot in a list whose others do:
// nothing tells which heightmap it follows.
Result<SparsePlacement> sparse_tiles(const SparseList& list);

// Records every element whose heightmap the map does not hold, whose slot is
// gone, that names the slot another element names, or that stands before an
// element of an earlier heightmap (a file holds them in the order of their
// tiles).
void check_sparse_tiles(std::string_view list, const SparsePlacement& placed, std::size_t heightmaps,
                        ValidationReport& report);

// The chunk order of a map whose stored journal no longer fits its lists:
// `head` (the whole members, ending with the tile offset table), then one
// group per heightmap (its chunk, the sparse elements `sparse_tiles` gives
// it, its hole mask), then the preserved chunks in the order they were read.
// `sparse_tiles` is ascending and below the heightmap count.
std::vector<JournalEntry> rebuilt_journal(std::vector<JournalEntry> head, std::span<const JournalEntry> stored,
                                          const TileSlots& slots, const TileLists& lists,
                                          std::span<const std::uint32_t> sparse_tiles);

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
