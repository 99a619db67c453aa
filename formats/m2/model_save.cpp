// Saving whole models and standalone skeletons into a project directory.
//
// The model (or skeleton) file is stored last, after the satellites it
// lists, and the files go in place together (formats/file_set.hpp). The
// FileDataID lists of the chunked shell and of the skeleton need the ids the
// file system hands out while storing: the shell is re-listed once every
// satellite is stored, the skeleton just before its own turn.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/m2/anim_file.hpp"
#include "formats/m2/fixed_offset.hpp"
#include "formats/m2/m2.hpp"
#include "formats/file_set.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::m2 {

namespace {

std::string anim_label(SequenceKey key) { return fmt::format("anim {:04}-{:02}", key.anim_id, key.sub_anim_id); }

// The FileDataID a list read with the model gave the key's .anim file; 0
// when it gave none.
std::uint32_t listed_file(const std::vector<AnimFileEntry>& entries, SequenceKey key) {
    for (const AnimFileEntry& e : entries)
        if (e.anim_id == key.anim_id && e.sub_anim_id == key.sub_anim_id) return e.file_id;
    return 0;
}

// The FileDataID a left-alone key keeps: the one its kept headers were read
// from (they travel with the tracks, into another model too), else the list's.
std::uint32_t kept_file(SequenceKey key, std::initializer_list<const AnimBuffers*> buffers,
                        const std::vector<AnimFileEntry>& entries) {
    if (const auto origin = kept_origin(key, buffers); origin && origin->fdid != 0) return origin->fdid;
    return listed_file(entries, key);
}

// The .anim files of a save, in ascending key order, and the AFID list that
// names them. A key whose file the read could not load is not written: its
// arrays read empty and keep the headers that address that file, which an
// empty file would replace. Its entry keeps the FileDataID the model was
// read with, so that the saved model still finds that file; without one it
// gets no entry.
struct AnimPlan {
    std::vector<PendingFile> files;
    std::vector<AnimFileEntry> entries;
    std::vector<std::size_t> written;  // the entry of each file, by file position
    std::size_t first_stored = 0;      // the position of the first file among the save's satellites

    void add(std::string_view stem, SequenceKey key, Bytes bytes) {
        written.push_back(entries.size());
        entries.push_back({key.anim_id, key.sub_anim_id, 0});
        files.push_back({anim_file_name(stem, key), std::move(bytes), anim_label(key)});
    }
    void keep(SequenceKey key, std::uint32_t file_id) {
        if (file_id != 0) entries.push_back({key.anim_id, key.sub_anim_id, file_id});
    }
    void add_to(FileSetSave& save) {
        first_stored = save.satellite_count();
        save.add(std::move(files));
    }
    // Names in the entries the ids the save's stores gave the files.
    void assign(std::span<const std::uint32_t> stored) {
        for (std::size_t i = 0; i < written.size(); ++i) entries[written[i]].file_id = stored[first_stored + i];
    }
};

// A file left alone whose kept headers were read from it by its name: under
// another name they would address a file this save does not write.
template <class FileName>
Result<void> check_same_file(std::string_view stem, SequenceKey key, std::initializer_list<const AnimBuffers*> buffers,
                             const FileName& file_name) {
    const std::optional<HeldFileOrigin> origin = kept_origin(key, buffers);
    if (!origin || origin->fdid != 0 || origin->path_digest == 0) return {};
    if (origin->path_digest == anim_path_digest(stem, key)) return {};
    return fail(ErrorCode::InvalidEntityState,
                "anim {:04}-{:02}: the tracks keep arrays that lie in {}, which could not be loaded; saved under "
                "another name they would address '{}', which the save cannot write without that file",
                key.anim_id, key.sub_anim_id, file_name(key), *fs::FileKey(anim_file_name(stem, key)).path);
}

// Every sequence whose arrays the body says lie in an .anim file gets that
// file, empty where no track holds keys for it (a model without bones), so
// that a read of the saved model finds what the body points at rather than
// missing it, or finding an older save's.
template <class Sequences>
void add_files_the_body_names(AnimBuffers& anims, const Sequences& sequences) {
    for (const auto& s : sequences)
        if (s.owns_anim_file()) anims.buffers.try_emplace(SequenceKey{s.id, s.variation_index});
}

// What a read refuses of each skin of `skins`, under the path validate()
// gives it (`member`[i]).
template <class S>
Result<void> refuse_unreadable_skins(const std::vector<S>& skins, std::string_view member) {
    for (std::size_t i = 0; i < skins.size(); ++i)
        VOSTREL_TRY(refuse_unreadable(skins[i], fmt::format("{}[{}]", member, i)));
    return {};
}

template <class S>
Result<std::vector<PendingFile>> encode_skins(const std::vector<S>& skins, std::string_view stem,
                                              std::string_view name_format, std::string_view label_format,
                                              std::size_t first_number) {
    std::vector<PendingFile> files;
    files.reserve(skins.size());
    for (std::size_t i = 0; i < skins.size(); ++i) {
        VOSTREL_TRY_ASSIGN(Bytes bytes, skins[i].write());
        files.push_back({fmt::format(fmt::runtime(name_format), stem, i + first_number), std::move(bytes),
                         fmt::format(fmt::runtime(label_format), i)});
    }
    return files;
}

}  // namespace

