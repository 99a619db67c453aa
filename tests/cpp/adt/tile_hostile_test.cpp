// Hostile tile files: every prefix of a synthetic tile ends as its cut
// predicts, holding exactly what the whole chunks before the cut give;
// seeded corruptions end in a failure of the reader's codes or in a
// well-formed tile that writes back to a file reading as the same tile (or
// whose write is refused); and files that ask for many cells, layers or liquid
// layers hold no more than a fixed multiple of their bytes.

#include <random>

#include "tile_fixtures.hpp"
// The meter counts through liquid_test.cpp.
#define VOSTREL_METER_ELSEWHERE
#include "tests/support/allocation_meter.hpp"

namespace adt_tile {
namespace {

using vostrel::testing::AllocationMeter;

// A small tile of every chunk: three cells of two layers, one liquid cell.
const ChunkFile& sweep_file() {
    static const ChunkFile file = tile_file(
        {.cells = 3, .layers = 2, .liquid_cells = 1, .texture_fdids = true, .chunk_index = false, .noisy_maps = false},
        FileKind::monolithic);
    return file;
}

// What any tile holds that a read may give back: the read's own promises,
// whatever the bytes were.
template <class Tile>
void expect_well_formed(const Tile& tile, const std::string& what) {
    ASSERT_GE(tile.chunks.size(), 256u) << what;
    for (const auto& cell : tile.chunks) {
        ASSERT_NE(cell.header.flags & full_maps_flag, 0u) << what;
        ASSERT_EQ(cell.alpha_maps.size(), cell.layers.size()) << what;
        for (const auto& map : cell.alpha_maps) ASSERT_TRUE(map.empty() || map.size() == alpha_map_texels) << what;
        ASSERT_TRUE(cell.shadow_map.empty() || cell.shadow_map.size() == alpha_map_texels) << what;
    }
    EXPECT_EQ(tile.header.mcin_offset | tile.header.mtex_offset | tile.header.mh2o_offset | tile.header.mtxf_offset,
              0u)
        << what;
    if constexpr (has_water<Tile>) {
        EXPECT_TRUE(tile.water.cells.empty() || tile.water.cells.size() == 256u) << what;
    }
}

// What reading a file of `size` bytes may hold at most: the grid of cells
// and the liquid's table that any read builds, and a fixed multiple of the
// bytes beyond (a cell decodes each map a payload pays for into a whole
// 64x64 surface).
template <class Tile>
std::size_t memory_bound(std::size_t size) {
    constexpr std::size_t grid = 256 * (sizeof(typename Tile::Cell) + sizeof(MapChunkLiquid));
    return 2 * grid + 100 * size + 65536;
}

template <class Tile>
class HostileTile : public ::testing::Test {};
using SweptTiles = ::testing::Types<TileWotlk, TileBfa>;
TYPED_TEST_SUITE(HostileTile, SweptTiles);

// A tile as its tables and its first cells, the only ones a file of the
// sweep reaches; the rest of the grid is one cell repeated.
template <class Tile>
struct Reached {
    Tile tables;
    std::vector<typename Tile::Cell> cells;
    std::size_t cell_count{0};
    typename Tile::Cell last;

