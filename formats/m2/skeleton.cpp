// The skeleton's payload codecs and chunk engine, compiled once, and the read
// of a whole skeleton from a client.
#include "formats/m2/skeleton.hpp"

#include "formats/m2/anim_file.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::m2 {
template class M2OffsetBlock<skeleton::SkelHeader<versions::legion>>;
template class M2OffsetBlock<skeleton::SkelSequences<versions::legion>>;
}  // namespace vostrel::formats::m2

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
// their .anim buffers, reduced to a digest: the payload, then every buffer
// with its key.
template <class Block>
std::optional<std::uint64_t> digest_of(const Block& block, const Sequences& sequences) {
    AnimBuffers anims;
    auto payload = block.to_bytes(anims.sink(sequences));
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

// Encodes `block` as a chunk of the .skel bytes alone, where an array of a
// sequence stored in an .anim file has nowhere to go.
template <class Block>
Result<void> encode_alone(const Block& block, ChunkBlob& chunk, const Sequences& sequences, std::string_view tag,
                          std::string_view members) {
    AnimBuffers anims;
    VOSTREL_TRY_ASSIGN(Bytes payload, block.to_bytes(anims.sink(sequences)));
    for (const auto& [key, bytes] : anims.buffers)
        if (!bytes.empty())
            return fail(ErrorCode::InvalidEntityState,
                        "{}: the changed {} hold track data of sequence {:04}-{:02}, which lives in its .anim file; "
                        "the .skel bytes alone cannot carry it (write(dest, key) saves the .anim files too)",
                        tag, members, key.anim_id, key.sub_anim_id);
    chunk.data = std::move(payload);
    return {};
}

}  // namespace

Result<void> Skeleton<versions::legion>::read(ByteSpan data) {
    VOSTREL_TRY(ChunkedFile<Skeleton>::read(data));
    AnimCache no_anim_files;  // the arrays of external sequences read empty
    auto decoded = decode_payloads(no_anim_files);
    unloaded_.keys = no_anim_files.unloaded_keys();
    return decoded;
}

Result<Bytes> Skeleton<versions::legion>::write() const {
    const Sequences& sequences = sequence_block.sequences;
    const bool bones = changed(bone_block, decoded_.bones, bone_chunk, sequences);
    const bool attachments = changed(attachment_block, decoded_.attachments, attachment_chunk, sequences);
    if (!bones && !attachments) return ChunkedFile<Skeleton>::write();
    Skeleton working = *this;
    if (bones) VOSTREL_TRY(encode_alone(bone_block, working.bone_chunk, sequences, "SKB1", "bones"));
    if (attachments)
        VOSTREL_TRY(encode_alone(attachment_block, working.attachment_chunk, sequences, "SKA1", "attachments"));
    return working.ChunkedFile<Skeleton>::write();
}

Result<void> Skeleton<versions::legion>::encode_payloads(AnimBuffers& bone_anims, AnimBuffers& attachment_anims) {
    const Sequences& sequences = sequence_block.sequences;
    // A block is encoded over its chunk when it was decoded from it, or
    // when it holds something and there is no chunk to keep.
    const auto encode = [&](auto& block, ChunkBlob& chunk, auto& digest, AnimBuffers& anims) -> Result<void> {
        if (!digest && !(chunk.empty() && !block.empty())) return {};
        VOSTREL_TRY_ASSIGN(chunk.data, block.to_bytes(anims.sink(sequences)));
        digest = digest_of(block, sequences);
        return {};
    };
    VOSTREL_TRY(encode(bone_block, bone_chunk, decoded_.bones, bone_anims));
    return encode(attachment_block, attachment_chunk, decoded_.attachments, attachment_anims);
}

Result<void> Skeleton<versions::legion>::decode_payloads(AnimCache& cache) {
    const Sequences& sequences = sequence_block.sequences;
    const auto decode = [&](auto& block, const ChunkBlob& chunk, auto& digest, std::uint32_t tag,
                            const char* code) -> Result<void> {
        if (chunk.data.empty()) return {};
        digest.reset();
        const ByteSpan bytes = chunk.data;
        auto r = block.read(bytes, cache.sequence_base(sequences, bytes, tag), cache.sequence_source(sequences));
        if (!r) return std::unexpected(wrapped(code, r.error()));
        digest = digest_of(block, sequences);
        return {};
    };
    VOSTREL_TRY(decode(bone_block, bone_chunk, decoded_.bones, anim_tag_afsb, "SKB1"));
    return decode(attachment_block, attachment_chunk, decoded_.attachments, anim_tag_afsa, "SKA1");
}

Result<void> Skeleton<versions::legion>::read(fs::FileSystem& source, const fs::FileKey& key,
                                              std::vector<SequenceKey>* unloaded_anims) {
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
                    [&](SequenceKey anim) { return anim_file_label(table, stem, anim); });
    cache.fetch(sequence_block.sequences);
    auto decoded = decode_payloads(cache);
    unloaded_.keys = cache.unloaded_keys();
    if (unloaded_anims) unloaded_anims->insert(unloaded_anims->end(), unloaded_.keys.begin(), unloaded_.keys.end());
    return decoded;
}

}  // namespace vostrel::formats::m2::skeleton::detail
