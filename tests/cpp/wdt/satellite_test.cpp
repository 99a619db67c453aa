// The satellite files: the images of new satellites, the order in which
// members no journal names are written, files of other eras and odd chunks
// that come back where they stood, the failures of a parse, and the groups
// of the particulate-volume file.

#include <functional>

#include "fixtures.hpp"

namespace wdt_test {
namespace {

// One row of the table below. The satellite is built and written only when the row is run, so a
// failing write is reported under that row's name.
struct ImageCase {
    std::string name;
    std::function<Bytes()> write;
    // A view into a string literal, which lives as long as the program, so the row need not own
    // the bytes.
    std::string_view expected;
};

// What each new satellite writes: its version chunk at the layout's default,
// and for the occlusion file its two required tables, empty.
TEST(NewSatellites, WriteTheirPinnedImages) {
    // A chunk is a four-byte tag with its letters reversed, a four-byte little-endian size, then
    // the payload: REVM, 4, 0x12 is an MVER chunk of four bytes holding 18. The literals carry the
    // sv suffix because a plain C string would end at the first zero byte. The occlusion image is
    // 12 bytes of version and two bare 8-byte headers, 28 in all.
    const std::vector<ImageCase> cases{
        {"occlusion", [] { return write_ok(Occlusion{}); },
         "REVM\x04\0\0\0\x12\0\0\0"
         "IOAM\0\0\0\0"
         "HOAM\0\0\0\0"sv},
        {"lights 6.2.4", [] { return write_ok(LightsWod{}); }, "REVM\x04\0\0\0\x12\0\0\0"sv},
        {"lights 7.3.5", [] { return write_ok(LightsLegion{}); }, "REVM\x04\0\0\0\x14\0\0\0"sv},
        {"lights 9.2.7", [] { return write_ok(LightsShadowlands{}); }, "REVM\x04\0\0\0\x14\0\0\0"sv},
        {"fogs 7.3.5", [] { return write_ok(FogsLegion{}); }, "REVM\x04\0\0\0\x01\0\0\0"sv},
        {"fogs 8.3.7", [] { return write_ok(FogsBfa{}); }, "REVM\x04\0\0\0\x01\0\0\0"sv},
        {"fogs 11.2.7", [] { return write_ok(FogsTww{}); }, "REVM\x04\0\0\0\x02\0\0\0"sv},
        {"particulate volumes", [] { return write_ok(Particulates{}); }, "REVM\x04\0\0\0\x04\0\0\0"sv},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SAME_BYTES(c.write(), as_span(c.expected));
    }
}

// A new 11.2.7 fogs file with two fogs and one extension: the version, then
// the fog records back to back, then the extension.
TEST(NewSatellites, FogsWithAnExtensionWriteVersionFogsExtras) {
    // Only the second fog gets an id, so finding 42 at the expected place shows that a whole first
    // record stands ahead of it.
    FogsTww fogs;
    fogs.fogs.resize(2);
    fogs.fogs[1].id = 42;
    fogs.fog_extras.resize(1);
    fogs.fog_extras[0].fog_id = 42;
    const Bytes image = write_ok(fogs);
    // Each entry is a chunk's tag and its payload size: two fogs of 104 bytes make 208, one
    // extension makes 96. All fogs share one VFOG chunk.
    EXPECT_EQ(layout_of(image), (std::vector<std::string>{"MVER:4", "VFOG:208", "VFEX:96"}));
    const auto chunks = chunks_of(image);
    EXPECT_EQ(load_le<std::uint32_t>(chunks[0].payload, 0), 2u);
    // Offsets count from the start of the payload, past the chunk header. The first record takes
    // 104 bytes and the id sits 100 bytes into a record, so the second id is at 204.
    EXPECT_EQ(load_le<std::uint32_t>(chunks[1].payload, 104 + 100), 42u);  // the second fog's id
    EXPECT_EQ(load_le<std::uint32_t>(chunks[2].payload, 0), 1u);           // unk_0 defaults to 1
    // The extension's fog_id sits 68 bytes into its 96-byte record. It is written as set here; the
    // link to the fog of the same id is the caller's to keep.
    EXPECT_EQ(load_le<std::uint32_t>(chunks[2].payload, 68), 42u);
}

// Members no journal names follow the version in a fixed order of their own
// (MPL3 beside MPL2, whatever its slot), and only when they hold something.
TEST(NewSatellites, UnjournaledListsFollowTheVersionInTheirOrder) {
    // Compares tags alone, without sizes, so these checks hold however many records the filled
    // satellites carry in a list.
    const auto names = [](const Bytes& image) { return names_of(image); };
    EXPECT_EQ(names(write_ok(filled<LightsWod>())), (std::vector<std::string>{"MVER", "MPLT"}));
    EXPECT_EQ(names(write_ok(filled<LightsLegion>())),
              (std::vector<std::string>{"MVER", "MPL2", "MSLT", "MTEX", "MLTA"}));
    EXPECT_EQ(names(write_ok(filled<LightsShadowlands>())),
              (std::vector<std::string>{"MVER", "MPL2", "MPL3", "MSLT", "MTEX", "MLTA"}));
    // With only the version 3 list filled, MPL3 comes directly after the version: the empty MPL2,
    // MSLT, MTEX and MLTA lists leave no empty chunks behind.
    LightsShadowlands only_v3;
    only_v3.point_lights_v3.resize(1);
    EXPECT_EQ(names(write_ok(only_v3)), (std::vector<std::string>{"MVER", "MPL3"}));
    EXPECT_EQ(names(write_ok(filled<Occlusion>())), (std::vector<std::string>{"MVER", "MAOI", "MAOH"}));
    // Every group is a chunk of its own, unlike the fogs, which share one. Without a journal the
    // groups go out list by list, all PVMI, then all PVPD, then all PVBD, and not interleaved.
    EXPECT_EQ(names(write_ok(filled<Particulates>(2))),
              (std::vector<std::string>{"MVER", "PVMI", "PVMI", "PVMI", "PVPD", "PVPD", "PVBD", "PVBD", "PVBD"}));
}

// These defaults are not zero, so a record made by resizing a list differs from one read out of
// zeroed bytes. An index left at 0 would name the first entry of a table, which -1 cannot do.
TEST(NewRecords, DefaultsAreTheClientsNeutralValues) {
    const wdt::lights::chunks::MapPointLight3 v3{};
    EXPECT_EQ(v3.mlta_index, -1);
    EXPECT_EQ(v3.texture_index, -1);
    EXPECT_EQ(v3.scale_half, 0x3800);
    EXPECT_EQ(wdt::lights::chunks::MapPointLight{}.texture_index, -1);
    EXPECT_EQ(wdt::lights::chunks::MapSpotLight{}.mlta_index, -1);
    EXPECT_EQ(wdt::fogs::chunks::VolumetricFogExtra{}.unk_0, 1u);
    EXPECT_EQ(wdt::mpv::chunks::ParticulateBounds{}.complete, 1u);
}

// Files with the chunks of other eras, repeats, unknown chunks, empty tables
// and stray bytes come back byte for byte; what each layout decodes of them
// is checked beside.
TEST(SatelliteFiles, OddFilesComeBackByteForByte) {
    // The sizes are whole records: one MPL3 of 56 bytes, two MPL2 of 52 and one VFOG of 104. Each
    // has its own fill byte, so a swapped or misplaced payload shows in the byte comparison.
    const Bytes mpl3(56, std::byte{3});
    const Bytes mpl2(104, std::byte{2});
    const Bytes vfog(104, std::byte{7});

    {
        SCOPED_TRACE("occlusion: empty tables, a chunk between them, stray bytes");
        // The three raw bytes at the end are too few for an 8-byte chunk header, so they can only
        // be carried along as a tail.
        const Bytes file = FileBuilder{}.mver(18).empty("MAOI").chunk("XXXX", "x"sv).empty("MAOH").raw(
                               as_span("\x01\x02\x03"sv)).bytes;
        Occlusion occ;
        ASSERT_TRUE(occ.read(file));
        EXPECT_EQ(occ.mver, 18u);
        // Both tables are required, but being present is enough: a chunk of size 0 satisfies the
        // parse and decodes to an empty list.
        EXPECT_TRUE(occ.indices.empty() && occ.heights.empty());
        EXPECT_SAME_BYTES(write_ok(occ), file);
    }
    {
        SCOPED_TRACE("occlusion: a second MAOH is kept, not decoded");
        // The 12 zero bytes are one index record. The two MAOH chunks hold different values, so
        // decoding the last one, or joining both, would fail the check on the heights.
        const Bytes file =
            FileBuilder{}.mver(18).zeros("MAOI", 12).list("MAOH", std::vector<std::int16_t>{1, 2}).list(
                "MAOH", std::vector<std::int16_t>{3}).bytes;
        Occlusion occ;
        ASSERT_TRUE(occ.read(file));
        EXPECT_EQ(occ.heights, (std::vector<std::int16_t>{1, 2}));
        EXPECT_EQ(occ.preserved.size(), 1u);
        EXPECT_SAME_BYTES(write_ok(occ), file);
    }
    {
        SCOPED_TRACE("lights: MPL3 is kept by 7.3.5 and decoded by 9.2.7; MPL2 is kept by 6.2.4");
        // The same bytes are read by three layouts. MPL3 stands ahead of MPL2, the reverse of the
        // order used for a new satellite, so only a writer that follows the journal can reproduce
        // the file.
        const Bytes file = FileBuilder{}.mver(20).chunk("MPL3", mpl3).chunk("MPL2", mpl2).empty("MSLT").bytes;
        LightsLegion legion;
        ASSERT_TRUE(legion.read(file));
        // The kept chunk is MPL3. The empty MSLT is not among the kept ones, because this layout
        // decodes it, to no records.
        EXPECT_EQ(legion.preserved.size(), 1u);
        EXPECT_EQ(legion.point_lights.size(), 2u);
        EXPECT_SAME_BYTES(write_ok(legion), file);
        LightsShadowlands shadowlands;
        ASSERT_TRUE(shadowlands.read(file));
        EXPECT_TRUE(shadowlands.preserved.empty());
        EXPECT_EQ(shadowlands.point_lights_v3.size(), 1u);
        EXPECT_SAME_BYTES(write_ok(shadowlands), file);
        LightsWod wod;
        ASSERT_TRUE(wod.read(file));
        // None of the three chunks belongs to this layout's own lists, so all are kept, the empty
        // MSLT included. The version also stays 20 as read, although a new satellite of this
        // layout writes 18.
        EXPECT_EQ(wod.preserved.size(), 3u);
        EXPECT_EQ(wod.mver, 20u);
        EXPECT_SAME_BYTES(write_ok(wod), file);
    }
    {
        SCOPED_TRACE("lights: a second MSLT is kept where it stood");
        // The second MSLT holds two 64-byte records and the first only one, so a size of 1 shows
        // that the first was decoded. The 8 bytes of MTEX are two four-byte ids.
        const Bytes file = FileBuilder{}.mver(20).zeros("MSLT", 64).zeros("MTEX", 8).zeros("MSLT", 128).bytes;
        LightsLegion lights;
        ASSERT_TRUE(lights.read(file));
        EXPECT_EQ(lights.spot_lights.size(), 1u);
        EXPECT_EQ(lights.texture_fdids.size(), 2u);
        EXPECT_SAME_BYTES(write_ok(lights), file);
    }
    {
        SCOPED_TRACE("fogs: VFOG before MVER, a second VFOG; kept whole by 7.3.5");
        // The version need not come first to be found. The second VFOG is empty, so decoding it
        // over the first would leave no fogs.
        const Bytes file = FileBuilder{}.chunk("VFOG", vfog).mver(2).empty("VFOG").zeros("VFEX", 96).bytes;
        FogsLegion legion;
        ASSERT_TRUE(legion.read(file));
        // This layout decodes nothing but the version, so both VFOG chunks and the VFEX are kept.
        EXPECT_EQ(legion.preserved.size(), 3u);
        EXPECT_SAME_BYTES(write_ok(legion), file);
        FogsBfa bfa;
        ASSERT_TRUE(bfa.read(file));
        EXPECT_EQ(bfa.fogs.size(), 1u);
        EXPECT_EQ(bfa.mver, 2u);
        // The kept two are the repeated, empty VFOG and the VFEX, which this layout does not
        // decode.
        EXPECT_EQ(bfa.preserved.size(), 2u);
        EXPECT_SAME_BYTES(write_ok(bfa), file);
        FogsTww tww;
        ASSERT_TRUE(tww.read(file));
        EXPECT_EQ(tww.fog_extras.size(), 1u);
        EXPECT_SAME_BYTES(write_ok(tww), file);
    }
}

// A list the journal names is written in its place even when emptied since;
// a list the satellite never had is not written for being empty.
TEST(SatelliteFiles, EmptiedJournaledListsKeepTheirChunk) {
    const Bytes file = FileBuilder{}.mver(1).zeros("VFOG", 104).bytes;
    FogsBfa read;
    ASSERT_TRUE(read.read(file));
    // Clearing the list does not touch the journal, whose VFOG entry still asks for a chunk. The
    // write therefore gives the header with a size of 0.
    read.fogs.clear();
    EXPECT_EQ(layout_of(write_ok(read)), (std::vector<std::string>{"MVER:4", "VFOG:0"}));
    EXPECT_EQ(layout_of(write_ok(FogsBfa{})), (std::vector<std::string>{"MVER:4"}));
}

// Editing the heights leaves the index records as they were stored.
TEST(SatelliteFiles, OcclusionOffsetsAreKeptAsStored) {
    // The record says 1090 twice, which matches the 1090 heights stored below, so the file starts
    // out consistent.
    wdt::occlusion::chunks::OcclusionIndex index{3, 4, 1090, 1090};
    const Bytes file = FileBuilder{}.mver(18).record("MAOI", index).list("MAOH", std::vector<std::int16_t>(1090)).bytes;
    Occlusion occ;
    ASSERT_TRUE(occ.read(file));
    // Ten heights are left while the record still says 1090. Neither the write nor the next read
    // adjusts or refuses that, so code that edits the heights must bring the index records into
    // line itself.
    occ.heights.resize(10);
    Occlusion back;
    ASSERT_TRUE(back.read(write_ok(occ)));
    ASSERT_EQ(back.indices.size(), 1u);
    EXPECT_EQ(back.indices[0], index);
    EXPECT_EQ(back.heights.size(), 10u);
}

// One refused file. The reader is held as a std::function so that satellites of different types
// can share a table.
struct SatelliteFailCase {
    std::string name;
    std::function<Result<void>(ByteSpan)> read;
    Bytes file;
    ErrorCode code;
    // Compared as a whole, so rewording an error or changing the offset it prints breaks the case.
    std::string message;
};

// Runs every row through its reader and checks code and message. ASSERT_FALSE needs a function
// that returns void, and it leaves only this helper: a file that is unexpectedly accepted skips
// the later rows, but the calling test goes on.
void expect_each_refused(const std::vector<SatelliteFailCase>& cases) {
    for (const SatelliteFailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.read(c.file);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
    }
}

// Gives a reader that parses into a new P on each call, so nothing carries over from one row to
// the next. Only the result survives the call; these cases do not look at what was decoded.
template <class P>
std::function<Result<void>(ByteSpan)> reader() {
    return [](ByteSpan data) { return P{}.read(data); };
}

TEST(SatelliteFiles, DamagedFilesFailWithTheChunkAndOffset) {
    // Starts a file with its version chunk, 8 bytes of header and 4 of payload. The next chunk is
    // thus at 0xc, the offset most messages below name; one empty chunk more moves it to 0x14.
    auto v = [](std::uint32_t mver) { return FileBuilder{}.mver(mver); };
    // Absent chunks are reported in a fixed order, MVER, then MAOI, then MAOH. A wrong size is
    // reported ahead of an absent chunk: the file with a 13-byte MAOI has no MAOH either, yet
    // fails on the size. Five bytes cannot hold a chunk header, so that file counts as having no
    // chunks.
    const std::vector<SatelliteFailCase> cases{
        {"occlusion, empty", reader<Occlusion>(), {}, ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"occlusion, five bytes", reader<Occlusion>(), Bytes(5), ErrorCode::ChunkMissing,
         "required chunk MVER is absent"},
        {"occlusion, only MVER", reader<Occlusion>(), v(18).bytes, ErrorCode::ChunkMissing,
         "required chunk MAOI is absent"},
        {"occlusion, no MAOH", reader<Occlusion>(), v(18).empty("MAOI").bytes, ErrorCode::ChunkMissing,
         "required chunk MAOH is absent"},
        {"occlusion, only MAOH", reader<Occlusion>(), FileBuilder{}.empty("MAOH").bytes, ErrorCode::ChunkMissing,
         "required chunk MVER is absent"},
        {"occlusion, MAOI of 13 bytes", reader<Occlusion>(), v(18).zeros("MAOI", 13).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk MAOI at offset 0xc: size 13 is not a multiple of the 12-byte element"},
        {"occlusion, odd MAOH", reader<Occlusion>(), v(18).empty("MAOI").zeros("MAOH", 3).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk MAOH at offset 0x14: size 3 is not a multiple of the 2-byte element"},
        {"lights, empty", reader<LightsLegion>(), {}, ErrorCode::ChunkMissing, "required chunk MVER is absent"},
        {"lights, MPL2 of 100 bytes", reader<LightsLegion>(), v(20).zeros("MPL2", 100).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk MPL2 at offset 0xc: size 100 is not a multiple of the 52-byte element"},
        {"lights, MPLT of 40 bytes", reader<LightsWod>(), v(18).zeros("MPLT", 40).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk MPLT at offset 0xc: size 40 is not a multiple of the 36-byte element"},
        {"lights, MPL3 of 52 bytes", reader<LightsShadowlands>(), v(20).zeros("MPL3", 52).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk MPL3 at offset 0xc: size 52 is not a multiple of the 56-byte element"},
        {"lights, only lists", reader<LightsLegion>(), FileBuilder{}.zeros("MPL2", 52).bytes, ErrorCode::ChunkMissing,
         "required chunk MVER is absent"},
        {"fogs, VFOG of 100 bytes", reader<FogsBfa>(), v(1).zeros("VFOG", 100).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk VFOG at offset 0xc: size 100 is not a multiple of the 104-byte element"},
        {"fogs, VFEX of 100 bytes", reader<FogsTww>(), v(2).zeros("VFEX", 100).bytes, ErrorCode::ChunkSizeMismatch,
         "chunk VFEX at offset 0xc: size 100 is not a multiple of the 96-byte element"},
        {"fogs, MVER of 8 bytes", reader<FogsTww>(), FileBuilder{}.zeros("MVER", 8).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk MVER at offset 0x0: size 8 != expected 4"},
        {"fogs, only VFOG", reader<FogsBfa>(), FileBuilder{}.zeros("VFOG", 104).bytes, ErrorCode::ChunkMissing,
         "required chunk MVER is absent"},
        {"volumes, PVBD of 100 bytes", reader<Particulates>(), v(4).zeros("PVBD", 100).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk PVBD at offset 0xc: size 100 is not a multiple of the 64-byte element"},
        {"volumes, PVPD of 40 bytes", reader<Particulates>(), v(4).empty("PVMI").zeros("PVPD", 40).bytes,
         ErrorCode::ChunkSizeMismatch, "chunk PVPD at offset 0x14: size 40 is not a multiple of the 16-byte element"},
        {"volumes, only groups", reader<Particulates>(), FileBuilder{}.empty("PVMI").empty("PVPD").bytes,
         ErrorCode::ChunkMissing, "required chunk MVER is absent"},
    };
    expect_each_refused(cases);
}

// A file of another kind in a satellite's place (satellites swapped, the
// main file copied over one, a version no file of the kind has) is refused,
// naming what it holds, rather than read with the other kind's data kept raw.
TEST(SatelliteFiles, AFileOfAnotherKindIsRefused) {
    // Version 18 is also a valid lights version, so when this file is read as lights only the
    // foreign MPHD chunk gives it away.
    const Bytes main = FileBuilder{}.mver(18).zeros("MPHD", 32).zeros("MAIN", 8).bytes;
    const Bytes lights = FileBuilder{}.mver(20).zeros("MPL2", 52).bytes;
    // Read as lights, this file is wrong twice, in its version and in its VFOG chunk. The version
    // is the one reported.
    const Bytes fogs = FileBuilder{}.mver(1).zeros("VFOG", 104).bytes;
    auto v = [](std::uint32_t mver) { return FileBuilder{}.mver(mver); };
    // Two checks are covered: the version must be one the kind has, and no chunk may belong to
    // another kind. Each is needed, since fogs holding only version 20 have no foreign chunk, and
    // lights of version 20 with a VFOG have a valid version.
    const std::vector<SatelliteFailCase> cases{
        {"lights holding fogs", reader<LightsLegion>(), fogs, ErrorCode::FormatVersionMismatch,
         "MVER is 1, a version no _lgt.wdt lights file has (18, 20)"},
        {"lights holding a fogs chunk", reader<LightsLegion>(), v(20).zeros("VFOG", 104).bytes,
         ErrorCode::FormatVersionMismatch,
         "holds VFOG, a chunk of the _fogs.wdt fogs file, not of a _lgt.wdt lights file"},
        {"lights holding the main file", reader<LightsShadowlands>(), main, ErrorCode::FormatVersionMismatch,
         "holds MPHD, a chunk of the main .wdt file, not of a _lgt.wdt lights file"},
        {"fogs holding lights", reader<FogsBfa>(), lights, ErrorCode::FormatVersionMismatch,
         "MVER is 20, a version no _fogs.wdt fogs file has (1, 2)"},
        {"fogs of version 1 holding lights", reader<FogsLegion>(), v(1).zeros("MPL2", 52).bytes,
         ErrorCode::FormatVersionMismatch,
         "holds MPL2, a chunk of the _lgt.wdt lights file, not of a _fogs.wdt fogs file"},
        {"fogs holding only a lights version", reader<FogsTww>(), v(20).bytes, ErrorCode::FormatVersionMismatch,
         "MVER is 20, a version no _fogs.wdt fogs file has (1, 2)"},
        {"occlusion of another version", reader<Occlusion>(), v(20).empty("MAOI").empty("MAOH").bytes,
         ErrorCode::FormatVersionMismatch, "MVER is 20, a version no _occ.wdt occlusion file has (18)"},
        {"occlusion holding volumes", reader<Occlusion>(), v(18).empty("MAOI").empty("MAOH").empty("PVBD").bytes,
         ErrorCode::FormatVersionMismatch,
         "holds PVBD, a chunk of the _mpv.wdt particulate-volume file, not of a _occ.wdt occlusion file"},
        {"volumes of another version", reader<Particulates>(), v(18).bytes, ErrorCode::FormatVersionMismatch,
         "MVER is 18, a version no _mpv.wdt particulate-volume file has (1, 2, 3, 4)"},
        {"volumes holding occlusion", reader<Particulates>(), v(4).empty("MAOI").bytes,
         ErrorCode::FormatVersionMismatch,
         "holds MAOI, a chunk of the _occ.wdt occlusion file, not of a _mpv.wdt particulate-volume file"},
    };
    expect_each_refused(cases);
    // What each kind holds of other eras stays its own: a 6.2.4 lights file
    // keeps the MPL2 and MPL3 of later ones, any version of the kind reads.
    EXPECT_TRUE(LightsWod{}.read(v(20).zeros("MPL2", 52).zeros("MPL3", 56).bytes));
    EXPECT_TRUE(LightsShadowlands{}.read(v(18).zeros("MPLT", 36).bytes));
    // Accepting version 2 matters here because this layout writes 1 for a new satellite: the check
    // goes by the kind of file, not by the layout's own default.
    EXPECT_TRUE(FogsLegion{}.read(v(2).zeros("VFOG", 104).zeros("VFEX", 96).bytes));
    // The group chunks are optional, so a version chunk alone is a complete file.
    EXPECT_TRUE(Particulates{}.read(v(1).bytes));
}

// A satellite built in memory equals its own re-read: equality compares what
// a write gives, members in the order the writer puts them.
TEST(SatelliteFiles, ABuiltSatelliteEqualsItsReread) {
    // The built satellite has no journal of its own while the one read back does, so equality
    // cannot be a plain comparison of members. It is tried both ways round because either side may
    // be the one without a journal. The lambda returns a value, which rules out the ASSERT macros
    // inside it.
    auto reread_equal = [](const auto& built) {
        std::remove_cvref_t<decltype(built)> back;
        EXPECT_TRUE(back.read(write_ok(built)));
        EXPECT_FALSE(back.journal.empty());
        return back == built && built == back;
    };
    LightsLegion lights;
    // A version other than the default of 20 shows that the value held is what gets written and
    // read back.
    lights.mver = 18;
    lights.spot_lights.resize(1);
    lights.point_lights.resize(2);
    EXPECT_TRUE(reread_equal(lights));
    LightsShadowlands sl;
    sl.point_lights_v3.resize(1);
    sl.point_lights.resize(1);
    EXPECT_TRUE(reread_equal(sl));
    FogsTww fogs;
    fogs.fog_extras.resize(1);
    fogs.fogs.resize(2);
    EXPECT_TRUE(reread_equal(fogs));
    Occlusion occ;
    occ.heights.assign(3, 7);
    EXPECT_TRUE(reread_equal(occ));
    Particulates mpv;
    // An empty blob still counts as a group and gets a PVMI chunk of size 0, so it is there again
    // after the read.
    mpv.volume_data.emplace_back();
    mpv.bound_groups.emplace_back(1);
    EXPECT_TRUE(reread_equal(mpv));
    LightsWod wod;
    wod.legacy_point_lights.resize(1);
    EXPECT_TRUE(reread_equal(wod));
    RootShadowlands main;
    main.tiles.resize(64 * 64);
    main.map_fdids.resize(64 * 64);
    main.global_wmo.resize(1);
    EXPECT_TRUE(reread_equal(main));

    // What a write gives differs: another order of the chunks, a kept chunk
    // of other bytes, a member.
    LightsLegion read;
    ASSERT_TRUE(read.read(FileBuilder{}.mver(20).zeros("MSLT", 64).zeros("MPL2", 52).bytes));
    // The copy takes the journal along with the lists, so it equals its source until one of them
    // is edited.
    LightsLegion same = read, built;
    built.point_lights.resize(1);
    built.spot_lights.resize(1);
    EXPECT_NE(read, built);
    EXPECT_EQ(read, same);
    // The record was read from zeroed bytes, so its id was 0 and this single field is the whole
    // difference.
    same.spot_lights[0].id = 1;
    EXPECT_NE(read, same);
    FogsBfa kept, other;
    // ZZZZ belongs to no kind of satellite, so it is kept raw and not refused as a foreign chunk.
    ASSERT_TRUE(kept.read(FileBuilder{}.mver(1).chunk("ZZZZ", "a"sv).bytes));
    ASSERT_TRUE(other.read(FileBuilder{}.mver(1).chunk("ZZZZ", "b"sv).bytes));
    EXPECT_NE(kept, other);
    // The payload was the only difference between the two files; with it copied, both satellites
    // write the same bytes.
    other.preserved[0].payload = kept.preserved[0].payload;
    EXPECT_EQ(kept, other);
}

// --- particulate-volume groups ---

Bytes group_file(std::string_view order) {
    // Turns each letter into one chunk after a version of 4: i a PVMI blob, p a PVPD, b a PVBD and
    // v a second MVER. A letter's place in the string sets the chunk's size and fill, so groups of
    // the same kind can be told apart.
    FileBuilder file;
    file.mver(4);
    // Counts letters from 1 and includes v, so inserting a letter changes the size of those after
    // it. For "ipb" the payloads are 1, 32 and 128 bytes.
    unsigned n = 0;
    for (char c : order) {
        ++n;
        if (c == 'i') file.chunk("PVMI", Bytes(n, std::byte(n)));
        // Gives 0, 1 or 2 points of 16 bytes. At every third place the chunk is empty, which
        // covers a group without points.
        if (c == 'p') file.chunk("PVPD", Bytes(16 * (n % 3), std::byte(n)));
        if (c == 'b') file.chunk("PVBD", Bytes(64 * (n % 2 + 1), std::byte(n)));
        // A repeated version with another value: it has to be kept as a raw chunk and must not
        // replace the 4.
        if (c == 'v') file.mver(3);
    }
    return file.bytes;
}

TEST(ParticulateGroups, FilesComeBackWithTheirGroupsInPlace) {
    struct Case {
        std::string order;
        // The expected number of groups in each list, not of records within them, and the number
        // of chunks kept raw.
        std::size_t blobs, points, bounds, preserved;
    };
    // In "bbpvi" the p is third, so its chunk is empty, yet it counts as one point group. The v is
    // the one kept chunk.
    for (const Case& c : std::vector<Case>{{"iiip", 3, 1, 0, 0},
                                           {"ipbipb", 2, 2, 2, 0},
                                           {"bbpvi", 1, 1, 2, 1},
                                           {"", 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.order);
        const Bytes file = group_file(c.order);
        Particulates mpv;
        ASSERT_TRUE(mpv.read(file));
        EXPECT_EQ(mpv.volume_data.size(), c.blobs);
        EXPECT_EQ(mpv.point_groups.size(), c.points);
        EXPECT_EQ(mpv.bound_groups.size(), c.bounds);
        EXPECT_EQ(mpv.preserved.size(), c.preserved);
        // The first MVER decides the version, so a later one of 3 changes nothing here.
        EXPECT_EQ(mpv.mver, 4u);
        EXPECT_SAME_BYTES(write_ok(mpv), file);
    }
}

// Groups added after a read follow the journal's chunks, list by list.
TEST(ParticulateGroups, AddedGroupsFollowTheJournal) {
    Particulates mpv;
    ASSERT_TRUE(mpv.read(group_file("ipb")));
    // The three additions are an empty blob, one point and two bounds, which give the last three
    // chunks of the layout: 0, 16 and 128 bytes. No journal entry has to be added for them by
    // hand.
    mpv.volume_data.emplace_back();
    mpv.point_groups.emplace_back(1);
    mpv.bound_groups.emplace_back(2);
    EXPECT_EQ(layout_of(write_ok(mpv)), (std::vector<std::string>{"MVER:4", "PVMI:1", "PVPD:32", "PVBD:128", "PVMI:0",
                                                                  "PVPD:16", "PVBD:128"}));
}

// Groups removed after a read are left out: the groups still held take the
// places of the first ones read, chunks kept beside them stay where they were,
// and a read of the file gives back the lists held.
TEST(ParticulateGroups, GroupsRemovedAfterReadAreLeftOut) {
    // One edit after a read: the file's letters as group_file takes them, the removal, and the
    // tags and sizes the write should then give.
    struct Case {
        std::string name;
        std::string order;
        std::function<void(Particulates&)> remove;
        std::vector<std::string> layout;
    };
    // For "ipbipb" the file holds sizes 1, 32, 128, 4, 32, 64. With the first of each list gone,
    // 4, 32 and 64 remain and fill the first three places. For "bbpvi" the bounds are 128 and 64
    // bytes: the 64 moves up to the first place, the second is dropped, and the kept MVER stays
    // between PVPD and PVMI.
    const std::vector<Case> cases{
        {"the last bounds", "bb", [](Particulates& m) { m.bound_groups.pop_back(); }, {"MVER:4", "PVBD:128"}},
        {"the first group of each list", "ipbipb",
         [](Particulates& m) {
             // The journal is left alone on purpose by these removals: it still names more groups
             // than the lists hold, and the write has to cope with that.
             m.volume_data.erase(m.volume_data.begin());
             m.point_groups.erase(m.point_groups.begin());
             m.bound_groups.erase(m.bound_groups.begin());
         },
         {"MVER:4", "PVMI:4", "PVPD:32", "PVBD:64"}},
        {"the first bounds, before a kept chunk", "bbpvi",
         [](Particulates& m) { m.bound_groups.erase(m.bound_groups.begin()); },
         {"MVER:4", "PVBD:64", "PVPD:0", "MVER:4", "PVMI:5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Particulates mpv;
        ASSERT_TRUE(mpv.read(group_file(c.order)));
        c.remove(mpv);
        const Bytes out = write_ok(mpv);
        EXPECT_EQ(layout_of(out), c.layout);
        Particulates back;
        ASSERT_TRUE(back.read(out));
        // The lists are compared one by one, so the check covers what the parse hands back and not
        // just the bytes written.
        EXPECT_EQ(back.volume_data, mpv.volume_data);
        EXPECT_EQ(back.point_groups, mpv.point_groups);
        EXPECT_EQ(back.bound_groups, mpv.bound_groups);
        EXPECT_EQ(back.preserved, mpv.preserved);
    }
}

// A read replaces what the satellite held: reading the same file twice gives
// what reading it once does, and the journal of a second file names its own
// groups, not those of the first.
TEST(ParticulateGroups, ReadingReplacesTheGroupsAndJournal) {
    const Bytes first = group_file("ipbipbipb");
    const Bytes second = group_file("pi");
    Particulates once;
    ASSERT_TRUE(once.read(first));
    // The copy starts out with three groups in each list, so a read that appended to them would
    // end with six.
    Particulates twice = once;
    ASSERT_TRUE(twice.read(first));
    EXPECT_EQ(twice, once);

    ASSERT_TRUE(twice.read(second));
    EXPECT_EQ(twice.volume_data.size(), 1u);
    EXPECT_EQ(twice.point_groups.size(), 1u);
    EXPECT_TRUE(twice.bound_groups.empty());
    // The entries are the version, the points and the blob. Old entries left in place would make
    // the journal longer and have the write look for groups that are gone.
    EXPECT_EQ(twice.journal.size(), 3u);
    EXPECT_SAME_BYTES(write_ok(twice), second);

    // A failed read leaves nothing of the earlier file either.
    ASSERT_FALSE(twice.read(FileBuilder{}.empty("PVMI").bytes));
    // The file that failed has an empty PVMI and no version. Its one blob and one journal entry
    // are what the satellite holds now, so a failed read is not undone: the earlier contents are
    // lost and the new ones may be partial.
    EXPECT_EQ(twice.volume_data.size(), 1u);
    EXPECT_EQ(twice.journal.size(), 1u);
}

}  // namespace
}  // namespace wdt_test
