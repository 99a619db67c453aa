#pragma once
// The skeleton file (.skel) of the 7.3.5 and later clients: a chunked file
// whose header and sequence payloads are offset images, and whose attachment
// and bone payloads are kept as bytes beside their decoded forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/chunk_payload.hpp"
#include "formats/m2/offset_block.hpp"
#include "formats/m2/records.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::m2::skeleton {

namespace detail {

template <ClientVersion V>
struct SkelHeader;

// SKL1: the skeleton's identity.
template <>
struct SkelHeader<versions::legion> : ChunkPayload<SkelHeader<versions::legion>> {
    std::uint32_t flags{0};
    std::string name;
    std::array<std::uint8_t, 4> padding{};
    friend bool operator==(const SkelHeader&, const SkelHeader&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkelHeader);
        return describe::type<vostrel_self>({}, "The SKL1 payload: the skeleton's identity.")
            .fields(VOSTREL_FIELD(flags, "Flags; 0x100 in every file observed so far."),
                    VOSTREL_FIELD(name, "The skeleton's name."),
                    VOSTREL_FIELD(padding, "Unknown trailing bytes; always zero so far."));
    }
};

template <ClientVersion V>
struct SkelSequences;

// SKS1: the global loops, sequences and lookups that moved out of the model.
template <>
struct SkelSequences<versions::legion> : ChunkPayload<SkelSequences<versions::legion>> {
    std::vector<root::record::M2Loop> global_loops;
    std::vector<root::record::detail::M2Sequence<versions::wod>> sequences;
    std::vector<std::int16_t> sequence_lookups;
    std::array<std::uint8_t, 8> padding{};

    // Whether the chunk is worth writing; the padding alone is not.
    bool empty() const noexcept { return global_loops.empty() && sequences.empty() && sequence_lookups.empty(); }
    friend bool operator==(const SkelSequences&, const SkelSequences&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkelSequences);
        return describe::type<vostrel_self>({}, "The SKS1 payload: the sequence set that moved out of the model.")
            .fields(VOSTREL_FIELD(global_loops, "Global-sequence loop lengths."),
                    VOSTREL_FIELD(sequences, "The animation sequences."),
                    VOSTREL_FIELD(sequence_lookups, "Animation-id hash table (see M2Root.sequence_lookups)."),
                    VOSTREL_FIELD(padding, "Unknown trailing bytes; always zero so far."));
    }
};

}  // namespace detail

// SKA1: the attachment points that moved out of the model. Their
// `animate_attached` tracks run over the skeleton's sequences; an external
// sequence's arrays live in the AFSA chunk of its .anim file.
template <class Attachment>
struct SkelAttachmentImage : ChunkPayload<SkelAttachmentImage<Attachment>> {
    static_assert(offset::disk_size_v<Attachment> == 40, "an SKA1 attachment record is 40 bytes");
    std::vector<Attachment> attachments;
    std::vector<std::uint16_t> attachment_lookup_table;
    bool empty() const noexcept { return attachments.empty() && attachment_lookup_table.empty(); }
    // What validate() runs; defined with the model checks.
    void check_structure(ValidationReport& report) const;
    friend bool operator==(const SkelAttachmentImage&, const SkelAttachmentImage&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkelAttachmentImage);
        return describe::type<vostrel_self>({},
                                            "The SKA1 payload: the attachments that moved out of the model (external "
                                            "sequences' track data lives in the .anim AFSA chunks).")
            .fields(VOSTREL_FIELD(attachments, "The attachment points."),
                    VOSTREL_FIELD(attachment_lookup_table, "Attachment lookup: attachment id -> index."));
    }
};

