/*
 * Checks a parsed model, its skin profiles and its skeleton blocks, and adds what is wrong to a
 * ValidationReport. Structure checks compare counts and indices within one object, contract checks
 * cover bone order, alias chains and submesh ranges, and check_skin_against_root holds a profile
 * to the body it draws from. The generic work sits in templates in the unnamed namespace; the
 * public functions below forward to them and are instantiated here for each supported layout.
 * Nested checks write paths relative to their own object, and the caller adds its prefix
 * afterwards from the report size it noted beforehand.
 */
#include "formats/m2/checks.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/describe.hpp"
#include "formats/m2/element_checks.hpp"

namespace vostrel::formats {
namespace {

using m2::root::record::FBlock;

// False unless the specialization below matches, so check_animated_members can sort members by
// type at compile time.
template <class T>
inline constexpr bool is_track_v = false;
template <class T, ClientVersion V>
inline constexpr bool is_track_v<m2::root::record::detail::M2Track<T, V>> = true;

// The same kind of test for FBlock, whose keys and timestamps are two plain lists and need
// check_ramp instead of the track check.
template <class T>
inline constexpr bool is_ramp_v = false;
template <class T>
inline constexpr bool is_ramp_v<FBlock<T>> = true;

using validation::check_elements;

// The index test of a u16 list, taking first the path that almost every
// list takes: one branch-free pass that finds no entry at or past the count.
void check_u16_indices(const std::vector<std::uint16_t>& indices, std::uint64_t target_count, std::string_view path,
                       std::string_view target_name, ValidationReport& report) {
    // A 16-bit index is at most 65535, so with 65536 or more targets no entry can be out of range.
    if (target_count > 0xFFFF) return;
    // Sixteen running maxima side by side, which the compiler turns into
    // vector instructions; one running maximum stays a scalar loop.
    std::array<std::uint16_t, 16> lanes{};
    const std::uint16_t* data = indices.data();
    const std::size_t n = indices.size();
    std::size_t i = 0;
    // Only whole blocks of sixteen are taken here; the tail loop below handles the rest. With 40
    // entries, two blocks cover 32 and the tail takes the last 8.
    for (; i + lanes.size() <= n; i += lanes.size())
        for (std::size_t k = 0; k < lanes.size(); ++k) lanes[k] = data[i + k] > lanes[k] ? data[i + k] : lanes[k];
    std::uint16_t largest = 0;
    // Folds the sixteen lane maxima into one, which the tail loop then carries on from.
    for (const std::uint16_t v : lanes) largest = v > largest ? v : largest;
    for (; i < n; ++i) largest = data[i] > largest ? data[i] : largest;
    // If the largest entry is below the count, so are all the others. An empty list passes even
    // when the target count is 0, where any entry at all would fail.
    if (n == 0 || largest < target_count) return;
    // Reached only when at least one entry is out of range. The maximum does not tell which one,
    // so the list is walked again to report it.
    validation::check_index_range(indices, target_count, path, target_name, report);
}

// A ramp pairs each key with the timestamp at the same position, so the two lists must be equally
// long.
template <class T>
void check_ramp(const FBlock<T>& ramp, ValidationReport& report) {
    validation::check_count_match(ramp.keys.size(), ramp.timestamps.size(), "keys", "timestamps", report);
}

// Every animated member of a record, in description order (which is
// declaration order), each member's findings under its name.
template <class R>
void check_animated_members(const R& record, ValidationReport& report) {
    // M is the type of the member that f describes. Members that are neither track nor ramp drop
    // out at compile time, so a new animated member is checked as soon as the record's description
    // lists it.
    describe::for_each_field<R>([&](const auto& f, auto) {
        using M = typename std::remove_cvref_t<decltype(f)>::value_type;
        if constexpr (is_track_v<M> || is_ramp_v<M>) {
            // The size before the call marks where this member's findings begin. Only those from
            // here on get the member's name in front; earlier ones already have their paths.
            const std::uint64_t start = report.size();
            if constexpr (is_track_v<M>)
                validation::check_structure(f.get(record), report);
            else
                check_ramp(f.get(record), report);
            report.prefix_paths(start, f.name);
        }
    });
}

// An overloaded template has no single address to hand over as an argument. This generic lambda
// stands for the whole set, and the record type picks the overload when check_elements calls it.
constexpr auto record_check = [](const auto& record, ValidationReport& report) {
    validation::check_structure(record, report);
};

// What following `alias_next` from an alias sequence comes to. A walk that
// ends at a faulty link names the sequence holding it.
enum class Chain : std::uint8_t { unknown, walking, resolved, out_of_range, points_at_itself, cycle };
struct ChainOutcome {
    Chain chain{Chain::unknown};
    // Read only for out_of_range and points_at_itself; the other outcomes leave it 0, which there
    // names no sequence.
    std::uint32_t faulty{0};
};

// Each alias chain is followed until it ends or joins a chain whose outcome
// is known; every sequence it passed takes that outcome. So every sequence is
// walked once, and the findings are those of walking each alias's chain on
// its own: a faulty link once for every alias whose chain reaches it, under
// the faulty sequence's path; a chain that runs into a loop under the path
// of the alias it started from.
template <class Sequences>
void check_alias_chains(const Sequences& sequences, ValidationReport& report) {
    const std::size_t count = sequences.size();
    std::vector<ChainOutcome> outcomes;
    std::vector<std::uint32_t> passed;
    for (std::size_t s = 0; s < count; ++s) {
        if (!sequences[s].is_alias()) continue;
        // The table is made at the first alias, so a model without aliases allocates nothing here.
        if (outcomes.empty()) outcomes.resize(count);
        // An earlier walk may have passed this alias already; then its outcome is reused and only
        // the reporting below runs.
        if (outcomes[s].chain == Chain::unknown) {
            passed.clear();
            ChainOutcome outcome;
            std::size_t current = s;
            for (;;) {
                // Marks the sequence as part of this walk. The mark is how a loop is noticed, and
                // it lasts only until the walk ends, when every passed sequence gets its real
                // outcome.
                outcomes[current].chain = Chain::walking;
                passed.push_back(static_cast<std::uint32_t>(current));
                const std::size_t next = sequences[current].alias_next;
                // This test has to come first, because the ones after it use next to index
                // sequences and outcomes.
                if (next >= count) {
                    outcome = {Chain::out_of_range, static_cast<std::uint32_t>(current)};
                    break;
                }
                // Must come before the walking test: current is already marked as walking, so a
                // link to itself would otherwise be reported as a cycle.
                if (next == current) {
                    outcome = {Chain::points_at_itself, static_cast<std::uint32_t>(current)};
                    break;
                }
                // A sequence that is not an alias ends the chain well, and its own outcome entry
                // is never filled in.
                if (!sequences[next].is_alias()) {
                    outcome = {Chain::resolved, 0};
                    break;
                }
                // Earlier walks have replaced all their marks, so a walking entry can only belong
                // to this walk: the chain has come back to a sequence it passed.
                if (outcomes[next].chain == Chain::walking) {
                    outcome = {Chain::cycle, 0};
                    break;
                }
                // Joining a chain that is already known takes over its outcome along with the
                // faulty sequence, so the shared rest is not walked again.
                if (outcomes[next].chain != Chain::unknown) {
                    outcome = outcomes[next];
                    break;
                }
                current = next;
            }
            // Everything on the path shares the fate of its end. With aliases linked 0 to 1, 1 to
            // 2 and 2 back to 1, the walk from 0 passes all three and finds 1 still walking, so
            // all three become cycle, including 0, which only leads into the loop.
            for (const std::uint32_t p : passed) outcomes[p] = outcome;
        }
        const ChainOutcome& o = outcomes[s];
        switch (o.chain) {
        case Chain::out_of_range:
            // The path names the sequence with the bad link, not the alias being looked at. If 5
            // links to 6, 6 to 7 and 7 past the end, the aliases 5, 6 and 7 each add this error
            // under sequences[7].
            report.add_error(
                fmt::format("sequences[{}]", o.faulty),
                fmt::format("alias_next {} out of range: {} sequences", sequences[o.faulty].alias_next, count));
            break;
        case Chain::points_at_itself:
            report.add_error(fmt::format("sequences[{}]", o.faulty), "alias_next points at itself");
            break;
        case Chain::cycle:
            // A loop has no single faulty link, so the finding goes under the alias itself.
            report.add_error(fmt::format("sequences[{}]", s),
                             "alias chain does not reach a non-alias sequence (cycle)");
            break;
        // What is left here is resolved, which adds nothing.
        default: break;
        }
    }
}

// Rules that tie entries of one list to each other: a bone's parent must exist and come earlier in
// the list, and alias chains must end at a real sequence.
template <class Body>
void body_contracts(const Body& body, ValidationReport& report) {
    const std::size_t bones = body.bones.size();
    for (std::size_t i = 0; i < bones; ++i) {
        const std::int16_t parent = body.bones[i].parent_bone;
        // A negative parent marks a bone without one. It has to be skipped before the casts to
        // size_t below, which would turn -1 into a huge index.
        if (parent < 0) continue;
        // The range is tested first, so a bone gets one finding at most. The second test uses >=
        // and so also catches a bone that is its own parent. When every bone passes, parents can
        // be worked out in a single forward pass and no loop of parents can exist.
        if (static_cast<std::size_t>(parent) >= bones)
            report.add_error(fmt::format("bones[{}]", i),
                             fmt::format("parent_bone {} out of range: {} bones", parent, bones));
        else if (static_cast<std::size_t>(parent) >= i)
            report.add_error(fmt::format("bones[{}]", i),
                             fmt::format("parent_bone {} does not precede the child", parent));
    }
    check_alias_chains(body.sequences, report);
}

template <ClientVersion V>
void body_structure(const m2::root::M2Root<V>& body, ValidationReport& report) {
    using namespace validation;
    // Only layouts with the DataPreWotlk part have these two members. The test must be if
    // constexpr, since the code inside would not compile for the other bodies.
    if constexpr (m2::root::detail::body_parts<V>::template has<V, m2::root::detail::DataPreWotlk<V>>()) {
        // An embedded profile gets its contract checks here as well, in the same pass as its
        // structure.
        check_elements(body.skin_profiles, "skin_profiles", report, [](const auto& profile, ValidationReport& r) {
            check_structure(profile, r);
            profile.check_contracts(r);
        });
        check_elements(body.texture_flipbooks, "texture_flipbooks", report, record_check);
    }
    // Each lookup table is held to the size of the list its entries point into, not to its own
    // size.
    check_optional_index_range(body.sequence_lookups, body.sequences.size(), "sequence_lookups", "sequences", report);
    check_elements(body.bones, "bones", report, record_check);
    check_elements(body.colors, "colors", report, record_check);
    check_elements(body.texture_weights, "texture_weights", report, record_check);
    check_elements(body.texture_transforms, "texture_transforms", report, record_check);
    check_optional_index_range(body.replacable_texture_lookup, body.textures.size(), "replacable_texture_lookup",
                               "textures", report);
    check_optional_index_range(body.texture_lookup_table, body.textures.size(), "texture_lookup_table", "textures",
                               report);
    // This table selects texture weights, not textures, so the weight count is the limit.
    check_optional_index_range(body.transparency_lookup_table, body.texture_weights.size(), "transparency_lookup_table",
                               "texture_weights", report);
    check_optional_index_range(body.texture_transforms_lookup_table, body.texture_transforms.size(),
                               "texture_transforms_lookup_table", "texture_transforms", report);
    // Three indices make one triangle; a remainder means the last one is incomplete.
    if (body.collision_triangles.size() % 3 != 0)
        report.add_error("collision_triangles",
                         fmt::format("count {} is not a multiple of {}", body.collision_triangles.size(), 3));
    check_u16_indices(body.collision_triangles, body.collision_vertices.size(), "collision_triangles",
                      "collision_vertices", report);
    // The stride of 3 sets one normal against three triangle indices: 12 indices go with 4
    // normals.
    check_strided_count(body.collision_normals.size(), 3, body.collision_triangles.size(), "collision_normals",
                        "collision_triangles", report);
    check_elements(body.attachments, "attachments", report, record_check);
    check_optional_index_range(body.attachment_lookup_table, body.attachments.size(), "attachment_lookup_table",
                               "attachments", report);
    check_elements(body.lights, "lights", report, record_check);
    check_elements(body.cameras, "cameras", report, record_check);
    check_optional_index_range(body.camera_lookup_table, body.cameras.size(), "camera_lookup_table", "cameras", report);
    check_elements(body.ribbon_emitters, "ribbon_emitters", report, record_check);
    check_elements(body.particle_emitters, "particle_emitters", report, record_check);
}

// Checks that each submesh stays inside the profile's own lists and that each batch names an
// existing submesh. Nothing here needs the model body; check_profile_against_body covers what
// does.
template <class Profile>
void check_profile_contracts(const Profile& profile, ValidationReport& report) {
    const std::uint64_t local_vertices = profile.vertices.size();
    const std::uint64_t indices = profile.indices.size();
    for (std::size_t k = 0; k < profile.submeshes.size(); ++k) {
        const auto& s = profile.submeshes[k];
        // Sums of zero-extended 16-bit fields in 64 bits: no range wraps at 65536.
        const std::uint64_t vertex_start = s.vertex_start;
        const std::uint64_t vertex_end = vertex_start + s.vertex_count;
        // index_start holds only 16 bits of the position, and level counts the full 65536 steps
        // above it. With level 1, index_start 10 and index_count 6 the range is [65546, 65552).
        const std::uint64_t index_start = s.index_start + 65536ull * s.level;
        const std::uint64_t index_end = index_start + s.index_count;
        // The end is exclusive, so a range that stops exactly at the last vertex passes.
        if (vertex_end > local_vertices)
            report.add_error(fmt::format("submeshes[{}]", k),
                             fmt::format("vertex range [{}, {}) overruns the {} local vertices", vertex_start,
                                         vertex_end, local_vertices));
        if (index_end > indices)
            report.add_error(
                fmt::format("submeshes[{}]", k),
                fmt::format("index range [{}, {}) overruns the {} indices", index_start, index_end, indices));
        // Each submesh must hold whole triangles by itself; the total count being a multiple of 3
        // does not ensure that.
        if (s.index_count % 3 != 0)
            report.add_error(fmt::format("submeshes[{}]", k),
                             fmt::format("index count {} is not a multiple of 3", s.index_count));
    }
    const std::size_t submeshes = profile.submeshes.size();
    for (std::size_t j = 0; j < profile.batches.size(); ++j) {
        const std::uint16_t section = profile.batches[j].skin_section_index;
        if (section >= submeshes)
            report.add_error(fmt::format("batches[{}]", j),
                             fmt::format("skin_section_index {} out of range: {} submeshes", section, submeshes));
    }
}

// The color_index of a batch that uses no color; it is exempt from the range test.
constexpr std::uint16_t no_color = 0xFFFF;

// Holds the profile's references to the lists of the model body it was made for. It relies on the
// two belonging together, since a profile from another model would be measured against the wrong
// counts.
template <class Profile, class Body>
void check_profile_against_body(const Profile& profile, const Body& body, ValidationReport& report) {
    // The profile's vertices are themselves indices into the model's vertices, while its triangle
    // indices point into this list. This is the outer step; the inner one is tested in the
    // profile's check_structure.
    check_u16_indices(profile.vertices, body.vertices.size(), "vertices", "the model vertices", report);

    const std::uint64_t bone_lookups = body.bone_lookup_table.size();
    for (std::size_t k = 0; k < profile.submeshes.size(); ++k) {
        // Once the report holds its maximum the loop stops and marks it as cut short, so a reader
        // can tell that later submeshes went unchecked.
        if (report.size() >= ValidationReport::max_issues) {
            report.mark_truncated();
            break;
        }
        const auto& s = profile.submeshes[k];
        // The submesh uses bone_count entries in a row from bone_combo_index. Start 60 with count
        // 4 ends at 64 and fits a table of 64 entries; count 5 does not.
        const std::uint64_t end = std::uint64_t{s.bone_combo_index} + s.bone_count;
        if (end > bone_lookups)
            report.add_error(fmt::format("submeshes[{}]", k),
                             fmt::format("bone-lookup range [{}, {}) overruns the {} entries", s.bone_combo_index, end,
                                         bone_lookups));
    }

    const std::uint64_t materials = body.materials.size();
    const std::uint64_t colors = body.colors.size();
    const std::uint64_t textures = body.texture_lookup_table.size();
    const std::uint64_t transparencies = body.transparency_lookup_table.size();
    const std::uint64_t transforms = body.texture_transforms_lookup_table.size();
    for (std::size_t j = 0; j < profile.batches.size(); ++j) {
        // Tested once per batch, before its checks, so one batch may still add several findings
        // past this point.
        if (report.size() >= ValidationReport::max_issues) {
            report.mark_truncated();
            break;
        }
        const auto& b = profile.batches[j];
        const auto path = [j] { return fmt::format("batches[{}]", j); };
        if (b.material_index >= materials)
            report.add_error(path(),
                             fmt::format("material_index {} out of range: {} materials", b.material_index, materials));
        // The sentinel is tested first, because 0xFFFF would otherwise count as out of range in
        // nearly any model.
        if (b.color_index != no_color && b.color_index >= colors)
            report.add_error(path(), fmt::format("color_index {} out of range: {} colors", b.color_index, colors));
        // A batch reads texture_count entries in a row, so the end of the run is tested and not
        // just its start.
        const std::uint64_t texture_end = std::uint64_t{b.texture_combo_index} + b.texture_count;
        if (texture_end > textures)
            report.add_error(path(), fmt::format("texture-lookup range [{}, {}) overruns the {} entries",
                                                 b.texture_combo_index, texture_end, textures));
        // An empty table means the model has none to select: no batch is held to it.
        if (transparencies != 0 && b.texture_weight_combo_index >= transparencies)
            report.add_error(path(), fmt::format("{} start {} out of range: {} entries", "transparency-lookup",
                                                 b.texture_weight_combo_index, transparencies));
        // As with transparency, only the start is held to the table, not the run of texture_count
        // entries after it, and an empty table switches the test off.
        if (transforms != 0 && b.texture_transform_combo_index >= transforms)
            report.add_error(path(), fmt::format("{} start {} out of range: {} entries", "texture-transform-lookup",
                                                 b.texture_transform_combo_index, transforms));
    }
}

}  // namespace

// ---- the structural checks ----

namespace validation {

// Every record type gets the same body, since check_animated_members finds the members to check
// from the record's description. A new animated record needs a line in this list and an instance
// below.
#define VOSTREL_M2_RECORD_CHECK(Record)                                                         \
    template <ClientVersion V>                                                                  \
    void check_structure(const m2::root::record::Record<V>& record, ValidationReport& report) { \
        check_animated_members(record, report);                                                 \
    }
// These definitions are templates in a source file, so other files can link only against the
// instances made explicitly below.
VOSTREL_M2_RECORD_CHECK(M2CompBone)
VOSTREL_M2_RECORD_CHECK(M2Color)
VOSTREL_M2_RECORD_CHECK(M2TextureWeight)
VOSTREL_M2_RECORD_CHECK(M2TextureTransform)
VOSTREL_M2_RECORD_CHECK(M2TextureFlipbook)
VOSTREL_M2_RECORD_CHECK(M2Attachment)
VOSTREL_M2_RECORD_CHECK(M2Light)
VOSTREL_M2_RECORD_CHECK(M2Camera)
VOSTREL_M2_RECORD_CHECK(M2Ribbon)
VOSTREL_M2_RECORD_CHECK(M2Particle)
#undef VOSTREL_M2_RECORD_CHECK

// The record layouts the bodies and skeletons hold, from each record family's table.
#define VOSTREL_M2_RECORD_INSTANCE(Record, layouts, I) \
    template void check_structure<layouts[I]>(const m2::root::record::Record<layouts[I]>&, ValidationReport&);
#define VOSTREL_M2_BONE(I) VOSTREL_M2_RECORD_INSTANCE(M2CompBone, m2::root::record::bone_layouts, I)
#define VOSTREL_M2_CAMERA(I) VOSTREL_M2_RECORD_INSTANCE(M2Camera, m2::root::record::camera_layouts, I)
#define VOSTREL_M2_PARTICLE(I) VOSTREL_M2_RECORD_INSTANCE(M2Particle, m2::root::record::particle_layouts, I)
#define VOSTREL_M2_RECORDS(I)                                                      \
    VOSTREL_M2_RECORD_INSTANCE(M2Color, m2::root::record::record_layouts, I)            \
    VOSTREL_M2_RECORD_INSTANCE(M2TextureWeight, m2::root::record::record_layouts, I)    \
    VOSTREL_M2_RECORD_INSTANCE(M2TextureTransform, m2::root::record::record_layouts, I) \
    VOSTREL_M2_RECORD_INSTANCE(M2Attachment, m2::root::record::record_layouts, I)       \
    VOSTREL_M2_RECORD_INSTANCE(M2Light, m2::root::record::record_layouts, I)            \
    VOSTREL_M2_RECORD_INSTANCE(M2Ribbon, m2::root::record::record_layouts, I)
VOSTREL_FOR_EACH_LAYOUT(m2::root::record::bone_layouts, VOSTREL_M2_BONE_LAYOUTS, VOSTREL_M2_BONE)
VOSTREL_FOR_EACH_LAYOUT(m2::root::record::camera_layouts, VOSTREL_M2_CAMERA_LAYOUTS, VOSTREL_M2_CAMERA)
VOSTREL_FOR_EACH_LAYOUT(m2::root::record::particle_layouts, VOSTREL_M2_PARTICLE_LAYOUTS, VOSTREL_M2_PARTICLE)
VOSTREL_FOR_EACH_LAYOUT(m2::root::record::record_layouts, VOSTREL_M2_RECORD_LAYOUTS, VOSTREL_M2_RECORDS)
// The texture flipbook kept its first layout.
template void check_structure<versions::vanilla>(const m2::root::record::M2TextureFlipbook<versions::vanilla>&,
                                                 ValidationReport&);
#undef VOSTREL_M2_RECORDS
#undef VOSTREL_M2_PARTICLE
#undef VOSTREL_M2_CAMERA
#undef VOSTREL_M2_BONE
#undef VOSTREL_M2_RECORD_INSTANCE

// Findings recorded while the body was read go in first, followed by those from checking its
// contents. The contract rules for bones and aliases are separate, in check_body_contracts.
template <ClientVersion V>
void check_structure(const m2::root::M2Root<V>& body, ValidationReport& report) {
    report_read_refusals(body, report);
    body_structure(body, report);
}
#define VOSTREL_M2_ROOT_CHECKS(I) \
    template void check_structure<m2::root::layouts[I]>(const m2::root::M2Root<m2::root::layouts[I]>&, ValidationReport&);
// Expands the macro once per entry of the layout table. A layout left out of the list compiles in
// its callers but fails to link.
VOSTREL_FOR_EACH_LAYOUT(m2::root::layouts, VOSTREL_M2_ROOT_LAYOUTS, VOSTREL_M2_ROOT_CHECKS)
#undef VOSTREL_M2_ROOT_CHECKS

template <ClientVersion V>
void check_structure(const m2::skin::detail::M2SkinProfile<V>& profile, ValidationReport& report) {
    // Triangles again, this time over the whole profile; check_contracts repeats the test for each
    // submesh.
    if (profile.indices.size() % 3 != 0)
        report.add_error("indices", fmt::format("count {} is not a multiple of {}", profile.indices.size(), 3));
    check_u16_indices(profile.indices, profile.vertices.size(), "indices", "vertices", report);
    // The bones list runs parallel to the vertices, one entry for each, so the counts must match.
    check_count_match(profile.bones.size(), profile.vertices.size(), "bones", "vertices", report);
}
#define VOSTREL_M2_PROFILE_CHECKS(I)                                                                  \
    template void check_structure<m2::skin::detail::profile_layouts[I]>(                             \
        const m2::skin::detail::M2SkinProfile<m2::skin::detail::profile_layouts[I]>&, ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(m2::skin::detail::profile_layouts, VOSTREL_M2_PROFILE_LAYOUTS, VOSTREL_M2_PROFILE_CHECKS)
#undef VOSTREL_M2_PROFILE_CHECKS

void check_structure(const m2::skeleton::SkelAttachments<versions::legion>& block, ValidationReport& report) {
    // The same record check as for the attachments in a model body, under the same path name.
    check_elements(block.attachments, "attachments", report, record_check);
}

void check_structure(const m2::skeleton::SkelBones<versions::legion>& block, ValidationReport& report) {
    check_elements(block.bones, "bones", report, record_check);
}

// The values and times of alpha_cutoff must pair up one to one. They are not the keys and
// timestamps of an FBlock, so check_ramp does not fit and the counts are compared here, with the
// member's name put in front by hand.
void check_structure(const m2::shell::Exp2Data& data, ValidationReport& report) {
    check_elements(data.content, "content", report, [](const m2::shell::M2ExtendedParticle& p, ValidationReport& r) {
        const std::uint64_t start = r.size();
        check_count_match(p.alpha_cutoff.values.size(), p.alpha_cutoff.times.size(), "values", "times", r);
        r.prefix_paths(start, "alpha_cutoff");
    });
}

}  // namespace validation

// ---- the contract checks and the checks against the body ----

namespace m2 {

// Returns the message, or nothing when the version fits. Both ends of the era belong to it: with
// an era of 10 to 12, version 12 passes and 13 gives a message.
std::optional<std::string> md20_version_fault(std::uint32_t format_version, const Md20Versions& era) {
    if (format_version >= era.low && format_version <= era.high) return std::nullopt;
    return fmt::format("MD20 version {} is outside the requested client's era [{}, {}]", format_version, era.low,
                       era.high);
}

// The width of 10 counts the 0x, so the magic prints as eight hex digits with leading zeros kept.
std::optional<std::string> md20_magic_fault(std::uint32_t magic) {
    if (magic == root::md20_magic) return std::nullopt;
    return fmt::format("not an MD20 model (magic {:#010x}; a Legion+ chunked file starts with MD21 instead)", magic);
}

// The caller supplies the label that opens the message, so the text can say which file or part had
// the wrong magic.
std::optional<std::string> skin_magic_fault(std::uint32_t magic, std::string_view label) {
    if (magic == skin::skin_magic) return std::nullopt;
    return fmt::format("{} magic is {:#010x}, expected 'SKIN'", label, magic);
}

// The profile and the body have separate layout parameters because their layout tables differ:
// several body layouts can share one profile layout.
template <ClientVersion P, ClientVersion B>
void check_skin_against_root(const skin::detail::M2SkinProfile<P>& profile, const root::M2Root<B>& body,
                             ValidationReport& report) {
    check_profile_against_body(profile, body, report);
}
// Each body with the profiles its views hold: embedded in the body before
// 3.3.5, in the .skin files of its layout from it on.
#define VOSTREL_M2_SKIN_AGAINST_ROOT(I)                                                                    \
    template void check_skin_against_root(                                                               \
        const skin::detail::M2SkinProfile<era_of(skin::detail::profile_layouts, root::layouts[I])>&,     \
        const root::M2Root<root::layouts[I]>&, ValidationReport&);
// For each body layout, era_of picks the profile layout that goes with it. Only these pairs are
// instantiated, so any other pairing fails to link.
VOSTREL_FOR_EACH_LAYOUT(root::layouts, VOSTREL_M2_ROOT_LAYOUTS, VOSTREL_M2_SKIN_AGAINST_ROOT)
#undef VOSTREL_M2_SKIN_AGAINST_ROOT

namespace root {

// Gives code outside the validation namespace a name to call; the work is in the overload for
// M2Root.
template <ClientVersion V>
void check_body_structure(const M2Root<V>& body, ValidationReport& report) {
    validation::check_structure(body, report);
}
// The contracts live in the unnamed namespace, so this is the way in for other files.
template <ClientVersion V>
void check_body_contracts(const M2Root<V>& body, ValidationReport& report) {
    body_contracts(body, report);
}

#define VOSTREL_M2_ROOT_CHECKS(I)                                                                      \
    template void check_body_structure<layouts[I]>(const M2Root<layouts[I]>&, ValidationReport&); \
    template void check_body_contracts<layouts[I]>(const M2Root<layouts[I]>&, ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(layouts, VOSTREL_M2_ROOT_LAYOUTS, VOSTREL_M2_ROOT_CHECKS)
#undef VOSTREL_M2_ROOT_CHECKS

}  // namespace root

namespace skin {

// Paths start at submeshes or batches. The owner of the profile adds what goes before them, as
// Skin does below.
template <ClientVersion V>
void detail::M2SkinProfile<V>::check_contracts(ValidationReport& report) const {
    check_profile_contracts(*this, report);
}
#define VOSTREL_M2_PROFILE_CONTRACTS(I) \
    template void detail::M2SkinProfile<detail::profile_layouts[I]>::check_contracts(ValidationReport&) const;
VOSTREL_FOR_EACH_LAYOUT(detail::profile_layouts, VOSTREL_M2_PROFILE_LAYOUTS, VOSTREL_M2_PROFILE_CONTRACTS)
#undef VOSTREL_M2_PROFILE_CONTRACTS

template <ClientVersion V>
void Skin<V>::check_structure(ValidationReport& report) const {
    // Read refusals are added before start is taken, so they keep their own paths and only the
    // profile's findings get the prefix.
    report_read_refusals(*this, report);
    const std::uint64_t start = report.size();
    validation::check_structure(profile, report);
    report.prefix_paths(start, "profile");
}
template <ClientVersion V>
void Skin<V>::check_contracts(ValidationReport& report) const {
    // Nothing is added ahead of the profile here, but start is still needed: the caller's report
    // may already hold findings that must not be renamed.
    const std::uint64_t start = report.size();
    profile.check_contracts(report);
    report.prefix_paths(start, "profile");
}
#define VOSTREL_M2_SKIN_CHECKS(I)                                                \
    template void Skin<layouts[I]>::check_structure(ValidationReport&) const; \
    template void Skin<layouts[I]>::check_contracts(ValidationReport&) const;
VOSTREL_FOR_EACH_LAYOUT(layouts, VOSTREL_M2_SKIN_LAYOUTS, VOSTREL_M2_SKIN_CHECKS)
#undef VOSTREL_M2_SKIN_CHECKS

}  // namespace skin

namespace skeleton {

// The call passes the block itself, so validation needs an overload for its exact type; the one
// for the Legion attachments is above.
template <class Attachment>
void SkelAttachmentImage<Attachment>::check_structure(ValidationReport& report) const {
    validation::check_structure(*this, report);
}
template <class Bone>
void SkelBoneImage<Bone>::check_structure(ValidationReport& report) const {
    validation::check_structure(*this, report);
}
// The two member templates are instantiated for the Legion blocks only, which are the ones with
// overloads in validation.
template void SkelAttachments<versions::legion>::check_structure(ValidationReport&) const;
template void SkelBones<versions::legion>::check_structure(ValidationReport&) const;

// Takes the skeleton as an argument and checks only its bone block. No prefix for the block is
// added, so paths start at bones.
void detail::Skeleton<versions::legion>::check_bone_block(const Skeleton& self, ValidationReport& report) {
    validation::check_structure(self.bone_block, report);
}
// The counterpart for the attachment block, with paths starting at attachments.
void detail::Skeleton<versions::legion>::check_attachment_block(const Skeleton& self, ValidationReport& report) {
    validation::check_structure(self.attachment_block, report);
}

}  // namespace skeleton

void shell::Exp2Data::check_structure(ValidationReport& report) const { validation::check_structure(*this, report); }

}  // namespace m2
}  // namespace vostrel::formats