namespace detail {

template <ClientVersion V>
    requires m2_version<V>
auto M2<V>::encode_body(AnimBuffers& anims, const Sequences& sequences) const -> Result<Bytes>
    requires(holds_skins<V>)
{
    VOSTREL_TRY_ASSIGN(Bytes image, root.to_bytes(anims.sink(sequences, unloaded_anims, held_)));
    // The view count is what the save writes beside the body, whatever the
    // body says; LOD skins are not views.
    if (this->skins.size() > 0xFFFF'FFFFull)
        return fail(ErrorCode::InvalidEntityState, "{} skins do not fit the view count", this->skins.size());
    constexpr std::uint64_t view_count_at = offset::fixed_offset<Root, &Root::num_skin_profiles>();
    patch_u32(image, view_count_at, static_cast<std::uint32_t>(this->skins.size()));
    return image;
}

template <ClientVersion V>
    requires m2_version<V>
auto M2<V>::write(fs::FileSystem& dest, const fs::FileKey& key) const -> Result<void> {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving an M2 needs a path for the key"));
    // What a read refuses of the body, under the path validate() gives it;
    // the body's write refuses the same.
    VOSTREL_TRY(refuse_unreadable(root, "root"));
    if constexpr (holds_skins<V>) VOSTREL_TRY(refuse_unreadable_skins(this->skins, "skins"));
    if constexpr (holds_shell<V>) VOSTREL_TRY(refuse_unreadable_skins(this->lod_skins, "lod_skins"));
    if constexpr (!holds_skins<V>) {
        VOSTREL_TRY(save.primary(root.write()));
        return save.finish(PrimaryStore::last);
    } else {
        const std::string stem = model_stem(save.canonical());
        if constexpr (!holds_shell<V>) {
            AnimBuffers anims;
            VOSTREL_TRY(save.primary(encode_body(anims, root.sequences)));
            add_files_the_body_names(anims, root.sequences);
            const std::vector<SequenceKey> alone_keys = held_keys(unloaded_anims, {&anims});
            const auto file_name = held_file_label({&anims}, unloaded_file());
            AnimPlan plan;
            for (auto& [anim_key, buffer] : anims.buffers) {
                VOSTREL_TRY_ASSIGN(const bool alone, leave_alone(alone_keys, anim_key, {&anims}, file_name));
                if (alone) {
                    VOSTREL_TRY(check_one_kept_file(anim_key, {&anims}, unloaded_file()));
                    VOSTREL_TRY(check_same_file(stem, anim_key, {&anims}, file_name));
                } else {
                    plan.add(stem, anim_key, std::move(buffer));
                }
            }
            VOSTREL_TRY_ASSIGN(std::vector<PendingFile> skin_files,
                               encode_skins(this->skins, stem, "{}{:02}.skin", "skin {}", 0));
            plan.add_to(save);
            save.add(std::move(skin_files));
            return save.finish(PrimaryStore::last);
        } else {
            return write_chunked(save, stem);
        }
    }
}

template <ClientVersion V>
    requires m2_version<V>
auto M2<V>::write_chunked(FileSetSave& save, const std::string& stem) const -> Result<void>
    requires(holds_shell<V>)
{
    // A skeleton the shell names no file for yet (one given to a new model)
    // is saved like any other: it gets its .skel file and the shell its id.
    const bool skeleton_based = this->skeleton_based();
    // The shell names its skeleton by FileDataID alone, and this file system
    // hands out none: the saved model would read back without its skeleton.
    if (skeleton_based && !save.numbers_files())
        return fail(ErrorCode::NotSupported,
                    "a skeleton-based model needs FileDataIDs for its .skel file; this file system has none");

    AnimBuffers anims;
    const Sequences& sequences = skeleton_based ? this->skel.sequence_block.sequences : root.sequences;
    VOSTREL_TRY_ASSIGN(Bytes image, encode_body(anims, sequences));
    add_files_the_body_names(anims, sequences);

    std::vector<PendingFile> bone_files;
    bone_files.reserve(this->bone_files.size());
    for (std::size_t i = 0; i < this->bone_files.size(); ++i) {
        VOSTREL_TRY_ASSIGN(Bytes bytes, this->bone_files[i].write());
        bone_files.push_back({fmt::format("{}_{:02}.bone", stem, i), std::move(bytes), fmt::format(".bone {}", i)});
    }

    AnimPlan plan;
    std::optional<skeleton::Skeleton<versions::legion>> working;
    if (skeleton_based) {
        working.emplace(this->skel);
        AnimBuffers bone_anims, attachment_anims;
        VOSTREL_TRY(working->encode_payloads(bone_anims, attachment_anims));
        const AnimBuffers* all[] = {&anims, &attachment_anims, &bone_anims};
        const std::vector<SequenceKey> unloaded =
            held_keys(anims_left_alone(), {&anims, &attachment_anims, &bone_anims});
        const auto file_name = held_file_label({&anims, &attachment_anims, &bone_anims}, unloaded_file());
        for (const SequenceKey anim_key : AnimBuffers::keys(all)) {
            VOSTREL_TRY_ASSIGN(const bool alone, leave_alone(unloaded, anim_key,
                                                             {&anims, &attachment_anims, &bone_anims}, file_name));
            if (alone) {
                VOSTREL_TRY(check_one_kept_file(anim_key, {&anims, &attachment_anims, &bone_anims}, unloaded_file()));
                VOSTREL_TRY(check_same_file(stem, anim_key, {&anims, &attachment_anims, &bone_anims}, file_name));
                plan.keep(anim_key, kept_file(anim_key, {&anims, &attachment_anims, &bone_anims},
                                              this->skel.effective_anim_fdids()));
                continue;
            }
            Bytes bytes;
            VOSTREL_TRY(anims.append_chunk(bytes, anim_tag_afm2, anim_key));
            VOSTREL_TRY(attachment_anims.append_chunk(bytes, anim_tag_afsa, anim_key));
            VOSTREL_TRY(bone_anims.append_chunk(bytes, anim_tag_afsb, anim_key));
            plan.add(stem, anim_key, std::move(bytes));
        }
    } else {
        const bool chunked_anims =
            (root.global_flags & static_cast<std::uint32_t>(root::GlobalFlags::ChunkedAnimFiles)) != 0;
        const std::vector<SequenceKey> alone_keys = held_keys(unloaded_anims, {&anims});
        const auto file_name = held_file_label({&anims}, unloaded_file());
        for (auto& [anim_key, buffer] : anims.buffers) {
            VOSTREL_TRY_ASSIGN(const bool alone, leave_alone(alone_keys, anim_key, {&anims}, file_name));
            if (alone) {
                VOSTREL_TRY(check_one_kept_file(anim_key, {&anims}, unloaded_file()));
                VOSTREL_TRY(check_same_file(stem, anim_key, {&anims}, file_name));
                plan.keep(anim_key, kept_file(anim_key, {&anims}, this->chunks.anim_fdids));
                continue;
            }
            Bytes bytes;
            if (chunked_anims)
                VOSTREL_TRY(anims.append_chunk(bytes, anim_tag_afm2, anim_key));
            else
                bytes = std::move(buffer);
            plan.add(stem, anim_key, std::move(bytes));
        }
    }

    VOSTREL_TRY_ASSIGN(std::vector<PendingFile> skin_files,
                       encode_skins(this->skins, stem, "{}{:02}.skin", "skin {}", 0));
    VOSTREL_TRY_ASSIGN(std::vector<PendingFile> lod_files,
                       encode_skins(this->lod_skins, stem, "{}_lod{:02}.skin", "lod skin {}", 1));

    // The shell and the skeleton with every list at its final length.
    auto shell = this->chunks;
    shell.md21.data = std::move(image);
    shell.skin_fdids.assign(skin_files.size() + lod_files.size(), 0);
    shell.phys_fdid.clear();
    if (!this->phys.data.empty()) shell.phys_fdid.push_back(0);
    Bytes skel_bytes;
    if (skeleton_based) {
        shell.anim_fdids.clear();
        shell.skeleton_fdid.assign(1, 0);
        working->anim_fdids = plan.entries;
        working->bone_fdids.assign(bone_files.size(), 0);
        VOSTREL_TRY_ASSIGN(skel_bytes, working->write());
    } else {
        shell.anim_fdids = plan.entries;
        shell.bone_fdids.assign(bone_files.size(), 0);
    }
    VOSTREL_TRY(save.primary(shell.write()));

    // The shell names its skins, bone files and physics file by FileDataID
    // alone (its .anim files are found by name as well): on a file system
    // that numbers nothing they would read back as absent.
    if (!save.numbers_files() && (!skin_files.empty() || !lod_files.empty() || !bone_files.empty() ||
                                            !this->phys.data.empty()))
        return fail(ErrorCode::NotSupported,
                    "a chunked model names its skins, .bone files and physics file by FileDataID; this file system "
                    "has none");

    // Stored in this order: bone files, .anim files, the skeleton (which
    // lists the two before it), skins, LOD skins, the physics file.
    const std::size_t bone_count = bone_files.size();
    const std::size_t skin_count = skin_files.size() + lod_files.size();
    const auto list_anims_and_bones = [&](auto& lists, std::span<const std::uint32_t> stored) {
        plan.assign(stored);
        lists.anim_fdids = plan.entries;
        lists.bone_fdids.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(bone_count));
    };
    save.add(std::move(bone_files));
    plan.add_to(save);
    const auto relist_skeleton = [&](std::span<const std::uint32_t> stored_before) -> Result<Bytes> {
        list_anims_and_bones(*working, stored_before);
        return working->write();
    };
    if (skeleton_based) save.add({stem + ".skel", std::move(skel_bytes), ".skel"}, relist_skeleton);
    const std::size_t first_skin = save.satellite_count();
    save.add(std::move(skin_files));
    save.add(std::move(lod_files));
    if (!this->phys.data.empty()) save.add({stem + ".phys", this->phys.data, ".phys"});

    return save.finish(PrimaryStore::last, [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        if (skeleton_based)
            shell.skeleton_fdid.assign(1, stored[first_skin - 1]);
        else
            list_anims_and_bones(shell, stored);
        relist(shell.skin_fdids, stored.subspan(first_skin, skin_count));
        if (!this->phys.data.empty()) shell.phys_fdid.assign(1, stored.back());
        return shell.write();
    });
}

}  // namespace detail