// SKB1: the bones that moved out of the model; an external sequence's track
// arrays live in the AFSB chunk of its .anim file.
template <class Bone>
struct SkelBoneImage : ChunkPayload<SkelBoneImage<Bone>> {
    static_assert(offset::disk_size_v<Bone> == 88, "an SKB1 bone record is 88 bytes");
    std::vector<Bone> bones;
    std::vector<std::int16_t> key_bone_lookup;
    bool empty() const noexcept { return bones.empty() && key_bone_lookup.empty(); }
    // What validate() runs; defined with the model checks.
    void check_structure(ValidationReport& report) const;
    friend bool operator==(const SkelBoneImage&, const SkelBoneImage&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkelBoneImage);
        return describe::type<vostrel_self>({},
                                            "The SKB1 payload: the bones that moved out of the model (external "
                                            "sequences' track data lives in the .anim AFSB chunks).")
            .fields(VOSTREL_FIELD(bones, "The bones."),
                    VOSTREL_FIELD(key_bone_lookup, "Key-bone lookup: key bone slot -> bone index, -1 if none."));
    }
};

template <ClientVersion V>
using SkelHeader = detail::SkelHeader<V>;
template <ClientVersion V>
using SkelSequences = detail::SkelSequences<V>;
// The records are those of the 3.3.5 and later bodies.
template <ClientVersion V>
using SkelAttachments = SkelAttachmentImage<root::record::detail::M2Attachment<versions::wotlk>>;
template <ClientVersion V>
using SkelBones = SkelBoneImage<root::record::detail::M2CompBone<versions::wotlk>>;

// One SKPD record: the parent skeleton whose .anim and .bone entries this one shares.
struct SkelParentData {
    std::array<std::uint8_t, 8> padding0{};
    std::uint32_t parent_skel_file_id{0};
    std::array<std::uint8_t, 4> padding1{};
    friend bool operator==(const SkelParentData&, const SkelParentData&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkelParentData);
        return describe::type<vostrel_self>(
                   "SkelParentData",
                   "The SKPD parent-skeleton link: the parent .skel FileDataID whose AFID/BFID "
                   "satellite files this skeleton shares.")
            .fields(VOSTREL_FIELD(padding0, "Unknown leading bytes; always zero so far."),
                    VOSTREL_FIELD(parent_skel_file_id, "The parent .skel FileDataID."),
                    VOSTREL_FIELD(padding1, "Unknown trailing bytes; always zero so far."));
    }
};

// The version-independent base of every skeleton.
struct SkeletonBase {
    friend bool operator==(const SkeletonBase&, const SkeletonBase&) = default;
};

namespace detail {

template <ClientVersion V>
struct Skeleton;

template <>
struct Skeleton<versions::legion> : ChunkedFile<Skeleton<versions::legion>>, SkeletonBase {
    static constexpr ChunkOrder chunk_order = ChunkOrder::forward;

    SkelHeader<versions::legion> header_block{};
    ChunkBlob attachment_chunk;
    ChunkBlob bone_chunk;
    SkelSequences<versions::legion> sequence_block{};
    std::vector<SkelParentData> parent_link;
    std::vector<AnimFileEntry> anim_fdids;
    std::vector<std::uint32_t> bone_fdids;
    // The two raw payloads decoded; the chunks stay the bytes that are written.
    SkelBones<versions::legion> bone_block{};
    SkelAttachments<versions::legion> attachment_block{};
    // The parent skeleton's tables, filled by a whole-skeleton read, never a chunk.
    std::vector<AnimFileEntry> parent_anim_fdids;
    std::vector<std::uint32_t> parent_bone_fdids;

    // Reads a .skel file from bytes: its chunks, then the bones and
    // attachments decoded with what the file holds. The arrays of sequences
    // stored in .anim files read empty; read(source, key) loads them.
    Result<void> read(ByteSpan data);

