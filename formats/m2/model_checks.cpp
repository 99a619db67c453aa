// Whole-model validation: the body, its bone lookups against the bones the
// model really has, and every skin profile on its own and against the body.
#include <fmt/format.h>

#include "formats/m2/m2.hpp"
#include "formats/m2/checks.hpp"
#include "formats/m2/element_checks.hpp"

namespace vostrel::formats::m2 {

namespace {

using validation::check_elements;

// Whether the body's encode for a save is sure to succeed, with no keys
// given to a file the save leaves alone (none is left alone): decided
// without encoding it.
template <class Root, class Sequences>
bool writes_without_refusal(const Root& root, const Sequences& sequences) {
    std::vector<std::uint64_t> aliases;
    for (std::size_t i = 0; i < sequences.size(); ++i)
        if (sequences[i].is_alias()) aliases.push_back(i);
    return root.writes_without_refusal(aliases);
}

template <class Skin, class Body>
void check_skin(const Skin& skin, const Body& body, ValidationReport& report) {
    report_read_refusals(skin, report);
    const std::uint64_t start = report.size();
    validation::check_structure(skin.profile, report);
    skin.profile.check_contracts(report);
    check_skin_against_root(skin.profile, body, report);
    report.prefix_paths(start, "profile");
}

}  // namespace

namespace detail {

template <ClientVersion V>
    requires m2_version<V>
auto M2<V>::validate() const -> ValidationReport {
    return validate_entity(*this);
}

template <ClientVersion V>
    requires m2_version<V>
void M2<V>::check_body(const M2& self, ValidationReport& report) {
    validation::check_structure(self.root, report);
    self.root.check_contracts(report);
}

template <ClientVersion V>
    requires m2_version<V>
void M2<V>::check_bone_lookups(const M2& self, ValidationReport& report) {
    const Root& root = self.root;
    // A chunked body without bones of its own moves through its skeleton's.
    std::uint64_t model_bones = root.bones.size();
    if constexpr (holds_shell<V>)
        if (model_bones == 0) model_bones = self.skel.bone_block.bones.size();
    validation::check_optional_index_range(root.bone_lookup_table, model_bones, "root.bone_lookup_table",
                                           "the model bones", report);
    validation::check_optional_index_range(root.key_bone_lookup, model_bones, "root.key_bone_lookup", "the model bones",
                                           report);
}

template <ClientVersion V>
    requires m2_version<V>
void M2<V>::check_skins(const M2& self, ValidationReport& report) {
    const Root& root = self.root;
    if constexpr (!holds_skins<V>) {
        // The body's own check ran these profiles' structure and contracts.
        check_elements(
            root.skin_profiles, "root.skin_profiles", report,
            [&](const auto& profile, ValidationReport& r) { check_skin_against_root(profile, root, r); });
    } else {
        const auto against_body = [&](const auto& skin, ValidationReport& r) { check_skin(skin, root, r); };
        check_elements(self.skins, "skins", report, against_body);
        if constexpr (holds_shell<V>) check_elements(self.lod_skins, "lod_skins", report, against_body);
    }
}

// What the save would drop: the members this layout keeps in memory only.
template <ClientVersion V>
    requires m2_version<V>
void M2<V>::check_unwritten_members(const M2& self, ValidationReport& report) {
    if constexpr (holds_skins<V>) validation::check_unwritten(self.skins, "skins", report);
    if constexpr (holds_shell<V>) validation::check_unwritten(self.lod_skins, "lod_skins", report);
    validation::check_unwritten(self.root, "root", report);
    // The combos have a place in the body only under their flag: with it
    // clear, the header's slot is not there to name them.
    if constexpr (requires { self.root.texture_combiner_combos; })
        if (!self.root.texture_combiner_combos.empty() && !self.root.carries_conditional())
            report.add_warning("root.texture_combiner_combos",
                               fmt::format("holds {} entries, but global_flags lacks 0x8 "
                                           "(UseTextureCombinerCombos); write() drops them",
                                           self.root.texture_combiner_combos.size()));
    check_body_save(self, report);
    if constexpr (holds_shell<V>) {
        validation::check_unwritten(self.chunks, "chunks", report);
        // A save gives such a skeleton its file where the file system numbers
        // files, and refuses where it does not: the shell names it by id alone.
        if (self.holds_unnamed_skeleton())
            report.add_warning("skel",
                               "the model holds a skeleton but chunks.skeleton_fdid names no .skel file: a save "
                               "stores it as <model>.skel where the file system gives FileDataIDs and is refused "
                               "elsewhere");
    }
}

// Arrays of sequences whose .anim file the read could not load are saved
// with the headers their tracks kept; keys given to them or to an alias, or
// kept headers whose sequence is gone, make the save refuse. A body that can
// meet none of these (and fits its offsets) is not encoded to learn so: the
// encode costs about as much as reading the model.
template <ClientVersion V>
    requires m2_version<V>
void M2<V>::check_body_save(const M2& self, ValidationReport& report) {
    // A body a read would refuse is reported by its own check, in the words
    // its write refuses it with.
    if (!refuse_unreadable(self.root)) return;
    if constexpr (holds_skins<V>) {
        bool skeleton_based = false;
        if constexpr (holds_shell<V>) skeleton_based = self.skeleton_based();
        if (!skeleton_based && self.unloaded_anims.empty() && writes_without_refusal(self.root, self.root.sequences))
            return;
        AnimBuffers anims;
        const Result<Bytes> body =
            self.root.to_bytes(anims.sink(self.body_sequences(), self.unloaded_anims, self.held_));
        if (!body) report.add_error("root", body.error().message);
        if constexpr (holds_shell<V>)
            if (skeleton_based) check_skeleton_anims(self, anims, body.has_value(), report);
        if (body && !skeleton_based) {
            const std::vector<SequenceKey> alone = held_keys(self.unloaded_anims, {&anims});
            const auto file_name = held_file_label({&anims}, self.unloaded_file());
            for (const auto& entry : anims.buffers) {
                const auto left = leave_alone(alone, entry.first, {&anims}, file_name);
                if (!left)
                    report.add_error("root", left.error().message);
                else if (*left)
                    if (auto one = check_one_kept_file(entry.first, {&anims}, self.unloaded_file()); !one)
                        report.add_error("root", one.error().message);
            }
        }
    }
}

// The skeleton's arrays of sequences whose .anim data it never held, then
// the files a save leaves alone while the body (its arrays in `anims`) or
// the skeleton gives them keys.
template <ClientVersion V>
    requires m2_version<V>
void M2<V>::check_skeleton_anims(const M2& self, const AnimBuffers& anims, bool body_encoded,
                                 ValidationReport& report) requires(holds_shell<V>)
{
    const std::uint64_t start = report.size();
    skeleton::Skeleton<versions::legion>::check_unloaded_anims(self.skel, report);
    report.prefix_paths(start, "skel");
    if (!body_encoded || report.size() > start) return;
    skeleton::Skeleton<versions::legion> working = self.skel;
    AnimBuffers bone_anims, attachment_anims;
    if (!working.encode_payloads(bone_anims, attachment_anims)) return;
    const std::vector<SequenceKey> unloaded =
        held_keys(self.anims_left_alone(), {&anims, &attachment_anims, &bone_anims});
    if (unloaded.empty()) return;
    const auto file_name = held_file_label({&anims, &attachment_anims, &bone_anims}, self.unloaded_file());
    const AnimBuffers* all[] = {&anims, &attachment_anims, &bone_anims};
    for (const SequenceKey key : AnimBuffers::keys(all)) {
        const auto alone = leave_alone(unloaded, key, {&anims, &attachment_anims, &bone_anims}, file_name);
        if (!alone)
            report.add_error("skel", alone.error().message);
        else if (*alone)
            if (auto one = check_one_kept_file(key, {&anims, &attachment_anims, &bone_anims}, self.unloaded_file());
                !one)
                report.add_error("skel", one.error().message);
    }
}

}  // namespace detail

#define VOSTREL_M2_VALIDATE(I)                                                                                 \
    template ValidationReport detail::M2<model_layouts[I]>::validate() const;                                  \
    template void detail::M2<model_layouts[I]>::check_body(const M2<model_layouts[I]>&, ValidationReport&);     \
    template void detail::M2<model_layouts[I]>::check_bone_lookups(const M2<model_layouts[I]>&, ValidationReport&); \
    template void detail::M2<model_layouts[I]>::check_skins(const M2<model_layouts[I]>&, ValidationReport&);    \
    template void detail::M2<model_layouts[I]>::check_unwritten_members(const M2<model_layouts[I]>&,            \
                                                                         ValidationReport&);               \
    template void detail::M2<model_layouts[I]>::check_body_save(const M2<model_layouts[I]>&, ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(model_layouts, VOSTREL_M2_MODEL_LAYOUTS, VOSTREL_M2_VALIDATE)
#undef VOSTREL_M2_VALIDATE
#define VOSTREL_M2_VALIDATE_SKELETON(I)                                                                   \
    template void detail::M2<chunked_layouts[I]>::check_skeleton_anims(const M2<chunked_layouts[I]>&,     \
                                                                       const AnimBuffers&, bool, ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(chunked_layouts, VOSTREL_M2_CHUNKED_LAYOUTS, VOSTREL_M2_VALIDATE_SKELETON)
#undef VOSTREL_M2_VALIDATE_SKELETON

}  // namespace vostrel::formats::m2
