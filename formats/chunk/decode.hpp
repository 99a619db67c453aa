#pragma once
// Payload decoders for the two plain member shapes: a record whose layout is
// the file's record byte for byte, and a list of such records. Both copy the
// payload in one block; nothing is converted or validated while decoding.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/bytes.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats {

// A member decoded by copying bytes: trivially copyable, its size the file record's.
template <class T>
concept chunk_record = std::is_trivially_copyable_v<T> && !std::is_empty_v<T>;

// One record filling the payload exactly. On failure the destination is untouched.
template <chunk_record T>
Result<void> decode_payload(T& dest, ByteSpan payload, std::uint32_t magic, std::uint64_t offset, bool forward) {
    if (payload.size() != sizeof(T))
        return fail(chunk_error(ErrorCode::ChunkSizeMismatch, magic, offset,
                                fmt::format("size {} != expected {}", payload.size(), sizeof(T)), forward));
    dest = load_le<T>(payload, 0);
    return {};
}

// As many elements as the payload holds; replaces the list's contents.
// On failure the list is untouched.
template <chunk_record T, class A>
Result<void> decode_payload(std::vector<T, A>& dest, ByteSpan payload, std::uint32_t magic, std::uint64_t offset,
                            bool forward) {
    if (payload.size() % sizeof(T) != 0)
        return fail(chunk_error(
            ErrorCode::ChunkSizeMismatch, magic, offset,
            fmt::format("size {} is not a multiple of the {}-byte element", payload.size(), sizeof(T)), forward));
    // The element count is bounded by the payload, which lies inside the caller's buffer.
    dest.resize(payload.size() / sizeof(T));
    if (!payload.empty()) std::memcpy(dest.data(), payload.data(), payload.size());
    return {};
}

}  // namespace vostrel::formats
