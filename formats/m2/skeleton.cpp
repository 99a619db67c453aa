// The skeleton's chunk engine, compiled once, and the read of a whole
// skeleton from a client (formats/m2/CMakeLists.txt, skeleton_blocks, its payload codecs).
#include "formats/m2/skeleton.hpp"

#include <algorithm>
#include <iterator>

#include "formats/m2/anim_file.hpp"
#include "fs/file_system.hpp"

VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::skeleton::Skeleton<vostrel::versions::legion>);

namespace vostrel::formats::m2::skeleton::detail {

namespace {

using Sequences = decltype(SkelSequences<versions::legion>::sequences);

// FNV-1a, continued from `h`.
constexpr std::uint64_t fnv_prime = 0x100000001b3ull;

std::uint64_t mix(std::uint64_t h, ByteSpan bytes) noexcept {
    for (const std::byte b : bytes) h = (h ^ std::to_integer<std::uint64_t>(b)) * fnv_prime;
    return h;
}

std::uint64_t mix_value(std::uint64_t h, std::uint64_t v) noexcept {
    for (int shift = 0; shift < 64; shift += 8) h = (h ^ ((v >> shift) & 0xFF)) * fnv_prime;
    return h;
}

// A block's encoding with the arrays of sequences stored outside routed to
// their .anim buffers and the headers its tracks kept written back, reduced
// to a digest: the payload, then every buffer with its key.
template <class Block>
std::optional<std::uint64_t> digest_of(const Block& block, const Sequences& sequences) {
    AnimBuffers anims;
    const std::vector<SequenceKey> none;
    const HeldAnims no_files;
    auto payload = block.to_bytes(anims.sink(sequences, none, no_files));
    if (!payload) return std::nullopt;
    std::uint64_t h = mix_value(0xcbf29ce484222325ull, payload->size());
    h = mix(h, *payload);
    for (const auto& [key, bytes] : anims.buffers) {
        h = mix_value(h, (std::uint64_t{key.sub_anim_id} << 16) | key.anim_id);
        h = mix_value(h, bytes.size());
        h = mix(h, bytes);
    }
    return h;
}

// Whether the .skel bytes need `block` encoded in place of its chunk: it
// changed since it was decoded, or the chunk is absent and the block holds
// something. Chunk bytes that were never decoded are not replaced.
template <class Block>
bool changed(const Block& block, const std::optional<std::uint64_t>& decoded, const ChunkBlob& chunk,
             const Sequences& sequences) {
    if (!decoded) return chunk.empty() && !block.empty();
    return digest_of(block, sequences) != decoded;
}

// Whether a save through a file system encodes `block` over its chunk: it
// was decoded from it, or it holds something and there is no chunk to keep.
template <class Block>
bool encoded_by_save(const Block& block, const std::optional<std::uint64_t>& decoded, const ChunkBlob& chunk) {
    return decoded || (chunk.empty() && !block.empty());
}

// A block encoded for the .skel bytes alone, where an array of a sequence
// stored in an .anim file has nowhere to go.
Result<void> alone(const AnimBuffers& anims, std::string_view tag, std::string_view members) {
    for (const auto& [key, bytes] : anims.buffers)
        if (!bytes.empty())
            return fail(ErrorCode::InvalidEntityState,
                        "{}: the changed {} hold track data of sequence {:04}-{:02}, which lives in its .anim file; "
                        "the .skel bytes alone cannot carry it (write(dest, key) saves the .anim files too)",
                        tag, members, key.anim_id, key.sub_anim_id);
    return {};
}

}  // namespace

Result<void> Skeleton<versions::legion>::read(ByteSpan data) {
    VOSTREL_TRY(ChunkedFile<Skeleton>::read(data));
    // The arrays of external sequences read empty; their files are named by
    // the AFID entries, as a read through a file system would ask for them.
    AnimFileTable table(effective_anim_fdids());
    AnimCache no_anim_files({}, [&](SequenceKey anim) { return anim_file_label(table, std::nullopt, anim); },
                            [&](SequenceKey anim) { return anim_file_origin(table, std::nullopt, anim); });
    return decode_payloads(no_anim_files);
}

template <class Block>
Result<Bytes> Skeleton<versions::legion>::encode_block(const Block& block, const HeldAnims& held, AnimBuffers& anims,
                                                       std::string_view tag) const {
    auto payload = block.to_bytes(anims.sink(sequence_block.sequences, unloaded_.keys, held));
    if (!payload) return std::unexpected(wrapped(tag, payload.error()));
    return payload;
}

Result<Bytes> Skeleton<versions::legion>::write() const {
    const Sequences& sequences = sequence_block.sequences;
    const bool bones = changed(bone_block, decoded_.bones, bone_chunk, sequences);
    const bool attachments = changed(attachment_block, decoded_.attachments, attachment_chunk, sequences);
    if (!bones && !attachments) return ChunkedFile<Skeleton>::write();
    Skeleton working = *this;
    if (bones) {
        AnimBuffers anims;
        VOSTREL_TRY_ASSIGN(working.bone_chunk.data, encode_block(bone_block, unloaded_.bones, anims, "SKB1"));
        VOSTREL_TRY(alone(anims, "SKB1", "bones"));
    }
    if (attachments) {
        AnimBuffers anims;
        VOSTREL_TRY_ASSIGN(working.attachment_chunk.data,
                           encode_block(attachment_block, unloaded_.attachments, anims, "SKA1"));
        VOSTREL_TRY(alone(anims, "SKA1", "attachments"));
    }
    return working.ChunkedFile<Skeleton>::write();
}

Result<void> Skeleton<versions::legion>::encode_payloads(AnimBuffers& bone_anims, AnimBuffers& attachment_anims) {
    const Sequences& sequences = sequence_block.sequences;
    const auto encode = [&](auto& block, const HeldAnims& held, ChunkBlob& chunk, auto& digest, AnimBuffers& anims,
                            std::string_view tag) -> Result<void> {
        if (!encoded_by_save(block, digest, chunk)) return {};
        VOSTREL_TRY_ASSIGN(chunk.data, encode_block(block, held, anims, tag));
        digest = digest_of(block, sequences);
        return {};
    };
    VOSTREL_TRY(encode(bone_block, unloaded_.bones, bone_chunk, decoded_.bones, bone_anims, "SKB1"));
    return encode(attachment_block, unloaded_.attachments, attachment_chunk, decoded_.attachments, attachment_anims,
                  "SKA1");
}

void Skeleton<versions::legion>::check_unloaded_anims(const Skeleton& self, ValidationReport& report) {
    const auto check = [&](const auto& block, const HeldAnims& held, const ChunkBlob& chunk, const auto& digest,
                           std::string_view tag, std::string_view path) {
        if (!encoded_by_save(block, digest, chunk)) return;
        AnimBuffers anims;
        if (auto encoded = self.encode_block(block, held, anims, tag); !encoded)
            report.add_error(std::string(path), std::move(encoded).error().message);
    };
    check(self.bone_block, self.unloaded_.bones, self.bone_chunk, self.decoded_.bones, "SKB1", "bone_block");
    check(self.attachment_block, self.unloaded_.attachments, self.attachment_chunk, self.decoded_.attachments, "SKA1",
          "attachment_block");
}

Result<void> Skeleton<versions::legion>::decode_payloads(AnimCache& cache) {
    const Sequences& sequences = sequence_block.sequences;
    // Every file asked for before the walk: the walk keeps the array headers
    // of the sequences whose file could not be given.
    cache.fetch(sequences);
    const auto decode = [&](auto& block, HeldAnims& held, const ChunkBlob& chunk, auto& digest, std::uint32_t tag,
                            const char* code) -> Result<void> {
        if (chunk.data.empty()) return {};
        digest.reset();
        const ByteSpan bytes = chunk.data;
        auto r = block.read(bytes, cache.sequence_base(sequences, bytes, tag), cache.sequence_source(sequences),
                            cache.held_sequence(sequences, tag), held.arrays, cache.held_origin());
        if (!r) return std::unexpected(wrapped(code, r.error()));
        cache.settle(held.arrays);
        digest = digest_of(block, sequences);
        return {};
    };
    // A file the attachments find wanting holds bones read before: a second
    // round keeps those too, and finds no file the first did not.
    Result<void> decoded;
    for (int round = 0; round < 2; ++round) {
        const std::size_t known = cache.unloaded_keys().size();
        unloaded_ = {};
        decoded = decode(bone_block, unloaded_.bones, bone_chunk, decoded_.bones, anim_tag_afsb, "SKB1");
        if (decoded)
            decoded = decode(attachment_block, unloaded_.attachments, attachment_chunk, decoded_.attachments,
                             anim_tag_afsa, "SKA1");
        if (!decoded || cache.unloaded_keys().size() == known) break;
    }
    unloaded_.keys = cache.unloaded_keys();
    unloaded_.bones.files = cache.unloaded_files();
    unloaded_.attachments.files = unloaded_.bones.files;
    return decoded;
}

Result<void> Skeleton<versions::legion>::read(fs::FileSystem& source, const fs::FileKey& key,
                                              std::vector<SequenceKey>* unloaded_anims) {
    // One save's set, whole: no commit comes between the files read.
    VOSTREL_TRY_ASSIGN(const fs::SetHold set, source.hold_set_for_read());
    VOSTREL_TRY_ASSIGN(const Bytes bytes, source.read_file(key));
    *this = Skeleton{};
    VOSTREL_TRY(parse_chunks(*this, bytes));

    // One level only: the parent is parsed for its two tables, never decoded,
    // and its own parent is not followed.
    if (!parent_link.empty() && parent_link.front().parent_skel_file_id != 0) {
        if (auto parent_bytes = source.read_file(fs::FileKey(FileDataID{parent_link.front().parent_skel_file_id}))) {
            Skeleton parent;
            if (parse_chunks(parent, *parent_bytes)) {
                parent_anim_fdids = std::move(parent.anim_fdids);
                parent_bone_fdids = std::move(parent.bone_fdids);
            }
        }
    }

    const std::optional<std::string> stem = satellite_stem(source, key);
    AnimFileTable table(effective_anim_fdids());
    AnimCache cache([&](SequenceKey anim) { return load_anim_file(source, table, stem, anim); },
                    [&](SequenceKey anim) { return anim_file_label(table, stem, anim); },
                    [&](SequenceKey anim) { return anim_file_origin(table, stem, anim); });
    if (unloaded_anims) cache.treat_as_unloaded(*unloaded_anims);
    auto decoded = decode_payloads(cache);
    if (unloaded_anims) {
        std::vector<SequenceKey> merged;
        std::ranges::sort(*unloaded_anims);
        std::ranges::set_union(*unloaded_anims, unloaded_.keys, std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        *unloaded_anims = std::move(merged);
    }
    return decoded;
}

}  // namespace vostrel::formats::m2::skeleton::detail
