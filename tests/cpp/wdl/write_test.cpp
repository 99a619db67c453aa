// Writing low-resolution maps: the stored order replayed while the tile
// lists keep their counts, the order rebuilt tile by tile when they change,
// the journal's failures, and the tile table stamped from the chunks as
// written.

#include <functional>
#include <limits>

#include "formats/wdl/tile_pairing.hpp"
#include "wdl_fixtures.hpp"

namespace wdl_test {
namespace {

using Names = std::vector<std::string>;

TileOcean ocean(std::uint8_t id) {
    TileOcean o;
    o.mask.fill(id);
    return o;
}

TileHoles hole(std::uint16_t id) {
    TileHoles h;
    h.rows.fill(id);
    return h;
}

// An 11.2.7 file as the clients lay one out: three tiles, ocean masks after
// the first and the third heightmap, hole masks for all, and an unknown
// chunk at the end.
Bytes three_tile_file() {
    return FileBuilder{}
        .mver()
        .list("MLDD", std::vector{SMDoodadDef{}})
        .list("MLDX", std::vector{LodExtent{}})
        .maof(tile_table(3))
        .mare(0).record("MAOE", ocean(1).mask).record("MAHO", hole(0))
        .mare(1).record("MAHO", hole(1))
        .mare(2).record("MAOE", ocean(2).mask).record("MAHO", hole(2))
        .chunk("UNKN", "kept"sv)
        .stamp()
        .bytes;
}

// The ocean masks of an image, by their first byte, in file order.
std::vector<int> ocean_ids(ByteSpan image) {
    std::vector<int> ids;
    for (const auto& c : chunks_of(image))
        if (c.name == "MAOE") ids.push_back(static_cast<int>(c.payload[0]));
    return ids;
}

TEST(WriteJournal, AnUnchangedFileComesBackByteForByte) {
    const Bytes file = three_tile_file();
    Tww map = read_ok<Tww>(file);
    EXPECT_SAME_BYTES(write_ok(map), file);
    // Contents and single-chunk members may change: the file's order stays.
    map.heightmaps[1].inner[3] = 7;
    map.lod_doodads.clear();
    map.wmo_placements.push_back(SMMapObjDef{});
    const Bytes edited = write_ok(map);
    EXPECT_EQ(names_of(edited), (Names{"MVER", "MLDD", "MLDX", "MAOF", "MARE", "MAOE", "MAHO", "MARE", "MAHO", "MARE",
                                      "MAOE", "MAHO", "UNKN", "MODF"}));
    EXPECT_EQ(chunks_of(edited)[1].payload.size(), 0u) << "a journaled member that is now empty";
    // The emptied list moved the tiles: the table follows them.
    EXPECT_EQ(nonzero(written_table(edited)), heightmap_offsets(edited));
    EXPECT_NE(heightmap_offsets(edited), heightmap_offsets(file));
    EXPECT_EQ(read_ok<Tww>(edited).heightmaps[1].inner[3], 7);
}

// A member the file lacked and that is now filled follows the replayed
// chunks, before the trailing bytes.
TEST(WriteJournal, MembersTheFileLackedFollowItsChunks) {
    FileBuilder file;
    file.mver().chunk("MWMO", "a.wmo\0"sv).maof(tile_table(1)).mare(4).raw(bytes_of("tl")).stamp();
    Vanilla map = read_ok<Vanilla>(file.bytes);
    map.wmo_filename_offsets = {0};
    const Bytes out = write_ok(map);
    EXPECT_EQ(names_of(out), (Names{"MVER", "MWMO", "MAOF", "MARE", "MWID"}));
    EXPECT_EQ(heightmap_offsets(out), heightmap_offsets(file.bytes));
    EXPECT_TRUE(std::ranges::equal(ByteSpan(out).last(2), bytes_of("tl")));
    EXPECT_EQ(read_ok<Vanilla>(out).wmo_filename_offsets, (std::vector<std::uint32_t>{0}));
}

struct RebuildCase {
    std::string name;
    std::function<void(Tww&)> edit;
    Names names;
    std::vector<int> oceans;  // the ocean masks' ids in file order
};

// When a tile list changes, the map is written tile by tile: each heightmap,
// the ocean masks the file put after it, its hole mask; the unknown chunk
// after the last tile.
TEST(WriteJournal, ChangedTileListsRebuildTheOrderTileByTile) {
    const std::vector<RebuildCase> cases{
        {"a tile appended",
         [](Tww& m) {
             m.heightmaps.emplace_back();
             m.holes.push_back(hole(3));
             m.tile_offsets[4000] = 1;
         },
         {"MVER", "MLDD", "MLDX", "MAOF", "MARE", "MAOE", "MAHO", "MARE", "MAHO", "MARE", "MAOE", "MAHO", "MARE", "MAHO",
          "UNKN"},
         {1, 2}},
        // The mask left stays with the heightmap it followed.
        {"the first ocean mask removed", [](Tww& m) { m.ocean_masks.erase(m.ocean_masks.begin()); },
         {"MVER", "MLDD", "MLDX", "MAOF", "MARE", "MAHO", "MARE", "MAHO", "MARE", "MAOE", "MAHO", "UNKN"},
         {2}},
        {"the last tile removed with its mask",
         [](Tww& m) {
             m.heightmaps.pop_back();
             m.holes.pop_back();
             m.ocean_masks.pop_back();
             m.tile_offsets = tile_table(2);
         },
         {"MVER", "MLDD", "MLDX", "MAOF", "MARE", "MAOE", "MAHO", "MARE", "MAHO", "UNKN"},
         {1}},
        {"every hole mask removed", [](Tww& m) { m.holes.clear(); },
         {"MVER", "MLDD", "MLDX", "MAOF", "MARE", "MAOE", "MARE", "MARE", "MAOE", "UNKN"},
         {1, 2}},
        // The pairing is the one the map was read with: an altered journal
        // does not move a mask.
        {"a mask named twice by an altered journal",
         [](Tww& m) {
             m.journal[10].index = 0;
             m.holes.clear();
         },
         {"MVER", "MLDD", "MLDX", "MAOF", "MARE", "MAOE", "MARE", "MARE", "MAOE", "UNKN"},
         {1, 2}},
        {"a mask index past the list in an altered journal",
         [](Tww& m) {
             m.journal[5].index = 9;
             m.holes.clear();
         },
         {"MVER", "MLDD", "MLDX", "MAOF", "MARE", "MAOE", "MARE", "MARE", "MAOE", "UNKN"},
         {1, 2}},
    };
    for (const RebuildCase& c : cases) {
        Tww map = read_ok<Tww>(three_tile_file());
        c.edit(map);
        const Bytes out = write_ok(map);
        EXPECT_EQ(names_of(out), c.names) << c.name;
        EXPECT_EQ(ocean_ids(out), c.oceans) << c.name;
        expect_reads_as(out, map);
        // The rebuilt order is never stored: the map still holds the file's journal.
        EXPECT_EQ(map.journal.size(), 13u) << c.name;
        EXPECT_SAME_BYTES(write_ok(map), out);
    }
}

// A mask the file put before any heightmap has no heightmap to follow: the
// masks are paired by position on a rebuild.
TEST(WriteJournal, AMaskBeforeEveryHeightmapIsPairedByPosition) {
    FileBuilder file;
    file.mver().maof(tile_table(2)).record("MAOE", ocean(1).mask).mare(0).mare(1).stamp();
    Legion map = read_ok<Legion>(file.bytes);
    EXPECT_SAME_BYTES(write_ok(map), file.bytes);
    map.heightmaps.emplace_back();
    map.tile_offsets = tile_table(3);
    EXPECT_EQ(names_of(write_ok(map)), (Names{"MVER", "MAOF", "MARE", "MAOE", "MARE", "MARE"}));
}

// A file whose table names more tiles than it holds heightmaps gives its
// masks no slot to carry: each keeps the heightmap it followed, through a
// repair of the table.
TEST(WriteJournal, AMaskOfAFileWhoseTableDoesNotPairKeepsItsHeightmap) {
    FileBuilder file;
    file.mver().maof(tile_table(3)).mare(0).mare(1).record("MAOE", ocean(1).mask);
    Legion map = read_ok<Legion>(file.bytes);
    EXPECT_EQ(map.ocean_mask_tiles(), (std::vector<std::uint32_t>{1}));
    EXPECT_FALSE(map.write());
    map.tile_offsets = tile_table(2);
    EXPECT_EQ(map.ocean_mask_tiles(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(names_of(write_ok(map)), (Names{"MVER", "MAOF", "MARE", "MARE", "MAOE"}));
}

// An unknown chunk keeps its place while the journal is replayed and moves
// behind the tiles when the order is rebuilt.
TEST(WriteJournal, UnknownChunksMoveBehindTheTilesOnARebuild) {
    FileBuilder file;
    file.mver().chunk("UNKN", "x"sv).maof(tile_table(1)).mare(0).chunk("MAOC", "mesh"sv).stamp();
    Tbc map = read_ok<Tbc>(file.bytes);
    EXPECT_EQ(names_of(write_ok(map)), (Names{"MVER", "UNKN", "MAOF", "MARE", "MAOC"}));
    map.holes.push_back(hole(1));
    EXPECT_EQ(names_of(write_ok(map)), (Names{"MVER", "MAOF", "MARE", "MAOC", "MAHO", "UNKN"}));
}

// A map built in memory has no journal: it is written in the clients' order,
// tile by tile, each sparse element after the heightmap of its position.
TEST(WriteJournal, AMapBuiltInMemoryIsWrittenInTheClientsOrder) {
    Tbc tbc;
    tbc.tile_offsets = tile_table(3);
    tbc.heightmaps.resize(3);
    tbc.occlusion_meshes = {ChunkBlob{{}, bytes_of("a")}, ChunkBlob{{}, bytes_of("b")}};
    EXPECT_EQ(names_of(write_ok(tbc)), (Names{"MVER", "MAOF", "MARE", "MAOC", "MARE", "MAOC", "MARE"}));

    Legion legion;
    legion.lod_doodads.emplace_back();
    EXPECT_EQ(names_of(write_ok(legion)), (Names{"MVER", "MLDD", "MAOF"}));

    const Tww full = filled_map<Tww>(2);
    const Bytes out = write_ok(full);
    EXPECT_EQ(names_of(out), (Names{"MVER", "MWMO", "MWID", "MODF", "MLDD", "MLDX", "MLDF", "MLDL", "MLDB", "MLMD",
                                    "MLMX", "MLMB", "MSSN", "MSSC", "MSSO", "MSSF", "MSLD", "MSLI", "MAOF", "MARE",
                                    "MAOE", "MAHO", "MARE", "MAHO"}));
    expect_reads_as(out, full);
}

// A rebuilt order is written only for a map that passes its contracts; a
// map whose counts still match its journal is written without them.
TEST(WriteJournal, ARebuildNeedsTheContracts) {
    FileBuilder file;
    file.mver().maof(tile_table(3)).mare(0).record("MAHO", hole(0)).mare(1).record("MAHO", hole(1)).mare(2).stamp();
    Tbc map = read_ok<Tbc>(file.bytes);
    EXPECT_FALSE(map.ensure_valid());
    EXPECT_SAME_BYTES(write_ok(map), file.bytes);
    map.holes.pop_back();
    const auto r = map.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message,
              "entity fails validation with 1 error(s), 0 warning(s):\n  error: holes: 1 hole masks but 3 heightmaps "
              "\xe2\x80\x94 hole masks are all-or-nothing (empty, or one per heightmap)");
}

// A rebuilt order keeps a member's own chunk in front of its preserved
// repeats, even when the member is empty: otherwise a read of the written
// file would take the repeat for the member, or fail on it.
TEST(WriteJournal, ARebuildKeepsAMembersChunkBeforeItsRepeats) {
    FileBuilder file;
    file.mver().zeros("MODF", 0).zeros("MODF", 100).maof(tile_table(1)).mare(0).stamp();
    Tbc map = read_ok<Tbc>(file.bytes);
    map.holes.push_back(hole(1));
    const Bytes out = write_ok(map);
    EXPECT_EQ(names_of(out), (Names{"MVER", "MODF", "MAOF", "MARE", "MAHO", "MODF"}));
    expect_reads_as(out, map);
}

// Journals altered by hand: entries naming what the map does not hold fail,
// entries naming no chunk write nothing, a member named twice is written twice.
TEST(WriteJournal, AlteredJournals) {
    const Bytes file = FileBuilder{}.mver().chunk("UNKN", "u"sv).maof(tile_table(1)).mare(0).stamp().bytes;
    const Legion read = read_ok<Legion>(file);
    const std::int32_t mare = Legion::slot_of_chunk("MARE");
    {
        Legion map = read;
        map.journal[3] = {code("MARE"), mare, 5};
        const auto r = map.write();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
        EXPECT_EQ(r.error().message, "journal references occurrence 5 of chunk MARE, only 1 present");
    }
    {
        Legion map = read;
        map.journal[1].index = 1;
        const auto r = map.write();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
        EXPECT_EQ(r.error().message, "journal references unknown chunk 1, only 1 preserved");
    }
    {
        // Any negative slot is a preserved chunk; slots 0 to 2 and past the
        // last member name no chunk.
        Legion map = read;
        map.journal[1].slot = -7;
        map.journal.insert(map.journal.begin() + 1, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 99, 0}});
        EXPECT_SAME_BYTES(write_ok(map), file);
    }
    {
        Legion map = read;
        map.journal.push_back(map.journal[0]);
        EXPECT_EQ(names_of(write_ok(map)), (Names{"MVER", "UNKN", "MAOF", "MARE", "MVER"}));
    }
}

// What a read could not take back is refused before anything is written.
TEST(WriteJournal, ExtrasARereadWouldMisreadAreRefused) {
    Vanilla map;
    map.trailing = Bytes(8);
    auto r = map.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message, "8 trailing bytes would read back as a chunk: at most 7 bytes can follow the last chunk");

