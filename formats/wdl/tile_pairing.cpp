/*
 * Keeps the tiles of a low-resolution map in step: which offset table slot owns which heightmap,
 * and which heightmap an element of a sparse list follows. From a read journal, tiles_in_journal,
 * slots_of_tiles and read_tile_tags derive a tag for each element. sparse_tiles turns the tags
 * back into heightmap ordinals against the current table, check_sparse_tiles reports those that do
 * not fit, and rebuilt_journal lays out the chunk order from them. Once an image exists,
 * stamp_tile_offsets puts the real offsets into its table. The functions share no mutable state;
 * all passes through arguments.
 */
#include "formats/wdl/tile_pairing.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "formats/wdl/records.hpp"

namespace vostrel::formats::wdl {

namespace {

constexpr std::uint32_t mare = chunk_code("MARE", false);
constexpr std::uint32_t maho = chunk_code("MAHO", false);
constexpr std::uint32_t maof = chunk_code("MAOF", false);
// 4096 slots of four bytes, 16384 in all; 64-bit so that it compares with chunk sizes without
// narrowing.
constexpr std::uint64_t table_bytes = std::uint64_t{chunks::tile_count} * sizeof(std::uint32_t);

// The failure for an untagged element in a list where others are tagged. Guessing a tile for it
// could attach it to the wrong heightmap, so sparse_tiles gives up on the whole list.
std::unexpected<ErrorInfo> unknown_element(std::string_view list, std::size_t i) {
    return fail(ErrorCode::InvalidEntityState,
                "{}[{}] is not one the map was read with, and only the file's chunk order tells which heightmap an "
                "element follows: it cannot be placed",
                list, i);
}

}  // namespace

// Shared by the check before a write and by stamp_tile_offsets, so both word the mismatch alike.
std::string slot_count_fault(std::uint64_t nonzero, std::uint64_t heightmaps) {
    return fmt::format("{} nonzero tile_offsets slots but {} heightmaps \xe2\x80\x94 the i-th nonzero slot owns the "
                       "i-th heightmap, so the counts must match",
                       nonzero, heightmaps);
}

// Adds each fault to the report instead of stopping at the first. The optional counts are tested
// for presence before use, so a list without a count is not checked.
void check_tile_pairing(std::span<const std::uint32_t> tile_offsets, const TileLists& lists,
                        ValidationReport& report) {
    const std::uint64_t slots = tile_offsets.size();
    const auto nonzero = static_cast<std::uint64_t>(
        std::count_if(tile_offsets.begin(), tile_offsets.end(), [](std::uint32_t o) { return o != 0; }));
    const std::uint64_t heightmaps = lists.heightmaps;
    // A map without any tile is not held to the table's size.
    if (heightmaps != 0 || nonzero != 0) {
        if (slots != chunks::tile_count)
            report.add_error("tile_offsets",
                             fmt::format("the MAOF table holds {} offsets, not 64*64 \xe2\x80\x94 resize tile_offsets "
                                         "to {} (0 = tile absent)",
                                         slots, chunks::tile_count));
        if (nonzero != heightmaps) report.add_error("heightmaps", slot_count_fault(nonzero, heightmaps));
    }
    // Zero masks pass, as does one for each heightmap: with 10 heightmaps, 0 and 10 are accepted
    // and 9 or 11 are reported.
    if (lists.holes && *lists.holes != 0 && *lists.holes != heightmaps)
        report.add_error("holes", fmt::format("{} hole masks but {} heightmaps \xe2\x80\x94 hole masks are "
                                              "all-or-nothing (empty, or one per heightmap)",
                                              *lists.holes, heightmaps));
    // Fewer sparse elements than heightmaps is the norm; only a surplus has no tile to follow.
    if (lists.occlusion_meshes && *lists.occlusion_meshes > heightmaps)
        report.add_error("occlusion_meshes", fmt::format("{} occlusion meshes but only {} heightmaps",
                                                         *lists.occlusion_meshes, heightmaps));
    if (lists.ocean_masks && *lists.ocean_masks > heightmaps)
        report.add_error("ocean_masks",
                         fmt::format("{} ocean masks but only {} heightmaps", *lists.ocean_masks, heightmaps));
}

// Gives, for each element of list_slot, the ordinal of the last heightmap before it. The order
// heightmap, element, heightmap, heightmap, element yields {0, 2}. Elements ahead of the first
// heightmap get 0 too; the returned bool is false only when there was no heightmap at all, in
// which case those zeros point at nothing.
std::pair<std::vector<std::uint32_t>, bool> tiles_in_journal(std::span<const JournalEntry> journal,
                                                             std::int32_t heightmap_slot, std::int32_t list_slot) {
    std::vector<std::uint32_t> tiles;
    std::uint32_t seen = 0;
    for (const JournalEntry& e : journal) {
        if (e.slot == heightmap_slot)
            ++seen;
        else if (e.slot == list_slot)
            tiles.push_back(seen == 0 ? 0 : seen - 1);
    }
    return {std::move(tiles), seen != 0};
}

// Maps heightmap ordinals to table slots through the i-th nonzero slot: with slots 5 and 9 nonzero
// and two heightmaps, tile 1 gives slot 9. If the counts differ, that pairing means nothing, and
// each result is no_slot.
std::vector<std::uint32_t> slots_of_tiles(std::span<const std::uint32_t> tile_offsets, std::size_t heightmaps,
                                          std::span<const std::uint32_t> tiles) {
    std::vector<std::uint32_t> nonzero;
    // Stops once one slot too many is found, which is enough to prove a mismatch without scanning
    // the rest of the table.
    for (std::size_t s = 0; s < tile_offsets.size() && nonzero.size() <= heightmaps; ++s)
        if (tile_offsets[s] != 0) nonzero.push_back(static_cast<std::uint32_t>(s));
    std::vector<std::uint32_t> slots(tiles.size(), no_slot);
    if (nonzero.size() != heightmaps) return slots;
    for (std::size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i] < nonzero.size()) slots[i] = nonzero[tiles[i]];
    return slots;
}

