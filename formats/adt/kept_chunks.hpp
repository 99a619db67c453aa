#pragma once
// The chunks of a terrain file that the tile does not model, kept as read so
// that a write gives them back, in the file they came from and where they
// stood among the chunks the writer lays out. Tiles and cells both keep
// them: top-level chunks in the tile, sub-chunks of an MCNK in its cell.
//
// A writer lays out its chunks in one fixed order of steps. A kept chunk
// records the step it goes before: one past the last modelled chunk before
// it in the file. Steps a write leaves out (an empty list, no liquid) would
// make a chunk read back one step earlier, so a read settles each chunk
// before the first step after the last one a write of the tile emits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "formats/adt/file_kinds.hpp"

namespace vostrel::formats::adt {

struct KeptChunk {
    FileKind file{FileKind::monolithic};
    std::uint32_t magic{0};   // the code as stored
    std::uint32_t before{0};  // the writer's step the chunk goes before
    Bytes payload;

    friend bool operator==(const KeptChunk&, const KeptChunk&) = default;
};

// Drops the chunks kept from a file of `kind`: a parse of such a file
// replaces them.
inline void forget_kept(std::vector<KeptChunk>& kept, FileKind kind) {
    std::erase_if(kept, [kind](const KeptChunk& c) { return c.file == kind; });
}

// Moves each chunk back past the steps a write would leave out, and puts the
// list in the order a read of the written files gives: by file, then step.
// `written(kind, step)` says whether a write of the file emits `step`.
template <class Written>
void settle_kept(std::vector<KeptChunk>& kept, Written&& written) {
    for (KeptChunk& c : kept)
        while (c.before > 0 && !written(c.file, c.before - 1)) --c.before;
    std::ranges::stable_sort(kept, [](const KeptChunk& a, const KeptChunk& b) {
        return a.file != b.file ? a.file < b.file : a.before < b.before;
    });
}

// The kept chunks of one file in the order a writer emits them, handed out
// step by step.
class KeptCursor {
public:
    KeptCursor(std::span<const KeptChunk> kept, FileKind kind) : kept_(kept) {
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i].file == kind) order_.push_back(i);
        std::ranges::stable_sort(order_, {}, [&](std::size_t i) { return kept_[i].before; });
    }

    // Emits, through `emit(chunk)`, every chunk not yet emitted that goes
    // before `step` or an earlier one.
    template <class Emit>
    Result<void> flush(std::uint32_t step, Emit&& emit) {
        for (; next_ < order_.size() && kept_[order_[next_]].before <= step; ++next_)
            VOSTREL_TRY(emit(kept_[order_[next_]]));
        return {};
    }
    template <class Emit>
    Result<void> finish(Emit&& emit) {
        return flush(UINT32_MAX, emit);
    }

private:
    std::span<const KeptChunk> kept_;
    std::vector<std::size_t> order_;
    std::size_t next_{0};
};

}  // namespace vostrel::formats::adt
