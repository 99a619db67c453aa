// What a tile read takes a file for: bytes that are no file of their kind
// fail the read naming the file, from bytes and through a file system;
// sub-chunks a cell holds again, or that belong to another file of a split
// tile, are kept in the file they came from and written back there; the
// last copy of a repeated chunk that a write would leave out is kept too.

#include <cstring>
#include <string>
#include <vector>

#include "fs/file_system.hpp"
#include "tile_clients.hpp"
#include "tile_fixtures.hpp"

namespace adt_tile {
namespace {

using ::vostrel::fs::FileKey;

// Files that are no terrain tile: other map files, zeros, a version alone,
// a few bytes. Each fails the read before anything is decoded, naming the
// file; a file system read names it by its path.
TEST(TileKinds, FilesThatAreNoTileFailTheRead) {
    ChunkFile map_description;  // MVER 18, as terrain files have it
    map_description.record("MVER", std::uint32_t{18}).chunk("MPHD", Bytes(32)).chunk("MAIN", Bytes(64 * 64 * 8));
    ChunkFile low_resolution;
    low_resolution.record("MVER", std::uint32_t{18}).strings("MWMO", {"a.wmo"}).chunk("MAOF", Bytes(64 * 64 * 4));
    ChunkFile version_alone;
    version_alone.record("MVER", std::uint32_t{18});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* why;
    };
    const char* no_mver = "it does not begin with a 4-byte MVER chunk";
    const char* no_tile = "it holds neither an MHDR nor an MCNK chunk";
    const std::vector<Case> cases{
        {"a map description", map_description.bytes, no_tile},
        {"a low-resolution map", low_resolution.bytes, no_tile},
        {"64 zero bytes", Bytes(64), no_mver},
        {"a version alone (12 bytes)", version_alone.bytes, no_tile},
        {"5 bytes", Bytes(5, std::byte{0x52}), no_mver},
        {"MVER of 8 bytes", [] {
             ChunkFile f;
             f.record("MVER", std::uint64_t{18}).record("MHDR", header_record());
             return f.bytes;
         }(), no_mver},
    };
    MpqClient client(versions::wotlk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileWotlk tile;
        auto r = tile.read(c.bytes, AlphaFormat::lowres_4bit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing);
        EXPECT_EQ(r.error().message, fmt::format("the ADT file is no terrain tile file: {}", c.why));
        EXPECT_TRUE(tile.chunks.empty());

        const std::string path = "world\\maps\\x\\x_1_1.adt";
        client.add(path, c.bytes);
        r = tile.read(client.fs, FileKey(path), AlphaFormat::lowres_4bit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("{} is no terrain tile file: {}", path, c.why));
    }
}

// A split tile's files, each refused by the read when it is no whole file
// of its kind, naming the file and what it holds: an empty file, a root or
// zeros in a split file's place, a low-resolution map stored as the _tex0
// (whose textures would be gone), the _tex0 and _obj0 traded, and in the
// root's place an empty file, a header without cells, or a single file of
// an earlier release (whose textures a save would keep raw in the root).
template <class Tile>
void expect_split_files_of_their_kind() {
    const std::string stem = "world\\maps\\s\\s_2_3";
    const Bytes root = tile_file({}, FileKind::root).bytes, tex0 = tile_file({}, FileKind::tex0).bytes,
                obj0 = tile_file({}, FileKind::obj0).bytes;
    ChunkFile low_resolution;  // MVER 18, as terrain files have it
    low_resolution.record("MVER", std::uint32_t{18}).strings("MWMO", {"a.wmo"}).chunk("MAOF", Bytes(64 * 64 * 4));
    ChunkFile header;
    header.record("MVER", std::uint32_t{18}).record("MHDR", header_record());
    struct Case {
        const char* name;
        Bytes root, tex0, obj0;
        std::string message;  // after the path of the file it names; empty: the read succeeds
        const char* file;     // the suffix of the file it names
    };
    const char* no_mhdr = " holds an MHDR chunk, which only a tile's root or single file holds";
    const std::vector<Case> cases{
        {"whole", root, tex0, obj0, "", ""},
        {"an empty _tex0", root, Bytes{}, obj0, " is empty", "_tex0"},
        {"an empty _obj0", root, tex0, Bytes{}, " is empty", "_obj0"},
        {"a root as _tex0", root, root, obj0, no_mhdr, "_tex0"},
        {"a root as _obj0", root, tex0, root, no_mhdr, "_obj0"},
        {"zeros as _obj0", root, tex0, Bytes(40), " is no terrain tile file: it does not begin with a 4-byte MVER chunk",
         "_obj0"},
        {"a low-resolution map as _tex0", root, low_resolution.bytes, obj0,
         " holds 0 MCNK cells, only MVER, MWMO, MAOF; a whole tile holds 256", "_tex0"},
        {"_tex0 and _obj0 traded", root, obj0, tex0, " holds MMDX, a chunk of another file of the tile", "_tex0"},
        {"an empty root", Bytes{}, tex0, obj0, " is empty", ""},
        {"a header alone as root", header.bytes, tex0, obj0,
         " holds 0 MCNK cells, only MVER, MHDR; a whole tile holds 256", ""},
        {"a single file as root", tile_file({}, FileKind::monolithic).bytes, tex0, obj0,
         " holds MTEX, a chunk of another file of the tile", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpqClient client(versions::cata);
        client.add(stem + ".adt", c.root);
        client.add(stem + "_tex0.adt", c.tex0);
        client.add(stem + "_obj0.adt", c.obj0);
        Tile tile;
        auto r = tile.read(client.fs, FileKey(stem + ".adt"), AlphaFormat::lowres_4bit);
        if (c.message.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            expect_synthetic(tile, {});
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing);
        EXPECT_EQ(r.error().message, fmt::format("{}{}.adt{}", stem, c.file, c.message));
    }
}

TEST(TileKinds, SplitFilesMustBeFilesOfTheirKind) {
    expect_split_files_of_their_kind<TileCata>();
    expect_split_files_of_their_kind<TileBfa>();
}

// A sub-chunk a cell holds once that comes twice, the header naming
// neither: the cell holds the first copy, keeps the later one, warns of it,
// and a write gives both back, so that neither copy comes back in the
// other's place.
TEST(TileKinds, RepeatedCellSubChunksAreKeptAndWrittenBack) {
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    struct Case {
        const char* code;
        Bytes first;
    };
    Bytes layers;
    append_value(layers, SMLayer{0, 0, 0, -1});
    append_value(layers, SMLayer{1, use, 0, -1});
    Bytes liquid(MCLQData::payload_size, std::byte{0x21});
    std::memset(liquid.data() + MCLQData::flow_count_at, 0, 4);
    const std::vector<Case> cases{
        {"MCVT", Bytes(145 * 4, std::byte{0x3F})}, {"MCNR", Bytes(448, std::byte{0x11})},
        {"MCLY", layers},                          {"MCSH", Bytes(512, std::byte{0x5A})},
        {"MCAL", Bytes(4096, std::byte{0x33})},    {"MCCV", Bytes(145 * 4, std::byte{0x7F})},
        {"MCRF", Bytes(8, std::byte{0})},          {"MCLQ", liquid},
        {"MCSE", Bytes(28, std::byte{0x44})},
    };
    for (const Case& c : cases) {
        for (const bool empty_last : {true, false}) {
            const std::string what = fmt::format("{}, last copy {}", c.code, empty_last ? "empty" : "whole");
            SCOPED_TRACE(what);
            ChunkFile cell;
            SMChunk h = header_of(0);
            h.flags |= full_maps_flag;
            append_value(cell.bytes, h);
            // MCAL needs the layers before it to decode anything, and layers
            // with a map need one.
            const std::string_view code = c.code;
            if (code == "MCAL") cell.chunk("MCLY", layers);
            cell.chunk(c.code, c.first).chunk(c.code, empty_last ? Bytes{} : c.first);
            if (code == "MCLY") cell.chunk("MCAL", Bytes(4096, std::byte{0x33}));
            ChunkFile file;
            file.record("MVER", std::uint32_t{18}).record("MHDR", header_record()).chunk("MCNK", cell.bytes);
            TileWotlk tile;
            auto r = tile.read(whole_tile_file(file.bytes, FileKind::monolithic), AlphaFormat::highres_8bit);
            ASSERT_TRUE(r) << r.error().message;
            const auto& kept = tile.chunks[0].kept_chunks;
            ASSERT_GE(kept.size(), 1u);
            EXPECT_EQ(chunk_name(kept[0].magic, false), c.code);
            EXPECT_EQ(kept[0].payload, empty_last ? Bytes{} : c.first);
            EXPECT_EQ(kept.size(), 1u);
            const ValidationReport report = tile.validate();
            bool warned = false;
            for (const auto& f : report.issues())
                warned |= f.path == "chunks[0]" && f.severity == ValidationSeverity::warning &&
                          f.message.find(c.code) != std::string::npos;
            EXPECT_TRUE(warned);
            // Written, read again, written again: the same cell and bytes.
            auto written = tile.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
            ASSERT_TRUE(written) << written.error().message;
            TileWotlk back;
            ASSERT_TRUE(back.read(*written, AlphaFormat::highres_8bit));
            EXPECT_TRUE(back.chunks[0] == tile.chunks[0]);
            auto again = back.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
            ASSERT_TRUE(again);
            EXPECT_SAME_BYTES(*again, *written);
        }
    }
}

// An MCLQ too short for a liquid is kept as read beside a cell's liquid
// and goes back as it came, whatever the header says MCLQ spans. One that
// holds a whole liquid and a tail too short for another gives the cell its
// liquid, announced by the header as the file had it, and keeps the tail
// behind it. A later copy is kept, the first standing.
TEST(TileKinds, LiquidBytesOfNoWholeLiquidAreKept) {
    Bytes liquid(MCLQData::payload_size, std::byte{0x21});
    std::memset(liquid.data() + MCLQData::flow_count_at, 0, 4);
    const std::uint32_t ocean = static_cast<std::uint32_t>(MapChunkFlags::lq_ocean);
    for (const std::size_t odd : {std::size_t{100}, MCLQData::payload_size + 96}) {
        for (const bool with_liquid : {false, true}) {
            const std::string what = fmt::format("{} bytes, {}", odd, with_liquid ? "beside a liquid" : "alone");
            SCOPED_TRACE(what);
            Bytes bytes(odd, std::byte{0x5C});
            std::memset(bytes.data(), 0, std::min<std::size_t>(odd, MCLQData::flows_at));
            ChunkFile cell;
            SMChunk h = header_of(0);
            h.flags |= full_maps_flag | ocean;
            append_value(cell.bytes, h);
            cell.chunk("MCLQ", bytes);
            if (with_liquid) cell.chunk("MCLQ", liquid);
            ChunkFile file;
            file.record("MVER", std::uint32_t{18}).record("MHDR", header_record()).chunk("MCNK", cell.bytes);
            TileWotlk tile;
            auto r = tile.read(whole_tile_file(file.bytes, FileKind::monolithic), AlphaFormat::lowres_4bit);
            ASSERT_TRUE(r) << r.error().message;
            const auto& read = tile.chunks[0];
            const bool tail = odd > MCLQData::payload_size;
            // The first copy stands, whether or not it holds a whole liquid.
            EXPECT_EQ(read.legacy_liquid.empty(), !tail);
            EXPECT_EQ(read.remainders.size(), tail ? 1u : 0u);
            ASSERT_EQ(read.kept_chunks.size(), (tail ? 0u : 1u) + (with_liquid ? 1u : 0u));
            if (!read.kept_chunks.empty()) {
                EXPECT_EQ(read.kept_chunks[0].payload, tail ? liquid : bytes);
            }
            auto written = tile.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
            ASSERT_TRUE(written) << written.error().message;
            if (tail) {
                // The liquid and its tail at the header's offset and size.
                const auto back_header = load_le<SMChunk>(cell_payloads(*written).at(0), 0);
                EXPECT_TRUE(back_header.flags & ocean);
                EXPECT_EQ(back_header.mclq_size, odd + 8);
                EXPECT_NE(back_header.mclq_offset, 0u);
            }
            TileWotlk back;
            ASSERT_TRUE(back.read(*written, AlphaFormat::lowres_4bit));
            EXPECT_TRUE(back.chunks[0] == tile.chunks[0]);
            EXPECT_EQ(back.chunks[0].remainders, read.remainders);
        }
    }
}

// A split tile's cell holding a sub-chunk that another file of the tile
// models is no file of its kind: heights in _tex0 (which would not replace
// the root's), an empty colour block in _tex0, layers in the root, a shadow
// map in _obj0, references in the root or _tex0. The read refuses it,
// naming the file, the cell and the sub-chunk.
TEST(TileKinds, SubChunksOfAnotherFileFailTheRead) {
    struct Case {
        FileKind kind;
        const char* code;
        Bytes payload;
    };
    const std::vector<Case> cases{
        {FileKind::tex0, "MCVT", Bytes(145 * 4, std::byte{0x40})},
        {FileKind::tex0, "MCCV", Bytes{}},
        {FileKind::root, "MCLY", Bytes(16, std::byte{0x01})},
        {FileKind::obj0, "MCSH", Bytes(512, std::byte{0xFF})},
        {FileKind::root, "MCRF", Bytes(8, std::byte{0x02})},
        {FileKind::tex0, "MCRD", Bytes(4, std::byte{0x03})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} in the {}", c.code, file_label(c.kind)));
        MpqClient client(versions::cata);
        const std::string base = "world\\maps\\k\\k_4_4";
        std::string named;
        for (const FileKind kind : {FileKind::root, FileKind::tex0, FileKind::obj0}) {
            ChunkFile f;
            f.record("MVER", std::uint32_t{18});
            if (kind == FileKind::root) f.record("MHDR", header_record());
            for (std::size_t k = 0; k < 256; ++k) {
                ChunkFile cell;
                cell.raw(cell_payload({}, k, kind));
                if (k == 1 && kind == c.kind) cell.chunk(c.code, c.payload);
                f.chunk("MCNK", cell.bytes);
            }
            index_tile_file(f.bytes);
            const char* suffix = kind == FileKind::root ? "" : kind == FileKind::tex0 ? "_tex0" : "_obj0";
            client.add(fmt::format("{}{}.adt", base, suffix), f.bytes);
            if (kind == c.kind) named = fmt::format("{}{}.adt", base, suffix);
        }
        TileCata tile;
        auto r = tile.read(client.fs, FileKey(base + ".adt"), AlphaFormat::lowres_4bit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkMissing);
        EXPECT_EQ(r.error().message,
                  fmt::format("{}: MCNK 1 holds {}, a sub-chunk of another file of the tile", named, c.code));
    }
}

// A chunk a file holds once, repeated, MHDR naming neither copy: the first
// stands and the other is kept, whichever of them is one a write would
// leave out (an empty list, zero bounds without their flag), so that a
// re-read gives neither copy in the other's place.
TEST(TileKinds, RepeatedChunkStandsByItsFirstCopyEmptyOrNot) {
    for (const bool empty_first : {true, false}) {
        SCOPED_TRACE(empty_first ? "the empty copy first" : "the empty copy last");
        const std::vector<SMTextureFlags> flags{{1}}, none{};
        ChunkFile f;
        f.record("MVER", std::uint32_t{18}).record("MHDR", MHDRData{});
        f.list("MTXF", empty_first ? none : flags).list("MTXF", empty_first ? flags : none);
        f.record("MFBO", empty_first ? MFBOPlanes{} : flying_bounds_record())
            .record("MFBO", empty_first ? flying_bounds_record() : MFBOPlanes{});
        Bytes file = whole_tile_file(f.bytes, FileKind::monolithic);
        // MHDR names neither copy.
        std::memset(file.data() + 20 + 36, 0, 4);
        std::memset(file.data() + 20 + 44, 0, 4);
        TileWotlk tile;
        ASSERT_TRUE(tile.read(file, AlphaFormat::lowres_4bit));
        EXPECT_EQ(tile.texture_flags, empty_first ? none : flags);
        EXPECT_EQ(tile.flying_bounds, empty_first ? MFBOPlanes{} : flying_bounds_record());
        EXPECT_EQ(kept_names(tile.kept_chunks), (std::vector<std::string>{"MFBO", "MTXF"}));
        auto written = tile.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(written) << written.error().message;
        TileWotlk back;
        ASSERT_TRUE(back.read(*written, AlphaFormat::lowres_4bit));
        EXPECT_EQ(back.texture_flags, tile.texture_flags);
        EXPECT_EQ(back.flying_bounds, tile.flying_bounds);
        EXPECT_EQ(kept_names(back.kept_chunks), kept_names(tile.kept_chunks));
        EXPECT_TRUE(back == tile);
        auto again = back.to_bytes(FileKind::monolithic, AlphaFormat::lowres_4bit);
        ASSERT_TRUE(again);
        EXPECT_SAME_BYTES(*again, *written);
    }
}

}  // namespace
}  // namespace adt_tile
