// The checks of skin profiles: by themselves over every profile layout, as
// .skin files, and against the body of every layout they pair with; and the
// real 3.3.5 body and skin, which validate without findings.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/checks.hpp"
#include "validation_support.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using formats::ValidationReport;

// Builds small skin profiles in code, runs the checks over them and compares the whole list of
// findings, in order, with the expected one. A profile is checked alone (structure, then
// contracts), inside a skin file, where paths gain the prefix "profile.", and against a model body
// whose tables its indices must stay within. The tests are typed, so one table of cases runs for
// several layouts; a wrapper type such as this one carries the client version, because a type list
// cannot hold a plain value. Most cases sit on a boundary, with the last passing value beside the
// first failing one.
template <ClientVersion P>
struct ProfileLayout {
    using Profile = skin::M2SkinProfile<P>;
};

template <class L>
class ProfileValidation : public ::testing::Test {};
using ProfileLayouts =
    ::testing::Types<ProfileLayout<versions::vanilla>, ProfileLayout<versions::tbc>, ProfileLayout<versions::cata>>;
TYPED_TEST_SUITE(ProfileValidation, ProfileLayouts);

// One row of a table: the change is applied to a default profile, and the expected findings must
// match in number, order, path and text.
template <class Profile>
struct ProfileCase {
    std::string name;
    std::function<void(Profile&)> change;
    std::vector<Finding> expected;
};

// Appends a submesh with its two ranges set and the other members at their defaults. The returned
// reference points into the vector, so a later append may invalidate it.
template <class Profile>
auto& submesh(Profile& p, std::uint16_t vertex_start, std::uint16_t vertex_count, std::uint16_t level,
              std::uint16_t index_start, std::uint16_t index_count) {
    auto& s = p.submeshes.emplace_back();
    s.vertex_start = vertex_start;
    s.vertex_count = vertex_count;
    s.level = level;
    s.index_start = index_start;
    s.index_count = index_count;
    return s;
}

