#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/bytes.hpp"

using namespace vostrel;

namespace {

// Nine distinct bytes, so that a value read from the wrong place or in the
// wrong order differs from the expected one.
constexpr std::array<std::byte, 9> nine{std::byte{0x01}, std::byte{0x02}, std::byte{0x03},
                                        std::byte{0x04}, std::byte{0x05}, std::byte{0x06},
                                        std::byte{0x07}, std::byte{0x08}, std::byte{0x09}};

struct WidthCase {
    std::size_t offset;
    std::size_t width;
    std::uint64_t little;
    std::uint64_t big;
};

class LoadWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(LoadWidth, ReadsTheBytesAtTheOffsetInEitherOrder) {
    const WidthCase& c = GetParam();
    EXPECT_EQ(load_le(nine, c.offset, c.width), c.little);
    EXPECT_EQ(load_be(nine, c.offset, c.width), c.big);
}

INSTANTIATE_TEST_SUITE_P(Widths, LoadWidth,
                         testing::Values(WidthCase{3, 0, 0, 0},  // nothing to read
                                         WidthCase{0, 1, 0x01, 0x01},
                                         WidthCase{1, 2, 0x0302, 0x0203},
                                         WidthCase{2, 3, 0x050403, 0x030405},  // no load of its own size
                                         WidthCase{0, 4, 0x04030201, 0x01020304},
                                         WidthCase{4, 5, 0x0908070605, 0x0506070809},  // ends on the last byte
                                         WidthCase{1, 8, 0x0908070605040302, 0x0203040506070809}));

TEST(Load, TypedLoadsMatchTheWidthLoads) {
    EXPECT_EQ(load_le<std::uint16_t>(nine, 7), 0x0908);
    EXPECT_EQ(load_be<std::uint16_t>(nine, 7), 0x0809);
    EXPECT_EQ(load_be<std::uint32_t>(nine, 5), 0x06070809u);
    EXPECT_EQ(load_le<std::uint64_t>(nine, 1), load_le(nine, 1, 8));
    EXPECT_EQ(load_be<std::int16_t>(std::array{std::byte{0xFF}, std::byte{0xFE}}, 0), -2);
}

TEST(Load, RecordTakesItsBytesAsLaidOut) {
    struct Record {
        std::uint8_t tag;
        std::array<std::uint8_t, 2> pair;
    };
    const auto r = load_le<Record>(nine, 6);
    EXPECT_EQ(r.tag, 0x07);
    EXPECT_EQ(r.pair[0], 0x08);
    EXPECT_EQ(r.pair[1], 0x09);
}

#ifndef NDEBUG
// Builds with assertions stop a load whose range the caller failed to check
// instead of reading past the span.
TEST(LoadDeathTest, RangePastTheSpanIsCaught) {
    const ByteSpan first_eight = ByteSpan{nine}.first(8);
    EXPECT_DEATH((void)load_le<std::uint32_t>(first_eight, 5), "");
    EXPECT_DEATH((void)load_be(first_eight, 4, 5), "");
    EXPECT_DEATH((void)load_le(first_eight, 2, 9), "");
}
#endif

}  // namespace