// Needs one slot for each tile, since both spans are read at the same index. The occurrence keeps
// elements of one tile apart: tiles {0, 0, 2} count as 0, 1, 0. Without it they would share a tag
// and sparse_tiles would take the second for a copy.
std::vector<std::uint64_t> read_tile_tags(std::span<const std::uint32_t> tiles, std::span<const std::uint32_t> slots) {
    std::vector<std::uint64_t> tags(tiles.size());
    // The journal gives the elements in file order, so those read after one
    // heightmap stand together.
    std::uint32_t occurrence = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        occurrence = i != 0 && tiles[i] == tiles[i - 1] ? occurrence + 1 : 0;
        tags[i] = tile_tag(slots[i], tiles[i], occurrence);
    }
    return tags;
}

// Finds the heightmap each element follows now, after the table may have been edited. On success
// tiles has one entry for each element, while gone and copies list exceptions by ascending index,
// an order check_sparse_tiles depends on.
Result<SparsePlacement> sparse_tiles(const SparseList& list) {
    const std::size_t m = list.tags.size();
    SparsePlacement placed;
    placed.tiles.reserve(m);
    // With no tags at all, elements are paired in order and any surplus goes to the last
    // heightmap: three elements over two heightmaps give 0, 1, 1. An empty list also takes this
    // path.
    if (std::ranges::all_of(list.tags, [](std::uint64_t tag) { return tag == 0; })) {
        for (std::size_t i = 0; i < m; ++i)
            placed.tiles.push_back(list.heightmaps == 0 ? 0
                                                        : static_cast<std::uint32_t>(std::min(i, list.heightmaps - 1)));
        return placed;
    }
    // The heightmap ordinal each slot of the table owns now.
    std::vector<std::uint32_t> rank(list.tile_offsets.size());
    // Counts the nonzero slots before each slot: offsets {0, 7, 0, 9} give ranks {0, 0, 1, 1} and
    // a final count of 2. An element tagged with slot 3 thus follows heightmap 1, and would follow
    // heightmap 0 if slot 1 were cleared.
    std::uint32_t nonzero = 0;
    for (std::size_t s = 0; s < list.tile_offsets.size(); ++s) {
        rank[s] = nonzero;
        if (list.tile_offsets[s] != 0) ++nonzero;
    }
    std::unordered_map<std::uint64_t, std::size_t> first_with;
    first_with.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t tag = list.tags[i];
        if (tag == 0) return unknown_element(list.name, i);
        // The first element with a tag counts as the original; each later one is recorded with the
        // index of that first.
        if (const auto [first, fresh] = first_with.try_emplace(tag, i); !fresh)
            placed.copies.emplace_back(i, first->second);
        // The low 32 bits hold the number plus one, which leaves a tag of 0 free to mean none: low
        // bits of 6 stand for 5.
        const auto slot = static_cast<std::uint32_t>((tag & 0xFFFF'FFFFu) - 1);
        // Here the number is a heightmap ordinal rather than a slot, so it is used as it is and
        // the table cannot show whether that tile has gone.
        if (tag & ordinal_tag) {
            placed.tiles.push_back(slot);
            continue;
        }
        if (slot < list.tile_offsets.size()) {
            placed.tiles.push_back(rank[slot]);
            if (list.tile_offsets[slot] != 0) continue;
        } else {
            // A slot past the end of the table has no rank; the total count places the element
            // after the last heightmap.
            placed.tiles.push_back(nonzero);
        }
        // Reached when the slot is now zero or outside the table. The element keeps an entry in
        // tiles so that indices still line up.
        placed.gone.emplace_back(i, slot);
    }
    return placed;
}

// Walks the elements once with a cursor into gone and another into copies, which works because
// both are sorted by element index. A lost element is not also reported as a copy and takes no
// part in the order check.
void check_sparse_tiles(std::string_view list, const SparsePlacement& placed, std::size_t heightmaps,
                        ValidationReport& report) {
    const std::span<const std::uint32_t> tiles = placed.tiles;
    auto gone = placed.gone.begin();
    auto copy = placed.copies.begin();
    std::optional<std::size_t> previous;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const bool lost = gone != placed.gone.end() && gone->first == i;
        if (lost) {
            report.add_error(std::string(list),
                             fmt::format("{}[{}] was read after the heightmap of tile_offsets slot {}, which the map "
                                         "no longer holds: it has no tile to follow",
                                         list, i, gone->second));
            ++gone;
        }
        if (tiles[i] >= heightmaps)
            report.add_error(std::string(list),
                             fmt::format("{}[{}] follows heightmap {}, but the map holds {} heightmaps", list, i,
                                         tiles[i], heightmaps));
        const bool copied = copy != placed.copies.end() && copy->first == i;
        // The copy cursor must step past a lost element too; left on it, the cursor would match no
        // later copy.
        if (copied && lost) ++copy;
        if (lost) continue;
        if (copied) {
            report.add_error(std::string(list),
                             fmt::format("{}[{}] is a copy of {}[{}], the element read after heightmap {}: a tile "
                                         "holds its own element once, and which of the two is that one cannot be "
                                         "told",
                                         list, i, list, copy->second, tiles[i]));
            ++copy;
        }
        // Equal neighbours pass, since a tile may be followed by several elements. Each is
        // compared with the one just before it: tiles {0, 2, 1, 1} give one error, for the third
        // element.
        if (previous && tiles[i] < tiles[*previous])
            report.add_error(std::string(list),
                             fmt::format("{}[{}] follows heightmap {}, which comes before heightmap {} of {}[{}]: the "
                                         "list keeps the order of its tiles, as a file holds them",
                                         list, i, tiles[i], tiles[*previous], list, *previous));
        previous = i;
    }
}

