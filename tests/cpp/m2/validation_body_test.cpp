// The checks of model bodies, over every body layout: lookups, collision
// counts, each record list's tracks under element and member paths, the
// embedded views and flipbooks of the early bodies, the particle ramps and
// camera field of view of the later ones, the bone and alias contracts, and
// the report's cap.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/checks.hpp"
#include "validation_support.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using formats::ValidationReport;

template <ClientVersion V>
struct Version {
    static constexpr ClientVersion version = V;
    using Body = root::M2Root<V>;
};

template <class L>
class BodyValidation : public ::testing::Test {};
using BodyVersions = ::testing::Types<Version<versions::vanilla>, Version<versions::tbc>, Version<versions::wotlk>,
                                  Version<versions::cata>, Version<versions::wod>, Version<versions::legion>>;
TYPED_TEST_SUITE(BodyValidation, BodyVersions);

template <class Body>
struct Case {
    std::string name;
    std::function<void(Body&)> change;
    std::vector<Finding> expected;
};

std::vector<Finding> bad_lookup_entries(const std::string& lookup, int count, int value, const std::string& target) {
    std::vector<Finding> out;
    for (int i = 0; i < count && i < 8; ++i)
        out.push_back({lookup + "[" + std::to_string(i) + "]",
                       "index " + std::to_string(value) + " out of range: " + target + " holds 0 element(s)"});
    if (count > 8)
        out.push_back({lookup, "... and " + std::to_string(count - 8) + " more out-of-range indices into " + target});
    return out;
}