    explicit Reached(Tile tile) {
        cell_count = tile.chunks.size();
        last = tile.chunks.back();
        cells.assign(tile.chunks.begin(), tile.chunks.begin() + 4);
        tile.chunks.clear();
        tables = std::move(tile);
    }
    friend bool operator==(const Reached&, const Reached&) = default;
};

TYPED_TEST(HostileTile, EveryPrefixEndsAsItsCutPredicts) {
    const ChunkFile& file = sweep_file();
    const ByteSpan bytes = file.bytes;
    // What the whole chunks before frame k give, as a failed read leaves it
    // (no cell flagged), and as a successful read holds it.
    std::vector<Reached<TypeParam>> failed_at, read_to;
    for (std::size_t k = 0; k <= file.frames.size(); ++k) {
        const std::size_t end = k == file.frames.size() ? bytes.size() : file.frames[k].at;
        TypeParam tile;
        tile.alpha_format = AlphaFormat::highres_8bit;
        tile.chunks.resize(256);
        ASSERT_TRUE(tile.parse_file(bytes.first(end), FileKind::monolithic));
        failed_at.emplace_back(tile);
        for (auto& cell : tile.chunks) cell.header.flags |= full_maps_flag;
        read_to.emplace_back(std::move(tile));
    }
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        // The frame the cut falls in, if it cuts one: at least 8 bytes of it
        // present and not all of its payload.
        std::size_t k = 0;
        while (k < file.frames.size() && n >= file.frames[k].at + 8 + file.frames[k].bytes) ++k;
        const bool cut = k < file.frames.size() && n >= file.frames[k].at + 8;
        TypeParam tile;
        auto r = tile.read(bytes.first(n), AlphaFormat::highres_8bit);
        const std::string what = fmt::format("prefix {}", n);
        if (cut) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated) << what;
            EXPECT_EQ(r.error().message,
                      fmt::format("ADT chunk {} at {:#x} overruns the file", file.frames[k].name, file.frames[k].at))
                << what;
            ASSERT_TRUE(Reached(std::move(tile)) == failed_at[k]) << what;
        } else {
            ASSERT_TRUE(r) << what << ": " << r.error().message;
            ASSERT_TRUE(Reached(std::move(tile)) == read_to[k]) << what;
        }
    }
}

TYPED_TEST(HostileTile, SeededCorruptionsFailCleanlyOrReadWellFormed) {
    const ChunkFile& file = sweep_file();
    std::mt19937 rng(0xAD7);
    for (int trial = 0; trial < 1500; ++trial) {
        Bytes damaged = file.bytes;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            // Frames, and the cell headers and layer records behind them, are
            // the interesting targets: often one of them, else anywhere.
            std::size_t at = rng() % damaged.size();
            if (rng() % 2) {
                const auto& frame = file.frames[rng() % file.frames.size()];
                at = frame.at + rng() % std::min<std::size_t>(frame.bytes + 8, 160);
            }
            damaged[at] = static_cast<std::byte>(rng() % 3 == 0 ? 0xFF : rng() & 0xFF);
        }
        if (trial % 7 == 0) damaged.resize(rng() % damaged.size());
        const std::string what = fmt::format("trial {}", trial);
        TypeParam tile;
        AllocationMeter meter;
        auto r = tile.read(damaged, trial % 2 ? AlphaFormat::highres_8bit : AlphaFormat::lowres_4bit);
        EXPECT_LE(meter.peak(), memory_bound<TypeParam>(damaged.size())) << what;
        if (r) {
            expect_well_formed(tile, what);
            // Whatever a damaged file gave, a write stores it so that it
            // reads back as held, or refuses it.
            auto written = tile.to_bytes(FileKind::monolithic, tile.alpha_format);
            if (!written) {
                EXPECT_EQ(written.error().code, ErrorCode::InvalidEntityState) << what << ": " << written.error().message;
                continue;
            }
            TypeParam back;
            ASSERT_TRUE(back.read(*written, tile.alpha_format)) << what;
            // Compared as written: a damaged height may be a NaN, which is
            // never equal to itself.
            const auto again = back.to_bytes(FileKind::monolithic, tile.alpha_format);
            ASSERT_TRUE(again) << what << ": " << again.error().message;
            EXPECT_SAME_BYTES(*again, *written) << what;
            continue;
        }
        const ErrorInfo& e = r.error();
        EXPECT_TRUE(e.code == ErrorCode::ChunkTruncated || e.code == ErrorCode::ChunkSizeMismatch)
            << what << ": " << e.message;
        EXPECT_TRUE(e.message.starts_with("ADT chunk ") || e.message.starts_with("chunk ") ||
                    e.message.starts_with("MCNK ") || e.message.starts_with("MH2O "))
            << what << ": " << e.message;
    }
}

