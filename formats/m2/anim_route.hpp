#pragma once
// Where each sequence's per-sequence track arrays live. A read asks a
// sequence-base function per sequence and a write asks a sink; both answer
// from the flags of the body's own sequences. Alias sequences own no data:
// their stale slots are never followed, and a write keeps their arrays in
// the image.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/bytes.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/offset_block.hpp"
#include "formats/m2/records.hpp"

namespace vostrel::formats::m2 {

// The .anim data of one key, or an empty span when the file is absent.
using AnimLookup = std::function<ByteSpan(SequenceKey)>;

// The read rule over `sequences`, which the caller keeps alive (the body read
// fills it before any track asks). Indices past the sequences resolve in the
// model, aliases to nothing, model-resident sequences in the model and every
// other sequence in its .anim data.
template <class Sequence>
SequenceBase anim_sequence_base(const std::vector<Sequence>& sequences, ByteSpan model, AnimLookup anim) {
    return [&sequences, model, anim = std::move(anim)](std::uint64_t i) -> ByteSpan {
        if (i >= sequences.size()) return model;
        const Sequence& s = sequences[static_cast<std::size_t>(i)];
        switch (root::record::read_route(s.flags)) {
        case root::record::SequenceRoute::none: return {};
        case root::record::SequenceRoute::body: return model;
        case root::record::SequenceRoute::external: return anim ? anim({s.id, s.variation_index}) : ByteSpan{};
        }
        return {};
    };
}

// The write rule: sequences that own an .anim file send their arrays to the
// buffer of their key (two sequences of one key share it); every other
// sequence, alias included, keeps them in the image.
template <class Sequence>
OffsetWriteContext anim_sink(const std::vector<Sequence>& sequences, std::map<SequenceKey, Bytes>& buffers) {
    OffsetWriteContext context;
    context.sink = [&sequences, &buffers](std::uint64_t i) -> Bytes* {
        if (i >= sequences.size()) return nullptr;
        const Sequence& s = sequences[static_cast<std::size_t>(i)];
        if (!s.owns_anim_file()) return nullptr;
        return &buffers[SequenceKey{s.id, s.variation_index}];
    };
    return context;
}

}  // namespace vostrel::formats::m2
