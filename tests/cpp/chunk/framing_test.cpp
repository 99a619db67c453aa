/*
 * Checks the layer that names and frames chunks: four-character codes and their integer values,
 * the 8-byte header of code and size, and the placements a writer records. Framing takes two
 * steps, in which beginning a chunk returns the position of its size field and ending it fills
 * that field in from the bytes appended since. The tests also pin the text of chunk errors and the
 * verbatim storage of `ChunkBlob`. Codes are stored low byte first, so the `forward` flag decides
 * whether a name reads from the low or the high byte.
 */
#include <gtest/gtest.h>

#include <limits>

#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/chunk/chunk_writer.hpp"
#include "test_entities.hpp"

using namespace vostrel;
using namespace vostrel::formats;

TEST(ChunkName, ReadsBothCodeOrders) {
    // Without `forward` the name is read from the high byte down: 4D 56 45 52 is MVER. With it,
    // reading starts at the low byte, so the same code gives REVM.
    EXPECT_EQ(chunk_name(0x4D564552, false), "MVER");
    EXPECT_EQ(chunk_name(0x3132444D, true), "MD21");
    EXPECT_EQ(chunk_name(0x4D564552, true), "REVM");
    EXPECT_EQ(chunk_name(0x4D4F4750, false), "MOGP");
    EXPECT_EQ(chunk_name(0x314C4B53, true), "SKL1");
    // Always four characters, zero bytes included.
    const std::string with_zero = chunk_name(0x41420043, true);
    EXPECT_EQ(with_zero.size(), 4u);
    // From the low byte up the code holds 43 00 42 41. The explicit length 4 is needed because a
    // plain literal would end at the zero and give just "C".
    EXPECT_EQ(with_zero, std::string("C\0BA", 4));
}

TEST(ChunkName, CodesFromNamesMatchTheFileBytes) {
    static_assert(chunk_code("MVER", false) == 0x4D564552);
    static_assert(chunk_code("MD21", true) == 0x3132444D);
    static_assert(chunk_code("MOGP", false) == 0x4D4F4750);
    static_assert(chunk_code("SKL1", true) == 0x314C4B53);
    // Written back, a code gives the bytes it was read from, in either order.
    for (const bool forward : {false, true}) {
        Bytes out;
        begin_chunk(out, chunk_code("MVER", forward));
        const std::string on_disk(reinterpret_cast<const char*>(out.data()), 4);
        EXPECT_EQ(on_disk, forward ? "MVER" : "REVM");
    }
}

TEST(ChunkName, LabelEscapesBytesThatAreNotPrintable) {
    EXPECT_EQ(chunk_label(0x4D564552, false), "MVER");
    // The low byte comes first, so the bytes are 42 41 FF 00: two letters, then two escapes of two
    // hex digits each. In the next case the space, 0x20, counts as printable and stays.
    EXPECT_EQ(chunk_label(0x00FF4142, true), "BA\\xff\\x00");
    EXPECT_EQ(chunk_label(0x0A204142, true), "BA \\x0a");
}

TEST(BeginChunk, FramesWithPatchedSize) {
    Bytes out;
    // The return value is where the size field lies, after the 4 code bytes, and `end_chunk` needs
    // it back to know which field to fill.
    EXPECT_EQ(begin_chunk(out, chunk_code("MVER", false)), 4u);
    EXPECT_EQ(out.size(), 8u);
    ASSERT_TRUE(end_chunk(out, 4, false));
    EXPECT_EQ(*ByteReader(out).peek_at<std::uint32_t>(4), 0u);

    // Nested framing: the outer size covers the inner chunk.
    Bytes nested{std::byte{1}, std::byte{2}};
    // Two bytes are already present, so the outer size field is at 2 + 4 = 6 and its payload
    // starts at 10. The inner header takes bytes 10 to 17 and the value ends at 20, which gives
    // sizes of 10 for the outer chunk and 2 for the inner.
    const auto outer = begin_chunk(nested, chunk_code("MOGP", false));
    EXPECT_EQ(outer, 6u);
    const auto inner = begin_chunk(nested, chunk_code("MOPY", false));
    append_value(nested, std::uint16_t{7});
    ASSERT_TRUE(end_chunk(nested, inner, false));
    ASSERT_TRUE(end_chunk(nested, outer, false));
    ByteReader r(nested);
    EXPECT_EQ(*r.peek_at<std::uint32_t>(outer), 10u);
    EXPECT_EQ(*r.peek_at<std::uint32_t>(inner), 2u);
}