// A whole tile of the clients' shape stays within the same bound, and a few
// corruptions of it too.
TEST(HostileTileCost, WholeTileAndItsCorruptionsStayWithinTheBound) {
    const Bytes file = tile_file({}, FileKind::monolithic).bytes;
    {
        TileBfa tile;
        AllocationMeter meter;
        ASSERT_TRUE(tile.read(file, AlphaFormat::highres_8bit));
        EXPECT_LE(meter.peak(), memory_bound<TileBfa>(file.size()));
    }
    std::mt19937 rng(0x7113);
    for (int trial = 0; trial < 12; ++trial) {
        Bytes damaged = file;
        for (int f = 0; f < 8; ++f) damaged[rng() % damaged.size()] = static_cast<std::byte>(rng() & 0xFF);
        TileBfa tile;
        AllocationMeter meter;
        auto r = tile.read(damaged, AlphaFormat::highres_8bit);
        EXPECT_LE(meter.peak(), memory_bound<TileBfa>(damaged.size())) << trial;
        if (r) expect_well_formed(tile, fmt::format("trial {}", trial));
    }
}

// Files whose counts ask for far more than their bytes hold: each is read
// (or refused) within a fixed multiple of its size, whatever the count says.
TEST(HostileTileCost, CountsBeyondTheBytesCostNoMoreThanTheBytes) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    struct Case {
        const char* name;
        Bytes file;
        FileKind kind;
        bool succeeds;
    };
    std::vector<Case> cases;
    {
        // A cell costs some fifty times an empty MCNK's 8 bytes; a _tex0 file
        // may hold nothing else.
        ChunkFile f;
        for (int i = 0; i < 50000; ++i) f.chunk("MCNK", {});
        cases.push_back({"empty cells past the grid", f.bytes, FileKind::tex0, true});
    }
    {
        // Thousands of layers with maps over one empty MCAL, in every cell.
        ChunkFile cell;
        append_value(cell.bytes, SMChunk{});
        cell.list("MCLY", std::vector<SMLayer>(2000, SMLayer{0, use, 0, -1})).chunk("MCAL", {});
        ChunkFile f;
        for (int i = 0; i < 40; ++i) f.chunk("MCNK", cell.bytes);
        cases.push_back({"layers with maps over an empty MCAL", f.bytes, FileKind::monolithic, false});
    }
    {
        // Every cell's liquid claims four billion layers at the payload's end.
        Bytes mh2o(MH2OData::header_size);
        for (std::size_t c = 0; c < 256; ++c) {
            const mh2o::HeaderEntry entry{static_cast<std::uint32_t>(MH2OData::header_size - 24), 0xFFFFFFFFu, 0};
            std::memcpy(mh2o.data() + c * sizeof entry, &entry, sizeof entry);
        }
        cases.push_back({"liquid layer counts", ChunkFile{}.chunk("MH2O", mh2o).bytes, FileKind::root, false});
    }
    {
        // The tile liquid again and again: each replaces the one before.
        const Bytes water = liquid_payload({.liquid_cells = 16});
        ChunkFile f;
        for (int i = 0; i < 200; ++i) f.chunk("MH2O", water);
        cases.push_back({"repeated liquid", f.bytes, FileKind::root, true});
    }
    {
        // Name tables of one-letter names.
        Bytes names;
        for (int i = 0; i < 200000; ++i) names.insert(names.end(), {std::byte{'a'}, std::byte{0}});
        cases.push_back({"tiny names", ChunkFile{}.chunk("MMDX", names).bytes, FileKind::obj0, true});
    }
    for (const Case& c : cases) {
        TileBfa tile;
        tile.chunks.resize(256);
        AllocationMeter meter;
        auto r = tile.parse_file(c.file, c.kind);
        const std::size_t peak = meter.peak();
        EXPECT_EQ(r.has_value(), c.succeeds) << c.name << ": " << (r ? std::string{} : r.error().message);
        EXPECT_LE(peak, memory_bound<TileBfa>(c.file.size())) << c.name;
        if (c.succeeds) {
            EXPECT_GE(tile.chunks.size(), 256u) << c.name;
        }
    }
    // Cells past the grid are reserved once, for the MCNK chunks present: the
    // list never holds its old and a doubled block at once.
    {
        ChunkFile f;
        for (int i = 0; i < 50000; ++i) f.chunk("MCNK", {});
        TileBfa tile;
        tile.chunks.resize(256);
        AllocationMeter meter;
        ASSERT_TRUE(tile.parse_file(f.bytes, FileKind::tex0));
        EXPECT_EQ(tile.chunks.size(), 50000u);
        EXPECT_LE(meter.peak(), 50000 * sizeof(TileBfa::Cell) + 4096);
    }
}

}  // namespace
}  // namespace adt_tile