    // Reads the .skel that `key` names, as the client does: the file replaces
    // the whole entity, the parent skeleton's AFID and BFID tables are copied
    // in (a parent that cannot be read leaves them empty), then the bones and
    // attachments are decoded with the .anim data of external sequences,
    // found by the effective AFID table or else by name beside the skeleton.
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key) { return read(source, key, nullptr); }
    // The same, counting the .anim files of the keys in `unloaded_anims` (when
    // given) as not loaded, and adding to it, ascending, the keys of those
    // asked for that are not loaded (AnimCache::unloaded_keys).
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key, std::vector<SequenceKey>* unloaded_anims);

    // The .skel bytes. The SKB1 and SKA1 chunks are written as they were read
    // unless their block changed since it was decoded (or, in a skeleton
    // whose chunk is absent, holds something): such a block is encoded in
    // their place. A changed block whose tracks hold arrays of sequences
    // stored in .anim files is refused, since the .skel alone cannot carry
    // them; write(dest, key) writes those files too.
    Result<Bytes> write() const;

    // Saves the skeleton under the path of `key` with the .anim files of its
    // own bones and attachments, named after that path; its BFID stays as it
    // is and no .bone file is written. The .anim files are encoded before the
    // first file is stored, so a skeleton that cannot be encoded writes
    // nothing; the .skel is stored last.
    Result<void> write(fs::FileSystem& dest, const fs::FileKey& key) const;

    // Re-encodes `bone_block` and `attachment_block` into the SKB1 and SKA1
    // bytes, the arrays of sequences stored outside going to `bone_anims` and
    // `attachment_anims`, bones first. A block is encoded when it was decoded
    // from its chunk, or when it holds something and its chunk is absent;
    // chunk bytes that were never decoded are kept as they are, and an empty
    // block whose chunk was absent stays absent.
    Result<void> encode_payloads(AnimBuffers& bone_anims, AnimBuffers& attachment_anims);

    // The skeleton's own tables when it has any, else its parent's.
    const std::vector<AnimFileEntry>& effective_anim_fdids() const noexcept {
        return anim_fdids.empty() ? parent_anim_fdids : anim_fdids;
    }
    const std::vector<std::uint32_t>& effective_bone_fdids() const noexcept {
        return bone_fdids.empty() ? parent_bone_fdids : bone_fdids;
    }

    // Decodes the kept SKB1 and SKA1 bytes into their blocks, bones first;
    // the arrays of sequences stored outside come from the AFSB and AFSA
    // chunks of the .anim files that `cache` loads, one load per file for
    // both. An empty chunk leaves its block alone. The files of sequences
    // `cache` cannot give are never loaded: their arrays read empty and a
    // save keeps their headers as read.
    Result<void> decode_payloads(AnimCache& cache);

    // The keys of the .anim files whose data the skeleton never held,
    // ascending: a save leaves those files alone.
    const std::vector<SequenceKey>& unloaded_keys() const noexcept { return unloaded_.keys; }
    // The name of such a file, as the read asked for it.
    std::string unloaded_file(SequenceKey key) const { return unloaded_.bones.file(key); }

    // The skeleton's validate(): the decoded bone block, then the attachment
    // block, then what a save refuses of the arrays of sequences whose .anim
    // data it never held.
    static void check_bone_block(const Skeleton& self, ValidationReport& report);
    static void check_attachment_block(const Skeleton& self, ValidationReport& report);
    static void check_unloaded_anims(const Skeleton& self, ValidationReport& report);
    static constexpr std::array<ValidationStep<Skeleton>, 3> validation_steps{
        {{"bone_block", &check_bone_block},
         {"attachment_block", &check_attachment_block},
         {"", &check_unloaded_anims}}};

    friend bool operator==(const Skeleton&, const Skeleton&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(Skeleton);
        return describe::type<vostrel_self>({},
                                            "A shared model skeleton (.skel, Legion 7.3+): bones, attachments and\n"
                                            "sequences for skel-based models, shareable between models via the\n"
                                            "parent link.\n\nSee https://wowdev.wiki/M2/.skel for the file.")
            .fields(
                VOSTREL_CHUNK(header_block, "SKL1", describe::required, "The skeleton identity (SKL1)."),
                VOSTREL_CHUNK(attachment_chunk, "SKA1", describe::raw | describe::hidden),
                VOSTREL_CHUNK(bone_chunk, "SKB1", describe::raw | describe::hidden),
                VOSTREL_CHUNK(sequence_block, "SKS1", describe::none, "The sequence tables (SKS1)."),
                VOSTREL_CHUNK(parent_link, "SKPD", describe::none, "The parent-skeleton link (SKPD); 0 or 1 entries."),
                VOSTREL_CHUNK(anim_fdids, "AFID", describe::none,
                              ".anim FileDataIDs (AFID); absent on child skeletons, which share the parent's (see "
                              "parent_anim_fdids)."),
                VOSTREL_CHUNK(bone_fdids, "BFID", describe::none,
                              ".bone FileDataIDs (BFID); absent on child skeletons, which share the parent's (see "
                              "parent_bone_fdids)."),
                VOSTREL_FIELD(bone_block, "The bones (decoded SKB1)."),
                VOSTREL_FIELD(attachment_block, "The attachments (decoded SKA1)."),
                VOSTREL_FIELD(parent_anim_fdids,
                              "The parent's AFID entries when this skeleton is a child (filled by read(fs, key); "
                              "not part of this file)."),
                VOSTREL_FIELD(parent_bone_fdids,
                              "The parent's BFID entries when this skeleton is a child (filled by read(fs, key); "
                              "not part of this file)."));
    }

