#pragma once
// Payload decoders for the two plain member shapes: a record whose layout is
// the file's record byte for byte, and a list of such records. Both copy the
// payload in one block; nothing is converted or validated while decoding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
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

// Fresh storage holding `count` records copied from `first`, an address of
// any alignment (a liquid's vertices follow a 30-byte header). The records
// pass through a small buffer suited to them a page at a time, so that the
// list's storage is written once: a resize would zero it first, a second
// pass over the whole list. Out of line for the reason assign_records is.
template <chunk_record T, class A>
[[gnu::noinline]] void assign_records_at(std::vector<T, A>& dest, const std::byte* first, std::size_t count) {
    constexpr std::size_t per_block = std::max<std::size_t>(1, 4096 / sizeof(T));
    alignas(T) std::byte block[per_block * sizeof(T)];
    std::vector<T, A> fresh(dest.get_allocator());
    fresh.reserve(count);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(per_block, count - done);
        std::memcpy(block, first + done * sizeof(T), n * sizeof(T));
        const T* records = std::launder(reinterpret_cast<const T*>(block));
        fresh.insert(fresh.end(), records, records + n);
        done += n;
    }
    dest = std::move(fresh);
}

// Fresh storage holding the `count` records that start at `first`, copied
// once: in one block where the address suits T, else through the aligned
// buffer of assign_records_at.
template <chunk_record T, class A>
void copy_records(std::vector<T, A>& dest, const std::byte* first, std::size_t count) {
    if (reinterpret_cast<std::uintptr_t>(first) % alignof(T) == 0)
        assign_records(dest, reinterpret_cast<const T*>(first), count);
    else
        assign_records_at(dest, first, count);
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
    // pass over the biggest lists (group vertices, indices).
    copy_records(dest, payload.data(), count);
    return {};
}

}  // namespace vostrel::formats
