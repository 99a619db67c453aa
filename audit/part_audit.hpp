#pragma once
// The stability check of one offset-image part of a model: write it, read
// the image back into a fresh part, write that part again, and require both
// images and the track data both writes routed out of them to be equal.
// Models are written in a canonical layout, so the first write, not the file
// as read, is what the rewrite must reproduce.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/report.hpp"
#include "core/bytes.hpp"
#include "formats/m2/offset_block.hpp"

namespace vostrel::audit {

// The writer's sink: the data of a sequence whose track arrays live in its
// own .anim file goes to that sequence's buffer in `set` (made empty on the
// first request); any other sequence's data, and that of an index past the
// table, stays in the image.
template <class Sequence>
formats::m2::OffsetWriteContext capture_sink(AnimationSet& set, const std::vector<Sequence>& sequences) {
    formats::m2::OffsetWriteContext context;
    context.sink = [&set, &sequences](std::uint64_t i) -> Bytes* {
        if (i >= sequences.size() || !sequences[static_cast<std::size_t>(i)].owns_anim_file()) return nullptr;
        return &set[i];
    };
    return context;
}

// The reader's source: a sequence finds its data where the first write put
// it, in its buffer of `set` or else in the image.
inline formats::m2::SequenceBase capture_sequence_base(const AnimationSet& set, ByteSpan image) {
    return [&set, image](std::uint64_t i) -> ByteSpan {
        const auto at = set.find(i);
        return at == set.end() ? image : ByteSpan(at->second);
    };
}

// One part's run: the stages "{label} write", "{label} reparse",
// "{label} rewrite", "{label} compare" and "{label} anim compare", the first
// failing one ending it. Nothing when the part passes; else `report`, failed
// at that stage and moved out. `sequences` decides which sequences' data
// leaves the image.
template <class Part, class Sequence>
std::optional<RoundtripReport> audit_part(RoundtripReport& report, const std::vector<Sequence>& sequences,
                                          const Part& part, std::string_view label) {
    AnimationSet first_anims;
    Result<Bytes> first = part.to_bytes(capture_sink(first_anims, sequences));
    if (!first) return failed(report, fmt::format("{} write", label), first.error().message);
    const ByteSpan image = *first;

    Part fresh{};
    std::uint64_t cursor = 0;
    if (auto read = fresh.read(image, cursor, image, capture_sequence_base(first_anims, image)); !read)
        return failed(report, fmt::format("{} reparse", label), read.error().message);

    AnimationSet rewrite_anims;
    Result<Bytes> rewrite = fresh.to_bytes(capture_sink(rewrite_anims, sequences));
    if (!rewrite) return failed(report, fmt::format("{} rewrite", label), rewrite.error().message);

    if (auto text = first_byte_divergence(image, *rewrite))
        return failed(report, fmt::format("{} compare", label), *text);
    if (auto text = compare_anims(first_anims, rewrite_anims))
        return failed(report, fmt::format("{} anim compare", label), *text);
    return std::nullopt;
}

// A skin view's run: "skin {i} write", "reparse", "rewrite" and "compare".
// Views hold no animated tracks: no sink and no sequence source take part.
template <class Skin>
std::optional<RoundtripReport> audit_skin(RoundtripReport& report, const Skin& skin, std::size_t index) {
    const Result<Bytes> first = skin.write();
    if (!first) return failed(report, fmt::format("skin {} write", index), first.error().message);
    Skin fresh{};
    if (auto read = fresh.read(ByteSpan(*first)); !read)
        return failed(report, fmt::format("skin {} reparse", index), read.error().message);
    const Result<Bytes> rewrite = fresh.write();
    if (!rewrite) return failed(report, fmt::format("skin {} rewrite", index), rewrite.error().message);
    if (auto text = first_byte_divergence(*first, *rewrite))
        return failed(report, fmt::format("skin {} compare", index), *text);
    return std::nullopt;
}

}  // namespace vostrel::audit
