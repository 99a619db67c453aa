// The real 3.3.5 tile Azeroth_38_46, reached only through VOSTREL_SAMPLES:
// every cell reads, and what it holds agrees with what the file's own cell
// headers say, located by their offsets rather than by the reader's walk.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/adt/adt.hpp"
#include "mcnk_builder.hpp"
#include "tests/support/samples.hpp"

namespace adt_test {
namespace {

using vostrel::testing::load_sample;

struct TopChunk {
    std::uint32_t code;
    ByteSpan payload;
};

// The file's top-level chunks, walked here rather than by a tile reader.
std::vector<TopChunk> top_chunks(ByteSpan file) {
    std::vector<TopChunk> out;
    std::size_t at = 0;
    while (file.size() - at >= 8) {
        const auto code = load_le<std::uint32_t>(file, at);
        const auto size = load_le<std::uint32_t>(file, at + 4);
        if (size > file.size() - at - 8) {
            ADD_FAILURE() << "chunk at " << at << " overruns the file";
            break;
        }
        out.push_back({code, file.subspan(at + 8, size)});
        at += 8 + std::size_t{size};
    }
    return out;
}

// The map's alpha depth: 8-bit when its WDT header has big alpha (0x4) or
// height texturing (0x80).
AlphaFormat alpha_format_of(ByteSpan wdt) {
    for (const TopChunk& c : top_chunks(wdt))
        if (c.code == code("MPHD") && c.payload.size() >= 4)
            return load_le<std::uint32_t>(c.payload, 0) & 0x84 ? AlphaFormat::highres_8bit : AlphaFormat::lowres_4bit;
    ADD_FAILURE() << "the WDT has no MPHD";
    return AlphaFormat::lowres_4bit;
}

TEST(SampleTile, AzerothCellsReadAsTheirHeadersDescribe) {
    const Bytes file = load_sample("3.3.5/Azeroth_38_46.adt");
    const Bytes wdt = load_sample("3.3.5/Azeroth.wdt");
    if (file.empty() || wdt.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks the Azeroth tile and WDT";
    const AlphaFormat format = alpha_format_of(wdt);
    EXPECT_EQ(format, AlphaFormat::lowres_4bit);

    std::size_t index = 0;
    std::size_t maps = 0;
    for (const TopChunk& chunk : top_chunks(file)) {
        if (chunk.code != code("MCNK")) continue;
        const ByteSpan p = chunk.payload;
        SCOPED_TRACE(::testing::Message() << "cell " << index);
        ASSERT_GE(p.size(), 128u);
        const SMChunk raw = load_le<SMChunk>(p, 0);
        CellWotlk cell;
        auto r = cell.parse_mcnk(p, FileKind::monolithic, format);
        ASSERT_TRUE(r) << r.error().message;

        EXPECT_EQ(cell.header.index_x, index % 16);
        EXPECT_EQ(cell.header.index_y, index / 16);
        EXPECT_EQ(cell.header.flags, raw.flags);
        EXPECT_EQ(cell.header.area_id, raw.area_id);
        EXPECT_EQ(cell.header.position, raw.position);
        EXPECT_EQ(cell.header.mcly_offset | cell.header.mcal_size | cell.header.layer_count, 0u);

        // Sub-chunk offsets count from the MCNK frame, so within the payload
        // they point at a sub-chunk's data.
        ASSERT_EQ(cell.heights.size(), 145u);
        for (std::size_t k = 0; k < 145; ++k)
            ASSERT_EQ(cell.heights[k], load_le<float>(p, raw.mcvt_offset + 4 * k)) << "height " << k;
        ASSERT_EQ(cell.normals.size(), 145u);
        for (std::size_t k = 0; k < 145; ++k) ASSERT_EQ(cell.normals[k], load_le<MCNREntry>(p, raw.mcnr_offset + 3 * k));
        for (std::size_t k = 0; k < 13; ++k)
            EXPECT_EQ(cell.normals_padding[k], load_le<std::uint8_t>(p, raw.mcnr_offset + 435 + k));

        ASSERT_EQ(cell.layers.size(), raw.layer_count);
        ASSERT_EQ(cell.alpha_maps.size(), cell.layers.size());
        for (std::size_t i = 0; i < cell.layers.size(); ++i) {
            const SMLayer stored = load_le<SMLayer>(p, raw.mcly_offset + 16 * i);
            EXPECT_EQ(cell.layers[i].texture_id, stored.texture_id);
            EXPECT_EQ(cell.layers[i].flags, stored.flags);
            const bool mapped = has_flag(stored.flags, LayerFlags::use_alpha_map);
            EXPECT_EQ(cell.alpha_maps[i].size(), mapped ? alpha_map_texels : 0u) << "layer " << i;
            maps += mapped;
        }

        // The shadow map, as stored (its 63x63 part; the cell asks for repair).
        ASSERT_EQ(cell.shadow_map.size(), has_flag(raw.flags, MapChunkFlags::has_mcsh) ? alpha_map_texels : 0u);
        for (std::size_t t = 0; t < cell.shadow_map.size(); ++t) {
            if (t % 64 == 63 || t / 64 == 63) continue;
            ASSERT_EQ(cell.shadow_map[t], (load_le<std::uint8_t>(p, raw.mcsh_offset + t / 8) >> (t % 8)) & 1) << t;
        }

        EXPECT_EQ(cell.doodad_refs.size(), raw.doodad_ref_count);
        EXPECT_EQ(cell.object_refs.size(), raw.object_ref_count);
        EXPECT_EQ(cell.sound_emitters.size(), raw.sound_emitter_count);

        ValidationReport report;
        validation::check_structure(cell, report);
        cell.check_alpha_maps(report);
        EXPECT_EQ(report.size(), 0u) << (report.size() ? report.issues()[0].path + ": " + report.issues()[0].message
                                                        : std::string{});
        ++index;
    }
    EXPECT_EQ(index, 256u);
    // This tile paints one texture per cell: no layer blends through a map.
    EXPECT_EQ(maps, 0u);
}

// Read, written unchanged, and read again: the same tile. The tile-wide
// tables come back byte for byte; the cells keep their content but not
// their bytes (sub-chunks in the writer's order, offsets derived anew).
TEST(SampleTile, AzerothWritesBackToTheSameTile) {
    const Bytes file = load_sample("3.3.5/Azeroth_38_46.adt");
    if (file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks the Azeroth tile";
    formats::adt::ADT<versions::wotlk> tile;
    ASSERT_TRUE(tile.read(file, AlphaFormat::lowres_4bit));
    const ValidationReport report = tile.validate();
    EXPECT_TRUE(report.ok()) << (report.size() ? report.issues()[0].path + ": " + report.issues()[0].message
                                               : std::string{});
    auto written = tile.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
    ASSERT_TRUE(written) << written.error().message;
    decltype(tile) back;
    ASSERT_TRUE(back.read(*written, AlphaFormat::lowres_4bit));
    EXPECT_EQ(back, tile);
    EXPECT_EQ(*back.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit), *written) << "a second write";

    // Every chunk but the cells and their index is the file's own; MHDR too,
    // since every chunk it names lies before the cells, where the file has it.
    const auto original = top_chunks(file);
    const auto rewritten = top_chunks(*written);
    ASSERT_EQ(original.size(), rewritten.size());
    std::size_t same_cells = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "chunk " << i);
        ASSERT_EQ(original[i].code, rewritten[i].code);
        const bool same = std::ranges::equal(original[i].payload, rewritten[i].payload);
        if (original[i].code == code("MCNK")) {
            same_cells += same;
        } else if (original[i].code != code("MCIN")) {
            EXPECT_TRUE(same);
        }
    }
    std::printf("Azeroth_38_46: %zu of 256 cells byte-identical; file %zu bytes, written %zu\n", same_cells,
                file.size(), written->size());
}

}  // namespace
}  // namespace adt_test
