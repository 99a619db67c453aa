#pragma once
// The whole model's read through a FileSystem and its steps. Only the units
// that compile the model's instances include this: every other unit sees the
// explicit instantiation declarations in m2.hpp and links to those instances,
// so it neither parses the read nor needs the file system's storages.

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "formats/m2/m2.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::m2::detail {

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read(fs::FileSystem& source, const fs::FileKey& key) {
    // One save's set, whole: no commit comes between the files read.
    VOSTREL_TRY_ASSIGN(const fs::SetHold set, source.hold_set_for_read());
    VOSTREL_TRY_ASSIGN(const Bytes bytes, source.read_file(key));
    *this = M2{};
    const ByteSpan data = bytes;
    // The header says what the file is before the body is walked: a file of
    // another kind or of another era fails by its magic or its version, not by
    // the first array that its bytes, read as this era's body, happen to overrun.
    const auto check_header = [&]() -> Result<void> {
        if (data.size() < 4) return {};  // the body's read reports the truncation
        const auto magic = load_le<std::uint32_t>(data, 0);
        if (magic != root::md20_magic) return check_md20(magic, 0);
        if (data.size() < 8) return {};
        return check_md20(magic, load_le<std::uint32_t>(data, 4));
    };
    if constexpr (!holds_skins<V>) {
        VOSTREL_TRY(check_header());
        return root.read_bytes(data);
    } else if constexpr (!holds_shell<V>) {
        VOSTREL_TRY(check_header());
        return read_monolithic(source, key, data);
    } else {
        const bool md20 = data.size() >= 4 && load_le<std::uint32_t>(data, 0) == root::md20_magic;
        if (md20) {
            if constexpr (V < one_model_layout_from) {
                VOSTREL_TRY(check_header());
                auto read = read_monolithic(source, key, data);
                if (read || data.size() < 8) return read;
                // The client of this class takes raw models of every version
                // from 3.3.5 on, but this reader has one layout: the failure
                // of a file of an earlier era's layout says what the file is.
                const auto file_version = load_le<std::uint32_t>(data, 4);
                const auto earlier = std::ranges::find_if(md20_eras, [&](const Md20Versions& era) {
                    return era.from < V && era.low <= file_version && file_version <= era.high;
                });
                if (earlier == md20_eras.end()) return read;
                return fail(with_context(std::move(read).error(),
                                         fmt::format("an MD20 version {} model (the {}.{}.{} layout) read with the "
                                                     "{}.{}.{} layout",
                                                     file_version, earlier->from.major, earlier->from.minor,
                                                     earlier->from.patch, V.major, V.minor, V.patch)));
            }
            return fail(ErrorCode::FormatVersionMismatch,
                        "bare MD20 model under a BfA+ target \u2014 raw (unchunked) .m2 files no longer exist "
                        "from 8.0 on; if this is a Legion-era file, read it with the legion target");
        }
        return read_chunked(source, key, data);
    }
}

template <ClientVersion V>
    requires m2_version<V>
template <class S>
    requires(holds_skins<V>)
