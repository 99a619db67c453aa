#include <gtest/gtest.h>

#include <string_view>

#include "core/bytes.hpp"
#include "core/string_block.hpp"
#include "tests/support/allocation_meter.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace std::literals;

namespace {

Bytes bytes_of(std::string_view s) {
    const auto* p = reinterpret_cast<const std::byte*>(s.data());
    return Bytes(p, p + s.size());
}

StringBlock read_block(std::string_view blob, StringBlock::Zeros zeros = StringBlock::Zeros::padding) {
    StringBlock b;
    const Bytes bytes = bytes_of(blob);
    EXPECT_TRUE(b.read(bytes, zeros));
    return b;
}

Bytes write_block(const StringBlock& b) {
    Bytes out;
    EXPECT_TRUE(b.write(out));
    return out;
}

}  // namespace

// Read as padded names, zeros between names are padding; read as names
// listed one after another, each terminator ends one name, so a zero byte
// after one is an empty name, and the last terminator adds none. Look-ups
// and the bytes written are the same either way.
TEST(StringBlock, ReadsAndWritesBlobsExactly) {
    struct Case {
        std::string_view blob;
        std::vector<StringBlock::Entry> entries;
        std::vector<StringBlock::Entry> names;
    } cases[] = {
        {"ab\0\0cde\0\0"sv, {{0, "ab"}, {4, "cde"}}, {{0, "ab"}, {3, ""}, {4, "cde"}, {8, ""}}},
        {"xy"sv, {{0, "xy"}}, {{0, "xy"}}},
        {""sv, {}, {}},
        {"\0\0\0\0"sv, {}, {{0, ""}, {1, ""}, {2, ""}, {3, ""}}},
        {"\0a\0\0\0bb"sv, {{1, "a"}, {5, "bb"}}, {{0, ""}, {1, "a"}, {3, ""}, {4, ""}, {5, "bb"}}},
        {"a\0"sv, {{0, "a"}}, {{0, "a"}}},
        {"\0"sv, {}, {{0, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.blob)));
        const StringBlock b = read_block(c.blob);
        EXPECT_EQ(b.entries(), c.entries);
        EXPECT_EQ(b.size(), c.blob.size());
        EXPECT_EQ(b.empty(), c.blob.empty());
        EXPECT_EQ(write_block(b), bytes_of(c.blob));
        const StringBlock names = read_block(c.blob, StringBlock::Zeros::empty_names);
        EXPECT_EQ(names.entries(), c.names);
        EXPECT_EQ(names.entry_count(), c.names.size());
        EXPECT_EQ(names.size(), c.blob.size());
        EXPECT_EQ(write_block(names), bytes_of(c.blob));
        for (std::uint32_t offset = 0; offset <= c.blob.size() + 1; ++offset)
            EXPECT_EQ(names.at(offset), b.at(offset)) << offset;
    }
}

TEST(StringBlock, LooksUpLikeTheClient) {
    const StringBlock b = read_block("ab\0\0cde\0\0"sv);
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {0, "ab"}, {1, "b"}, {4, "cde"}, {5, "de"}, {6, "e"},    {2, ""},
        {3, ""},   {7, ""},  {8, ""},    {100, ""}, {0xFFFFFFFFu, ""},
    };
    for (const auto& [offset, value] : cases) EXPECT_EQ(b.at(offset), value) << offset;
    EXPECT_EQ(StringBlock{}.at(0), "");
}

TEST(StringBlock, AddNeverMovesOffsets) {
    StringBlock b = read_block("ab\0\0cde\0\0"sv);
    auto first = b.add("tex.blp");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 9u);
    EXPECT_EQ(b.size(), 9u + 7 + 1);
    auto second = b.add("m2");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 17u);
    EXPECT_EQ(b.at(*first), "tex.blp");
    EXPECT_EQ(b.at(*second), "m2");
    EXPECT_EQ(b.at(4), "cde");
    EXPECT_EQ(write_block(b), bytes_of("ab\0\0cde\0\0tex.blp\0m2\0"sv));

    // An empty string takes its terminator only; a fresh read forgets the entry but keeps the size.
    auto empty = b.add("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 20u);
    EXPECT_EQ(b.size(), 21u);
    EXPECT_EQ(b.at(20), "");
    const Bytes written = write_block(b);
    const StringBlock again = read_block(std::string_view(reinterpret_cast<const char*>(written.data()), written.size()));
    EXPECT_EQ(again.size(), 21u);
    EXPECT_EQ(again.entries().size(), 4u);
}

TEST(StringBlock, AddRefusesEmbeddedNul) {
    StringBlock b = read_block("ab\0"sv);
    auto r = b.add("a\0b"sv);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    // Nothing changed: a NUL inside would have split the string on the next read.
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.entries().size(), 1u);
}