namespace skeleton::detail {

Result<void> Skeleton<versions::legion>::write(fs::FileSystem& dest, const fs::FileKey& key) const {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving a skeleton needs a path for the key"));
    const std::string stem = model_stem(save.canonical());

    Skeleton working = *this;
    AnimBuffers bone_anims, attachment_anims;
    VOSTREL_TRY(working.encode_payloads(bone_anims, attachment_anims));
    AnimPlan plan;
    const AnimBuffers* all[] = {&attachment_anims, &bone_anims};
    const std::vector<SequenceKey> alone_keys = held_keys(unloaded_.keys, {&attachment_anims, &bone_anims});
    const auto own_name = [this](SequenceKey k) { return unloaded_file(k); };
    const auto file_name = held_file_label({&attachment_anims, &bone_anims}, own_name);
    for (const SequenceKey anim_key : AnimBuffers::keys(all)) {
        VOSTREL_TRY_ASSIGN(const bool alone,
                           leave_alone(alone_keys, anim_key, {&attachment_anims, &bone_anims}, file_name));
        if (alone) {
            VOSTREL_TRY(check_one_kept_file(anim_key, {&attachment_anims, &bone_anims}, own_name));
            VOSTREL_TRY(check_same_file(stem, anim_key, {&attachment_anims, &bone_anims}, file_name));
            plan.keep(anim_key, kept_file(anim_key, {&attachment_anims, &bone_anims}, effective_anim_fdids()));
            continue;
        }
        // A skeleton has no body arrays, but readers know a chunked .anim
        // file by its leading AFM2 chunk: it is written empty.
        Bytes bytes;
        VOSTREL_TRY(AnimBuffers{}.append_chunk(bytes, anim_tag_afm2, anim_key));
        VOSTREL_TRY(attachment_anims.append_chunk(bytes, anim_tag_afsa, anim_key));
        VOSTREL_TRY(bone_anims.append_chunk(bytes, anim_tag_afsb, anim_key));
        plan.add(stem, anim_key, std::move(bytes));
    }
    working.anim_fdids = plan.entries;
    VOSTREL_TRY(save.primary(working.write()));
    plan.add_to(save);
    return save.finish(PrimaryStore::last, [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        plan.assign(stored);
        working.anim_fdids = std::move(plan.entries);
        return working.write();
    });
}

}  // namespace skeleton::detail

#define VOSTREL_M2_SAVE(I) \
    template Result<void> detail::M2<model_layouts[I]>::write(fs::FileSystem&, const fs::FileKey&) const;
VOSTREL_FOR_EACH_LAYOUT(model_layouts, VOSTREL_M2_MODEL_LAYOUTS, VOSTREL_M2_SAVE)
#undef VOSTREL_M2_SAVE
#define VOSTREL_M2_ENCODE(I)                                                                          \
    template Result<Bytes> detail::M2<timeline_layouts[I]>::encode_body(AnimBuffers&, const Sequences&) \
        const;
VOSTREL_FOR_EACH_LAYOUT(timeline_layouts, VOSTREL_M2_TIMELINE_LAYOUTS, VOSTREL_M2_ENCODE)
#undef VOSTREL_M2_ENCODE
#define VOSTREL_M2_CHUNKED(I) \
    template Result<void> detail::M2<chunked_layouts[I]>::write_chunked(FileSetSave&, const std::string&) const;
VOSTREL_FOR_EACH_LAYOUT(chunked_layouts, VOSTREL_M2_CHUNKED_LAYOUTS, VOSTREL_M2_CHUNKED)
#undef VOSTREL_M2_CHUNKED

}  // namespace vostrel::formats::m2