Result<std::uint64_t> M2<V>::read_skin(fs::FileSystem& source, const fs::FileKey& key, std::string_view label,
                                       std::vector<S>& target) {
    auto bytes = source.read_file(key);
    if (!bytes) return fail(with_context(std::move(bytes).error(), label));
    S skin;
    if (auto decoded = skin.read(*bytes); !decoded) return fail(with_context(std::move(decoded).error(), label));
    // The skin's read refusal, the file named as the model names it.
    if (auto fault = skin_magic_fault(skin.magic, label)) return fail(ErrorCode::FormatVersionMismatch, "{}", *fault);
    target.push_back(std::move(skin));
    return bytes->size();
}

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read_monolithic(fs::FileSystem& source, const fs::FileKey& key,
                                    ByteSpan data) requires(holds_skins<V>) {
    const std::optional<std::string> stem = satellite_stem(source, key);
    if (!stem)
        return fail(ErrorCode::PathNotResolvable,
                    "a monolithic M2's satellite files (.skin/.anim) need a resolvable path for the model key");
    {
        AnimFileTable by_name({});
        AnimCache cache([&](SequenceKey anim) { return load_anim_file(source, by_name, stem, anim); },
                        [&](SequenceKey anim) { return anim_file_label(by_name, stem, anim); },
                        [&](SequenceKey anim) { return anim_file_origin(by_name, stem, anim); });
        fetch_anim_files(cache, data);
        VOSTREL_TRY(read_body(cache, root.sequences, data));
    }
    VOSTREL_TRY(refuse_read(root));
    // No reserve from the body's view count: a small file may claim
    // billions of views, and the first missing .skin ends the loop anyway.
    for (std::uint32_t i = 0; i < root.num_skin_profiles; ++i) {
        const fs::FileKey skin_key(fmt::format("{}{:02}.skin", *stem, i));
        VOSTREL_TRY(read_skin(source, skin_key, fmt::format("skin {}", i), this->skins));
    }
    return {};
}

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read_chunked(fs::FileSystem& source, const fs::FileKey& key,
                                 ByteSpan data) requires(holds_shell<V>) {
    VOSTREL_TRY(parse_chunks(this->chunks, data));
    const bool skeleton_based = has_fdid(this->chunks.skeleton_fdid);
    if (skeleton_based) VOSTREL_TRY(read_skel(source));
    VOSTREL_TRY(read_chunked_body(source, key, skeleton_based));
    this->chunks.md21.data = Bytes{};
    CopyBudget copies;
    copies.read(data.size());
    VOSTREL_TRY(read_sfid_skins(source, copies));
    VOSTREL_TRY(read_bone_files(source, skeleton_based, copies));
    read_phys(source);
    return {};
}

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read_chunked_body(fs::FileSystem& source, const fs::FileKey& key,
                                      bool skeleton_based) requires(holds_shell<V>) {
    const std::optional<std::string> stem = satellite_stem(source, key);
    AnimFileTable table(skeleton_based ? this->skel.effective_anim_fdids() : this->chunks.anim_fdids);
    const auto& sequences = skeleton_based ? this->skel.sequence_block.sequences : root.sequences;
    const ByteSpan image = this->chunks.md21.data;
    {
        AnimCache cache([&](SequenceKey anim) { return load_anim_file(source, table, stem, anim); },
                        [&](SequenceKey anim) { return anim_file_label(table, stem, anim); },
                        [&](SequenceKey anim) { return anim_file_origin(table, stem, anim); });
        if (skeleton_based) {
            // The body's arrays of a sequence are kept or read as the skeleton's are.
            cache.expect_chunked();
            cache.treat_as_unloaded(unloaded_anims);
            cache.fetch(sequences);
        } else {
            fetch_anim_files(cache, image);
        }
        VOSTREL_TRY(read_body(cache, sequences, image));
    }
    // A file the body found wanting holds the skeleton's arrays of that
    // sequence too: read again, the skeleton keeps them as read.
    if (skeleton_based && unloaded_anims != this->skel.unloaded_keys()) VOSTREL_TRY(read_skel(source));
    return refuse_read(root);
}

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read_sfid_skins(fs::FileSystem& source, CopyBudget& copies) requires(holds_shell<V>) {
    const std::vector<std::uint32_t>& ids = this->chunks.skin_fdids;
    const std::uint32_t views = root.num_skin_profiles;
    if (ids.size() < views)
        return fail(ErrorCode::InvalidEntityState, "SFID holds {} entries, the body declares {} views", ids.size(),
                    views);
    static_assert(std::is_same_v<Skin, typename decltype(this->lod_skins)::value_type>);
    // An id listed again is not read again: its entry takes a copy of the
    // skin decoded for the id's first entry.
    struct First {
        bool lod;
        std::size_t index;
        std::uint64_t bytes;
    };
    std::unordered_map<std::uint32_t, First> first;
    // The lists grow with the skins actually read: a decoded skin costs
    // far more than its four-byte entry, so no count is reserved up front.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const bool lod = i >= views;
        if (lod && ids[i] == 0) continue;
        std::vector<Skin>& target = lod ? this->lod_skins : this->skins;
        const std::string label = fmt::format("{} {}", lod ? "lod skin" : "skin", i);
        if (const auto seen = first.find(ids[i]); seen != first.end()) {
            VOSTREL_TRY(copies.copy(seen->second.bytes, label));
            Skin copy = (seen->second.lod ? this->lod_skins : this->skins)[seen->second.index];
            target.push_back(std::move(copy));
            continue;
        }
        VOSTREL_TRY_ASSIGN(const std::uint64_t bytes,
                           read_skin(source, fs::FileKey(FileDataID{ids[i]}), label, target));
        copies.read(bytes);
        first.emplace(ids[i], First{lod, target.size() - 1, bytes});
    }
    return {};
}

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read_skel(fs::FileSystem& source) requires(holds_shell<V>) {
    const fs::FileKey skel_key(FileDataID{this->chunks.skeleton_fdid.front()});
    std::vector<SequenceKey> unloaded = unloaded_anims;
    auto r = this->skel.read(source, skel_key, &unloaded);
    merge_unloaded(unloaded);
    if (!r) return fail(with_context(std::move(r).error(), ".skel"));
    return {};
}

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read_bone_files(fs::FileSystem& source, bool skeleton_based,
                                    CopyBudget& copies) requires(holds_shell<V>) {
    const std::vector<std::uint32_t>& table =
        skeleton_based ? this->skel.effective_bone_fdids() : this->chunks.bone_fdids;
    // An id listed again takes a copy of the file decoded for it first.
    struct First {
        std::size_t index;
        std::uint64_t bytes;
    };
    std::unordered_map<std::uint32_t, First> first;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i] == 0) continue;
        if (const auto seen = first.find(table[i]); seen != first.end()) {
            VOSTREL_TRY(copies.copy(seen->second.bytes, fmt::format(".bone {}", i)));
            bone::BoneFile copy = this->bone_files[seen->second.index];
            this->bone_files.push_back(std::move(copy));
            continue;
        }
        auto bytes = source.read_file(fs::FileKey(FileDataID{table[i]}));
        if (!bytes) return fail(with_context(std::move(bytes).error(), fmt::format(".bone {}", i)));
        bone::BoneFile file;
        if (auto parsed = parse_chunks(file, *bytes); !parsed)
            return fail(with_context(std::move(parsed).error(), fmt::format(".bone {}", i)));
        copies.read(bytes->size());
        first.emplace(table[i], First{this->bone_files.size(), bytes->size()});
        this->bone_files.push_back(std::move(file));
    }
    return {};
}

