#pragma once
// The members of the low-resolution map's layouts that are compiled once per
// layout: the read through a file system, the tile pairing and the write
// journal. The units formats/wdl/CMakeLists.txt writes instantiate them with
// the checks (checks.hpp) and the save (save.hpp), three layouts each (the six
// together took one unit over 20 s).
#include "formats/wdl/wdl.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "formats/wdl/tile_pairing.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wdl::detail {

namespace {

// Whether the map `W` holds the part that has the list.
template <class W>
concept has_holes = wdl_parts::holds<W, WdlTbc>();
template <class W>
concept has_occlusion_meshes = wdl_parts::holds<W, WdlPreLegion>();
template <class W>
concept has_ocean_masks = wdl_parts::holds<W, WdlLegion>();

template <class W>
TileLists tile_lists(const W& map) {
    TileLists lists;
    lists.heightmaps = map.heightmaps.size();
    if constexpr (has_holes<W>) lists.holes = map.holes.size();
    if constexpr (has_occlusion_meshes<W>) lists.occlusion_meshes = map.occlusion_meshes.size();
    if constexpr (has_ocean_masks<W>) lists.ocean_masks = map.ocean_masks.size();
    return lists;
}

template <class W>
constexpr TileSlots tile_slots() {
    // The sparse list of a layout: ocean masks from 7.x, occlusion meshes before.
    constexpr std::string_view sparse = has_ocean_masks<W> ? "MAOE" : "MAOC";
    return {W::slot_of_chunk("MARE"), W::slot_of_chunk("MAHO"), W::slot_of_chunk(sparse),
            chunk_code(sparse, false)};
}

template <class W>
inline constexpr TileSlots tile_slots_of = tile_slots<W>();

// The codes a read always takes for a per-tile member of layout W.
template <class W>
std::vector<std::uint32_t> tile_codes() {
    static constexpr std::array<std::string_view, 4> names{"MARE", "MAHO", "MAOC", "MAOE"};
    static constexpr std::array<bool, 4> held = [] {
        std::array<bool, 4> out{};
        for (std::size_t i = 0; i < names.size(); ++i) out[i] = W::slot_of_chunk(names[i]) >= 0;
        return out;
    }();
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (held[i]) codes.push_back(chunk_code(names[i], false));
    return codes;
}

inline std::string version_mismatch(std::uint32_t mver, std::uint32_t expected) {
    return fmt::format("WDL MVER is {}, expected {}", mver, expected);
}

// The layout's sparse list: ocean masks from 7.x, occlusion meshes before.
template <class W>
auto& sparse_list(W& map) {
    if constexpr (has_ocean_masks<std::remove_const_t<W>>)
        return map.ocean_masks;
    else
        return map.occlusion_meshes;
}

// The canonical head asks the engine's member table whether a member holds
// something, which for a list or a block is whether it is empty; a record
// member that is not required would count as holding something only once it
// differs from its default, where the head writes it always.
template <class W>
consteval bool optional_single_members_have_empty() {
    bool ok = true;
    describe::for_each_field<W>([&](const auto& f, auto) {
        using T = typename std::remove_cvref_t<decltype(f)>::value_type;
        if (!f.is(describe::required) && !f.is(describe::repeated)) ok = ok && requires(const T& t) { t.empty(); };
    });
    return ok;
}

}  // namespace