// Builds the chunk order as head, then the tiles, then the stored entries without a slot. Each
// tile is its heightmap, its sparse elements and its hole mask: two heightmaps, sparse tiles {1}
// and two masks give MARE 0, MAHO 0, MARE 1, sparse 0, MAHO 1.
std::vector<JournalEntry> rebuilt_journal(std::vector<JournalEntry> head, std::span<const JournalEntry> stored,
                                          const TileSlots& slots, const TileLists& lists,
                                          std::span<const std::uint32_t> sparse_tiles) {
    const std::size_t holes = slots.holes < 0 ? 0 : lists.holes.value_or(0);
    std::vector<JournalEntry> journal = std::move(head);
    journal.reserve(journal.size() + lists.heightmaps + sparse_tiles.size() + holes);
    std::size_t next = 0;
    for (std::size_t t = 0; t < lists.heightmaps; ++t) {
        const auto tile = static_cast<std::uint32_t>(t);
        journal.push_back({mare, slots.heightmaps, tile});
        // One cursor serves all tiles, so sparse_tiles must be ascending and below the heightmap
        // count. An element that breaks this stops the cursor, and it and those after it get no
        // entry; check_sparse_tiles reports such lists.
        for (; next < sparse_tiles.size() && sparse_tiles[next] == t; ++next)
            journal.push_back({slots.sparse_code, slots.sparse, static_cast<std::uint32_t>(next)});
        if (t < holes) journal.push_back({maho, slots.holes, tile});
    }
    // Entries with a slot are dropped here because the head and the loop above supply them anew;
    // the rest keep their stored order.
    for (const JournalEntry& e : stored)
        if (e.slot < 0) journal.push_back({e.magic, -1, e.index});
    return journal;
}