TEST(ChunkPlacements, NameEveryChunkFromTheFirstByOccurrence) {
    Bytes image(6, std::byte{0xEE});  // a prelude before the first chunk
    ChunkWriter w(image, 0, true);
    EXPECT_TRUE(w.placements().empty());
    // Each chunk adds 8 header bytes and its payload: the first starts at 6 and ends at 6 + 8 + 3
    // = 17, the second ends at 25, and the third starts there as the second MARE, so its
    // occurrence is 1.
    for (const auto& [name, size] : {std::pair{"MARE", 3u}, {"MAHO", 0u}, {"MARE", 5u}}) {
        const std::size_t size_at = w.begin(chunk_code(name, true));
        image.resize(image.size() + size);
        ASSERT_TRUE(w.end(size_at));
    }
    const std::uint32_t mare = chunk_code("MARE", true), maho = chunk_code("MAHO", true);
    EXPECT_EQ(w.placements(), (std::vector<ChunkPlacement>{{mare, 0, 6, 3}, {maho, 0, 17, 0}, {mare, 1, 25, 5}}));
    // Offsets count from the writer's base; a chunk given back is no placement.
    ChunkWriter later(image, 6, true);
    // The image is 38 bytes long by now. Dropping must also take back the header it wrote, so that
    // the next chunk starts at 38 - 6 = 32 and not at 40. Occurrences count per writer, so this
    // MARE is number 0 again.
    const std::size_t dropped = later.begin(maho);
    later.drop(dropped);
    ASSERT_TRUE(later.chunk(mare, [](Bytes& out) -> Result<void> {
        append_value(out, std::uint16_t{1});
        return {};
    }));
    EXPECT_EQ(later.placements(), (std::vector<ChunkPlacement>{{mare, 0, 32, 2}}));
}

TEST(ChunkSizeField, RefusesPayloadsOf4GiBOrMore) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(chunk_size_field(max, chunk_code("MOVT", false), 0, false), static_cast<std::uint32_t>(max));
    // These sizes are 2^32, 2^33 and 2^40. The low 32 bits of each are zero, so a plain narrowing
    // cast would write them as empty chunks.
    for (const std::uint64_t size : {max + 1, max * 2 + 2, std::uint64_t{1} << 40}) {
        auto r = chunk_size_field(size, chunk_code("MOVT", false), 0x20, false);
        ASSERT_FALSE(r) << size;
        EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
        EXPECT_EQ(r.error().message,
                  fmt::format("chunk MOVT at offset 0x20: payload of {} bytes does not fit the 32-bit size field", size));
    }
}

TEST(ChunkError, NamesChunkAndHexOffset) {
    struct Case {
        std::uint32_t code;
        bool forward;
        std::uint64_t offset;
        const char* text;
    } cases[] = {
        {chunk_code("MOGP", false), false, 0, "chunk MOGP at offset 0x0: detail"},
        {chunk_code("MOGP", false), false, 420, "chunk MOGP at offset 0x1a4: detail"},
        {chunk_code("AFID", true), true, 0xABCDEF, "chunk AFID at offset 0xabcdef: detail"},
    };
    for (const auto& c : cases) {
        const ErrorInfo e = chunk_error(ErrorCode::ChunkTruncated, c.code, c.offset, "detail", c.forward);
        EXPECT_EQ(e.code, ErrorCode::ChunkTruncated);
        EXPECT_EQ(e.message, c.text);
        EXPECT_EQ(e.native_error, 0u);
    }
}

TEST(ChunkBlob, HoldsPayloadVerbatim) {
    ChunkBlob blob;
    EXPECT_TRUE(blob.empty());
    // The length is given because the text holds a zero byte, which would otherwise end it after
    // "opaque".
    const Bytes payload = chunk_test::bytes_of(std::string_view("opaque\0bytes", 12));
    ASSERT_TRUE(blob.read(payload));
    EXPECT_EQ(blob.size(), payload.size());
    EXPECT_FALSE(blob.empty());
    // The buffer already holds a byte, so the comparison from `begin() + 1` shows that `write`
    // appends and does not replace.
    Bytes out{std::byte{9}};
    ASSERT_TRUE(blob.write(out));
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), payload);
    EXPECT_EQ(blob, (ChunkBlob{{}, payload}));
    EXPECT_NE(blob, ChunkBlob{});

    // The description's wording and the order of its methods are fixed here, so a change to either
    // in `ChunkBlob` has to be repeated in this test.
    constexpr auto d = describe::of<ChunkBlob>();
    EXPECT_EQ(d.name, "ChunkBlob");
    EXPECT_EQ(d.doc,
              "An unparsed chunk payload, preserved verbatim for round-trip. Backs chunks vostrel keeps opaque "
              "\xe2\x80\x94 offset-based (MOTA, MDDL) or undocumented (MPVD, MOMX).");
    EXPECT_TRUE(d.is(describe::has_eq));
    EXPECT_EQ(describe::get<0>(d.method_list).name, "empty");
    EXPECT_EQ(describe::get<0>(d.method_list).summary, "Whether the payload holds any bytes.");
    EXPECT_EQ(describe::get<1>(d.method_list).name, "size");
    EXPECT_EQ(describe::get<1>(d.method_list).summary, "The payload size in bytes.");
    EXPECT_EQ(describe::get<1>(d.method_list).flags, describe::as_property);
}
