#pragma once
// The whole model of one client version: the MD20 body with every satellite
// file the client loads beside it (views, .anim data, and from 7.3.5 on the
// chunked shell, LOD skins, skeleton, bone files and physics), read through a
// FileSystem by one of three roads chosen by the version and the file's
// first four bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/copy_budget.hpp"
#include "core/entity_checks.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/era.hpp"
#include "formats/file_set.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/anim_file.hpp"
#include "formats/m2/bone_file.hpp"
#include "formats/m2/chunked_model.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/root.hpp"
#include "formats/m2/skeleton.hpp"
#include "formats/m2/skin_profile.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::m2 {

// The version-independent base of every whole model.
struct M2Base {
    friend bool operator==(const M2Base&, const M2Base&) = default;
};

namespace detail {

template <ClientVersion V>
concept m2_version = is_layout(model_layouts, V);

template <ClientVersion V>
struct AssemblySkins {
    static constexpr ClientVersion since = m2_per_sequence_timelines;
    std::vector<skin::Skin<skin::layout<V>>> skins;
    friend bool operator==(const AssemblySkins&, const AssemblySkins&) = default;
};

template <ClientVersion V>
struct AssemblyLegion {
    static constexpr ClientVersion since = m2_chunked_container;
    shell::M2ChunkedFile<shell::layout<V>> chunks;
    std::vector<skin::Skin<versions::cata>> lod_skins;
    ChunkBlob phys;
    skeleton::Skeleton<versions::legion> skel;
    std::vector<bone::BoneFile> bone_files;
    friend bool operator==(const AssemblyLegion&, const AssemblyLegion&) = default;
};

// The whole model's parts, listed once: its bases and its bounds check follow
// from this list.
template <ClientVersion V>
using assembly_parts = era_parts<AssemblySkins<V>, AssemblyLegion<V>>;
static_assert(assembly_parts<versions::vanilla>::bounds_are_gates(model_gates),
              "a part of the whole model begins at no gate of its family");

}  // namespace detail

// Whether a whole model of layout V holds its .skin files, and the chunked
// shell with the files it names: the parts' own bounds decide.
template <ClientVersion V>
inline constexpr bool holds_skins = detail::assembly_parts<V>::template has<V, detail::AssemblySkins<V>>();
template <ClientVersion V>
inline constexpr bool holds_shell = detail::assembly_parts<V>::template has<V, detail::AssemblyLegion<V>>();

namespace detail {

template <ClientVersion V>
    requires m2_version<V>
class M2 : public M2Base, public assembly_parts<V>::template bases<V> {
public:
    using Root = root::M2Root<root::layout<V>>;
    using Skin = skin::Skin<skin::layout<V>>;

    Root root;
    // The keys of the .anim files the read asked for and could not load. Their
    // sequences read empty, so a save must leave those files alone instead of
    // writing empty ones over files that may well exist.
    std::vector<SequenceKey> unloaded_anims;

    // Two models are equal when they hold the same data: `unloaded_anims`
    // records what a read could not load, not what the model holds.
    friend bool operator==(const M2& a, const M2& b) {
        using Skins = era_part<V, AssemblySkins<V>>;
        using Legion = era_part<V, AssemblyLegion<V>>;
        return static_cast<const Skins&>(a) == static_cast<const Skins&>(b) &&
               static_cast<const Legion&>(a) == static_cast<const Legion&>(b) && a.root == b.root;
    }

    using Sequences = decltype(Root::sequences);

    // Checks the body, its bone lookups against the model's bones, and every
    // skin profile on its own and against the body. Never fails; every
    // finding's path names the member of the model it concerns.
    ValidationReport validate() const;

    // The steps of validate(), in order.
    static void check_body(const M2& self, ValidationReport& report);
    static void check_bone_lookups(const M2& self, ValidationReport& report);
    static void check_skins(const M2& self, ValidationReport& report);
    static void check_unwritten_members(const M2& self, ValidationReport& report);
    // Whether a save of the body could refuse or write keys over an .anim
    // file it leaves alone (part of check_unwritten_members).
    static void check_body_save(const M2& self, ValidationReport& report);
    static void check_skeleton_anims(const M2& self, const AnimBuffers& anims, bool body_encoded,
                                     ValidationReport& report) requires(holds_shell<V>);
    static constexpr std::array<ValidationStep<M2>, 4> validation_steps{{{"root", &check_body},
                                                                         {"", &check_bone_lookups},
                                                                         {"", &check_skins},
                                                                         {"", &check_unwritten_members}}};
    Result<void> ensure_valid() const { return validate().to_result(); }

    // Saves the model under the path of `key` and every satellite file under
    // a name grown from that path, into the project directory of `dest`.
    // Every file is encoded before the first one is stored, so a model that
    // cannot be encoded writes nothing; the model file is stored last. The
    // .anim files of `unloaded_anims` are left as they are. The model never
    // changes, and it is written whether or not it validates.
    Result<void> write(fs::FileSystem& dest, const fs::FileKey& key) const;

    // The inclusive window of MD20 format versions this client reads.
    static constexpr std::uint32_t version_low = md20_versions(V).low;
    static constexpr std::uint32_t version_high = md20_versions(V).high;

    // Loads the model `key` names with every satellite file it references,
    // replacing the entity's contents. A failure to read the model file
    // leaves the entity as it was; any later failure leaves it reset and
    // partly filled.
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key);

private:
    // What the read kept of the .anim data in `unloaded_anims`: the headers
    // of the body's arrays that live there, and the files' names.
    HeldAnims held_;

