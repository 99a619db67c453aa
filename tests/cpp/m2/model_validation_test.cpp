// Whole-model validation: where each check's findings land in the model, the
// bone lookups against the bones the model really has, and the cap.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/m2/m2.hpp"
#include "tests/support/releases.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using formats::ValidationReport;
using formats::ValidationSeverity;

using PathAndMessage = std::pair<std::string, std::string>;

std::vector<PathAndMessage> findings(const ValidationReport& report) {
    std::vector<PathAndMessage> out;
    for (const auto& issue : report.issues()) {
        EXPECT_EQ(issue.severity, ValidationSeverity::error) << issue.path;
        out.emplace_back(issue.path, issue.message);
    }
    return out;
}

std::string out_of_range(long value, std::string_view target, std::size_t count) {
    return fmt::format("index {} out of range: {} holds {} element(s)", value, target, count);
}

template <class T>
class ModelValidationEmpty : public ::testing::Test {};
using AllVersions = testing::LayoutsOf<model_layouts>;
TYPED_TEST_SUITE(ModelValidationEmpty, AllVersions);

// An empty model has nothing to find; one bad lookup entry shows that every
// version runs the lookup checks against its own bones.
TYPED_TEST(ModelValidationEmpty, EmptyModelIsValidAndLookupsAreChecked) {
    M2<TypeParam::value> model;
    const auto report = model.validate();
    EXPECT_TRUE(report.issues().empty());
    EXPECT_FALSE(report.truncated());
    EXPECT_TRUE(model.ensure_valid());

    model.root.bone_lookup_table = {0};
    EXPECT_EQ(findings(model.validate()),
              (std::vector<PathAndMessage>{{"root.bone_lookup_table[0]", out_of_range(0, "the model bones", 0)}}));
    auto failed = model.ensure_valid();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::InvalidEntityState);
}

using Wotlk = M2<versions::wotlk>;
using WotlkSkin = Wotlk::Skin;

// A 3.3.5 model that validates clean: 5 bones, 2 vertices, two skins each
// drawing both vertices.
Wotlk clean_wotlk() {
    Wotlk m;
    m.root.bones.resize(5);
    for (auto& b : m.root.bones) b.parent_bone = -1;
    m.root.vertices.resize(2);
    m.skins.resize(2);
    for (auto& s : m.skins) s.profile.vertices = {0, 1};
    return m;
}

TEST(ModelValidation, FindingsLandUnderTheirMembers) {
    struct Case {
        const char* what;
        std::function<void(Wotlk&)> change;
        std::vector<PathAndMessage> expected;
    };
    std::vector<PathAndMessage> ten_bad;
    for (int k = 0; k < 8; ++k)
        ten_bad.emplace_back(fmt::format("root.bone_lookup_table[{}]", k), out_of_range(5 + k, "the model bones", 5));
    ten_bad.emplace_back("root.bone_lookup_table", "... and 2 more out-of-range indices into the model bones");

    const std::vector<Case> cases{
        {"clean", [](Wotlk&) {}, {}},
        {"lookups in range or meaning none",
         [](Wotlk& m) {
             m.root.bone_lookup_table = {0, 4, 0xFFFF};
             m.root.key_bone_lookup = {-1, -7, 4};
         },
         {}},
        {"lookup entries past the bones",
         [](Wotlk& m) {
             m.root.bone_lookup_table = {5, 1};
             m.root.key_bone_lookup = {0, 5};
         },
         {{"root.bone_lookup_table[0]", out_of_range(5, "the model bones", 5)},
          {"root.key_bone_lookup[1]", out_of_range(5, "the model bones", 5)}}},
        {"ten bad entries",
         [](Wotlk& m) {
             m.root.bone_lookup_table.clear();
             for (std::uint16_t v = 5; v < 15; ++v) m.root.bone_lookup_table.push_back(v);
         },
         ten_bad},
        {"a body without bones",
         [](Wotlk& m) {
             m.root.bones.clear();
             m.root.key_bone_lookup = {-1, 0};
         },
         {{"root.key_bone_lookup[1]", out_of_range(0, "the model bones", 0)}}},
        {"body findings under root, before the lookups",
         [](Wotlk& m) {
             m.root.bones[3].parent_bone = 9;
             m.root.bone_lookup_table = {5};
         },
         {{"root.bones[3]", "parent_bone 9 out of range: 5 bones"},
          {"root.bone_lookup_table[0]", out_of_range(5, "the model bones", 5)}}},
        {"a skin's own findings, then those against the body",
         [](Wotlk& m) {
             m.skins[1].profile.vertices = {0, 2};
             m.skins[1].profile.batches.resize(1);
             m.skins[1].profile.batches[0].skin_section_index = 1;
             m.skins[1].profile.batches[0].color_index = 0xFFFF;
             m.root.materials.resize(1);
         },
         {{"skins[1].profile.batches[0]", "skin_section_index 1 out of range: 0 submeshes"},
          {"skins[1].profile.vertices[1]", out_of_range(2, "the model vertices", 2)}}},
    };
    for (const Case& c : cases) {
        Wotlk m = clean_wotlk();
        c.change(m);
        EXPECT_EQ(findings(m.validate()), c.expected) << c.what;
        EXPECT_EQ(bool(m.ensure_valid()), c.expected.empty()) << c.what;
    }
}

