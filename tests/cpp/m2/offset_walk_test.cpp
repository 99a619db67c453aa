// The generic walker over a small entity that holds one member of every kind.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/offset_block.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using formats::m2::M2OffsetBlock;
using formats::m2::OffsetWriteContext;
using formats::m2::SequenceBase;

struct Inner {
    std::uint32_t id{7};
    std::string label;
    std::vector<std::uint16_t> data;
    friend bool operator==(const Inner&, const Inner&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(Inner);
        return describe::type<vostrel_self>("Inner").fields(VOSTREL_FIELD(id), VOSTREL_FIELD(label),
                                                             VOSTREL_FIELD(data));
    }
};
static_assert(formats::m2::offset::disk_size_v<Inner> == 20);

struct EraPart {
    std::vector<std::uint32_t> era_values;
};

// Fixed part: flags 0, name 4, values 12, inners 20, embedded 28, era_values 48,
// extra 56 (only under flag 0x1); memory_only has no bytes.
struct Probe : M2OffsetBlock<Probe>, EraPart {
    std::uint32_t flags{0};
    std::string name;
    std::vector<std::uint16_t> values;
    std::vector<Inner> inners;
    Inner embedded{};
    std::uint32_t memory_only{0};
    std::vector<std::uint16_t> extra;

    bool carries_conditional() const { return flags & 1; }
    static constexpr auto description() {
        VOSTREL_SELF(Probe);
        return describe::type<vostrel_self>("Probe").fields(
            VOSTREL_FIELD(flags), VOSTREL_FIELD(name), VOSTREL_FIELD(values), VOSTREL_FIELD(inners),
            VOSTREL_FIELD(embedded), VOSTREL_FIELD(era_values), VOSTREL_FIELD(memory_only, "", describe::off_image),
            VOSTREL_FIELD(extra, "", describe::conditional));
    }
};

bool operator==(const Probe& a, const Probe& b) { return formats::m2::offset::described_equal(a, b); }

constexpr std::size_t fixed_size = 56;

Probe populated() {
    Probe p;
    p.flags = 1;
    p.name = "probe";
    p.values = {1, 2, 3};
    p.inners = {Inner{1, "a", {10}}, Inner{2, "", {}}, Inner{3, "ccc", {30, 31}}};
    p.embedded = Inner{9, "emb", {90, 91, 92}};
    p.era_values = {0xdeadbeef};
    p.extra = {5, 6};
    return p;
}

TEST(OffsetWalk, PopulatedEntityRoundTrips) {
    const Probe p = populated();
    auto image = p.write();
    ASSERT_TRUE(image);
    Probe back;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, p);
    auto again = back.write();
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_bytes(*image, *again));
}

// Blocks follow the header in member order, every block 16-aligned, each
// record block before the payloads of its elements, element by element.
TEST(OffsetWalk, CanonicalLayoutIsDepthFirstAndAligned) {
    Probe p;
    p.name = "ab";
    p.inners = {Inner{1, "x", {4}}, Inner{2, "y", {}}};
    p.era_values = {1};
    auto image = p.write();
    ASSERT_TRUE(image);
    const Bytes& b = *image;
    EXPECT_EQ(slot_at(b, 4), std::make_pair(3u, 64u));     // "ab" and its zero after 8 bytes of padding
    EXPECT_EQ(slot_at(b, 12), std::make_pair(0u, 0u));     // empty: no block, no padding
    EXPECT_EQ(slot_at(b, 20), std::make_pair(2u, 80u));    // the two 20-byte records
    EXPECT_EQ(slot_at(b, 80 + 4), std::make_pair(2u, 128u));   // element 0's label, after the block
    EXPECT_EQ(slot_at(b, 80 + 12), std::make_pair(1u, 144u));  // element 0's data
    EXPECT_EQ(slot_at(b, 100 + 4), std::make_pair(2u, 160u));  // element 1's label: "y"
    EXPECT_EQ(slot_at(b, 100 + 12), std::make_pair(0u, 0u));
    EXPECT_EQ(load<std::uint32_t>(b, 28), 7u);               // the embedded record continues the fixed part
    EXPECT_EQ(slot_at(b, 28 + 4), std::make_pair(1u, 176u)); // its empty label still takes one zero byte
    EXPECT_EQ(slot_at(b, 48), std::make_pair(1u, 192u));
    EXPECT_EQ(b.size(), 196u);
    for (std::size_t i = 67; i < 80; ++i) EXPECT_EQ(b[i], std::byte{0}) << i;
}

