// A tile part a chunk row names but the tile's part list leaves out is a base
// of no layout: the row would model nothing and its chunk would be kept raw
// in every release, though the row begins where the part does. The row is
// refused instead (the cell's rows alike).
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/version.hpp"
#include "formats/adt/tile_chunks.hpp"
#include "formats/era.hpp"

namespace {
using vostrel::ClientVersion;
namespace describe = vostrel::describe;
namespace versions = vostrel::versions;
using namespace vostrel::formats;
using namespace vostrel::formats::adt::detail;

struct PartWotlk {
    static constexpr ClientVersion since = versions::wotlk;
    std::vector<std::uint32_t> wotlk_list;
    friend constexpr bool operator==(const PartWotlk&, const PartWotlk&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(PartWotlk);
        return describe::make_list(VOSTREL_FIELD(wotlk_list));
    }
};

// A part of a release past the mini tile's: the row's own bound check cannot
// tell it from a part the list names.
struct PartNext {
    static constexpr ClientVersion since{12, 0, 0, 0};
    std::vector<std::uint32_t> next_release_list;
    friend constexpr bool operator==(const PartNext&, const PartNext&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(PartNext);
        return describe::make_list(VOSTREL_FIELD(next_release_list));
    }
};

#if VOSTREL_PROBE_OMIT
using parts_of_mini_tile = era_parts<PartWotlk>;
#else
using parts_of_mini_tile = era_parts<PartWotlk, PartNext>;
#endif

struct MiniTile : parts_of_mini_tile::bases<versions::wotlk> {
    using parts = parts_of_mini_tile;
    static constexpr ClientVersion version = versions::wotlk;
    std::uint32_t mver{18};
    static constexpr auto description() {
        VOSTREL_SELF(MiniTile);
        auto all = describe::cat(describe::make_list(VOSTREL_FIELD(mver)), parts::fields<version>());
        return describe::apply([](auto... f) { return describe::type<vostrel_self>("MiniTile").fields(f...); }, all);
    }
};

constexpr auto rows = std::to_array<TileChunk<MiniTile>>({
    member_chunk<MiniTile, &MiniTile::mver>("MVER", every_file),
    list_chunk<MiniTile, &PartWotlk::wotlk_list>("MWLK", obj_files),
    list_chunk<MiniTile, &PartNext::next_release_list>("MNXT", obj_files),
});
static_assert(!rows[2].present());
}  // namespace
