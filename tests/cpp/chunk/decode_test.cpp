/*
 * Feeds hand-made payloads to `decode_payload`, once with a single record as the destination and
 * once with a vector. Records must match their size exactly, while lists take any whole number of
 * elements and replace what the vector held. The byte helpers turn values and lists back into raw
 * bytes, so a decoded result can be compared with its payload byte for byte. A refused payload
 * must leave the destination as it was, and the exact error text is part of what is checked.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "formats/chunk/decode.hpp"
#include "test_entities.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace chunk_test;

namespace {

// The factor 7 is odd, so the pattern repeats only after 256 bytes and neighbouring bytes differ:
// 3, 10, 17, and at i = 37 the sum 262 wraps to 6. A byte that is dropped, doubled or shifted
// therefore shows up in a comparison.
Bytes counting_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>(i * 7 + 3);
    return b;
}

// Copies the object representation, so the result follows the host's byte order: on a
// little-endian machine the 32-bit value 18 gives 12 00 00 00 in hex. Padding would be copied too,
// which would make comparisons unreliable for a type that has any.
template <class T>
Bytes bytes_of_value(const T& v) {
    auto s = std::as_bytes(std::span{&v, 1});
    return Bytes(s.begin(), s.end());
}

template <class T>
Bytes bytes_of_list(const std::vector<T>& v) {
    auto s = std::as_bytes(std::span{v});
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(DecodeRecord, VersionValue) {
    std::uint32_t mver = 0;
    const Bytes four = bytes_of_value(std::uint32_t{18});
    ASSERT_TRUE(decode_payload(mver, four, chunk_code("MVER", false), 0, false));
    EXPECT_EQ(mver, 18u);

    // Twice the record size: a whole multiple is still refused here, unlike for a list, and `mver`
    // keeps the 18 from the first call.
    const Bytes eight(8);
    auto r = decode_payload(mver, eight, chunk_code("MVER", false), 0, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(r.error().message, "chunk MVER at offset 0x0: size 8 != expected 4");
    EXPECT_EQ(r.error().native_error, 0u);
    EXPECT_EQ(mver, 18u);
}

// A record of S bytes takes exactly S; shorter and longer payloads fail and leave it untouched.
template <class T>
void check_record_sizes(std::string_view name, bool forward, std::size_t offset) {
    SCOPED_TRACE(std::string(name));
    // The sizes lie on both sides of the only valid one: 0, 63, 64 and 65 for the 64-byte
    // `RootHeader`, or 0, 3, 4 and 5 for a 32-bit value.
    for (const std::size_t n : {std::size_t{0}, sizeof(T) - 1, sizeof(T), sizeof(T) + 1}) {
        T dest{};
        const T before = dest;
        const Bytes payload = counting_bytes(n);
        auto r = decode_payload(dest, payload, chunk_code(name, forward), offset, forward);
        if (n == sizeof(T)) {
            ASSERT_TRUE(r);
            EXPECT_EQ(bytes_of_value(dest), payload);  // every byte as stored
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, fmt::format("chunk {} at offset {:#x}: size {} != expected {}", name, offset,
                                                     n, sizeof(T)));
            EXPECT_EQ(dest, before);
        }
    }
}

TEST(DecodeRecord, ExactSizeOnly) {
    check_record_sizes<RootHeader>("MOHD", false, 12);
    check_record_sizes<TileHeights>("MARE", false, 0x4000);
    check_record_sizes<GroupInfo>("MOGI", false, 0);
    check_record_sizes<std::uint32_t>("MD21", true, 0);
}

TEST(DecodeRecord, HeaderMessageMatchesTheClientFileCase) {
    RootHeader header;
    auto r = decode_payload(header, counting_bytes(60), chunk_code("MOHD", false), 12, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "chunk MOHD at offset 0xc: size 60 != expected 64");
}

TEST(DecodeList, TakesWholeElementsAndReplaces) {
    // The vector starts longer than either payload, so appending to it, or leaving old elements
    // behind, would break the comparisons below.
    std::vector<common::C3Vector> vertices(5, common::C3Vector{9, 9, 9});
    const std::vector<common::C3Vector> three{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    ASSERT_TRUE(decode_payload(vertices, bytes_of_list(three), chunk_code("MOVT", false), 0, false));
    EXPECT_EQ(vertices, three);

    const std::vector<common::C3Vector> two{{1, 1, 1}, {2, 2, 2}};
    ASSERT_TRUE(decode_payload(vertices, bytes_of_list(two), chunk_code("MOVT", false), 0, false));
    EXPECT_EQ(vertices, two);

    // 40 bytes are three 12-byte vectors and 4 bytes over. The whole payload is refused rather
    // than its first three elements kept, so the two vectors from the last call remain.
    auto r = decode_payload(vertices, counting_bytes(40), chunk_code("MOVT", false), 0x1a4, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(r.error().message, "chunk MOVT at offset 0x1a4: size 40 is not a multiple of the 12-byte element");
    EXPECT_EQ(vertices, two);

    // An empty payload is a valid list of zero elements and clears the vector, whereas a record
    // refuses zero bytes.
    ASSERT_TRUE(decode_payload(vertices, {}, chunk_code("MOVT", false), 0, false));
    EXPECT_TRUE(vertices.empty());
}

TEST(DecodeList, ElementSizesAndNamesInBothOrders) {
    // Element defaults are overwritten: the bytes come back unchanged.
    std::vector<GroupInfo> groups;
    const Bytes payload = counting_bytes(64);
    ASSERT_TRUE(decode_payload(groups, payload, chunk_code("MOGI", false), 0, false));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(bytes_of_list(groups), payload);

    // With one-byte elements every payload size is a whole number of elements, so 7 is accepted.
    std::vector<std::uint8_t> mask;
    ASSERT_TRUE(decode_payload(mask, counting_bytes(7), chunk_code("MLMB", false), 0, false));
    EXPECT_EQ(mask.size(), 7u);

    std::vector<std::uint64_t> entries;  // an 8-byte AFID entry
    auto r = decode_payload(entries, counting_bytes(12), chunk_code("AFID", true), 8, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "chunk AFID at offset 0x8: size 12 is not a multiple of the 8-byte element");
}

// Payloads start wherever the previous chunk ended, so a list may sit at any
// address: every shift within the element's alignment reads the same bytes,
// over a list that was longer, shorter or empty before.
template <class T>
void check_list_at_every_shift(std::size_t count) {
    const Bytes payload = counting_bytes(count * sizeof(T));
    // The loop covers two full alignment periods, for example shifts 0 to 15 where a 64-bit
    // integer is aligned to 8, so both aligned and misaligned starts are met.
    for (std::size_t shift = 0; shift < 2 * alignof(T); ++shift) {
        Bytes buffer(shift);
        buffer.insert(buffer.end(), payload.begin(), payload.end());
        // This is a view into `buffer`, which must stay alive and unresized while the inner loop
        // decodes from it.
        const ByteSpan at = ByteSpan{buffer}.subspan(shift);
        // For a count of 37 the list starts with 0, 18 or 74 elements, so decoding has to grow it
        // from nothing, grow it from a part, and shrink it.
        for (const std::size_t before : {std::size_t{0}, count / 2, count * 2}) {
            SCOPED_TRACE(fmt::format("{}-byte element, shift {}, {} before", sizeof(T), shift, before));
            std::vector<T> list(before);
            ASSERT_TRUE(decode_payload(list, at, chunk_code("MOVT", false), 0, false));
            ASSERT_EQ(list.size(), count);
            EXPECT_EQ(bytes_of_list(list), payload);
        }
    }
}

TEST(DecodeList, SameBytesAtEveryAlignment) {
    check_list_at_every_shift<common::C3Vector>(37);
    check_list_at_every_shift<common::C3Vector>(1000);  // many pages of records, the last one part full
    // 4097 two-byte elements make 8194 bytes, one element past 8192.
    check_list_at_every_shift<std::uint16_t>(4097);
    check_list_at_every_shift<std::uint64_t>(21);
    check_list_at_every_shift<GroupInfo>(5);
}
