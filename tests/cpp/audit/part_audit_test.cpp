// The stability check of one model part: its five stages, what the sink
// routes out of the image, and where the reparse finds each sequence's data.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/part_audit.hpp"
#include "formats/m2/root.hpp"

namespace vostrel::audit_test {
namespace {

using audit::AnimationSet;
using audit::RoundtripReport;
namespace m2 = formats::m2;

struct Sequence {
    std::uint32_t flags{0};
    bool owns_anim_file() const noexcept { return (flags & 0x170) == 0; }
};

// A part whose behaviour its first byte scripts. Its image is {behaviour,
// tag, sequences}; each sequence then adds one byte of track data, which
// the sink may route out, and the reparse reads sequence 0's data back from
// wherever the source says it is.
enum Behaviour : std::uint8_t { stable, refuse_write, refuse_reparse, refuse_rewrite, drift_image, drift_anim };

struct ScriptedPart {
    std::uint8_t behaviour{stable};
    std::uint8_t tag{7};
    std::uint8_t sequences{0};
    std::uint8_t anim{0x40};
    bool reparsed{false};

    Result<Bytes> to_bytes(const m2::OffsetWriteContext& context) const {
        if (behaviour == refuse_write || (behaviour == refuse_rewrite && reparsed))
            return fail(ErrorCode::InvalidEntityState, "a block does not fit");
        Bytes image{std::byte{behaviour}, std::byte{tag}, std::byte{sequences}};
        for (std::uint8_t i = 0; i < sequences; ++i) {
            Bytes* target = context.sink ? context.sink(i) : nullptr;
            (target ? *target : image).push_back(std::byte(anim + i));
        }
        return image;
    }

    Result<void> read(ByteSpan image, std::uint64_t& cursor, ByteSpan, const m2::SequenceBase& base) {
        if (image.size() < 3) return fail(ErrorCode::OffsetOutOfBounds, "offset member 'tag': short");
        behaviour = static_cast<std::uint8_t>(image[0]);
        if (behaviour == refuse_reparse)
            return fail(ErrorCode::OffsetOutOfBounds, "offset member 'bones': M2Array slot overruns the image");
        tag = static_cast<std::uint8_t>(image[1]) + (behaviour == drift_image ? 1 : 0);
        sequences = static_cast<std::uint8_t>(image[2]);
        if (sequences > 0) {
            // In the image, sequence 0's byte follows the header.
            const ByteSpan data = base(0);
            const std::size_t at = data.data() == image.data() ? 3 : 0;
            anim = static_cast<std::uint8_t>(data[at]) + (behaviour == drift_anim ? 1 : 0);
        }
        reparsed = true;
        cursor = 3;
        return {};
    }
};

TEST(PartAudit, EachStageFailsWithItsLabelAndText) {
    const std::vector<Sequence> external(2), in_image{{0x20}, {0x100}};
    const struct {
        Behaviour behaviour;
        const std::vector<Sequence>* sequences;
        std::optional<RoundtripReport> expected;
    } cases[] = {
        {stable, &external, std::nullopt},
        {stable, &in_image, std::nullopt},
        {refuse_write, &external, RoundtripReport{false, "SKB1 write", "a block does not fit", {"LDV1"}}},
        {refuse_reparse, &external,
         RoundtripReport{false, "SKB1 reparse", "offset member 'bones': M2Array slot overruns the image", {"LDV1"}}},
        {refuse_rewrite, &external, RoundtripReport{false, "SKB1 rewrite", "a block does not fit", {"LDV1"}}},
        {drift_image, &external,
         RoundtripReport{false, "SKB1 compare", "first divergence at 0x1 (sizes 3 vs 3)", {"LDV1"}}},
        // Routed data that differs while the images agree.
        {drift_anim, &external,
         RoundtripReport{false, "SKB1 anim compare", "anim 0: first divergence at 0x0 (sizes 1 vs 1)", {"LDV1"}}},
        // The same drift kept in the image shows in the image comparison.
        {drift_anim, &in_image,
         RoundtripReport{false, "SKB1 compare", "first divergence at 0x3 (sizes 5 vs 5)", {"LDV1"}}},
    };
    for (const auto& c : cases) {
        RoundtripReport report{true, "", "", {"LDV1"}};
        ScriptedPart part;
        part.behaviour = c.behaviour;
        part.sequences = 2;
        EXPECT_EQ(audit::audit_part(report, *c.sequences, part, "SKB1"), c.expected) << int(c.behaviour);
        if (!c.expected) {
            EXPECT_EQ(report, (RoundtripReport{true, "", "", {"LDV1"}})) << "a pass leaves the report";
        }
    }
}

// A real body: sequence 0 owns its .anim file, 1 is an alias, 2 owns one but
// has no keys, and the track's fourth entry lies past the table.
TEST(PartAudit, SinkRoutesOnlySequencesThatOwnAnimFilesWithinTheTable) {
    using Root = m2::root::M2Root<versions::wotlk>;
    using Seq = decltype(Root::sequences)::value_type;
    Root body;
    body.sequences.resize(3);
    body.sequences[1].flags = 0x40;
    body.bones.resize(1);
    // An alias owns no keys: the write would refuse them.
    body.bones[0].translation.timestamps = {{0, 10}, {}, {}, {7}};
    body.bones[0].translation.values = {{{1, 2, 3}, {4, 5, 6}}, {}, {}, {{1, 1, 1}}};

    AnimationSet set;
    const auto image = body.to_bytes(audit::capture_sink(set, body.sequences));
    ASSERT_TRUE(image);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.at(0).size(), 16u + 2 * 12) << "two timestamps, then the values from the next multiple of 16";
    EXPECT_TRUE(set.at(2).empty());

    // The reparse finds each sequence where the write put it.
    Root fresh;
    std::uint64_t cursor = 0;
    ASSERT_TRUE(fresh.read(*image, cursor, *image, audit::capture_sequence_base(set, *image)));
    EXPECT_EQ(fresh.bones, body.bones);

    RoundtripReport report;
    EXPECT_EQ(audit::audit_part(report, body.sequences, body, "body"), std::nullopt);
    // Sequences that keep their data in the image route nothing.
    std::vector<Seq> in_model(3);
    for (Seq& s : in_model) s.flags = 0x20;
    AnimationSet none;
    ASSERT_TRUE(body.to_bytes(audit::capture_sink(none, in_model)));
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vostrel::audit_test
