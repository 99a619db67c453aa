// The checks of model bodies of 3.3.5 to 7.3.5, of a timeline per sequence:
// the cases every layout runs (lookups, collision counts, each record list's
// tracks under element and member paths, the particle ramps and camera field
// of view, the bone and alias contracts, and the report's cap), the alias
// check against a walk of every chain on its own, and the text ensure_valid
// gives.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "validation_body_cases.hpp"

namespace vostrel::m2_test {
namespace {

BODY_VALIDATION_CASES(LaterBodyVersions);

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
