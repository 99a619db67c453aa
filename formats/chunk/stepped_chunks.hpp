#pragma once
// Preserved chunks of a writer that lays its chunks out in one fixed order of
// steps rather than replaying a journal (the terrain tile and its cells): each
// keeps, beside its code and payload, the file it came from and the step it
// goes before, one past the last modelled chunk before it in that file, so
// that a write gives it back in the same file where it stood.
//
// Steps a write leaves out (an empty list, an absent block) would make a
// chunk read back one step earlier, so a read settles each chunk before the
// first step after the last one a write emits.
//
// A chunk a file holds more than once follows one rule at every level of a
// file (the tile's chunks, a cell's sub-chunks), `repeated_copies` below.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/chunk/chunk_writer.hpp"

namespace vostrel::formats {

// For a chunk held more than once: the copy a reader finds stands, the one a
// header's offset names where one does, else the first a walk meets. Every
// other copy is kept and goes back where it stood, on its side of the
// standing one, so that a reader of the written file finds the same copy.
// A member its owner holds empty while its file keeps another copy of it is
// written as its empty chunk, which stands again and reads back empty;
// where no empty chunk reads back as the member emptied (a grid a read
// always fills, a block whose read sets a flag), nothing of it is written,
// and neither are its kept copies, which would stand in its place.
namespace repeated_copies {

inline constexpr std::size_t none = static_cast<std::size_t>(-1);

// Whether the copy at `at` stands, given where a header names one (none for
// no copy) and whether an earlier copy stood: a named copy outdoes every
// other, and of the others the first.
constexpr bool stands(std::size_t at, std::size_t named, bool stood_before) noexcept {
    return named != none ? at == named : !stood_before;
}

// The step a kept copy goes before: one past the last modelled chunk before
// it (`stood`), kept behind the step of the standing copy when it came after
// it and ahead of it when it came before (a header named the later one).
constexpr std::uint32_t kept_before(std::uint32_t stood, std::uint32_t standing_step, bool after_standing) noexcept {
    return after_standing ? std::max(stood, standing_step + 1) : std::min(stood, standing_step);
}

// Whether a write emits a member's chunk: it holds something, or an empty
// chunk of it reads back as the member emptied and the file keeps another
// copy of it (`copy_kept()`, asked only then).
template <class CopyKept>
constexpr bool written(bool holds, bool empty_reads_empty, CopyKept&& copy_kept) {
    return holds || (empty_reads_empty && copy_kept());
}

}  // namespace repeated_copies

template <class File>
struct SteppedChunk {
    File file{};
    std::uint32_t magic{0};   // the code as stored
    std::uint32_t before{0};  // the writer's step the chunk goes before
    Bytes payload;

    PreservedChunk preserved() const { return {magic, payload}; }