    map.trailing = Bytes(7);
    map.preserved.push_back({code("MAOC"), {}});
    map.journal = {{code("MVER"), Vanilla::slot_of_chunk("MVER"), 0}, {code("MAOC"), -1, 0}};
    r = map.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "preserved chunk 0 is coded MAOC, which a read takes for a tile's chunk");
    // MAHO is no tile chunk of this layout: a read keeps it preserved.
    map.preserved[0].magic = code("MAHO");
    EXPECT_EQ(names_of(write_ok(map)), (Names{"MVER", "MAHO", "MAOF"}));
}

struct StampCase {
    std::string name;
    Bytes file;
    std::string message;  // empty: the write succeeds
};

// The written table against the written heightmap chunks, through a write of
// a read file (whose counts keep the journal) or of a map built in memory.
TEST(WrittenTable, MismatchesFailTheWrite) {
    auto table = [](std::initializer_list<std::size_t> nonzero_slots) {
        std::vector<std::uint32_t> slots(tile_count, 0);
        for (std::size_t s : nonzero_slots) slots[s] = 1;
        return slots;
    };
    const std::vector<StampCase> cases{
        {"a heightmap that starts the file", FileBuilder{}.mare().mver().maof(table({0})).bytes,
         "heightmap chunk 0 starts the file, and a MAOF slot of 0 marks a tile as absent"},
        {"an empty table with a heightmap", FileBuilder{}.mver().maof({}).mare().bytes,
         "the written MAOF table holds 0 bytes, not 64*64 offsets \xe2\x80\x94 resize tile_offsets to 4096"},
        {"ten zero slots and no heightmap", FileBuilder{}.mver().maof(std::vector<std::uint32_t>(10)).bytes,
         "the written MAOF table holds 40 bytes, not 64*64 offsets \xe2\x80\x94 resize tile_offsets to 4096"},
        {"an empty table and no heightmap", FileBuilder{}.mver().maof({}).bytes, ""},
        {"fewer slots than heightmaps", FileBuilder{}.mver().maof(table({3, 9})).mare().mare().mare().bytes,
         "2 nonzero tile_offsets slots but 3 heightmaps \xe2\x80\x94 the i-th nonzero slot owns the i-th heightmap, so "
         "the counts must match"},
        {"more slots than heightmaps", FileBuilder{}.mver().maof(table({0, 1, 2})).mare().mare().bytes,
         "3 nonzero tile_offsets slots but 2 heightmaps \xe2\x80\x94 the i-th nonzero slot owns the i-th heightmap, so "
         "the counts must match"},
    };
    for (const StampCase& c : cases) {
        const Vanilla map = read_ok<Vanilla>(c.file);
        const auto r = map.write();
        if (c.message.empty()) {
            EXPECT_TRUE(r) << c.name;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    // The same for a map built in memory, whose validation reports it.
    Vanilla built;
    built.tile_offsets.resize(10);
    EXPECT_EQ(built.validate().error_count(), 1u);
    ASSERT_FALSE(built.write());
    EXPECT_EQ(built.write().error().message, cases[2].message);
}

struct RefusedCase {
    std::string name;
    std::function<Vanilla()> state;
    std::string path;  // where validate() reports it
};

// Every state the writer refuses is reported by validate() as well, so that
// a map that validates always writes.
TEST(WrittenTable, WhatTheWriterRefusesValidationReports) {
    const auto read = [](Bytes file) { return [file] { return read_ok<Vanilla>(file); }; };
    const auto built = [](std::function<void(Vanilla&)> edit) {
        return [edit] {
            Vanilla m;
            edit(m);
            return m;
        };
    };
    const std::vector<RefusedCase> cases{
        {"a table of one zero slot", read(FileBuilder{}.mver().maof({0}).bytes), "chunks"},
        {"a heightmap that starts the file",
         read(FileBuilder{}.mare().mver().maof(tile_table(1)).bytes), "chunks"},
        {"a short table built in memory", built([](Vanilla& m) { m.tile_offsets.resize(10); }), "chunks"},
        {"eight trailing bytes", built([](Vanilla& m) { m.trailing = Bytes(8); }), "chunks"},
        {"a preserved chunk coded as a tile's",
         built([](Vanilla& m) {
             m.preserved.push_back({code("MAOC"), {}});
             m.journal = {{code("MVER"), Vanilla::slot_of_chunk("MVER"), 0}, {code("MAOC"), -1, 0}};
         }),
         "chunks"},
        {"a tile without heightmap", built([](Vanilla& m) { m.tile_offsets = tile_table(1); }), "heightmaps"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Vanilla map = c.state();
        const ValidationReport report = map.validate();
        ASSERT_EQ(report.error_count(), 1u);
        EXPECT_EQ(report.issues()[0].path, c.path);
        const auto written = map.write();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, ErrorCode::InvalidEntityState);
        if (c.path == "chunks") {
            EXPECT_EQ(report.issues()[0].message, written.error().message);
        }
    }
}

// The nonzero slots point at the heightmap chunks' headers in file order,
// wherever they stand; zero slots stay zero and the map keeps its values.
TEST(WrittenTable, SlotsPointAtTheHeightmapHeaders) {
    std::vector<std::uint32_t> slots(tile_count, 0);
    slots[1] = slots[3] = 0xDEAD;
    FileBuilder file;
    file.chunk("UNKN", "8 bytes!"sv).maof(slots).mare(1).mare(2).mver();
    const Legion map = read_ok<Legion>(file.bytes);
    const Bytes out = write_ok(map);
    const auto written = written_table(out);
    EXPECT_EQ(written[0], 0u);
    EXPECT_EQ(written[1], 16408u);
    EXPECT_EQ(written[2], 0u);
    EXPECT_EQ(written[3], 17506u);
    EXPECT_EQ(map.tile_offsets[1], 0xDEADu);

    // Heightmaps before the table count the same way; a second table is left as written.
    FileBuilder before;
    before.mver().mare(1).mare(2).maof(slots).maof(slots);
    const Bytes out2 = write_ok(read_ok<Legion>(before.bytes));
    EXPECT_EQ(nonzero(written_table(out2)), (std::vector<std::uint32_t>{12, 1110}));
    EXPECT_EQ(nonzero(read_ok<Legion>(out2).tile_offsets), (std::vector<std::uint32_t>{12, 1110}));
    EXPECT_EQ(chunks_of(out2).back().payload, chunks_of(before.bytes).back().payload);

    // A map built in memory marks its tiles with any nonzero value.
    Bfa built;
    built.tile_offsets = tile_table(4, 1);
    built.heightmaps.resize(4);
    const Bytes image = write_ok(built);
    EXPECT_EQ(nonzero(written_table(image)), heightmap_offsets(image));
    EXPECT_EQ(nonzero(built.tile_offsets), (std::vector<std::uint32_t>(4, 1)));
}

// The stamping on its own, with placements no test could afford to write:
// a heightmap past 4 GiB cannot be pointed at, and heightmaps need a table.
TEST(WrittenTable, StampingRefusesWhatASlotCannotHold) {
    Bytes image(8 + tile_count * 4);
    patch_u32(image, 8 + 4 * 5, 1);
    const std::uint64_t far = std::uint64_t{1} << 32;
    const std::vector<ChunkPlacement> beyond{{code("MAOF"), 0, 0, tile_count * 4}, {code("MARE"), 0, far, 1090}};
    auto r = stamp_tile_offsets(beyond, image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message,
              "heightmap chunk 0 lies at offset 0x100000000, beyond what a 32-bit MAOF slot can hold");

    const std::vector<ChunkPlacement> no_table{{code("MARE"), 0, 0, 0}};
    Bytes one_header(8);
    r = stamp_tile_offsets(no_table, one_header);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "heightmap chunks without a MAOF table to point at them");
    EXPECT_TRUE(stamp_tile_offsets({}, {}));
}

}  // namespace
}  // namespace wdl_test
