// The structural checks of the skeleton's bone and attachment blocks and of
// the chunked shell's EXP2 records, on their own and through the skeleton's
// and the shell's validate().
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/chunked_model.hpp"
#include "formats/m2/checks.hpp"
#include "validation_support.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using formats::ValidationReport;

// Breaks bone, attachment and EXP2 records on purpose and compares the findings, in report order,
// with the expected member paths and messages. A block or record list is checked on its own and
// also through the skeleton or shell that holds it, where the same finding gains the holder's
// member name as a path prefix. The helper here sizes the two cutoff arrays separately, because
// the expected messages speak of their counts alone. One further test fills a report with 1000
// findings and shows that the walk over the elements then stops.
shell::M2ExtendedParticle cutoff(std::size_t values, std::size_t times) {
    shell::M2ExtendedParticle p;
    p.alpha_cutoff.values.resize(values);
    p.alpha_cutoff.times.resize(times);
    return p;
}

TEST(Exp2Validation, CutoffValuesMatchTheirTimes) {
    struct Case {
        const char* name;
        std::vector<shell::M2ExtendedParticle> content;
        std::vector<Finding> expected;
    };
    // The rule is one-sided: zero values pass against three times, while two values against zero
    // times are reported. The last case puts a matching record first, so the path has to carry
    // index 1.
    const std::vector<Case> cases = {
        {"no records", {}, {}},
        {"no values pass whatever the times hold", {cutoff(0, 3)}, {}},
        {"equal counts pass", {cutoff(2, 2)}, {}},
        {"values without times",
         {cutoff(1, 1), cutoff(2, 0)},
         {{"content[1].alpha_cutoff.values", "count 2 != times count 0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::Exp2Data data;
        data.content = c.content;
        EXPECT_FINDINGS(data.validate(), c.expected);
        EXPECT_EQ(data.ensure_valid().has_value(), c.expected.empty());
    }
}

TEST(SkeletonValidation, BlocksReportUnderTheirElementsAndTheSkeletonUnderItsBlocks) {
    skeleton::SkelBones<versions::legion> bones;
    bones.bones.resize(2);
    breaks(bones.bones[1].translation);
    breaks(bones.bones[1].scale);
    bones.bones[0].parent_bone = 5;  // hierarchies are a body contract, not checked here
    // With two bones, 9 names none of them, yet no finding is expected: the block's own check
    // leaves its lookup alone.
    bones.key_bone_lookup = {9};
    EXPECT_FINDINGS(bones.validate(), {broken_at(versions::legion, "bones[1].translation"),
                                       broken_at(versions::legion, "bones[1].scale")});

    skeleton::SkelAttachments<versions::legion> attachments;
    attachments.attachments.resize(3);
    breaks(attachments.attachments[2].animate_attached);
    attachments.attachment_lookup_table = {7};
    EXPECT_FINDINGS(attachments.validate(), {broken_at(versions::legion, "attachments[2].animate_attached")});

    skeleton::Skeleton<versions::legion> skel;
    // The attachments are assigned first but the bones are expected first, so the order of
    // findings comes from the skeleton's check and not from the caller.
    skel.attachment_block = attachments;
    skel.bone_block = bones;
    EXPECT_FINDINGS(skel.validate(), {broken_at(versions::legion, "bone_block.bones[1].translation"),
                                      broken_at(versions::legion, "bone_block.bones[1].scale"),
                                      broken_at(versions::legion, "attachment_block.attachments[2].animate_attached")});
    EXPECT_FALSE(skel.ensure_valid());
    EXPECT_TRUE(skeleton::Skeleton<versions::legion>{}.ensure_valid());
}

TEST(SkeletonValidation, AFullReportExaminesNoElement) {
    skeleton::SkelBones<versions::legion> bones;
    bones.bones.resize(2);
    breaks(bones.bones[0].rotation);
    ValidationReport report;
    for (int i = 0; i < 1000; ++i) report.add_error("earlier", "finding");
    formats::validation::check_structure(bones, report);
    EXPECT_EQ(report.size(), 1000u);
    // A finding dropped at the cap is still counted, so 1000 rather than 1001 shows that the
    // broken rotation was not looked at.
    EXPECT_EQ(report.error_count(), 1000u);
    EXPECT_TRUE(report.truncated());  // the bones were skipped unexamined

    // Without records nothing is skipped, so a full report must not be marked as truncated.
    ValidationReport empty_payload;
    for (int i = 0; i < 1000; ++i) empty_payload.add_error("earlier", "finding");
    formats::validation::check_structure(shell::Exp2Data{}, empty_payload);
    EXPECT_FALSE(empty_payload.truncated());
}

template <class S>
class ShellValidation : public ::testing::Test {};
using Shells = ::testing::Types<shell::M2ChunkedFile<versions::legion>, shell::M2ChunkedFile<versions::bfa>,
                                shell::M2ChunkedFile<versions::shadowlands>,
                                shell::M2ChunkedFile<versions::dragonflight>, shell::M2ChunkedFile<versions::tww>>;
TYPED_TEST_SUITE(ShellValidation, Shells);

TYPED_TEST(ShellValidation, TheShellChecksItsExp2Records) {
    TypeParam shell_file;
    EXPECT_TRUE(shell_file.validate().ok());
    shell_file.extended_particles2.content = {cutoff(3, 3), cutoff(0, 1), cutoff(4, 1)};
    EXPECT_FINDINGS(shell_file.validate(),
                    {{"extended_particles2.content[2].alpha_cutoff.values", "count 4 != times count 1"}});
    EXPECT_FALSE(shell_file.ensure_valid());
}

}  // namespace
}  // namespace vostrel::m2_test
