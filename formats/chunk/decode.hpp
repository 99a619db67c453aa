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
    // Straight into the record: a load into a temporary would zero it
    // (records have member initialisers) and then copy it twice.
    std::memcpy(&dest, payload.data(), sizeof(T));
    return {};
}

// Fresh storage holding `count` records copied from `first`. Out of line on
// purpose: records with default member initialisers are not trivial, so the
// library copies them element by element, and inlined into a large reader
// that loop keeps its cursor on the stack and runs at a fraction of memcpy's
// speed; on its own it compiles to a block copy.
template <chunk_record T, class A>
[[gnu::noinline]] void assign_records(std::vector<T, A>& dest, const T* first, std::size_t count) {
    dest.assign(first, first + count);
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
    const std::size_t count = payload.size() / sizeof(T);
    // resize would zero every element only for the copy to overwrite it, a full extra
    // pass over the biggest lists (group vertices, indices). A payload at an address
    // suited to T is a contiguous run of T, and assigning from it copies the bytes once
    // into fresh storage; a misaligned payload, rare, still goes through resize.
    if (reinterpret_cast<std::uintptr_t>(payload.data()) % alignof(T) == 0) {
        assign_records(dest, reinterpret_cast<const T*>(payload.data()), count);
        return {};
    }
    dest.resize(count);
    if (count != 0) std::memcpy(dest.data(), payload.data(), payload.size());
    return {};
}

}  // namespace vostrel::formats
