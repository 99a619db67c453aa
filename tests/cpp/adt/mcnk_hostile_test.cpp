// Hostile MCNK payloads: every prefix of a full cell ends in the outcome its
// cut predicts, seeded corruptions end in a failure of the reader's codes or
// in a well-formed cell, and payloads that ask for maps, layers or sub-chunks
// far beyond their bytes cost no more than a fixed multiple of those bytes.

#include <cstring>
#include <random>

#include "mcnk_builder.hpp"
// The meter counts through liquid_test.cpp.
#define VOSTREL_METER_ELSEWHERE
#include "tests/support/allocation_meter.hpp"

namespace adt_test {
namespace {

using vostrel::testing::AllocationMeter;

// What a read must leave in any cell it succeeds on.
template <class Cell>
void expect_well_formed(const Cell& cell, FileKind kind, const std::string& what) {
    EXPECT_EQ(cell.alpha_maps.size(), cell.layers.size()) << what;
    for (const auto& map : cell.alpha_maps) EXPECT_TRUE(map.empty() || map.size() == alpha_map_texels) << what;
    EXPECT_TRUE(cell.shadow_map.empty() || cell.shadow_map.size() == alpha_map_texels) << what;
    EXPECT_TRUE(cell.normals.empty() || cell.normals.size() == cell_vertex_count) << what;
    for (const SMLayer& layer : cell.layers) EXPECT_EQ(layer.offset_in_mcal, 0u) << what;
    if constexpr (has_legacy_liquid<Cell>) {
        // Every liquid read is a whole grid; further ones only behind a first.
        EXPECT_TRUE(cell.extra_legacy_liquids.empty() || !cell.legacy_liquid.empty()) << what;
        auto whole = [&](const MCLQData& l) {
            EXPECT_EQ(l.vertices.size(), l.empty() ? 0u : MCLQData::vertex_count) << what;
            EXPECT_EQ(l.tiles.size(), l.empty() ? 0u : MCLQData::tile_count) << what;
            EXPECT_LE(l.flows.size(), MCLQData::flow_slots) << what;
        };
        whole(cell.legacy_liquid);
        for (const MCLQData& l : cell.extra_legacy_liquids) {
            EXPECT_FALSE(l.empty()) << what;
            whole(l);
        }
    }
    if (has_header(kind)) {
        const SMChunk& h = cell.header;
        EXPECT_EQ(h.layer_count | h.doodad_ref_count | h.mcly_offset | h.mcrf_offset | h.mcal_offset | h.mcal_size |
                      h.mcsh_offset | h.mcsh_size | h.object_ref_count | h.mcse_offset | h.sound_emitter_count |
                      h.mclq_offset | h.mclq_size | h.mccv_offset | h.mclv_offset,
                  0u)
            << what;
    }
}

// The message a read of the first `n` bytes must fail with, or "" for
// success: a cut inside a frame's payload overruns it, 1 to 7 bytes after a
// whole sub-chunk are no sub-chunk, and a cut inside MCNR's padding leaves
// its declared 435 bytes, after which the zero padding walks as empty
// sub-chunks.
std::string expected_outcome(const McnkBuilder& b, std::size_t n, FileKind kind) {
    if (has_header(kind) && n < 128) return fmt::format("MCNK header needs 128 bytes, got {}", n);
    const auto left_over = [](std::size_t bytes) {
        return bytes % 8 == 0 ? std::string()
                              : fmt::format("MCNK ends with {} bytes that are no whole sub-chunk", bytes % 8);
    };
    for (const auto& f : b.frames) {
        if (n < f.at + 8) return left_over(n - f.at);
        const std::size_t end = f.at + 8 + f.bytes;
        if (n >= end) continue;
        if (f.name == "MCNR" && f.declared == 435 && n >= f.at + 8 + 435) return left_over(n - (f.at + 8 + 435));
        return fmt::format("MCNK sub-chunk {} overruns the chunk", f.name);
    }
    return "";
}

template <class Cell>
class HostileCell : public ::testing::Test {};
TYPED_TEST_SUITE(HostileCell, AllCells);

// MCLQ holds two liquids, the second with one flow, so that cuts and
// damage land among several.
template <class Cell>
McnkBuilder sweep_fixture(FileKind kind) {
    FullCell c = full_cell<Cell>(AlphaFormat::lowres_4bit);
    std::fill(c.normals.begin() + 435, c.normals.end(), std::byte{0});
    Bytes second = filled(MCLQData::payload_size, 0x44);
    const std::uint32_t flows = 1;
    std::memcpy(second.data() + MCLQData::flow_count_at, &flows, 4);
    append_bytes(c.mclq, second);
    return build(c, kind);
}

TYPED_TEST(HostileCell, EveryPrefixEndsAsItsCutPredicts) {
    for (const FileKind kind : {FileKind::monolithic, FileKind::tex0}) {
        const McnkBuilder b = sweep_fixture<TypeParam>(kind);
        for (std::size_t n = 0; n <= b.bytes.size(); ++n) {
            const std::string what = fmt::format("kind {}, prefix {}", int(kind), n);
            TypeParam cell;
            auto r = cell.parse_mcnk(ByteSpan(b.bytes).first(n), kind, AlphaFormat::lowres_4bit);
            const std::string expected = expected_outcome(b, n, kind);
            if (expected.empty()) {
                ASSERT_TRUE(r) << what << ": " << r.error().message;
                expect_well_formed(cell, kind, what);
            } else {
                ASSERT_FALSE(r) << what;
                EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated) << what;
                EXPECT_EQ(r.error().message, expected) << what;
            }
        }
    }
    if constexpr (has_legacy_liquid<TypeParam>) {
        TypeParam whole;
        ASSERT_TRUE(whole.parse_mcnk(sweep_fixture<TypeParam>(FileKind::monolithic).bytes, FileKind::monolithic,
                                     AlphaFormat::lowres_4bit));
        EXPECT_EQ(whole.extra_legacy_liquids.size(), 1u);
    }
}

TYPED_TEST(HostileCell, SeededCorruptionsFailCleanlyOrReadWellFormed) {
    std::mt19937 rng(0xADC311);
    for (const FileKind kind : {FileKind::monolithic, FileKind::tex0}) {
        const McnkBuilder b = sweep_fixture<TypeParam>(kind);
        for (int trial = 0; trial < 1500; ++trial) {
            Bytes damaged = b.bytes;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                // Sizes, tags, counts and layer records are the interesting
                // targets: often a frame or the header, else anywhere.
                std::size_t at = rng() % damaged.size();
                if (rng() % 2) {
                    const auto& frame = b.frames[rng() % b.frames.size()];
                    at = frame.at + rng() % 8;
                } else if (has_header(kind) && rng() % 3 == 0) {
                    at = rng() % 128;
                }
                damaged[at] = static_cast<std::byte>(rng() % 3 == 0 ? 0xFF : rng() & 0xFF);
            }
            if (trial % 7 == 0) damaged.resize(rng() % damaged.size());
            const std::string what = fmt::format("kind {}, trial {}", int(kind), trial);
            TypeParam cell;
            AllocationMeter meter;
            auto r = cell.parse_mcnk(damaged, kind, AlphaFormat::highres_8bit);
            EXPECT_LE(meter.peak(), 80 * damaged.size() + 32768) << what;
            if (r) {
                expect_well_formed(cell, kind, what);
                continue;
            }
            const ErrorInfo& e = r.error();
            EXPECT_TRUE(e.code == ErrorCode::ChunkTruncated || e.code == ErrorCode::ChunkSizeMismatch)
                << what << ": " << e.message;
            EXPECT_TRUE(e.message.starts_with("MCNK ") || e.message.starts_with("chunk ")) << what << ": " << e.message;
        }
    }
}

