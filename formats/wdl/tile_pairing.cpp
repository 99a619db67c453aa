#include "formats/wdl/tile_pairing.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "formats/wdl/chunks.hpp"

namespace vostrel::formats::wdl {

namespace {

constexpr std::uint32_t mare = chunk_code("MARE", false);
constexpr std::uint32_t maho = chunk_code("MAHO", false);
constexpr std::uint32_t maof = chunk_code("MAOF", false);
constexpr std::uint64_t table_bytes = std::uint64_t{chunks::tile_count} * sizeof(std::uint32_t);

// The heightmap that element j of a sparse list goes with in a rebuilt
// chunk order, as (heightmap, j) pairs ascending by heightmap: the stored
// journal's pairing while it records every element once and none before the
// first heightmap, else element i with heightmap i (surplus ones with the last).
std::vector<std::pair<std::uint64_t, std::uint32_t>> sparse_owners(std::span<const JournalEntry> stored,
                                                                   const TileSlots& slots, std::size_t elements,
                                                                   std::size_t heightmaps) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> owners;
    if (heightmaps == 0 || elements == 0) return owners;
    owners.reserve(elements);
    const auto journaled = std::count_if(stored.begin(), stored.end(),
                                         [&](const JournalEntry& e) { return e.slot == slots.sparse; });
    if (static_cast<std::size_t>(journaled) == elements) {
        std::vector<bool> seen(elements, false);
        std::uint64_t seen_heightmaps = 0;
        bool paired = true;
        for (const JournalEntry& e : stored) {
            if (e.slot == slots.heightmaps) {
                ++seen_heightmaps;
            } else if (e.slot == slots.sparse) {
                // An element named twice would be written twice and another
                // not at all: such a journal pairs nothing.
                if (seen_heightmaps == 0 || e.index >= elements || seen[e.index]) {
                    paired = false;
                    break;
                }
                seen[e.index] = true;
                owners.emplace_back(std::min<std::uint64_t>(seen_heightmaps - 1, heightmaps - 1), e.index);
            }
        }
        if (paired) return owners;
        owners.clear();
    }
    for (std::size_t i = 0; i < elements; ++i)
        owners.emplace_back(std::min<std::uint64_t>(i, heightmaps - 1), static_cast<std::uint32_t>(i));
    return owners;
}

}  // namespace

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
        if (nonzero != heightmaps)
            report.add_error("heightmaps",
                             fmt::format("{} nonzero tile_offsets slots but {} heightmaps \xe2\x80\x94 the i-th nonzero "
                                         "slot owns the i-th heightmap, so the counts must match",
                                         nonzero, heightmaps));
    }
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

std::vector<std::uint32_t> heightmaps_followed(std::span<const JournalEntry> journal, std::int32_t heightmap_slot,
                                               std::int32_t list_slot, std::size_t elements,
                                               std::size_t heightmaps) {
    std::vector<std::uint32_t> out;
    if (elements == 0) return out;
    out.reserve(elements);
    std::uint32_t seen = 0;
    for (const JournalEntry& e : journal) {
        if (e.slot == heightmap_slot)
            ++seen;
        else if (e.slot == list_slot && out.size() < elements)
            out.push_back(seen == 0 ? 0 : seen - 1);
    }
    if (out.size() == elements) return out;
    out.clear();
    for (std::size_t i = 0; i < elements; ++i)
        out.push_back(heightmaps == 0 ? 0 : static_cast<std::uint32_t>(std::min(i, heightmaps - 1)));
    return out;
}

std::vector<JournalEntry> rebuilt_journal(std::vector<JournalEntry> head, std::span<const JournalEntry> stored,
                                          const TileSlots& slots, const TileLists& lists) {
    const std::size_t sparse = lists.ocean_masks.value_or(lists.occlusion_meshes.value_or(0));
    const std::size_t holes = slots.holes < 0 ? 0 : lists.holes.value_or(0);
    const auto owners = sparse_owners(stored, slots, sparse, lists.heightmaps);
    std::vector<JournalEntry> journal = std::move(head);
    journal.reserve(journal.size() + lists.heightmaps + owners.size() + holes);
    std::size_t next = 0;
    for (std::size_t t = 0; t < lists.heightmaps; ++t) {
        const auto tile = static_cast<std::uint32_t>(t);
        journal.push_back({mare, slots.heightmaps, tile});
        for (; next < owners.size() && owners[next].first == t; ++next)
            journal.push_back({slots.sparse_code, slots.sparse, owners[next].second});
        if (t < holes) journal.push_back({maho, slots.holes, tile});
    }
    for (const JournalEntry& e : stored)
        if (e.slot < 0) journal.push_back({e.magic, -1, e.index});
    return journal;
}

Result<void> check_rereadable(const ChunkExtras& extras, std::span<const std::uint32_t> tile_codes) {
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
    if (written == 0 && (table == nullptr || table->size == 0)) return {};
    if (table == nullptr)
        return fail(ErrorCode::InvalidEntityState, "heightmap chunks without a MAOF table to point at them");
    if (table->size != table_bytes)
        return fail(ErrorCode::InvalidEntityState,
                    "the written MAOF table holds {} bytes, not 64*64 offsets \xe2\x80\x94 resize tile_offsets to {}",
                    table->size, chunks::tile_count);
    std::size_t used = 0;
    for (std::uint64_t i = 0; i < chunks::tile_count; ++i) {
        const std::size_t at = table->offset + 8 + i * sizeof(std::uint32_t);
        if (load_le<std::uint32_t>(image, at) == 0) continue;
        if (used == written)
            return fail(ErrorCode::InvalidEntityState, "more nonzero tile_offsets slots than the {} written heightmaps",
                        written);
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
    if (used < written)
        return fail(ErrorCode::InvalidEntityState, "{} written heightmaps but only {} nonzero tile_offsets slots",
                    written, used);
    return {};
}

}  // namespace vostrel::formats::wdl