template <ClientVersion V>
    requires m2_version<V>
void M2<V>::read_phys(fs::FileSystem& source) requires(holds_shell<V>) {
    if (!has_fdid(this->chunks.phys_fdid)) return;
    if (auto bytes = source.read_file(fs::FileKey(FileDataID{this->chunks.phys_fdid.front()})))
        this->phys.data = std::move(*bytes);
}

template <ClientVersion V>
    requires m2_version<V>
void M2<V>::fetch_anim_files(AnimCache& cache, ByteSpan image) requires(holds_skins<V>) {
    Sequences listed;
    if (!offset::read_member_alone<Root>(listed, image, "sequences")) listed.clear();
    if constexpr (holds_shell<V>) {
        std::uint32_t flags = 0;
        if (offset::read_member_alone<Root>(flags, image, "global_flags") &&
            (flags & static_cast<std::uint32_t>(root::GlobalFlags::ChunkedAnimFiles)) != 0)
            cache.expect_chunked();
    }
    cache.fetch(listed);
}

template <ClientVersion V>
    requires m2_version<V>
Result<void> M2<V>::read_body(AnimCache& cache, const Sequences& sequences,
                              ByteSpan image) requires(holds_skins<V>) {
    auto decoded = root.read(image, cache.sequence_base(sequences, image, anim_tag_afm2),
                             cache.sequence_source(sequences), cache.held_sequence(sequences, anim_tag_afm2),
                             held_.arrays, cache.held_origin());
    cache.settle(held_.arrays);
    note_unloaded(cache);
    return decoded;
}

template <ClientVersion V>
    requires m2_version<V>
void M2<V>::note_unloaded(const AnimCache& cache) {
    merge_unloaded(cache.unloaded_keys());
    held_.files.merge(cache.unloaded_files());
}

template <ClientVersion V>
    requires m2_version<V>
void M2<V>::merge_unloaded(const std::vector<SequenceKey>& keys) {
    if (keys.empty()) return;
    std::vector<SequenceKey> merged;
    merged.reserve(unloaded_anims.size() + keys.size());
    std::set_union(unloaded_anims.begin(), unloaded_anims.end(), keys.begin(), keys.end(),
                   std::back_inserter(merged));
    unloaded_anims = std::move(merged);
}

}  // namespace vostrel::formats::m2::detail