TEST(OffsetWalk, ConditionalMemberFollowsItsFlag) {
    Probe p;
    p.extra = {1, 2};
    EXPECT_EQ(p.header_size(), 56u);
    auto without = p.write();
    ASSERT_TRUE(without);
    Probe back;
    ASSERT_TRUE(back.read(*without));
    EXPECT_TRUE(back.extra.empty());

    p.flags = 1;
    EXPECT_EQ(p.header_size(), 64u);
    auto with = p.write();
    ASSERT_TRUE(with);
    EXPECT_EQ(slot_at(*with, 56).first, 2u);
    // Reading replaces: a file without the flag clears what an earlier read left.
    ASSERT_TRUE(back.read(*with));
    EXPECT_EQ(back.extra, p.extra);
    ASSERT_TRUE(back.read(*without));
    EXPECT_TRUE(back.extra.empty());
}

TEST(OffsetWalk, MemoryOnlyMemberTakesNoBytes) {
    Probe p;
    p.memory_only = 42;
    auto image = p.write();
    ASSERT_TRUE(image);
    Probe back;
    back.memory_only = 5;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back.memory_only, 0u);
}

struct ReadCase {
    const char* what;
    std::function<void(ImageBuilder&)> build;
    std::size_t size;
    std::string message;  // empty: the read succeeds
};

class OffsetReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OffsetReadCases, ReadsOrFailsWithTheInnermostMember) {
    const ReadCase& c = GetParam();
    ImageBuilder img(fixed_size);
    c.build(img);
    img.bytes.resize(c.size);
    Probe p = populated();
    auto r = p.read(img.bytes);
    if (c.message.empty()) {
        EXPECT_TRUE(r) << r.error().message;
    } else {
        EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message));
        EXPECT_EQ(p, Probe{}) << "a failed read leaves the default entity";
    }
}

const ReadCase read_cases[] = {
    {"empty input", [](ImageBuilder&) {}, 0, "offset member 'flags': 4-byte value at image offset 0x0 overruns the image"},
    {"cut inside a slot", [](ImageBuilder&) {}, 10, "offset member 'name': M2Array slot overruns the image"},
    {"cut before the conditional slot", [](ImageBuilder& b) { b.put<std::uint32_t>(0, 1); }, 56,
     "offset member 'extra': M2Array slot overruns the image"},
    {"array one element past the end", [](ImageBuilder& b) { b.slot(12, 2, 54); }, 57,
     "offset member 'values': array [2 x 2 at 0x36] overruns the 57-byte buffer"},
    {"array ending at the last byte", [](ImageBuilder& b) { b.slot(12, 2, 54); }, 58, ""},
    {"count 0 with a far offset", [](ImageBuilder& b) { b.slot(12, 0, 0xFFFFFFF0); b.slot(4, 0, 0xFFFFFFFF); }, 56,
     ""},
    {"count 0xFFFFFFFF does not wrap", [](ImageBuilder& b) { b.slot(12, 0xFFFFFFFF, 8); }, 56,
     "offset member 'values': array [4294967295 x 2 at 0x8] overruns the 56-byte buffer"},
    {"string past the end", [](ImageBuilder& b) { b.slot(4, 5, 54); }, 56,
     "offset member 'name': string [5 at 0x36] overruns the 56-byte buffer"},
    {"slots into the fixed part and sharing a block",
     [](ImageBuilder& b) {
         b.slot(12, 4, 0);
         b.slot(48, 2, 0);
     },
     56, ""},
    {"record array past the end", [](ImageBuilder& b) { b.slot(20, 1, 40); }, 56,
     "offset member 'inners': array [1 x 20 at 0x28] overruns the 56-byte buffer"},
    {"third record's payload names only its own member",
     [](ImageBuilder& b) {
         b.slot(20, 3, 56);
         b.bytes.resize(56 + 60);
         b.slot(56 + 40 + 12, 9, 0x1000);
     },
     116, "offset member 'data': array [9 x 2 at 0x1000] overruns the 116-byte buffer"},
    {"embedded record's payload", [](ImageBuilder& b) { b.slot(28 + 4, 3, 60); }, 56,
     "offset member 'label': string [3 at 0x3c] overruns the 56-byte buffer"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OffsetReadCases, ::testing::ValuesIn(read_cases));

TEST(OffsetWalk, StringStopsAtTheFirstZeroByte) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("abc"), "abc"},             // no zero among the count bytes: all of them
        {std::string("abc\0", 4), "abc"},        // the usual terminated form
        {std::string("ab\0cd", 5), "ab"},        // cut at the first zero
        {std::string("\0", 1), ""},
    };
    for (const auto& [stored, expected] : cases) {
        ImageBuilder img(fixed_size);
        const auto at = img.append_text(stored);
        img.slot(4, static_cast<std::uint32_t>(stored.size()), at);
        Probe p;
        ASSERT_TRUE(p.read(img.bytes));
        EXPECT_EQ(p.name, expected);
    }
}

