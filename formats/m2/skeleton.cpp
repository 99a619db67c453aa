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
    AnimCache cache([&](SequenceKey anim) { return load_anim_file(source, table, stem, anim); });
    auto decoded = decode_payloads(cache);
    if (unloaded_anims) {
        const auto keys = cache.unloaded_keys();
        unloaded_anims->insert(unloaded_anims->end(), keys.begin(), keys.end());
    }
    return decoded;
}

}  // namespace vostrel::formats::m2::skeleton::detail
