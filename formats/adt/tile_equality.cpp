// Tile equality, as a write and a read of it again would see it: every
// described member compares as held, but for the kept chunks, which compare
// at the places a write gives them. Compiled apart from the writer: comparing
// every member of every layout took the writer's unit twice its time.

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "formats/adt/adt.hpp"
#include "formats/chunk/stepped_chunks.hpp"

namespace vostrel::formats::adt::detail {

template <ClientVersion V>
    requires tile_version<V>
bool ADT<V>::same_as_written(const ADT& other) const {
    const auto same = [&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<F, describe::field_desc<&ADT::chunks>>) {
            // A write gives each cell its place in the grid from where it stands.
            return std::ranges::equal(chunks, other.chunks,
                                      [](const Cell& a, const Cell& b) { return a.same_in_place(b); });
        } else if constexpr (std::is_same_v<F, describe::field_desc<&ADT::remainders>>) {
            // Only those behind a chunk a write emits go out.
            const auto going_out = [](const ADT& t) {
                std::vector<const KeptChunk*> out;
                for (const KeptChunk& r : t.remainders)
                    if (t.writes_step(r.file, r.before)) out.push_back(&r);
                return out;
            };
            const auto a = going_out(*this), b = going_out(other);
            return std::ranges::equal(a, b, [](const KeptChunk* x, const KeptChunk* y) { return *x == *y; });
        } else if constexpr (std::is_same_v<F, describe::field_desc<&ADT::kept_chunks>>) {
            // Only those a write gives back.
            return formats::same_as_written<FileKind>(
                kept_chunks, [&](FileKind kind, std::uint32_t step) { return writes_step(kind, step); },
                other.kept_chunks, [&](FileKind kind, std::uint32_t step) { return other.writes_step(kind, step); },
                [&](const KeptChunk& c) { return writes_kept(c); },
                [&](const KeptChunk& c) { return other.writes_kept(c); });
        } else {
            return F::get(*this) == F::get(other);
        }
    };
    return describe::apply([&](const auto&... field) { return (same(field) && ...); }, description().field_list);
}

#define VOSTREL_ADT_TILE_EQUALITY(I) template bool ADT<tile_layouts[I]>::same_as_written(const ADT&) const;
VOSTREL_FOR_EACH_LAYOUT(tile_layouts, VOSTREL_ADT_TILE_LAYOUTS, VOSTREL_ADT_TILE_EQUALITY)
#undef VOSTREL_ADT_TILE_EQUALITY

}  // namespace vostrel::formats::adt::detail