    // The sequences that split the body's tracks: the skeleton's in a
    // skeleton-based model.
    const Sequences& body_sequences() const {
        if constexpr (holds_shell<V>)
            if (skeleton_based()) return this->skel.sequence_block.sequences;
        return root.sequences;
    }

    // Whether the model saves with a skeleton: one the shell names, or one
    // it holds while the shell names none.
    bool skeleton_based() const requires(holds_shell<V>) {
        return has_fdid(this->chunks.skeleton_fdid) || holds_unnamed_skeleton();
    }

    // The keys of the .anim files a save leaves alone, ascending: those the
    // read could not load, and those whose data the skeleton never held.
    std::vector<SequenceKey> anims_left_alone() const {
        if constexpr (holds_shell<V>) {
            const std::vector<SequenceKey>& skel_keys = this->skel.unloaded_keys();
            if (skeleton_based() && !skel_keys.empty()) {
                std::vector<SequenceKey> out;
                std::set_union(unloaded_anims.begin(), unloaded_anims.end(), skel_keys.begin(), skel_keys.end(),
                               std::back_inserter(out));
                return out;
            }
        }
        return unloaded_anims;
    }

    // Names such a file as the read asked for it.
    auto unloaded_file() const {
        return [this](SequenceKey key) {
            if constexpr (holds_shell<V>)
                if (!held_.files.contains(key) && skeleton_based()) return this->skel.unloaded_file(key);
            return held_.file(key);
        };
    }

    // The MD20 image of `root`, the arrays of every sequence of `sequences`
    // that lives in an .anim file routed to that file's buffer in `anims`,
    // and the view count set to the number of `skins`.
    Result<Bytes> encode_body(AnimBuffers& anims, const Sequences& sequences) const
        requires(holds_skins<V>);
    // The save of the chunked shape: satellites first, the shell last.
    Result<void> write_chunked(FileSetSave& save, const std::string& stem) const requires(holds_shell<V>);

    // The header of a body as its read refuses it (the body's read
    // refusals), before the body is walked.
    static Result<void> check_md20(std::uint32_t magic, std::uint32_t format_version) {
        Root header;
        header.magic = magic;
        header.format_version = format_version;
        return refuse_read(header);
    }

    static bool has_fdid(std::span<const std::uint32_t> ids) noexcept { return !ids.empty() && ids.front() != 0; }

    // A skeleton held while the shell names no .skel file for it.
    bool holds_unnamed_skeleton() const requires(holds_shell<V>) {
        return !has_fdid(this->chunks.skeleton_fdid) && this->skel != skeleton::Skeleton<versions::legion>{};
    }

    // Reads one .skin file, checks its magic and appends it to `target`;
    // every failure names the skin by `label` and leaves `target` as it was.
    // The size of the file read.
    template <class S>
        requires(holds_skins<V>)
    static Result<std::uint64_t> read_skin(fs::FileSystem& source, const fs::FileKey& key, std::string_view label,
                                            std::vector<S>& target);

    // A raw MD20 model: satellites are named after the model's path.
    Result<void> read_monolithic(fs::FileSystem& source, const fs::FileKey& key,
                                  ByteSpan data) requires(holds_skins<V>);

    // An MD21-chunked shell: satellites are named by FileDataID.
    Result<void> read_chunked(fs::FileSystem& source, const fs::FileKey& key,
                               ByteSpan data) requires(holds_shell<V>);

    Result<void> read_chunked_body(fs::FileSystem& source, const fs::FileKey& key,
                                    bool skeleton_based) requires(holds_shell<V>);

    Result<void> read_sfid_skins(fs::FileSystem& source, CopyBudget& copies) requires(holds_shell<V>);

    Result<void> read_skel(fs::FileSystem& source) requires(holds_shell<V>);

    Result<void> read_bone_files(fs::FileSystem& source, bool skeleton_based,
                                  CopyBudget& copies) requires(holds_shell<V>);

    // The physics file is optional to the client: a failure leaves `phys` as it was.
    void read_phys(fs::FileSystem& source) requires(holds_shell<V>);

    // A body is read in three phases: its sequence list, then the .anim
    // files the list names, then the walk over the body with the fetched
    // files. A list that does not decode fetches nothing: the walk reports it.
    static void fetch_anim_files(AnimCache& cache, ByteSpan image) requires(holds_skins<V>);

    // Reads the body from `image` and the .anim files of `cache`, keeping the
    // arrays of the sequences whose file is not loaded or lacks their data.
    Result<void> read_body(AnimCache& cache, const Sequences& sequences,
                           ByteSpan image) requires(holds_skins<V>);

    void note_unloaded(const AnimCache& cache);

    // Keeps `unloaded_anims` ascending and free of repeats: the skeleton and
    // the body ask for the same keys.
    void merge_unloaded(const std::vector<SequenceKey>& keys);
};


}  // namespace detail

using detail::M2;

}  // namespace vostrel::formats::m2

#define VOSTREL_M2_EXTERN(I) \
    extern template class vostrel::formats::m2::detail::M2<vostrel::formats::m2::model_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::m2::model_layouts, VOSTREL_M2_MODEL_LAYOUTS, VOSTREL_M2_EXTERN)
#undef VOSTREL_M2_EXTERN