TYPED_TEST(BodyValidation, FindingsCarryTheMemberPathsOfTheirFaults) {
    using Body = typename TypeParam::Body;
    constexpr ClientVersion V = TypeParam::version;
    const auto at = [](const std::string& prefix) { return broken_at(V, prefix); };
    std::vector<Case<Body>> cases = {
        {"an empty body", [](Body&) {}, {}},
        {"every record list, in body order",
         [](Body& b) {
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
             b.bones[0].scale.values.clear();
         },
         {}},
        {"lookups skip their no-reference values and test the rest against their targets",
         [](Body& b) {
             b.sequences.resize(2);
             b.sequence_lookups = {-1, 2, 1};
             b.textures.resize(3);
             b.replacable_texture_lookup = {-5, 3};
             b.texture_lookup_table = {0xFFFF, 65534, 2};
             b.transparency_lookup_table = {0xFFFF, 0};
             b.texture_transforms_lookup_table = {-1, 0};
             b.attachment_lookup_table = {0xFFFF, 1};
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
             const std::int16_t parents[] = {-1, 0, 1, -2, 3, 3};
             for (int i = 0; i < 6; ++i) b.bones[i].parent_bone = parents[i];
         },
         {}},
        {"bone parents past the end or not before the child, one finding a bone",
         [](Body& b) {
             b.bones.resize(5);
             const std::int16_t parents[] = {0, 3, 7, 2, 4};
             for (int i = 0; i < 5; ++i) b.bones[i].parent_bone = parents[i];
         },
         {{"bones[0]", "parent_bone 0 does not precede the child"},
          {"bones[1]", "parent_bone 3 does not precede the child"},
          {"bones[2]", "parent_bone 7 out of range: 5 bones"},
          {"bones[4]", "parent_bone 4 does not precede the child"}}},
        {"structural findings come before contract findings",
         [](Body& b) {
             b.bones.resize(1);
             b.bones[0].parent_bone = 1;
             b.camera_lookup_table = {3};
         },
         {{"camera_lookup_table[0]", "index 3 out of range: cameras holds 0 element(s)"},
          {"bones[0]", "parent_bone 1 out of range: 1 bones"}}},
    };
    if constexpr (V < versions::wotlk) {
        cases.push_back({"embedded views (structure, then contracts) and flipbooks",
                         [](Body& b) {
                             b.skin_profiles.resize(2);
                             b.skin_profiles[1].indices = {0, 1};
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
                             breaks(b.cameras[0].fov);
                             breaks(b.cameras[0].positions);
                         },
                         {at("cameras[0].positions"), at("cameras[0].fov")}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Body body;
        c.change(body);
        const ValidationReport report = body.validate();
        EXPECT_FINDINGS(report, c.expected);
        EXPECT_FALSE(report.truncated());
        EXPECT_EQ(body.ensure_valid().has_value(), c.expected.empty());
    }
}

TEST(TrackValidation, PerSequenceTracksCompareTheirArraysAndEachSequence) {
    using Arrays = std::vector<std::vector<float>>;
    using Times = std::vector<std::vector<std::uint32_t>>;
    struct TrackCase {
        const char* name;
        Times timestamps;
        Arrays values;
        std::vector<Finding> expected;
    };
    const std::vector<TrackCase> cases = {
        {"equal counts, whatever they hold", {{5, 1}, {}}, {{1, 2}, {}}, {}},
        {"no value arrays pass whatever the timestamps hold", {{1, 2}, {3}}, {}, {}},
        {"fewer value arrays: the common sequences are still compared",
         {{1}, {1, 2}, {1}},
         {{1, 2}, {1}},
         {{"values", "count 2 != timestamps count 3"},
          {"values[0]", "count 2 != timestamps[0] count 1"},
          {"values[1]", "count 1 != timestamps[1] count 2"}}},
        {"more value arrays", {{1}, {1}}, {{1}, {1}, {1, 2}}, {{"values", "count 3 != timestamps count 2"}}},
        {"value arrays without timestamp arrays", {}, {{1}}, {{"values", "count 1 != timestamps count 0"}}},
        {"an empty sequence against timestamps is a fault",
         {{1}, {1, 2, 3, 4, 5}},
         {{1}, {}},
         {{"values[1]", "count 0 != timestamps[1] count 5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root::record::M2TrackWotlk<float> track;
        track.timestamps = c.timestamps;
        track.values = c.values;
        ValidationReport report;
        formats::validation::check_structure(track, report);
        EXPECT_FINDINGS(report, c.expected);
    }

    // One timeline: the values against the timestamps, no values passing.
    root::record::M2TrackVanilla<float> timeline;
    timeline.timestamps = {0, 1, 2, 3};
    ValidationReport report;
    formats::validation::check_structure(timeline, report);
    timeline.values.resize(3);
    formats::validation::check_structure(timeline, report);
    EXPECT_FINDINGS(report, {{"values", "count 3 != timestamps count 4"}});
}

// Sequence flags, alias_next; 0x40 marks an alias.
struct Seq {
    std::uint32_t flags;
    std::uint16_t alias_next;
};

constexpr std::uint32_t alias = 0x40;

TYPED_TEST(BodyValidation, AliasChainsResolveToASequenceThatOwnsItsData) {
    using Body = typename TypeParam::Body;
    struct AliasCase {
        const char* name;
        std::vector<Seq> sequences;
        std::vector<Finding> expected;
    };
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
            body.sequences.emplace_back();
            body.sequences.back().flags = s.flags;
            body.sequences.back().alias_next = s.alias_next;
        }
        EXPECT_FINDINGS(body.validate(), c.expected);
    }
}

// The walk as first written: every alias's chain followed on its own, up to
// M + 1 hops. The check must find exactly what it finds.
std::vector<Finding> walk_each_chain(const std::vector<Seq>& sequences) {
    std::vector<Finding> out;
    const std::size_t m = sequences.size();
    for (std::size_t s = 0; s < m; ++s) {
        if (!(sequences[s].flags & alias)) continue;
        std::size_t current = s, visited = 1;
        for (;;) {
            const std::size_t next = sequences[current].alias_next;
            if (next >= m) {
                out.push_back(
                    {"sequences[" + std::to_string(current) + "]",
                     "alias_next " + std::to_string(next) + " out of range: " + std::to_string(m) + " sequences"});
                break;
            }
            if (next == current) {
                out.push_back({"sequences[" + std::to_string(current) + "]", "alias_next points at itself"});
                break;
            }
            if (!(sequences[next].flags & alias)) break;
            if (++visited == m + 2) break;
            current = next;
        }
        if (visited > m)
            out.push_back(
                {"sequences[" + std::to_string(s) + "]", "alias chain does not reach a non-alias sequence (cycle)"});
    }
    return out;
}

TEST(AliasChains, FindTheSameAsWalkingEveryChainOnItsOwn) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t m = 1 + rng() % 12;
        std::vector<Seq> sequences(m);
        root::M2Root<versions::legion> body;
        body.sequences.resize(m);
        for (std::size_t i = 0; i < m; ++i) {
            sequences[i] = {rng() % 4 ? alias : 0u, static_cast<std::uint16_t>(rng() % (m + 2))};
            body.sequences[i].flags = sequences[i].flags;
            body.sequences[i].alias_next = sequences[i].alias_next;
        }
        ValidationReport report;
        body.check_contracts(report);
        ASSERT_EQ(findings(report), walk_each_chain(sequences)) << "round " << round;
    }
}

TYPED_TEST(BodyValidation, AFullReportStopsTheElementWalksAndSaysItWasCut) {
    using Body = typename TypeParam::Body;
    constexpr ClientVersion V = TypeParam::version;
    const auto filled = [](std::size_t n) {
        ValidationReport report;
        for (std::size_t i = 0; i < n; ++i) report.add_error("earlier", "finding");
        return report;
    };
    Body body;
    body.bones.resize(2);
    breaks(body.bones[0].translation);
    breaks(body.bones[0].rotation);
    breaks(body.bones[0].scale);
    breaks(body.bones[1].scale);
    body.camera_lookup_table = {4};

    // One place left: the first bone's first finding takes it, the rest of
    // its findings are dropped and the second bone is not visited.
    ValidationReport report = filled(999);
    formats::validation::check_structure(body, report);
    ASSERT_EQ(report.size(), 1000u);
    EXPECT_EQ((Finding{report.issues().back().path, report.issues().back().message}),
              broken_at(V, "bones[0].translation"));
    EXPECT_TRUE(report.truncated());

    // Full from the start: the lists are skipped, which the report says.
    Body clean_bones;
    clean_bones.bones.resize(3);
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
    EXPECT_EQ(report.error_count(), 1001u);
}

TEST(BodyValidation, EnsureValidListsTheFindings) {
    root::M2Root<versions::wotlk> body;
    body.bones.resize(1);
    body.bones[0].parent_bone = 0;
    body.sequence_lookups = {3};
    const auto result = body.ensure_valid();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(result.error().message,
              "entity fails validation with 2 error(s), 0 warning(s):\n"
              "  error: sequence_lookups[0]: index 3 out of range: sequences holds 0 element(s)\n"
              "  error: bones[0]: parent_bone 0 does not precede the child");
}

}  // namespace
}  // namespace vostrel::m2_test
