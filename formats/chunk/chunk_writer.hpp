#pragma once
// The one writer of framed chunks: it appends each chunk to an image and
// notes where it landed, so that the offset tables a file keeps of its own
// chunks (a header's chunk offsets, a cell index, a heightmap table) are
// derived from the layout just written rather than from a second walk.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats {

class ChunkWriter {
public:
    // Chunks go to the end of `out`; placements, and the offsets failures
    // name, count from `base`, where the image starts in `out`.
    ChunkWriter(Bytes& out, std::size_t base, bool forward) : out_(out), base_(base), forward_(forward) {
        placed_.reserve(16);
    }

    Bytes& out() noexcept { return out_; }
    std::size_t base() const noexcept { return base_; }

    // Opens a chunk of `code`; returns where its size word lies.
    std::size_t begin(std::uint32_t code) { return begin_chunk(out_, code); }

    // Closes the chunk whose size word lies at `size_at`, declaring the bytes
    // up to `declared_end`; bytes written past that (the padding some
    // payloads carry) still belong to the chunk. A payload the 32-bit size
    // field cannot express is refused. Returns the index of its placement.
    Result<std::size_t> end(std::size_t size_at, std::size_t declared_end);
    Result<std::size_t> end(std::size_t size_at) { return end(size_at, out_.size()); }

    // Gives back a chunk opened at `size_at` that stayed empty.
    void drop(std::size_t size_at) { out_.resize(size_at - 4); }

    // One chunk whose payload `fill(out)` appends.
    template <class Fill>
    Result<std::size_t> chunk(std::uint32_t code, Fill&& fill) {
        const std::size_t size_at = begin(code);
        VOSTREL_TRY(fill(out_));
        return end(size_at);
    }

    // One chunk of the payload as it stands: a chunk kept as read.
    Result<std::size_t> raw(std::uint32_t code, ByteSpan payload);

    // Where the chunk of placement `index` landed (its occurrence left 0).
    const ChunkPlacement& placement(std::size_t index) const noexcept { return placed_[index]; }
    std::size_t placed_count() const noexcept { return placed_.size(); }

    // Every chunk written so far in image order, each with the number of
    // chunks of its code before it.
    std::vector<ChunkPlacement> placements() const;

private:
    Bytes& out_;
    std::size_t base_;
    bool forward_;
    std::vector<ChunkPlacement> placed_;
};

}  // namespace vostrel::formats
