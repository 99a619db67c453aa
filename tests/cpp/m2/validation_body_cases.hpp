/*
 * Function templates build a root body for one layout, plant faults in it and compare the findings
 * with a hand-written list. Two of them go through validate(), which yields a new report for each
 * body; the third calls check_structure() on a report it has filled beforehand, since the cap is
 * reached by its contents. Track faults come in pairs: breaks() damages a track, and broken_at()
 * gives the finding expected at its path for that version. A unit that includes this expands
 * BODY_VALIDATION_CASES with one of the two type lists, which instantiates the templates for those
 * layouts.
 */
#pragma once
// The cases BodyValidation runs over every body layout: findings under the
// member paths of their faults, alias chains, and the report's cap. The
// layouts are split in two, so that each unit instantiates the bodies of its
// own layouts alone: those of one global timeline (validation_body_test.cpp)
// and those of a timeline per sequence (validation_later_body_test.cpp).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/checks.hpp"
#include "tests/support/typed_suites.hpp"
#include "validation_support.hpp"

namespace vostrel::m2_test {

using namespace formats::m2;
using formats::ValidationReport;

namespace {

// The suite's layouts. They stay in each unit's unnamed namespace, as the
// type the cases' listing prints (BodyValidation/0.  # TypeParam =
// vostrel::m2_test::(anonymous namespace)::Version<...>).
template <ClientVersion V>
struct Version {
    // A constant expression, so that the cases can choose layout-dependent members with if
    // constexpr.
    static constexpr ClientVersion version = V;
    using Body = root::M2Root<V>;
};

}  // namespace

// Holds no state: each case builds its own bodies, and the fixture only carries the layout as
// TypeParam.
template <class L>
class BodyValidation : public ::testing::Test {};
using EarlyBodyVersions = ::testing::Types<Version<versions::vanilla>, Version<versions::tbc>>;
using LaterBodyVersions = ::testing::Types<Version<versions::wotlk>, Version<versions::cata>, Version<versions::wod>,
                                           Version<versions::legion>>;
// Every layout once, in the order that names the cases: BodyValidation/0 is 1.12.1.
using BodyVersions = vostrel::testing::JoinedTypes<EarlyBodyVersions, LaterBodyVersions>;
using BodyVersionNames = vostrel::testing::PlaceIn<BodyVersions>;

// One row of the findings table. An empty list of expected findings also states that
// ensure_valid() must succeed on the changed body.
template <class Body>
struct Case {
    std::string name;
    // Receives a default-constructed body, so a row has to set up everything its fault depends on,
    // including the lists an index points into.
    std::function<void(Body&)> change;
    std::vector<Finding> expected;
};

// Expected findings for a lookup of `count` entries that all hold `value`, while the target list
// is empty. The first eight get a finding each under their own index, the rest share one at the
// path of the lookup itself: 12 entries give [0] to [7] and then "... and 4 more".
inline std::vector<Finding> bad_lookup_entries(const std::string& lookup, int count, int value,
                                               const std::string& target) {
    std::vector<Finding> out;
    for (int i = 0; i < count && i < 8; ++i)
        out.push_back({lookup + "[" + std::to_string(i) + "]",
                       "index " + std::to_string(value) + " out of range: " + target + " holds 0 element(s)"});
    // Exactly eight bad entries give no summary line.
    if (count > 8)
        out.push_back({lookup, "... and " + std::to_string(count - 8) + " more out-of-range indices into " + target});
    return out;
}

// Collects the rows common to all layouts, adds those for the members of this layout, and runs
// them in one loop at the end. Expected findings stand in the order of the body's walk, which need
// not be the order in which a row plants its faults.
template <class L>
void findings_carry_the_member_paths_of_their_faults() {
    using Body = typename L::Body;
    constexpr ClientVersion V = L::version;
    // Binds the layout's version, so that the rows name only the path.
    const auto at = [](const std::string& prefix) { return broken_at(V, prefix); };
    std::vector<Case<Body>> cases = {
        {"an empty body", [](Body&) {}, {}},
        {"every record list, in body order",
         [](Body& b) {
             // The fault sits in the second bone, so the expected path shows that the index is
             // that of the element; the untouched first bone must add nothing.
             b.bones.resize(2);
             breaks(b.bones[1].rotation);
             b.colors.resize(1);
             breaks(b.colors[0].alpha);
             b.texture_weights.resize(1);
             breaks(b.texture_weights[0].weight);
             b.texture_transforms.resize(1);
             breaks(b.texture_transforms[0].scaling);
             b.attachments.resize(1);
             breaks(b.attachments[0].animate_attached);
             b.lights.resize(2);
             // Two faults in one element give two findings, each under its own member.
             breaks(b.lights[1].ambient_color);
             breaks(b.lights[1].visibility);
             b.cameras.resize(1);
             breaks(b.cameras[0].roll);
             b.ribbon_emitters.resize(1);
             breaks(b.ribbon_emitters[0].tex_slot);
             b.particle_emitters.resize(1);
             breaks(b.particle_emitters[0].z_source);
             breaks(b.particle_emitters[0].enabled_in);
         },
         {at("bones[1].rotation"), at("colors[0].alpha"), at("texture_weights[0].weight"),
          at("texture_transforms[0].scaling"), at("attachments[0].animate_attached"), at("lights[1].ambient_color"),
          at("lights[1].visibility"), at("cameras[0].roll"), at("ribbon_emitters[0].tex_slot"),
          at("particle_emitters[0].z_source"), at("particle_emitters[0].enabled_in")}},
        {"a track with timestamps and no values passes",
         [](Body& b) {
             b.bones.resize(1);
             breaks(b.bones[0].scale);
             // Takes away the values that breaks() left, keeping the timestamps: unequal counts
             // are a fault only while there are values.
             b.bones[0].scale.values.clear();
         },
         {}},
        {"lookups skip their no-reference values and test the rest against their targets",
         [](Body& b) {
             b.sequences.resize(2);
             // Of the two sequences, index 1 is the last that fits and 2 the first that does not;
             // -1 refers to nothing.
             b.sequence_lookups = {-1, 2, 1};
             b.textures.resize(3);
             // -5 is skipped as well, so the exemption in this signed lookup is not limited to -1;
             // 3 equals the number of textures and fails.
             b.replacable_texture_lookup = {-5, 3};
             // Here 0xFFFF alone is exempt. 65534, which would be -2 as a signed 16-bit value, is
             // tested as an ordinary index and fails.
             b.texture_lookup_table = {0xFFFF, 65534, 2};
             b.transparency_lookup_table = {0xFFFF, 0};
             b.texture_transforms_lookup_table = {-1, 0};
             b.attachment_lookup_table = {0xFFFF, 1};
             // Zero is a real index, so it fails while there are no cameras.
             b.camera_lookup_table = {0};
         },
         {{"sequence_lookups[1]", "index 2 out of range: sequences holds 2 element(s)"},
          {"replacable_texture_lookup[1]", "index 3 out of range: textures holds 3 element(s)"},
          {"texture_lookup_table[1]", "index 65534 out of range: textures holds 3 element(s)"},
          {"transparency_lookup_table[1]", "index 0 out of range: texture_weights holds 0 element(s)"},
          {"texture_transforms_lookup_table[1]", "index 0 out of range: texture_transforms holds 0 element(s)"},
          {"attachment_lookup_table[1]", "index 1 out of range: attachments holds 0 element(s)"},
          {"camera_lookup_table[0]", "index 0 out of range: cameras holds 0 element(s)"}}},
        {"a lookup reports its first eight bad entries and counts the rest",
         [](Body& b) { b.texture_lookup_table.assign(12, 5); },
         bad_lookup_entries("texture_lookup_table", 12, 5, "textures")},
        {"collision triangles: length, vertex indices (no value exempt) and normals",
         [](Body& b) {
             b.collision_vertices.resize(4);
             // Three rules fail independently. Seven indices do not divide into triangles; at
             // places 4 and 5 the values 4 and 0xFFFF lie outside the four vertices, for 0xFFFF
             // has no special meaning here; and two normals would need 2 x 3 = 6 indices, not 7.
             b.collision_triangles = {0, 1, 2, 3, 4, 0xFFFF, 1};
             b.collision_normals.resize(2);
         },
         {{"collision_triangles", "count 7 is not a multiple of 3"},
          {"collision_triangles[4]", "index 4 out of range: collision_vertices holds 4 element(s)"},
          {"collision_triangles[5]", "index 65535 out of range: collision_vertices holds 4 element(s)"},
          {"collision_normals", "count 2 x 3 != collision_triangles count 7"}}},
        {"one normal per triangle passes, none at all too",
         [](Body& b) {
             b.collision_vertices.resize(3);
             // Nine indices match 3 x 3 normals. The last triangle names vertex 0 three times,
             // which is no finding: only the range of an index counts.
             b.collision_triangles = {0, 1, 2, 2, 1, 0, 0, 0, 0};
             b.collision_normals.resize(3);
         },
         {}},
        {"normals without triangles",
         [](Body& b) { b.collision_normals.resize(1); },
         {{"collision_normals", "count 1 x 3 != collision_triangles count 0"}}},
        {"bone parents: roots of any negative value, parents before children",
         [](Body& b) {
             b.bones.resize(6);
             // Each parent is negative or smaller than the bone's own index. -2 makes bone 3 a
             // second root, and bones 4 and 5 may share it as parent.
             const std::int16_t parents[] = {-1, 0, 1, -2, 3, 3};
             for (int i = 0; i < 6; ++i) b.bones[i].parent_bone = parents[i];
         },
         {}},
        {"bone parents past the end or not before the child, one finding a bone",
         [](Body& b) {
             b.bones.resize(5);
             // Bones 0 and 4 name themselves and bone 1 names a later bone. Bone 2's parent 7 is
             // past the end and also not before the child, but only the range is reported. Bone 3
             // with parent 2 is in order and gives nothing.
             const std::int16_t parents[] = {0, 3, 7, 2, 4};
             for (int i = 0; i < 5; ++i) b.bones[i].parent_bone = parents[i];
         },
         {{"bones[0]", "parent_bone 0 does not precede the child"},
          {"bones[1]", "parent_bone 3 does not precede the child"},
          {"bones[2]", "parent_bone 7 out of range: 5 bones"},
          {"bones[4]", "parent_bone 4 does not precede the child"}}},
        {"structural findings come before contract findings",
         [](Body& b) {
             // With a single bone, parent 1 is already past the end. This is a contract finding,
             // so it is expected after the lookup's structural one.
             b.bones.resize(1);
             b.bones[0].parent_bone = 1;
             b.camera_lookup_table = {3};
         },
         {{"camera_lookup_table[0]", "index 3 out of range: cameras holds 0 element(s)"},
          {"bones[0]", "parent_bone 1 out of range: 1 bones"}}},
    };
    // The branch not taken is discarded when the template is instantiated, so the members it names
    // need not exist in this layout's body.
    if constexpr (V < versions::wotlk) {
        cases.push_back({"embedded views (structure, then contracts) and flipbooks",
                         [](Body& b) {
                             b.skin_profiles.resize(2);
                             // The body has no vertices, so both indices are out of range besides
                             // their count being no multiple of 3.
                             b.skin_profiles[1].indices = {0, 1};
                             // A default batch refers to section 0, which is already out of range
                             // because the view has no submeshes.
                             b.skin_profiles[1].batches.resize(1);
                             b.texture_flipbooks.resize(1);
                             breaks(b.texture_flipbooks[0].frames);
                         },
                         {{"skin_profiles[1].indices", "count 2 is not a multiple of 3"},
                          {"skin_profiles[1].indices[0]", "index 0 out of range: vertices holds 0 element(s)"},
                          {"skin_profiles[1].indices[1]", "index 1 out of range: vertices holds 0 element(s)"},
                          {"skin_profiles[1].batches[0]", "skin_section_index 0 out of range: 0 submeshes"},
                          at("texture_flipbooks[0].frames")}});
    } else {
        // Four ramps cover the rule: color has 2 keys for 1 timestamp and fails, alpha has 3
        // timestamps but no keys and passes, scale has one of each and passes, and tail_uv_anim
        // has a key without a timestamp and fails. The broken enabled_in track is expected after
        // them.
        cases.push_back({"particle ramps compare keys with timestamps; no keys pass",
                         [](Body& b) {
                             b.particle_emitters.resize(1);
                             auto& p = b.particle_emitters[0];
                             p.color_track.timestamps = {0};
                             p.color_track.keys.resize(2);
                             p.alpha_track.timestamps = {0, 1, 2};
                             p.scale_track.timestamps = {0};
                             p.scale_track.keys.resize(1);
                             p.tail_uv_anim.keys.resize(1);
                             breaks(p.enabled_in);
                         },
                         {{"particle_emitters[0].color_track.keys", "count 2 != timestamps count 1"},
                          {"particle_emitters[0].tail_uv_anim.keys", "count 1 != timestamps count 0"},
                          at("particle_emitters[0].enabled_in")}});
    }
    if constexpr (V >= versions::cata) {
        cases.push_back({"the animated field of view follows roll",
                         [](Body& b) {
                             b.cameras.resize(1);
                             // Broken before positions on purpose of no order: positions is still
                             // expected first, as the walk decides.
                             breaks(b.cameras[0].fov);
                             breaks(b.cameras[0].positions);
                         },
                         {at("cameras[0].positions"), at("cameras[0].fov")}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new body for each row, so that no fault carries over to the next.
        Body body;
        c.change(body);
        const ValidationReport report = body.validate();
        EXPECT_FINDINGS(report, c.expected);
        // The row with twelve bad lookup entries is included: its "... and 4 more" is an ordinary
        // finding and does not mark the report as cut.
        EXPECT_FALSE(report.truncated());
        // ensure_valid() must agree with the report: it holds a value exactly when the row expects
        // no findings.
        EXPECT_EQ(body.ensure_valid().has_value(), c.expected.empty());
    }
}

// Sequence flags, alias_next; 0x40 marks an alias.
struct Seq {
    std::uint32_t flags;
    // Index of the next sequence in the chain. It matters only when flags has the alias bit; the
    // row with 99 on a plain sequence expects no finding.
    std::uint16_t alias_next;
};

inline constexpr std::uint32_t alias = 0x40;

// Each alias starts a walk along alias_next that ends at the first sequence without the alias bit.
// A bad link is reported at the sequence that holds it, a loop at the sequence where the walk
// began, so the two kinds of finding differ in whose index they carry.
template <class L>
void alias_chains_resolve_to_a_sequence_that_owns_its_data() {
    using Body = typename L::Body;
    struct AliasCase {
        const char* name;
        std::vector<Seq> sequences;
        std::vector<Finding> expected;
    };
    // In the sixth row the walk from 0 reaches 1, which points at itself, and the walk from 1
    // finds the same link, so the same finding is expected twice. In the last row 2 and 3 form the
    // loop and 0 and 1 merely lead into it, yet all four are reported; sequence 4 fails
    // separately, as 7 is past its six sequences.
    const std::vector<AliasCase> cases = {
        {"chains through aliases to an owner", {{alias, 1}, {alias, 2}, {0x20, 0}}, {}},
        {"a sequence that is no alias is never walked", {{0, 99}, {0x100, 0}}, {}},
        {"a link past the end",
         {{alias, 9}, {0, 0}, {0, 0}},
         {{"sequences[0]", "alias_next 9 out of range: 3 sequences"}}},
        {"a link to itself", {{0, 0}, {0, 0}, {alias, 2}}, {{"sequences[2]", "alias_next points at itself"}}},
        {"two aliases naming each other",
         {{alias, 1}, {alias, 0}},
         {{"sequences[0]", "alias chain does not reach a non-alias sequence (cycle)"},
          {"sequences[1]", "alias chain does not reach a non-alias sequence (cycle)"}}},
        {"a faulty link is reported for every chain that reaches it, at its own place",
         {{alias, 1}, {alias, 1}},
         {{"sequences[1]", "alias_next points at itself"}, {"sequences[1]", "alias_next points at itself"}}},
        {"chains running into a loop are reported where they start",
         {{alias, 1}, {alias, 2}, {alias, 3}, {alias, 2}, {alias, 7}, {0, 0}},
         {{"sequences[0]", "alias chain does not reach a non-alias sequence (cycle)"},
          {"sequences[1]", "alias chain does not reach a non-alias sequence (cycle)"},
          {"sequences[2]", "alias chain does not reach a non-alias sequence (cycle)"},
          {"sequences[3]", "alias chain does not reach a non-alias sequence (cycle)"},
          {"sequences[4]", "alias_next 7 out of range: 6 sequences"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Body body;
        for (const auto& s : c.sequences) {
            // The row's position becomes the sequence's index, which is what alias_next and the
            // expected paths refer to.
            body.sequences.emplace_back();
            body.sequences.back().flags = s.flags;
            body.sequences.back().alias_next = s.alias_next;
        }
        // The other lists stay empty and add no findings, so only the chains can show up here.
        EXPECT_FINDINGS(body.validate(), c.expected);
    }
}


// Covers a report that reaches its cap of 1000 findings during the checks or before them.
// Truncation means that something was dropped or left unvisited, which is not the same as being
// full.
template <class L>
void a_full_report_stops_the_element_walks_and_says_it_was_cut() {
    using Body = typename L::Body;
    constexpr ClientVersion V = L::version;
    // Gives a report with n unrelated errors, so that the room left before the cap can be set
    // exactly.
    const auto filled = [](std::size_t n) {
        ValidationReport report;
        for (std::size_t i = 0; i < n; ++i) report.add_error("earlier", "finding");
        return report;
    };
    Body body;
    body.bones.resize(2);
    // Three faults in one bone and another in the next tell dropped findings apart from elements
    // that are never reached.
    breaks(body.bones[0].translation);
    breaks(body.bones[0].rotation);
    breaks(body.bones[0].scale);
    breaks(body.bones[1].scale);
    body.camera_lookup_table = {4};

    // One place left: the first bone's first finding takes it, the rest of
    // its findings are dropped and the second bone is not visited.
    ValidationReport report = filled(999);
    // Starting from 999, only one of the planted faults can be stored, which brings the size to
    // 1000.
    formats::validation::check_structure(body, report);
    ASSERT_EQ(report.size(), 1000u);
    // The last stored finding must be the translation fault, the first of the bone's three, and
    // not a later one that replaced it.
    EXPECT_EQ((Finding{report.issues().back().path, report.issues().back().message}),
              broken_at(V, "bones[0].translation"));
    EXPECT_TRUE(report.truncated());

    // Full from the start: the lists are skipped, which the report says.
    Body clean_bones;
    // These bones have no faults. The report is marked as cut all the same, because nobody looked
    // at them.
    clean_bones.bones.resize(3);
    // Assigning a new report clears the truncation mark of the previous step, which would
    // otherwise satisfy the check below by itself.
    report = filled(1000);
    formats::validation::check_structure(clean_bones, report);
    EXPECT_EQ(report.size(), 1000u);
    EXPECT_TRUE(report.truncated());

    // Nothing to skip and nothing found: a full report stays complete.
    report = filled(1000);
    formats::validation::check_structure(Body{}, report);
    EXPECT_FALSE(report.truncated());

    // The lookups still run on a full report; their fault only marks it.
    Body lookups_only;
    lookups_only.camera_lookup_table = {4};
    report = filled(1000);
    formats::validation::check_structure(lookups_only, report);
    EXPECT_EQ(report.size(), 1000u);
    EXPECT_TRUE(report.truncated());
    // The dropped error is still counted: 1000 earlier ones plus the camera lookup's make 1001,
    // while size() covers stored findings and stays at 1000.
    EXPECT_EQ(report.error_count(), 1001u);
}

// The cases over one part of the layouts, named by each layout's place in
// BodyVersions: the unit of each part states it once, in its unnamed
// namespace.
#define BODY_VALIDATION_CASES(Part)                                              \
    TYPED_TEST_SUITE(BodyValidation, Part, BodyVersionNames);                    \
    TYPED_TEST(BodyValidation, FindingsCarryTheMemberPathsOfTheirFaults) {       \
        findings_carry_the_member_paths_of_their_faults<TypeParam>();            \
    }                                                                            \
    TYPED_TEST(BodyValidation, AliasChainsResolveToASequenceThatOwnsItsData) {   \
        alias_chains_resolve_to_a_sequence_that_owns_its_data<TypeParam>();      \
    }                                                                            \
    TYPED_TEST(BodyValidation, AFullReportStopsTheElementWalksAndSaysItWasCut) { \
        a_full_report_stops_the_element_walks_and_says_it_was_cut<TypeParam>();  \
    }

}  // namespace vostrel::m2_test
