#pragma once
// Payload decoders for the two plain member shapes: a record whose layout is
// the file's record byte for byte, and a list of such records. Both copy the
// payload in one block; nothing is converted or validated while decoding.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// The records of T that lie in a run of bytes at any address, each read by
// copying its bytes, so that a vector can be assigned from them: records at
// an address unsuited to T (a liquid's vertices follow a 30-byte header) are
// then copied once into fresh storage, where resize would zero it first.
template <chunk_record T>
class unaligned_records {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    unaligned_records() = default;
    explicit unaligned_records(const std::byte* at) noexcept : at_(at) {}

    T operator*() const noexcept {
        T value;
        std::memcpy(static_cast<void*>(&value), at_, sizeof(T));
        return value;
    }
    T operator[](difference_type n) const noexcept { return *(*this + n); }

    unaligned_records& operator++() noexcept { return *this += 1; }
    unaligned_records operator++(int) noexcept {
        const unaligned_records before = *this;
        ++*this;
        return before;
    }
    unaligned_records& operator--() noexcept { return *this -= 1; }
    unaligned_records operator--(int) noexcept {
        const unaligned_records before = *this;
        --*this;
        return before;
    }
    unaligned_records& operator+=(difference_type n) noexcept {
        at_ += n * static_cast<difference_type>(sizeof(T));
        return *this;
    }
    unaligned_records& operator-=(difference_type n) noexcept { return *this += -n; }
    friend unaligned_records operator+(unaligned_records it, difference_type n) noexcept { return it += n; }
    friend unaligned_records operator+(difference_type n, unaligned_records it) noexcept { return it += n; }
    friend unaligned_records operator-(unaligned_records it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(unaligned_records a, unaligned_records b) noexcept {
        return (a.at_ - b.at_) / static_cast<difference_type>(sizeof(T));
    }
    friend bool operator==(unaligned_records, unaligned_records) = default;
    friend auto operator<=>(unaligned_records, unaligned_records) = default;

private:
    const std::byte* at_{nullptr};
};

// Fresh storage holding `count` records copied from `first`, an address of
// any alignment.
template <chunk_record T, class A>
[[gnu::noinline]] void assign_records_at(std::vector<T, A>& dest, const std::byte* first, std::size_t count) {
    const unaligned_records<T> begin(first);
    dest.assign(begin, begin + static_cast<std::ptrdiff_t>(count));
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
    // suited to T is a contiguous run of T, and assigning from it copies the bytes in
    // one block into fresh storage; a misaligned payload, rare, is copied record by
    // record, still once.
    if (reinterpret_cast<std::uintptr_t>(payload.data()) % alignof(T) == 0)
        assign_records(dest, reinterpret_cast<const T*>(payload.data()), count);
    else
        assign_records_at(dest, payload.data(), count);
    return {};
}

}  // namespace vostrel::formats
