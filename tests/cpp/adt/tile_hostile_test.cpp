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
#include "tests/support/damage_sweep.hpp"

namespace adt_tile {
namespace {

using vostrel::testing::AllocationMeter;

// A tile of every chunk: three cells of two layers, one liquid cell, the
// grid's other cells blank, then chunks no layout models (a top-level one,
// a cell holding one among its sub-chunks) and a repeated single chunk. The
// 3.3.5 layout keeps the later layouts' chunks too.
const ChunkFile& sweep_file() {
    static const ChunkFile file = [] {
        const TileShape shape{.cells = 3, .layers = 2, .liquid_cells = 1, .texture_fdids = true, .noisy_maps = false};
        ChunkFile cell;
        cell.raw(cell_payload(shape, 3, FileKind::monolithic)).chunk("MCBB", Bytes(20, std::byte{0x43}));
        ChunkFile f = with_cell(tile_file(shape, FileKind::monolithic), 3, cell.bytes);
        f.chunk("MBMH", Bytes(12, std::byte{0x42})).strings("MTEX", {"again.blp"});
        return f;
    }();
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

// The kept chunks of the tile and its cells, as one list.
template <class Tile>
std::vector<KeptChunk> all_kept(const Tile& tile) {
    std::vector<KeptChunk> out = tile.kept_chunks;
    for (const auto& cell : tile.chunks) out.insert(out.end(), cell.kept_chunks.begin(), cell.kept_chunks.end());
    return out;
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

// Only a prefix holding every cell is a whole tile: one that cuts a chunk
// fails as the decoder meets the cut, one of whole chunks without the
// header is no tile file at all, and any other fails once decoded, the tile
// as its chunks left it, no cell flagged. The cuts are tried at every byte through
// the first cells and the last chunks, and at every frame between.
TYPED_TEST(HostileTile, EveryPrefixEndsAsItsCutPredicts) {
    const ChunkFile& file = sweep_file();
    const ByteSpan bytes = file.bytes;
    // What the whole chunks before frame k give, as a failed read leaves it.
    std::vector<Reached<TypeParam>> failed_at;
    ASSERT_EQ(file.frames[1].name, "MHDR");
    const std::size_t header_end = file.frames[1].at + 8 + file.frames[1].bytes;
    for (std::size_t k = 0; k <= file.frames.size(); ++k) {
        const std::size_t end = k == file.frames.size() ? bytes.size() : file.frames[k].at;
        TypeParam tile;
        tile.alpha_format = AlphaFormat::highres_8bit;
        tile.chunks.resize(256);
        ASSERT_TRUE(tile.parse_file(bytes.first(end), FileKind::monolithic));
        failed_at.emplace_back(std::move(tile));
    }
    // The whole file keeps what no layout models, and a write gives it back.
    TypeParam whole;
    ASSERT_TRUE(whole.read(bytes, AlphaFormat::highres_8bit));
    for (const auto& cell : whole.chunks) ASSERT_NE(cell.header.flags & full_maps_flag, 0u);
    {
        std::vector<std::string> kept = kept_names(whole.kept_chunks);
        EXPECT_EQ(std::ranges::count(kept, "MBMH"), 1);
        EXPECT_EQ(std::ranges::count(kept, "MTEX"), 1) << "the first of two";
        EXPECT_EQ(kept_names(whole.chunks[3].kept_chunks), std::vector<std::string>{"MCBB"});
        const auto written = whole.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
        ASSERT_TRUE(written) << written.error().message;
        TypeParam back;
        ASSERT_TRUE(back.read(*written, AlphaFormat::highres_8bit));
        EXPECT_EQ(all_kept(back), all_kept(whole));
        EXPECT_EQ(back.textures, whole.textures);
    }
    std::size_t first_cells_end = 0;
    for (std::size_t k = 0, cells = 0; k < file.frames.size() && cells < 5; ++k)
        if (file.frames[k].name == "MCNK" && ++cells == 5) first_cells_end = file.frames[k].at + 8 + file.frames[k].bytes;
    std::size_t last_cell_at = 0, cells_end = 0;
    for (const auto& frame : file.frames)
        if (frame.name == "MCNK") {
            last_cell_at = frame.at;
            cells_end = frame.at + 8 + frame.bytes;
        }
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n <= bytes.size(); ++n)
        if (n <= first_cells_end || n >= last_cell_at) cuts.push_back(n);
    for (const auto& frame : file.frames)
        if (frame.at > first_cells_end && frame.at < last_cell_at)
            for (const std::size_t d : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{9}})
                cuts.push_back(frame.at + d);
    for (const std::size_t n : cuts) {
        // The frame the cut falls in, if it cuts one: at least 8 bytes of it
        // present and not all of its payload.
        std::size_t k = 0;
        while (k < file.frames.size() && n >= file.frames[k].at + 8 + file.frames[k].bytes) ++k;
        const bool cut = k < file.frames.size() && n >= file.frames[k].at + 8;
        TypeParam tile;
        auto r = tile.read(bytes.first(n), AlphaFormat::highres_8bit);
        const std::string what = fmt::format("prefix {}", n);
        const bool at_frame = k == file.frames.size() || n == file.frames[k].at;
        if (n >= cells_end && at_frame) {
            // Every cell and table is there; what follows is kept if present.
            ASSERT_TRUE(r) << what << ": " << r.error().message;
            for (const auto& cell : tile.chunks) ASSERT_NE(cell.header.flags & full_maps_flag, 0u) << what;
            if (n == bytes.size()) {
                ASSERT_TRUE(Reached(std::move(tile)) == Reached(whole)) << what;
            }
        } else if (cut) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated) << what;
            EXPECT_EQ(r.error().message,
                      fmt::format("ADT chunk {} at {:#x} overruns the file", file.frames[k].name, file.frames[k].at))
                << what;
            ASSERT_TRUE(Reached(std::move(tile)) == failed_at[k]) << what;
        } else if (n != 0 && n < header_end) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing) << what;
            EXPECT_EQ(r.error().message,
                      n < 8 ? "the ADT file is no terrain tile file: it does not begin with a 4-byte MVER chunk"
                            : "the ADT file is no terrain tile file: it holds neither an MHDR nor an MCNK chunk")
                << what;
        } else {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing) << what;
            EXPECT_TRUE(r.error().message.starts_with("the ADT file")) << what << ": " << r.error().message;
            ASSERT_TRUE(Reached(std::move(tile)) == failed_at[k]) << what;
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
            EXPECT_EQ(all_kept(back), all_kept(tile)) << what;
            continue;
        }
        const ErrorInfo& e = r.error();
        EXPECT_TRUE(e.code == ErrorCode::ChunkTruncated || e.code == ErrorCode::ChunkSizeMismatch ||
                    (e.code == ErrorCode::OffsetOutOfBounds && e.message.starts_with("the ADT file holds more than")) ||
                    ((e.code == ErrorCode::ChunkMissing || e.code == ErrorCode::FormatVersionMismatch) &&
                     e.message.starts_with("the ADT file")))
            << what << ": " << e.message;
        EXPECT_TRUE(e.message.starts_with("ADT chunk ") || e.message.starts_with("chunk ") ||
                    e.message.starts_with("MCNK ") || e.message.starts_with("MH2O ") ||
                    e.message.starts_with("the ADT file"))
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
    vostrel::testing::for_each_byte_writes(
        file, {.seed = 0x7113, .rounds = 12, .writes = 8}, [](ByteSpan damaged, const std::string& what) {
            TileBfa tile;
            AllocationMeter meter;
            auto r = tile.read(damaged, AlphaFormat::highres_8bit);
            EXPECT_LE(meter.peak(), memory_bound<TileBfa>(damaged.size())) << what;
            if (r) expect_well_formed(tile, what);
        });
}

