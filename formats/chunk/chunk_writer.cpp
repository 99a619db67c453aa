/*
 * Closes chunks by patching their size words and records where they landed. Recorded offsets count
 * from base_, while size_at indexes the whole buffer. Occurrences stay 0 until placements()
 * numbers a copy.
 */
#include "formats/chunk/chunk_writer.hpp"

#include <unordered_map>

namespace vostrel::formats {

Result<std::size_t> ChunkWriter::end(std::size_t size_at, std::size_t declared_end) {
    const std::size_t frame_at = size_at - 4;
    const auto code = load_le<std::uint32_t>(out_, frame_at);
    VOSTREL_TRY_ASSIGN(const std::uint32_t size,
                       chunk_size_field(declared_end - size_at - 4, code, frame_at - base_, forward_));
    patch_u32(out_, size_at, size);
    placed_.push_back({code, 0, frame_at - base_, size});
    return placed_.size() - 1;
}

Result<std::size_t> ChunkWriter::raw(std::uint32_t code, ByteSpan payload) {
    const std::size_t size_at = begin(code);
    append_bytes(out_, payload);
    return end(size_at);
}

std::vector<ChunkPlacement> ChunkWriter::placements() const {
    std::vector<ChunkPlacement> placed = placed_;
    std::unordered_map<std::uint32_t, std::uint32_t> seen;
    // The post-increment yields the count before this chunk: codes A, B, A get 0, 0, 1.
    for (ChunkPlacement& p : placed) p.occurrence = seen[p.code]++;
    return placed;
}

}  // namespace vostrel::formats