// Payloads that ask for far more than their bytes hold: thousands of layers
// with maps over an empty MCAL fail once their bytes are spent. Thousands of
// MCAL passes over thousands of layers, and thousands of empty shadow maps,
// decode only the copy that stands and keep the others as read. Each has
// allocated a fixed multiple of its bytes at most.
TEST(HostileCellCost, PayloadsAskingForMoreThanTheirBytesFail) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    struct Case {
        const char* name;
        McnkBuilder payload;
        bool fails;
    };
    std::vector<Case> cases;
    {
        McnkBuilder b;
        b.header({}).list("MCLY", std::vector<SMLayer>(20000, SMLayer{0, use, 0, -1})).sub("MCAL", {});
        cases.push_back({"layers with maps over an empty MCAL", b, true});
    }
    {
        McnkBuilder b;
        b.header({}).list("MCLY", std::vector<SMLayer>(20000, SMLayer{0, 0, 0, -1}));
        for (int i = 0; i < 20000; ++i) b.sub("MCAL", {});
        cases.push_back({"MCAL passes over layers without maps", b, false});
    }
    {
        McnkBuilder b;
        b.header({});
        for (int i = 0; i < 50000; ++i) b.sub("MCSH", {});
        cases.push_back({"empty shadow maps", b, false});
    }
    for (const Case& c : cases) {
        CellWotlk cell;
        AllocationMeter meter;
        auto r = cell.parse_mcnk(c.payload.bytes, FileKind::monolithic, AlphaFormat::highres_8bit);
        const std::size_t size = c.payload.bytes.size();
        EXPECT_LE(meter.peak(), 80 * size + 32768) << c.name;
        EXPECT_LE(meter.allocated(), 80 * size + 32768) << c.name;
        if (!c.fails) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated) << c.name;
        EXPECT_TRUE(r.error().message.ends_with(
            fmt::format("the cell decodes more 64x64 maps than its {} bytes can hold", size)))
            << c.name << ": " << r.error().message;
    }
}

}  // namespace
}  // namespace adt_test