// An image promises no alignment: raw elements at any offset decode to the
// bytes found there, element after element, for short arrays and long ones.
TEST(OffsetWalk, RawArraysDecodeAtAnyOffset) {
    for (std::size_t length : {3u, 300u}) {
        std::vector<std::uint16_t> values(length);
        std::vector<std::uint32_t> era(length);
        for (std::size_t i = 0; i < length; ++i) {
            values[i] = static_cast<std::uint16_t>(0xA001 + 0x0102 * i);
            era[i] = static_cast<std::uint32_t>(0xCAFE0001u + 0x01020304u * i);
        }
        for (std::uint32_t shift : {1u, 2u, 3u}) {
            ImageBuilder img(fixed_size);
            img.bytes.resize(fixed_size + shift);
            img.slot(12, static_cast<std::uint32_t>(length), img.append_values(values));
            img.bytes.resize(img.bytes.size() + shift);
            img.slot(48, static_cast<std::uint32_t>(length), img.append_values(era));
            Probe p;
            ASSERT_TRUE(p.read(img.bytes)) << length << " " << shift;
            EXPECT_EQ(p.values, values) << length << " " << shift;
            EXPECT_EQ(p.era_values, era) << length << " " << shift;
        }
    }
}

TEST(OffsetWalk, EmptyBufferEmptiesArraysButNotStrings) {
    ImageBuilder img(fixed_size);
    img.slot(12, 3, 0);
    Probe p;
    std::uint64_t cursor = 0;
    ASSERT_TRUE(p.read(img.bytes, cursor, ByteSpan{}, SequenceBase{}));
    EXPECT_TRUE(p.values.empty());
    EXPECT_EQ(cursor, fixed_size);

    img.slot(4, 1, 0);
    cursor = 0;
    EXPECT_TRUE(fails_with(p.read(img.bytes, cursor, ByteSpan{}, SequenceBase{}), ErrorCode::OffsetOutOfBounds,
                           "offset member 'name': string [1 at 0x0] overruns the 0-byte buffer"));
    EXPECT_EQ(cursor, 0u);
}

// Overlapping slots may address the same bytes many times; the decoded data a
// read may allocate is bounded by a small multiple of its input instead.
TEST(OffsetWalk, OverlappingSlotsCannotInflateTheRead) {
    constexpr std::uint32_t elements = 4000;
    constexpr std::uint32_t shared = 8192;  // u16 values every element points at
    ImageBuilder img(fixed_size);
    img.slot(20, elements, fixed_size);
    img.bytes.resize(fixed_size + elements * 20 + shared * 2);
    for (std::uint32_t i = 0; i < elements; ++i)
        img.slot(fixed_size + i * 20 + 12, shared, fixed_size + elements * 20);
    Probe p;
    auto r = p.read(img.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
    EXPECT_TRUE(r.error().message.starts_with("offset member 'data': ")) << r.error().message;

    // The same file with a handful of sharing elements is an ordinary read.
    img.slot(20, 8, fixed_size);
    EXPECT_TRUE(p.read(img.bytes));
    EXPECT_EQ(p.inners[7].data.size(), shared);
}

TEST(OffsetWalk, WriteIntoAppendsWithOffsetsFromTheImage) {
    Probe p;
    p.name = "n";
    auto alone = p.write();
    ASSERT_TRUE(alone);
    Bytes out(10, std::byte{0xAB});
    ASSERT_TRUE(p.write_into(out));
    ASSERT_EQ(out.size(), 10 + alone->size());
    EXPECT_TRUE(same_bytes(Bytes(out.begin() + 10, out.end()), *alone));
    EXPECT_EQ(slot_at(out, 10 + 4), std::make_pair(2u, 64u));
    auto via_context = p.to_bytes(OffsetWriteContext{});
    ASSERT_TRUE(via_context);
    EXPECT_TRUE(same_bytes(*via_context, *alone));
}

// Slots hold 32-bit offsets: an image that would pass the last addressable
// byte is refused, never truncated. A lowered limit stands in for 4 GiB.
TEST(OffsetWalk, WriterRefusesImagesPastTheAddressableLimit) {
    Probe p = populated();
    auto full = p.write();
    ASSERT_TRUE(full);
    EXPECT_EQ(OffsetWriteContext{}.image_limit, 0xFFFFFFFFull);

    OffsetWriteContext tight;
    tight.image_limit = full->size() - 1;
    Bytes out(3, std::byte{1});
    auto r = p.append_to(out, tight);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_TRUE(r.error().message.starts_with("offset member 'extra': ")) << r.error().message;
    EXPECT_EQ(out, Bytes(3, std::byte{1}));

    tight.image_limit = full->size();
    EXPECT_TRUE(p.append_to(out, tight));
}

}  // namespace
}  // namespace vostrel::m2_test