// A compressed map's runs are kept once for the cell, however many layers
// read them, and count against the cell's budget: layers sharing one
// offset, or each at an offset of its own, over runs of count 0 that decide
// no texel and end in a map. A read holds the maps and one copy of the
// runs; a write gives the runs back at most once, the other layers the place
// of the layer they share or their maps' encodings, so that it writes a
// small multiple of what it read, and what it writes is a fixed point.
TEST(HostileTileCost, KeptRunsCountOnceAgainstTheBudget) {
    const std::uint32_t flags = static_cast<std::uint32_t>(LayerFlags::use_alpha_map) |
                                static_cast<std::uint32_t>(LayerFlags::alpha_map_compressed);
    std::vector<std::uint8_t> map(alpha_map_texels);
    for (std::size_t t = 0; t < map.size(); ++t) map[t] = static_cast<std::uint8_t>(t * 7 % 251);
    Bytes encoded;
    encode_alpha_map(AlphaFormat::highres_8bit, map, true, encoded);
    Bytes mcal(128 << 10);  // zeros: copy runs of count 0, then the map
    std::copy(encoded.begin(), encoded.end(), mcal.end() - static_cast<std::ptrdiff_t>(encoded.size()));
    constexpr std::size_t grid = 256 * sizeof(TileWotlk::Cell);
    const struct {
        const char* name;
        std::size_t layers;
        bool shared;
    } cases[] = {{"2000 layers at one offset", 2000, true}, {"40 layers at offsets of their own", 40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SMLayer> layers(c.layers);
        for (std::size_t i = 0; i < layers.size(); ++i)
            layers[i] = {1, flags, c.shared ? 0u : static_cast<std::uint32_t>(i), -1};
        ChunkFile cell;
        SMChunk h = header_of(0);
        h.flags |= full_maps_flag;
        append_value(cell.bytes, h);
        cell.list("MCLY", layers).chunk("MCAL", mcal);
        const Bytes file = with_cell(tile_file({}, FileKind::monolithic), 0, cell.bytes).bytes;
        TileWotlk tile;
        AllocationMeter meter;
        auto r = tile.read(file, AlphaFormat::highres_8bit);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_LE(meter.peak(), 2 * grid + c.layers * alpha_map_texels + 8 * file.size());
        for (const auto& held : tile.chunks[0].alpha_maps) ASSERT_EQ(held, map);

        AllocationMeter writing;
        const auto written = tile.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_LE(written->size(), 2 * file.size());
        EXPECT_LE(writing.peak(), 8 * file.size());
        TileWotlk back;
        ASSERT_TRUE(back.read(*written, AlphaFormat::highres_8bit));
        EXPECT_TRUE(back == tile);
        const auto again = back.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
        ASSERT_TRUE(again);
        EXPECT_SAME_BYTES(*again, *written);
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
        // may hold nothing else, and is refused at its 257th.
        ChunkFile f;
        for (int i = 0; i < 50000; ++i) f.empty("MCNK");
        cases.push_back({"empty cells past the grid", f.bytes, FileKind::tex0, false});
    }
    {
        // Thousands of layers with maps over one empty MCAL, in every cell.
        ChunkFile cell;
        append_value(cell.bytes, SMChunk{});
        cell.list("MCLY", std::vector<SMLayer>(2000, SMLayer{0, use, 0, -1})).empty("MCAL");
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
    // Unknown chunks cost their bytes, once, and tiny ones their records.
    {
        ChunkFile f;
        for (int i = 0; i < 50000; ++i) f.chunk("ZZZZ", Bytes(i % 3));
        TileBfa tile;
        AllocationMeter meter;
        ASSERT_TRUE(tile.parse_file(f.bytes, FileKind::root));
        EXPECT_EQ(tile.kept_chunks.size(), 50000u);
        EXPECT_LE(meter.peak(), memory_bound<TileBfa>(f.bytes.size()));
    }
}

}  // namespace
}  // namespace adt_tile