private:
    // A digest of each block's encoding as it was last decoded from, or
    // encoded into, its chunk; none while the chunk was never decoded. A block
    // whose encoding still has that digest stands for its chunk unchanged (a
    // digest rather than a copy: eight bytes, and a NaN in a track matches
    // itself). Not part of the skeleton's value.
    struct Decoded {
        std::optional<std::uint64_t> bones;
        std::optional<std::uint64_t> attachments;
        friend bool operator==(const Decoded&, const Decoded&) noexcept { return true; }
    };
    Decoded decoded_;
    // The keys of the external sequences whose .anim data the skeleton never
    // held (read from bytes alone, or a file that could not be loaded),
    // ascending, and what each block kept of their arrays: their arrays read
    // empty and their headers are written back as read, so a save leaves
    // those files alone; keys given to them are refused. Not part of the
    // skeleton's value.
    struct Unloaded {
        std::vector<SequenceKey> keys;
        HeldAnims bones;
        HeldAnims attachments;
        friend bool operator==(const Unloaded&, const Unloaded&) noexcept { return true; }
    };
    Unloaded unloaded_;

    // `block` encoded as a save writes it: arrays of sequences stored
    // outside routed to `anims`, those of the unloaded ones kept as read.
    template <class Block>
    Result<Bytes> encode_block(const Block& block, const HeldAnims& held, AnimBuffers& anims,
                               std::string_view tag) const;

    static ErrorInfo wrapped(std::string_view tag, const ErrorInfo& inner) {
        return make_error(inner.code, fmt::format("{}: {}", tag, inner.message), inner.native_error);
    }
};

}  // namespace detail

template <ClientVersion V>
using Skeleton = detail::Skeleton<V>;

}  // namespace vostrel::formats::m2::skeleton

namespace vostrel::formats::m2 {
extern template class M2OffsetBlock<skeleton::SkelHeader<versions::legion>>;
extern template class M2OffsetBlock<skeleton::SkelSequences<versions::legion>>;
extern template class M2OffsetBlock<skeleton::SkelAttachments<versions::legion>>;
extern template class M2OffsetBlock<skeleton::SkelBones<versions::legion>>;
}  // namespace vostrel::formats::m2
VOSTREL_EXTERN_CHUNKED(vostrel::formats::m2::skeleton::Skeleton<vostrel::versions::legion>);