    friend bool operator==(const SteppedChunk&, const SteppedChunk&) = default;
};

// Drops the chunks kept from a file of `kind`: a parse of such a file
// replaces them.
template <class File>
void forget_stepped(std::vector<SteppedChunk<File>>& kept, File kind) {
    if (kept.empty()) return;  // the common case, asked of every cell
    std::erase_if(kept, [kind](const SteppedChunk<File>& c) { return c.file == kind; });
}

// Moves each chunk back past the steps a write would leave out, and puts the
// list in the order a read of the written files gives: by file, then step.
// `written(kind, step)` says whether a write of the file emits `step`.
template <class File, class Written>
void settle_stepped(std::vector<SteppedChunk<File>>& kept, Written&& written) {
    for (SteppedChunk<File>& c : kept)
        while (c.before > 0 && !written(c.file, c.before - 1)) --c.before;
    std::ranges::stable_sort(kept, [](const SteppedChunk<File>& a, const SteppedChunk<File>& b) {
        return a.file != b.file ? a.file < b.file : a.before < b.before;
    });
}

// Whether two lists give the same chunks in the same places of the files a
// write gives: file by file, in the order the writer emits them, each before
// the step it settles before. `written_a` and `written_b` say what a write of
// each list's owner emits, as for settle_stepped; a chunk recorded before a
// step its owner leaves out stands where a read of the written file puts it.
// `out_a` and `out_b` say which kept chunks a write gives back at all.
template <class File, class WrittenA, class WrittenB, class OutA, class OutB>
bool same_as_written(std::span<const SteppedChunk<File>> a, WrittenA&& written_a,
                     std::span<const SteppedChunk<File>> b, WrittenB&& written_b, OutA&& out_a, OutB&& out_b) {
    if (a.empty() && b.empty()) return true;
    struct Placed {
        File file;
        std::uint32_t settled;
        std::uint32_t before;
        const SteppedChunk<File>* chunk;
    };
    const auto place = [](std::span<const SteppedChunk<File>> kept, auto& written, auto& out) {
        std::vector<Placed> placed;
        placed.reserve(kept.size());
        for (const SteppedChunk<File>& c : kept) {
            if (!out(c)) continue;
            std::uint32_t step = c.before;
            while (step > 0 && !written(c.file, step - 1)) --step;
            placed.push_back({c.file, step, c.before, &c});
        }
        // The writer hands a file's chunks out by their recorded step.
        std::ranges::stable_sort(placed, [](const Placed& x, const Placed& y) {
            if (x.file != y.file) return x.file < y.file;
            return x.settled != y.settled ? x.settled < y.settled : x.before < y.before;
        });
        return placed;
    };
    const std::vector<Placed> pa = place(a, written_a, out_a), pb = place(b, written_b, out_b);
    if (pa.size() != pb.size()) return false;
    for (std::size_t i = 0; i < pa.size(); ++i)
        if (pa[i].file != pb[i].file || pa[i].settled != pb[i].settled || pa[i].chunk->magic != pb[i].chunk->magic ||
            pa[i].chunk->payload != pb[i].chunk->payload)
            return false;
    return true;
}

template <class File, class WrittenA, class WrittenB>
bool same_as_written(std::span<const SteppedChunk<File>> a, WrittenA&& written_a,
                     std::span<const SteppedChunk<File>> b, WrittenB&& written_b) {
    if (a.size() != b.size()) return false;
    const auto every = [](const SteppedChunk<File>&) { return true; };
    return same_as_written<File>(a, written_a, b, written_b, every, every);
}

// The kept chunks of one file in the order a writer emits them, handed out
// step by step.
template <class File>
class SteppedCursor {
public:
    SteppedCursor(std::span<const SteppedChunk<File>> kept, File kind)
        : SteppedCursor(kept, kind, [](const SteppedChunk<File>&) { return true; }) {}
    // Of those `goes_out` gives back.
    template <class GoesOut>
    SteppedCursor(std::span<const SteppedChunk<File>> kept, File kind, GoesOut&& goes_out) : kept_(kept) {
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i].file == kind && goes_out(kept[i])) order_.push_back(i);
        std::ranges::stable_sort(order_, {}, [&](std::size_t i) { return kept_[i].before; });
    }

    // Hands every chunk not yet handed out that goes before `step`, or an
    // earlier one, to `emit(chunk)`.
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

    // Writes them as read: no offset table names them.
    Result<void> write_before(std::uint32_t step, ChunkWriter& w) { return flush(step, raw_into(w)); }
    Result<void> write_rest(ChunkWriter& w) { return finish(raw_into(w)); }

private:
    static auto raw_into(ChunkWriter& w) {
        return [&w](const SteppedChunk<File>& c) -> Result<void> {
            VOSTREL_TRY(w.raw(c.magic, c.payload));
            return {};
        };
    }

    std::span<const SteppedChunk<File>> kept_;
    std::vector<std::size_t> order_;
    std::size_t next_{0};
};

}  // namespace vostrel::formats