TEST(StringBlock, WriteStaysInsideItsBlock) {
    StringBlock b;
    ASSERT_TRUE(b.add("first"));
    ASSERT_TRUE(b.add("second"));
    Bytes out = bytes_of("prefix");
    ASSERT_TRUE(b.write(out));
    EXPECT_EQ(out, bytes_of("prefixfirst\0second\0"sv));

    // A copied block writes independently of the original.
    StringBlock copy = b;
    ASSERT_TRUE(copy.add("third"));
    EXPECT_EQ(write_block(b).size(), b.size());
    EXPECT_EQ(write_block(copy).size(), copy.size());
}

TEST(Fixed16, ReadsAsFraction) {
    using common::fixed16;
    EXPECT_EQ(fixed16{32767}.as_float(), 1.0f);
    EXPECT_EQ(fixed16{-32767}.as_float(), -1.0f);
    EXPECT_EQ(fixed16{-32768}.as_float(), -32768.0f / 32767.0f);
    EXPECT_LT(fixed16{-32768}.as_float(), -1.0f);
    EXPECT_NEAR(fixed16{16384}.as_float(), 0.50002f, 1e-5f);
    EXPECT_EQ(fixed16{0}.as_float(), 0.0f);
    EXPECT_EQ(fixed16{5}, fixed16{5});
    EXPECT_NE(fixed16{5}, fixed16{6});
}

TEST(StringBlock, HoldsASmallMultipleOfItsSize) {
    // One-letter names, the worst case for a block decoded into entries:
    // it holds its bytes and an index, not a string object per name.
    std::string blob;
    for (int i = 0; i < (1 << 19); ++i) blob += "a\0"sv;
    const Bytes bytes = bytes_of(blob);
    StringBlock b;
    const vostrel::testing::AllocationMeter meter;
    ASSERT_TRUE(b.read(bytes));
    EXPECT_LE(meter.peak(), 6 * bytes.size());
    EXPECT_EQ(b.entry_count(), std::size_t{1} << 19);
    EXPECT_EQ(b.at(2 * 1000), "a");
    EXPECT_EQ(write_block(b), bytes);
}

// ---- Blocks of names listed one after another ----

// Whatever add built, in any order of empty and other names, reads back as
// it was built.
TEST(StringBlockNames, WhatAddBuiltReadsBackAsBuilt) {
    const std::vector<std::vector<std::string_view>> lists{
        {""}, {"a", ""}, {"", "a"}, {"", ""}, {"tex.blp", "", "", "m2", ""}, {"only"},
    };
    for (const auto& list : lists) {
        StringBlock built;
        for (std::string_view name : list) ASSERT_TRUE(built.add(name));
        const Bytes bytes = write_block(built);
        StringBlock back;
        ASSERT_TRUE(back.read(bytes, StringBlock::Zeros::empty_names));
        EXPECT_EQ(back.entries(), built.entries()) << list.size() << " names";
        EXPECT_EQ(back, built);
    }
}

TEST(StringBlockNames, ABlockOfZerosHoldsASmallMultipleOfItsSize) {
    const Bytes zeros(std::size_t{1} << 19);
    StringBlock b;
    const vostrel::testing::AllocationMeter meter;
    ASSERT_TRUE(b.read(zeros, StringBlock::Zeros::empty_names));
    EXPECT_LE(meter.peak(), 10 * zeros.size());
    EXPECT_EQ(b.entry_count(), zeros.size());
    EXPECT_EQ(write_block(b), zeros);
}

// A block read from a file can end inside its last name. A name added after
// it starts past a terminator of its own, whichever way zeros are read, so the
// last name keeps its text and its offset and the new one reads back.
TEST(StringBlock, AddAfterAnUnterminatedLastNameEndsThatNameFirst) {
    for (const auto zeros : {StringBlock::Zeros::padding, StringBlock::Zeros::empty_names}) {
        StringBlock b = read_block("a.blp\0b.blp"sv, zeros);
        auto added = b.add("c.blp");
        ASSERT_TRUE(added);
        EXPECT_EQ(*added, 12u);
        const Bytes written = write_block(b);
        EXPECT_EQ(written, bytes_of("a.blp\0b.blp\0c.blp\0"sv));
        StringBlock back;
        ASSERT_TRUE(back.read(written, zeros));
        EXPECT_EQ(back.entries(), b.entries());
        EXPECT_EQ(back.entries(),
                  (std::vector<StringBlock::Entry>{{0, "a.blp"}, {6, "b.blp"}, {12, "c.blp"}}));
        // An empty name added there is a name of its own too, not the end of b.blp.
        StringBlock e = read_block("b.blp"sv, zeros);
        ASSERT_EQ(*e.add(""), 6u);
        EXPECT_EQ(write_block(e), bytes_of("b.blp\0\0"sv));
    }
}