// From 7.3.5 on a body without bones of its own moves through its skeleton's;
// the LOD skins are examined after the skins.
TEST(ModelValidation, ChunkedModelsCountSkeletonBonesAndCheckLodSkins) {
    M2<versions::bfa> m;
    m.chunks.skeleton_fdid = {5};
    m.root.vertices.resize(1);
    m.root.bone_lookup_table = {29, 30};
    m.skel.bone_block.bones.resize(30);
    EXPECT_EQ(findings(m.validate()),
              (std::vector<PathAndMessage>{{"root.bone_lookup_table[1]", out_of_range(30, "the model bones", 30)}}));
    // The body's own bones, when it has any, are the model bones.
    m.root.bones.resize(1);
    m.root.bones[0].parent_bone = -1;
    m.root.bone_lookup_table = {1};
    EXPECT_EQ(findings(m.validate()),
              (std::vector<PathAndMessage>{{"root.bone_lookup_table[0]", out_of_range(1, "the model bones", 1)}}));

    m.root.bone_lookup_table.clear();
    m.skins.resize(2);
    m.skins[1].profile.vertices = {1};
    m.lod_skins.resize(1);
    m.lod_skins[0].profile.vertices = {3};
    EXPECT_EQ(findings(m.validate()),
              (std::vector<PathAndMessage>{{"skins[1].profile.vertices[0]", out_of_range(1, "the model vertices", 1)},
                                    {"lod_skins[0].profile.vertices[0]", out_of_range(3, "the model vertices", 1)}}));
}

// 1.12.1 profiles live in the body: their own checks run with the body's,
// their checks against the body after the lookups, all under root.
TEST(ModelValidation, EmbeddedProfilesReportUnderTheBody) {
    M2<versions::vanilla> m;
    m.root.vertices.resize(1);
    m.root.skin_profiles.resize(2);
    m.root.skin_profiles[1].vertices = {4};
    m.root.skin_profiles[1].batches.resize(1);
    m.root.skin_profiles[1].batches[0].skin_section_index = 2;
    m.root.skin_profiles[1].batches[0].color_index = 0xFFFF;
    m.root.materials.resize(1);
    m.root.key_bone_lookup = {0};
    EXPECT_EQ(findings(m.validate()),
              (std::vector<PathAndMessage>{
                  {"root.skin_profiles[1].batches[0]", "skin_section_index 2 out of range: 0 submeshes"},
                  {"root.key_bone_lookup[0]", out_of_range(0, "the model bones", 0)},
                  {"root.skin_profiles[1].vertices[0]", out_of_range(4, "the model vertices", 1)},
              }));
}

// The skin loops stop at the cap, and a report that stopped before a skin
// says it is incomplete; the lookup checks run whatever the report holds.
// What a save would drop is a warning at the member's path, to every caller of validate().
TEST(ModelValidation, MembersTheLayoutDoesNotWriteAreNamed) {
    const auto dropped = [](const ValidationReport& report) {
        std::vector<std::string> paths;
        for (const auto& issue : report.issues())
            if (issue.severity == ValidationSeverity::warning &&
                issue.message == "holds data that this layout does not write; write() drops it")
                paths.push_back(issue.path);
        return paths;
    };
    using Paths = std::vector<std::string>;

    skin::Skin<versions::wotlk> skin;  // shadow batches come with 4.x skins
    skin.profile.shadow_batches.resize(1);
    EXPECT_EQ(dropped(skin.validate()), Paths{"profile.shadow_batches"});

    shell::M2ChunkedFile<versions::legion> shell;  // TXID comes with 8.x shells
    shell.texture_fdids = {7};
    EXPECT_EQ(dropped(shell.validate()), Paths{"texture_fdids"});

    M2<versions::wotlk> wotlk;
    wotlk.skins.resize(2);
    wotlk.skins[1].profile.shadow_batches.resize(1);
    EXPECT_EQ(dropped(wotlk.validate()), Paths{"skins[1].profile.shadow_batches"});

    M2<versions::legion> legion;
    legion.chunks.texture_fdids = {7};
    EXPECT_EQ(dropped(legion.validate()), Paths{"chunks.texture_fdids"});
    legion.chunks.texture_fdids.clear();
    EXPECT_EQ(dropped(legion.validate()), Paths{});
}

TEST(ModelValidation, SkinLoopsStopAtTheCapAndMarkTheReport) {
    Wotlk m;
    m.root.bones.resize(ValidationReport::max_issues);
    for (auto& b : m.root.bones) b.parent_bone = 0x7000;
    const auto body_only = m.validate();
    EXPECT_EQ(body_only.size(), ValidationReport::max_issues);
    EXPECT_FALSE(body_only.truncated());

    m.skins.resize(1);
    m.skins[0].profile.vertices = {9};
    const auto with_skin = m.validate();
    EXPECT_EQ(with_skin.size(), ValidationReport::max_issues);
    EXPECT_TRUE(with_skin.truncated());
    EXPECT_EQ(with_skin.error_count(), ValidationReport::max_issues);

    m.skins.clear();
    m.root.bone_lookup_table = {0xFFFE};
    const auto with_lookup = m.validate();
    EXPECT_TRUE(with_lookup.truncated());
    EXPECT_EQ(with_lookup.error_count(), ValidationReport::max_issues + 1);
}

}  // namespace
}  // namespace vostrel::m2_test