Result<void> check_rereadable(const ChunkExtras& extras, std::span<const std::uint32_t> tile_codes) {
    // Eight bytes are the size of a chunk header, a code and a length, so a reader could take that
    // many for another chunk.
    if (extras.trailing.size() >= 8)
        return fail(ErrorCode::InvalidEntityState,
                    "{} trailing bytes would read back as a chunk: at most 7 bytes can follow the last chunk",
                    extras.trailing.size());
    for (std::size_t i = 0; i < extras.preserved.size(); ++i) {
        const std::uint32_t magic = extras.preserved[i].magic;
        if (std::find(tile_codes.begin(), tile_codes.end(), magic) != tile_codes.end())
            return fail(ErrorCode::InvalidEntityState,
                        "preserved chunk {} is coded {}, which a read takes for a tile's chunk", i,
                        chunk_label(magic, false));
    }
    return {};
}

// Replaces each nonzero slot of the written table with the offset of its heightmap chunk, in the
// order of placed; until then a slot's value matters only as zero or not. The image is patched as
// the loop goes, so after a failure there it may be partly stamped and should be discarded.
Result<void> stamp_tile_offsets(std::span<const ChunkPlacement> placed, std::span<std::byte> image) {
    const ChunkPlacement* table = nullptr;
    std::vector<std::uint64_t> heightmaps;
    for (const ChunkPlacement& chunk : placed) {
        if (chunk.code == maof) {
            // The table is patched in place: it must lie whole in the image.
            if (chunk.offset > image.size() || image.size() - chunk.offset < 8 ||
                image.size() - chunk.offset - 8 < chunk.size)
                break;
            if (table == nullptr) table = &chunk;
        } else if (chunk.code == mare) {
            heightmaps.push_back(chunk.offset);
        }
    }
    const std::size_t written = heightmaps.size();
    // No heightmaps and no table, or an empty one, is a valid map without tiles. A table with
    // bytes in it still has to pass the checks below.
    if (written == 0 && (table == nullptr || table->size == 0)) return {};
    if (table == nullptr)
        return fail(ErrorCode::InvalidEntityState, "heightmap chunks without a MAOF table to point at them");
    if (table->size != table_bytes)
        return fail(ErrorCode::InvalidEntityState,
                    "the written MAOF table holds {} bytes, not 64*64 offsets \xe2\x80\x94 resize tile_offsets to {}",
                    table->size, chunks::tile_count);
    // Counting before patching makes sure that heightmaps[used] stays in range in the next loop.
    std::uint64_t nonzero = 0;
    for (std::uint64_t i = 0; i < chunks::tile_count; ++i)
        if (load_le<std::uint32_t>(image, table->offset + 8 + i * sizeof(std::uint32_t)) != 0) ++nonzero;
    if (nonzero != written) return fail(ErrorCode::InvalidEntityState, "{}", slot_count_fault(nonzero, written));
    std::size_t used = 0;
    for (std::uint64_t i = 0; i < chunks::tile_count; ++i) {
        // The slots start after the table's 8-byte header: with the chunk at offset 12, slot 2 is
        // at 12 + 8 + 8 = 28.
        const std::size_t at = table->offset + 8 + i * sizeof(std::uint32_t);
        if (load_le<std::uint32_t>(image, at) == 0) continue;
        // A slot holds 32 bits, and 0 means no tile: a heightmap past 4 GiB or
        // at the very start of the file cannot be pointed at.
        if (heightmaps[used] > std::numeric_limits<std::uint32_t>::max())
            return fail(ErrorCode::InvalidEntityState,
                        "heightmap chunk {} lies at offset {:#x}, beyond what a 32-bit MAOF slot can hold", used,
                        heightmaps[used]);
        if (heightmaps[used] == 0)
            return fail(ErrorCode::InvalidEntityState,
                        "heightmap chunk {} starts the file, and a MAOF slot of 0 marks a tile as absent", used);
        patch_u32(image, at, static_cast<std::uint32_t>(heightmaps[used]));
        ++used;
    }
    return {};
}

}  // namespace vostrel::formats::wdl
