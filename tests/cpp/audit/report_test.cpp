// The report helpers every audit builds its outcome with: the early outcome
// of a read, the divergence texts, the animation-set comparison and the
// unknown-chunk collectors.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/report.hpp"
#include "core/bytes.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::audit_test {
namespace {

using audit::AnimationSet;
using audit::RoundtripReport;

Bytes bytes(std::string_view s) {
    Bytes out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = std::byte(static_cast<unsigned char>(s[i]));
    return out;
}

// A chunk as files of byte-reversed codes store it: "MVER" is written R E V M.
void chunk(Bytes& out, std::string_view name, std::uint32_t size, std::uint8_t fill = 0) {
    const std::uint32_t code = formats::chunk_code(name, false);
    append_value(out, code);
    append_value(out, size);
    out.insert(out.end(), size, std::byte{fill});
}

TEST(ReadOutcome, EachKindOfReadHasItsOutcome) {
    RoundtripReport running;
    running.unknown_chunks = {"MOHD"};
    const struct {
        Result<Bytes> read;
        std::optional<RoundtripReport> expected;
    } cases[] = {
        {Bytes(1), std::nullopt},
        {Bytes{}, RoundtripReport{true, "skipped:empty-file", "", {}}},
        // A skip is a fresh report: what the running one had collected is not in it.
        {fail(ErrorCode::EncryptedContent, "42 is behind an unknown TACT key"),
         RoundtripReport{true, "skipped:encrypted", "", {}}},
        {fail(ErrorCode::FileNotFound, "'x.wmo' was not found in the MPQ chain"),
         RoundtripReport{false, "group 3 read", "'x.wmo' was not found in the MPQ chain", {"MOHD"}}},
        {fail(ErrorCode::StorageNotOpen, "the storage is closed"),
         RoundtripReport{false, "group 3 read", "the storage is closed", {"MOHD"}}},
    };
    for (const auto& c : cases) {
        RoundtripReport report = running;
        const auto outcome = audit::read_outcome(report, "group 3 read", c.read);
        EXPECT_EQ(outcome, c.expected);
        if (!outcome || outcome->ok) {
            EXPECT_EQ(report, running) << "a passing read or a skip leaves the report alone";
        }
    }
}

TEST(ByteDivergence, PositionIsTheFirstDifferenceOrTheShorterSize) {
    const struct {
        std::string a, b;
        std::optional<std::string> text;
    } cases[] = {
        {"", "", std::nullopt},
        {"abc", "abc", std::nullopt},
        {"abc", "abd", "first divergence at 0x2 (sizes 3 vs 3)"},
        {"abc", "abcde", "first divergence at 0x3 (sizes 3 vs 5)"},
        {"abcde", "abc", "first divergence at 0x3 (sizes 5 vs 3)"},
        {"", "abcd", "first divergence at 0x0 (sizes 0 vs 4)"},
        {"xbc", "abc", "first divergence at 0x0 (sizes 3 vs 3)"},
        {std::string(4097, 'a'), std::string(4096, 'a') + "b", "first divergence at 0x1000 (sizes 4097 vs 4097)"},
    };
    for (const auto& c : cases) EXPECT_EQ(audit::first_byte_divergence(bytes(c.a), bytes(c.b)), c.text) << c.a;
}

TEST(AnimationSets, FirstDifferenceInKeyOrderFirstSetFirst) {
    const Bytes a = bytes("aa"), b = bytes("bb"), b2 = bytes("bx"), c = bytes("c");
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const struct {
        AnimationSet first, rewrite;
        std::optional<std::string> text;
    } cases[] = {
        {{}, {}, std::nullopt},
        {{{4, {}}}, {{4, {}}}, std::nullopt},
        {{{2, a}, {9, b}}, {{2, a}, {9, b}}, std::nullopt},
        {{{5, a}}, {}, "anim 5 missing from the rewrite"},
        {{}, {{7, a}}, "anim 7 appeared only in the rewrite"},
        // A key of the first set goes before a smaller key only the rewrite has.
        {{{2, a}, {9, b}}, {{1, c}, {2, a}, {9, b2}}, "anim 9: first divergence at 0x1 (sizes 2 vs 2)"},
        {{{2, a}, {9, b}}, {{2, c}, {9, b2}}, "anim 2: first divergence at 0x0 (sizes 2 vs 1)"},
        {{{1, a}}, {{1, a}, {top, c}, {3, c}}, "anim 3 appeared only in the rewrite"},
        {{{top, a}}, {{top, {}}}, "anim 18446744073709551615: first divergence at 0x0 (sizes 2 vs 0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(audit::compare_anims(c.first, c.rewrite), c.text);
}

// Three chunks: MVER (4 bytes of payload) at 0, MOHD (8) at 12, MOTX (6) at 28,
// ending at 42, then three bytes that make no chunk.
Bytes three_chunks() {
    Bytes out;
    chunk(out, "MVER", 4);
    chunk(out, "MOHD", 8);
    chunk(out, "MOTX", 6);
    out.insert(out.end(), 3, std::byte{0xEE});
    return out;
}

TEST(ChunkDivergence, NamesTheChunkOfTheBytesReadThatHoldsThePosition) {
    const Bytes read = three_chunks();
    const auto changed_at = [&](std::size_t at) {
        Bytes rewrite = read;
        rewrite[at] ^= std::byte{0xFF};
        return audit::first_divergence(read, rewrite);
    };
    EXPECT_EQ(audit::first_divergence(read, read), std::nullopt);
    EXPECT_EQ(audit::first_divergence(Bytes{}, Bytes{}), std::nullopt);
    EXPECT_EQ(changed_at(5), "first divergence at 0x5 inside chunk MVER (sizes 45 vs 45)");  // in the header
    EXPECT_EQ(changed_at(12), "first divergence at 0xc inside chunk MOHD (sizes 45 vs 45)");
    EXPECT_EQ(changed_at(41), "first divergence at 0x29 inside chunk MOTX (sizes 45 vs 45)");
    EXPECT_EQ(changed_at(43), "first divergence at 0x2b inside chunk <no chunk> (sizes 45 vs 45)");
    // A rewrite that stops short: the position is its size, in the chunk that holds it.
    EXPECT_EQ(audit::first_divergence(read, ByteSpan(read).first(20)),
              "first divergence at 0x14 inside chunk MOHD (sizes 45 vs 20)");
    EXPECT_EQ(audit::first_divergence(Bytes{}, bytes("abcde")),
              "first divergence at 0x0 inside chunk <no chunk> (sizes 0 vs 5)");
    // Seven bytes hold no whole header.
    EXPECT_EQ(audit::first_divergence(bytes("REVMabc"), bytes("REVMabd")),
              "first divergence at 0x6 inside chunk <no chunk> (sizes 7 vs 7)");
}

// A size past the end takes every later position; a size that would wrap a
// 32-bit offset neither loops the walk nor lands it on an earlier chunk.
TEST(ChunkDivergence, HostileSizesEndTheWalk) {
    for (const std::uint32_t size : {0xFFFF'FFF8u, 0xFFFF'FFFFu, 0x8000'0000u, 100u}) {
        Bytes read;
        chunk(read, "MVER", 4);
        append_value(read, formats::chunk_code("MOHD", false));
        append_value(read, size);
        chunk(read, "MOTX", 8);
        Bytes rewrite = read;
        rewrite.back() ^= std::byte{1};
        EXPECT_EQ(audit::first_divergence(read, rewrite),
                  fmt::format("first divergence at 0x{:x} inside chunk MOHD (sizes {} vs {})", read.size() - 1,
                              read.size(), read.size()))
            << size;
    }
}

TEST(UnknownChunks, SpelledAsDocumentedOneEntryPerOccurrence) {
    formats::ChunkExtras extras;
    const auto stored = [](std::string_view four) {
        return load_le<std::uint32_t>(bytes(four), 0);
    };
    extras.preserved = {{stored("REVM"), {}}, {stored("XXXX"), {}}, {stored("REVM"), {}}, {stored("1VDL"), {}}};
    RoundtripReport world, model;
    world.unknown_chunks = {"MOGP"};
    audit::collect_unknown_chunks(world, extras);
    audit::collect_m2_unknown_chunks(model, extras);
    EXPECT_EQ(world.unknown_chunks, (std::vector<std::string>{"MOGP", "MVER", "XXXX", "MVER", "LDV1"}));
    EXPECT_EQ(model.unknown_chunks, (std::vector<std::string>{"REVM", "XXXX", "REVM", "1VDL"}));

    // Bytes that are not printable ASCII are spelled \xNN: a report never
    // carries control or non-UTF-8 bytes out of a damaged file.
    const Bytes damaged_code{std::byte{0xFF}, std::byte{'A'}, std::byte{0}, std::byte{'B'}};
    extras.preserved = {{load_le<std::uint32_t>(damaged_code, 0), {}}};
    RoundtripReport damaged;
    audit::collect_unknown_chunks(damaged, extras);
    audit::collect_m2_unknown_chunks(damaged, extras);
    EXPECT_EQ(damaged.unknown_chunks, (std::vector<std::string>{"B\\x00A\\xff", "\\xffA\\x00B"}));
}

TEST(ReportTexts, SkipsAndWellFormedText) {
    EXPECT_EQ(audit::skipped("wmo-group"), (RoundtripReport{true, "skipped:wmo-group", "", {}}));
    EXPECT_EQ(RoundtripReport{}, (RoundtripReport{true, "", "", {}}));
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"em \xe2\x80\x94 dash", "em \xe2\x80\x94 dash"},
        {"bad \xff byte", "bad \\xff byte"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"four \xf0\x9f\x98\x80", "four \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(audit::well_formed_text(c.in), c.out);
}

}  // namespace
}  // namespace vostrel::audit_test