// Trailing return types keep the formatter from folding the constraint
// into the declarations.
template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::read(fs::FileSystem& source, const fs::FileKey& key) -> Result<void> {
    VOSTREL_TRY_ASSIGN(const Bytes bytes, source.read_file(key));
    return ChunkedFile<WDL>::read(bytes);
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::mver_fault(const WDL& self) -> std::optional<std::string> {
    if (self.mver == expected_mver) return std::nullopt;
    return version_mismatch(self.mver, expected_mver);
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::check_kind(const WDL& self) -> Result<void> {
    if (auto fault = mver_fault(self)) return fail(ErrorCode::FormatVersionMismatch, "{}", *fault);
    return {};
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::sparse_pairing() const -> Result<SparsePlacement> {
    const auto& held = sparse_list(*this);
    std::vector<std::uint64_t> tags;
    tags.reserve(held.size());
    for (const auto& item : held) tags.push_back(item.carried);
    return sparse_tiles(
        {.name = sparse_name, .tags = tags, .heightmaps = heightmaps.size(), .tile_offsets = tile_offsets});
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::ocean_mask_tiles() const -> Result<std::vector<std::uint32_t>> {
    if constexpr (has_ocean_masks<WDL>) {
        VOSTREL_TRY_ASSIGN(SparsePlacement placed, sparse_pairing());
        return std::move(placed.tiles);
    } else {
        return std::vector<std::uint32_t>{};
    }
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::occlusion_mesh_tiles() const -> Result<std::vector<std::uint32_t>> {
    if constexpr (has_occlusion_meshes<WDL>) {
        VOSTREL_TRY_ASSIGN(SparsePlacement placed, sparse_pairing());
        return std::move(placed.tiles);
    } else {
        return std::vector<std::uint32_t>{};
    }
}

template <ClientVersion V>
    requires wdl_layout<V>
void WDL<V>::after_read(WDL& self) {
    const TileSlots slots = tile_slots_of<WDL>;
    auto& list = sparse_list(self);
    const auto [tiles, had_heightmaps] = tiles_in_journal(self.journal, slots.heightmaps, slots.sparse);
    // A read that failed part way leaves an element the journal does not record.
    if (!had_heightmaps || tiles.size() != list.size()) return;
    const std::vector<std::uint64_t> tags =
        read_tile_tags(tiles, slots_of_tiles(self.tile_offsets, self.heightmaps.size(), tiles));
    for (std::size_t i = 0; i < list.size(); ++i) list[i].carried = tags[i];
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::canonical_head() const -> std::vector<JournalEntry> {
    static_assert(optional_single_members_have_empty<WDL>(),
                  "a single-chunk member that is not required is a list or a block");
    std::vector<JournalEntry> head;
    for (std::string_view name : canonical_order) {
        const std::uint32_t code = chunk_code(name, false);
        for (const chunk_detail::MemberRow& row : chunk_detail::member_rows<WDL>) {
            if (row.take == nullptr || row.code != code || row.listed) continue;
            // A preserved chunk of the member's code is a later occurrence of
            // it: the member's own chunk goes first, even when empty, so that
            // a read of the written file takes the same one for the member.
            const bool preserved = std::any_of(this->preserved.begin(), this->preserved.end(),
                                               [&](const PreservedChunk& c) { return c.magic == code; });
            if (row.required || preserved || row.held(this) != 0) head.push_back({code, row.slot, 0});
        }
    }
    return head;
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::journal_for_write(const WDL& self) -> Result<std::vector<JournalEntry>> {
    static const std::vector<std::uint32_t> codes = tile_codes<WDL>();
    VOSTREL_TRY(check_rereadable(self, codes));
    // The per-tile counts decide, and the sparse elements: edits of
    // single-chunk members and of elements keep the file's own order while
    // every sparse element still follows the heightmap it was read after.
    const TileSlots slots = tile_slots_of<WDL>;
    const auto placed = self.sparse_pairing();
    const bool sparse_stay = placed && placed->gone.empty() && placed->copies.empty() &&
                             placed->tiles == tiles_in_journal(self.journal, slots.heightmaps, slots.sparse).first;
    if (!self.journal.empty() && sparse_stay && journal_covers_lists(self))
        return journal_with_preserved_slots(self.journal);
    ValidationReport report;
    self.check_contracts(report);
    VOSTREL_TRY(report.to_result());
    return rebuilt_journal(self.canonical_head(), self.journal, slots, tile_lists(self), placed->tiles);
}

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::after_layout(const WDL&, std::span<const ChunkPlacement> placed, std::span<std::byte> image)
    -> Result<void> {
    return stamp_tile_offsets(placed, image);
}

}  // namespace vostrel::formats::wdl::detail

// The members defined here, one by one: an instantiation of the whole class
// would also compile its description and every other inline member into code
// that no caller uses.
#define VOSTREL_WDL_INSTANTIATE(I)                                                                              \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wdl::WDL<vostrel::formats::wdl::layouts[I]>);                  \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::read(                  \
        vostrel::fs::FileSystem&, const vostrel::fs::FileKey&) -> vostrel::Result<void>;                        \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::sparse_pairing() const \
        -> vostrel::Result<vostrel::formats::wdl::SparsePlacement>;                                             \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::ocean_mask_tiles()     \
        const -> vostrel::Result<std::vector<std::uint32_t>>;                                                   \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::occlusion_mesh_tiles() \
        const -> vostrel::Result<std::vector<std::uint32_t>>;                                                   \
    template void vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::after_read(            \
        vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>&);                                \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::canonical_head() const \
        -> std::vector<vostrel::formats::JournalEntry>;                                                         \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::journal_for_write(     \
        const vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>&)                           \
        -> vostrel::Result<std::vector<vostrel::formats::JournalEntry>>;                                        \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::after_layout(          \
        const vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>&,                           \
        std::span<const vostrel::formats::ChunkPlacement>, std::span<std::byte>) -> vostrel::Result<void>;      \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::mver_fault(            \
        const vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>&)                           \
        -> std::optional<std::string>;                                                                          \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::check_kind(            \
        const vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>&) -> vostrel::Result<void>;
