#pragma once
// The bone file (.bone) of the 7.3.5 and later clients: the offset matrices
// of one facial-pose variant, a version word and then two chunks, the ids of
// the bones the pose moves and one matrix per id.

#include <cstdint>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "formats/chunk/chunked_file.hpp"

namespace vostrel::formats::m2::bone {

// The four bytes before the first chunk.
struct BoneFilePrelude {
    std::uint32_t version{1};
    friend bool operator==(const BoneFilePrelude&, const BoneFilePrelude&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(BoneFilePrelude);
        return describe::type<vostrel_self>("BoneFilePrelude", "The .bone file prelude: a version marker (always 1).")
            .fields(VOSTREL_FIELD(version, "The format version; always 1 so far."));
    }
};

struct BoneFile : ChunkedFile<BoneFile> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::forward;

    BoneFilePrelude prelude{};
    std::vector<std::uint16_t> bone_ids;
    // One per id; the counts are not tied together, so a file with a mismatch
    // still reads and writes back as it was.
    std::vector<common::C44Matrix> bone_offset_matrices;

    friend bool operator==(const BoneFile&, const BoneFile&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(BoneFile);
        return describe::type<vostrel_self>("BoneFile",
                                            "A .bone file (WoD+): facial-pose (FacePose 808) bone offset matrices,\n"
                                            "one file per pose variant, referenced by BFID. See "
                                            "https://wowdev.wiki/M2/.bone.")
            .fields(VOSTREL_FIELD(prelude, "The version word before the chunks.", describe::prelude),
                    VOSTREL_CHUNK(bone_ids, "BIDA", describe::none, "The ids of the bones the pose moves (BIDA)."),
                    VOSTREL_CHUNK(bone_offset_matrices, "BOMT", describe::none,
                                  "One offset matrix per bone id (BOMT)."));
    }
};

}  // namespace vostrel::formats::m2::bone

VOSTREL_EXTERN_CHUNKED(vostrel::formats::m2::bone::BoneFile);
