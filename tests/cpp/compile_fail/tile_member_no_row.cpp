// A tile member that no row of the tile's chunk table names is never read or
// written: its chunk is kept raw and an edit of it dropped. The table's check
// refuses the tile (the cell's table is checked alike).
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/version.hpp"
#include "formats/adt/tile_chunks.hpp"

namespace {
using vostrel::ClientVersion;
namespace describe = vostrel::describe;
namespace versions = vostrel::versions;
namespace adt = vostrel::formats::adt;
using namespace adt::detail;

struct MiniTile {
    static constexpr ClientVersion version = versions::wotlk;
    std::uint32_t mver{18};
    std::vector<std::uint32_t> model_name_offsets;
    std::vector<std::uint32_t> next_release_list;
    static constexpr auto description() {
        VOSTREL_SELF(MiniTile);
        return describe::type<vostrel_self>("MiniTile")
            .fields(VOSTREL_FIELD(mver), VOSTREL_FIELD(model_name_offsets), VOSTREL_FIELD(next_release_list));
    }
};

constexpr auto rows = std::to_array<TileChunk<MiniTile>>({
    member_chunk<MiniTile, &MiniTile::mver>("MVER", every_file),
    member_chunk<MiniTile, &MiniTile::model_name_offsets>("MMID", obj_files),
#if !VOSTREL_PROBE_OMIT
    list_chunk<MiniTile, &MiniTile::next_release_list>("MNXT", obj_files),
#endif
});
constexpr std::array<std::string_view, 0> own_codec{};

static_assert(names_each_member_once<MiniTile>(rows, own_codec),
              "a member of the tile is named by no row of its chunk table and no entry of its own codec, or by two");
}  // namespace