TYPED_TEST(ProfileValidation, StructureThenContracts) {
    using Profile = typename TypeParam::Profile;
    const std::vector<ProfileCase<Profile>> cases = {
        {"an empty profile", [](Profile&) {}, {}},
        {"a triangle list that is not whole triangles",
         [](Profile& p) {
             // Seven corners leave a remainder of 1 after two triangles. Every corner is below 10,
             // so the length is the sole finding.
             p.vertices.resize(10);
             p.indices = {0, 1, 2, 3, 4, 5, 9};
         },
         {{"indices", "count 7 is not a multiple of 3"}}},
        {"a corner past the local vertices, after the length finding",
         [](Profile& p) {
             p.vertices.resize(10);
             p.indices = {0, 1, 2, 3, 10, 9, 1};
         },
         {{"indices", "count 7 is not a multiple of 3"},
          {"indices[4]", "index 10 out of range: vertices holds 10 element(s)"}}},
        {"more than eight bad corners are counted",
         [](Profile& p) {
             p.vertices.resize(10);
             // Twelve corners all name vertex 10 of 10. The first eight get a finding each and the
             // other four are summed up in one closing line, which keeps a badly damaged list from
             // filling the report.
             p.indices.assign(12, 10);
         },
         [] {
             std::vector<Finding> f;
             for (int i = 0; i < 8; ++i)
                 f.push_back(
                     {"indices[" + std::to_string(i) + "]", "index 10 out of range: vertices holds 10 element(s)"});
             f.push_back({"indices", "... and 4 more out-of-range indices into vertices"});
             return f;
         }()},
        {"bad corners are found wherever they lie in a long list",
         [](Profile& p) {
             p.vertices.resize(10);
             // 36 is a multiple of 3 and 9 is the last valid vertex, so only the two planted
             // corners can be reported.
             p.indices.assign(36, 9);
             p.indices[20] = 10;
             p.indices[34] = 65535;
         },
         {{"indices[20]", "index 10 out of range: vertices holds 10 element(s)"},
          {"indices[34]", "index 65535 out of range: vertices holds 10 element(s)"}}},
        {"bone entries: none, or one per local vertex",
         [](Profile& p) {
             p.vertices.resize(10);
             // Five entries are neither zero nor the ten that the vertices call for. An empty bone
             // list passes, as the cases above show by leaving it unset.
             p.bones.resize(5);
         },
         {{"bones", "count 5 != vertices count 10"}}},
        {"one bone entry per local vertex passes",
         [](Profile& p) {
             p.vertices.resize(10);
             p.bones.resize(10);
         },
         {}},
        {"submesh vertex ranges",
         [](Profile& p) {
             p.vertices.resize(100);
             // The end of a range is exclusive: 90 + 10 = 100 just fits in 100 vertices, while 90
             // + 11 = 101 is one too far.
             submesh(p, 90, 10, 0, 0, 0);
             submesh(p, 90, 11, 0, 0, 0);
         },
         {{"submeshes[1]", "vertex range [90, 101) overruns the 100 local vertices"}}},
        {"submesh ranges do not wrap at 65536",
         [](Profile& p) {
             p.vertices.resize(65536);
             // 65535 + 2 is 65537, which would wrap to 1 in 16 bits and seem to fit. The sum
             // therefore has to be formed in a wider type.
             submesh(p, 65535, 2, 0, 0, 0);
         },
         {{"submeshes[0]", "vertex range [65535, 65537) overruns the 65536 local vertices"}}},
        {"the level extends the first index, not the first vertex",
         [](Profile& p) {
             p.vertices.resize(6);
             p.indices.resize(65538);
             // Level 1 adds 65536 to the first index, so three indices from 0 cover [65536,
             // 65539), one past the 65538 present. The vertex range stays [5, 6) and fits in 6;
             // had the level been added there too, a second finding would appear. The next submesh
             // has the same index range at level 0 and passes.
             submesh(p, 5, 1, 1, 0, 3);
             submesh(p, 0, 0, 0, 0, 3);
         },
         {{"submeshes[0]", "index range [65536, 65539) overruns the 65538 indices"}}},
        {"a submesh breaking all three contracts",
         [](Profile& p) {
             p.vertices.resize(3);
             p.indices = {0, 1, 2};
             // Vertices end at 2 + 2 = 4 of 3, indices at 1 + 4 = 5 of 3, and 4 is not a multiple
             // of 3. One broken contract does not hide the next, and the second submesh shows that
             // a range filling all three vertices passes.
             submesh(p, 2, 2, 0, 1, 4);
             submesh(p, 0, 3, 0, 0, 0);
         },
         {{"submeshes[0]", "vertex range [2, 4) overruns the 3 local vertices"},
          {"submeshes[0]", "index range [1, 5) overruns the 3 indices"},
          {"submeshes[0]", "index count 4 is not a multiple of 3"}}},
        {"batches name an existing submesh; submesh findings come first",
         [](Profile& p) {
             submesh(p, 0, 1, 0, 0, 0);
             submesh(p, 0, 0, 0, 0, 0);
             submesh(p, 0, 0, 0, 0, 0);
             p.batches.resize(3);
             // With three submeshes, 3 is the first index out of range and 2 the last one inside.
             // 0xFFFF has no special meaning here, unlike in a batch's colour index, and is
             // reported like any other bad index.
             p.batches[0].skin_section_index = 3;
             p.batches[1].skin_section_index = 2;
             p.batches[2].skin_section_index = 0xFFFF;
         },
         {{"submeshes[0]", "vertex range [0, 1) overruns the 0 local vertices"},
          {"batches[0]", "skin_section_index 3 out of range: 3 submeshes"},
          {"batches[2]", "skin_section_index 65535 out of range: 3 submeshes"}}},
        {"shadow batches are not checked",
         [](Profile& p) {
             p.shadow_batches.resize(2, {0, 0, 0, 9, 9, 9, 9});
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        c.change(profile);
        // Both checks append to the same report, so their order here fixes the order of the
        // expected lists. The report and profile are new for each case, which keeps findings from
        // carrying over.
        ValidationReport report;
        formats::validation::check_structure(profile, report);
        profile.check_contracts(report);
        EXPECT_FINDINGS(report, c.expected);
    }
}

template <class S>
class SkinFileValidation : public ::testing::Test {};
using SkinFiles = ::testing::Types<skin::Skin<versions::wotlk>, skin::Skin<versions::cata>>;
TYPED_TEST_SUITE(SkinFileValidation, SkinFiles);

TYPED_TEST(SkinFileValidation, FindingsLieUnderTheProfile) {
    TypeParam file;
    EXPECT_TRUE(file.validate().ok());
    EXPECT_TRUE(file.ensure_valid());
    // A single index breaks two rules at once: 1 is not a multiple of 3, and index 0 already lies
    // outside an empty vertex list. The default batch likewise names submesh 0 of none.
    file.profile.indices = {0};
    file.profile.batches.resize(1);
    EXPECT_FINDINGS(file.validate(), {{"profile.indices", "count 1 is not a multiple of 3"},
                                      {"profile.indices[0]", "index 0 out of range: vertices holds 0 element(s)"},
                                      {"profile.batches[0]", "skin_section_index 0 out of range: 0 submeshes"}});
    const auto result = file.ensure_valid();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::InvalidEntityState);
}

// Each profile layout with the bodies it serves.
template <ClientVersion P, ClientVersion B>
struct Pairing {
    using Profile = skin::M2SkinProfile<P>;
    using Body = root::M2Root<B>;
};

template <class L>
class SkinAgainstBody : public ::testing::Test {};
using Pairings = ::testing::Types<Pairing<versions::vanilla, versions::vanilla>, Pairing<versions::tbc, versions::tbc>,
                                  Pairing<versions::tbc, versions::wotlk>, Pairing<versions::cata, versions::cata>,
                                  Pairing<versions::cata, versions::wod>, Pairing<versions::cata, versions::legion>>;
TYPED_TEST_SUITE(SkinAgainstBody, Pairings);

// Appends a default batch, which passes against the body tables set up below. The reference is
// good until the next append may move the vector's storage.
template <class Profile>
skin::M2Batch& batch(Profile& p) {
    return p.batches.emplace_back();
}

TYPED_TEST(SkinAgainstBody, ReferencesIntoTheBodyLieInsideItsLists) {
    using Profile = typename TypeParam::Profile;
    using Body = typename TypeParam::Body;
    // Every table of the body at a known length: 500 vertices, 14 bone-lookup
    // entries, 1 material, 2 colours, 4 texture-lookup entries, 1 each of
    // transparency and texture-transform lookups.
    Body body;
    body.vertices.resize(500);
    body.bone_lookup_table.resize(14);
    body.materials.resize(1);
    body.colors.resize(2);
    body.texture_lookup_table.resize(4);
    body.transparency_lookup_table.resize(1);
    body.texture_transforms_lookup_table.resize(1);

    struct Case {
        std::string name;
        std::function<void(Profile&)> change;
        std::vector<Finding> expected;
    };
    const std::vector<Case> cases = {
        {"an empty profile", [](Profile&) {}, {}},
        {"local vertices name body vertices",
         [](Profile& p) {
             p.vertices = {499, 500, 0};
         },
         {{"vertices[1]", "index 500 out of range: the model vertices holds 500 element(s)"}}},
        {"submesh bone subsets lie inside the bone lookup",
         [](Profile& p) {
             p.submeshes.resize(3);
             // The subset is start plus count: 10 + 4 = 14 fits the 14 entries and 10 + 5 = 15
             // does not. The third submesh starts at 14 but has no bones, so its empty range [14,
             // 14) passes.
             p.submeshes[0].bone_combo_index = 10;
             p.submeshes[0].bone_count = 4;
             p.submeshes[1].bone_combo_index = 10;
             p.submeshes[1].bone_count = 5;
             p.submeshes[2].bone_combo_index = 14;
         },
         {{"submeshes[1]", "bone-lookup range [10, 15) overruns the 14 entries"}}},
        {"a batch within every table passes; no colour needs none",
         [](Profile& p) {
             auto& b = batch(p);
             b.color_index = 0xFFFF;
             // 3 + 1 = 4 reaches exactly the end of the texture lookup. The texture-coordinate
             // index two lines down is set to 0xFFFF and still yields no finding, so this check
             // does not cover it.
             b.texture_combo_index = 3;
             b.texture_count = 1;
             b.texture_coord_combo_index = 0xFFFF;
         },
         {}},
        {"a batch breaking all five references, in test order",
         [](Profile& p) {
             // The default batch in front passes, so the findings must carry index 1.
             batch(p);
             auto& b = batch(p);
             b.material_index = 1;
             b.color_index = 2;
             b.texture_combo_index = 3;
             b.texture_count = 2;
             // 0xFFFF means "none" for the colour only; as a transparency start it is out of
             // range. The texture range fails on its end, 3 + 2 = 5 of 4, although its start is
             // valid.
             b.texture_weight_combo_index = 0xFFFF;
             b.texture_transform_combo_index = 1;
         },
         {{"batches[1]", "material_index 1 out of range: 1 materials"},
          {"batches[1]", "color_index 2 out of range: 2 colors"},
          {"batches[1]", "texture-lookup range [3, 5) overruns the 4 entries"},
          {"batches[1]", "transparency-lookup start 65535 out of range: 1 entries"},
          {"batches[1]", "texture-transform-lookup start 1 out of range: 1 entries"}}},
        {"vertices, then submeshes, then batches",
         [](Profile& p) {
             // The faults are planted in the reverse of the expected order, so the result shows
             // the order of the check's own walks.
             batch(p).material_index = 7;
             p.submeshes.resize(1);
             p.submeshes[0].bone_count = 15;
             p.vertices = {600};
         },
         {{"vertices[0]", "index 600 out of range: the model vertices holds 500 element(s)"},
          {"submeshes[0]", "bone-lookup range [0, 15) overruns the 14 entries"},
          {"batches[0]", "material_index 7 out of range: 1 materials"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        c.change(profile);
        ValidationReport report;
        check_skin_against_root(profile, body, report);
        EXPECT_FINDINGS(report, c.expected);
    }

    // An empty table exempts every batch from its start test, but not from
    // the texture range; an empty body leaves no vertex to name.
    Body bare;
    Profile profile;
    // Index 0 fails too when the body has no vertices, and 0xFFFF is no marker for an absent
    // vertex.
    profile.vertices = {0, 0xFFFF};
    auto& b = batch(profile);
    b.color_index = 0xFFFF;
    // Both starts of 40 go unreported because their tables are empty. The material table is just
    // as empty, yet material 0 is reported, so the exemption does not extend to it.
    b.texture_weight_combo_index = 40;
    b.texture_transform_combo_index = 40;
    b.texture_count = 1;
    ValidationReport report;
    check_skin_against_root(profile, bare, report);
    EXPECT_FINDINGS(report, {{"vertices[0]", "index 0 out of range: the model vertices holds 0 element(s)"},
                             {"vertices[1]", "index 65535 out of range: the model vertices holds 0 element(s)"},
                             {"batches[0]", "material_index 0 out of range: 0 materials"},
                             {"batches[0]", "texture-lookup range [0, 1) overruns the 0 entries"}});
}

TYPED_TEST(SkinAgainstBody, AFullReportStopsTheSubmeshAndBatchWalks) {
    using Profile = typename TypeParam::Profile;
    using Body = typename TypeParam::Body;
    Body body;
    Profile profile;
    // Vertex 1 does not exist in the empty body, which gives the vertex lookup one finding to
    // drop.
    profile.vertices = {1};
    profile.submeshes.resize(1);
    profile.batches.resize(3);

    // Full on entry: the vertex lookup still runs, which only marks the report.
    ValidationReport report;
    for (int i = 0; i < 1000; ++i) report.add_error("earlier", "finding");
    check_skin_against_root(profile, body, report);
    EXPECT_EQ(report.size(), 1000u);
    EXPECT_TRUE(report.truncated());
    // The extra count is the dropped vertex finding. Had the batches been walked, their material
    // and colour faults would have raised it further.
    EXPECT_EQ(report.error_count(), 1001u);

    // Filling up during the batches: the first batch's findings go in up to
    // the cap, the later batches are skipped and the report says so.
    profile.vertices.clear();
    profile.submeshes.clear();
    ValidationReport nearly;
    // 999 findings leave room for one: the first batch's material finding takes it. Its colour
    // finding is counted but not stored, and the two batches after it add nothing to the count.
    for (int i = 0; i < 999; ++i) nearly.add_error("earlier", "finding");
    check_skin_against_root(profile, body, nearly);
    EXPECT_EQ(nearly.size(), 1000u);
    EXPECT_EQ(nearly.issues().back().path, "batches[0]");
    EXPECT_TRUE(nearly.truncated());
    EXPECT_EQ(nearly.error_count(), 1001u);  // its colour finding was dropped
}

TEST(SampleValidation, Rabbit335BodyAndSkinValidateClean) {
    const Bytes model = load_sample("3.3.5/Rabbit.m2");
    const Bytes skin_file = load_sample("3.3.5/Rabbit00.skin");
    // The samples are optional, so the test is skipped rather than failed when either file loads
    // empty.
    if (model.empty() || skin_file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks the 3.3.5 rabbit";
    root::M2Root<versions::wotlk> body;
    AnimCache no_anim_files;
    ASSERT_TRUE(body.read(model, no_anim_files.sequence_base(body.sequences, ByteSpan(model), anim_tag_afm2)));
    skin::Skin<versions::wotlk> view;
    ASSERT_TRUE(view.read(skin_file));

    EXPECT_FINDINGS(body.validate(), {});
    EXPECT_TRUE(body.ensure_valid());
    EXPECT_FINDINGS(view.validate(), {});
    ValidationReport against;
    check_skin_against_root(view.profile, body, against);
    EXPECT_FINDINGS(against, {});
    // Empty lists would pass every check above without testing anything, so the sample must hold
    // some bones and batches.
    EXPECT_FALSE(body.bones.empty());
    EXPECT_FALSE(view.profile.batches.empty());
}

}  // namespace
}  // namespace vostrel::m2_test
