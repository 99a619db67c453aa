#pragma once
// The one byte layer: the bounds-checked reader of file bytes, the loads for
// ranges checked beforehand, the appending writer helpers and
// overflow-checked size arithmetic. Every parser goes through these: no format
// code does pointer arithmetic of its own.

#include <algorithm>
#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

namespace vostrel {

static_assert(std::endian::native == std::endian::little, "vostrel decodes file records by copying bytes");

using Bytes = std::vector<std::byte>;
using ByteSpan = std::span<const std::byte>;

// Overflow-checked arithmetic on sizes and offsets taken from files.
constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
// True when [offset, offset + length) lies inside a buffer of `size` bytes.
constexpr bool range_fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) noexcept {
    return offset <= size && length <= size - offset;
}

inline ByteSpan as_bytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Loads at an offset the caller has already checked against the span, for
// the decode loops that check a whole block once rather than every value.
// Builds with assertions check the range again; others compile each to a
// plain load. T is a number or a record whose layout is the file's.
template <class T>
    requires std::is_trivially_copyable_v<T>
inline T load_le(ByteSpan bytes, std::size_t offset) noexcept {
    assert(range_fits(offset, sizeof(T), bytes.size()));
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <std::integral T>
inline T load_be(ByteSpan bytes, std::size_t offset) noexcept {
    return std::byteswap(load_le<T>(bytes, offset));
}

// The `width` bytes (0 to 8) at `offset` as an unsigned little-endian or
// big-endian number. The usual widths take a load of their own size: a copy
// of varying length into a word that is read back at once stalls the load.
// A wider width keeps its low eight bytes rather than writing past the word.
inline std::uint64_t load_le(ByteSpan bytes, std::size_t offset, std::size_t width) noexcept {
    switch (width) {
    case 1: return load_le<std::uint8_t>(bytes, offset);
    case 2: return load_le<std::uint16_t>(bytes, offset);
    case 4: return load_le<std::uint32_t>(bytes, offset);
    case 8: return load_le<std::uint64_t>(bytes, offset);
    default: {
        assert(width <= 8 && range_fits(offset, width, bytes.size()));
        std::uint64_t value = 0;
        if (width) std::memcpy(&value, bytes.data() + offset, std::min(width, sizeof value));
        return value;
    }
    }
}

inline std::uint64_t load_be(ByteSpan bytes, std::size_t offset, std::size_t width) noexcept {
    assert(width <= 8 && range_fits(offset, width, bytes.size()));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | std::to_integer<std::uint8_t>(bytes[offset + i]);
    return value;
}

class ByteReader {
public:
    explicit ByteReader(ByteSpan data, ErrorCode code = ErrorCode::ChunkTruncated) noexcept
        : data_(data), code_(code) {}

    std::size_t offset() const noexcept { return pos_; }
    std::size_t size() const noexcept { return data_.size(); }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool at_end() const noexcept { return pos_ == data_.size(); }
    ByteSpan data() const noexcept { return data_; }

    Result<void> seek(std::uint64_t offset) {
        if (offset > data_.size()) return fail(code_, "offset {:#x} is past the end of {} bytes", offset, data_.size());
        pos_ = static_cast<std::size_t>(offset);
        return {};
    }

    Result<void> skip(std::uint64_t n) {
        VOSTREL_TRY(need(n));
        pos_ += static_cast<std::size_t>(n);
        return {};
    }

    template <class T>
        requires std::is_trivially_copyable_v<T>
    Result<T> read() {
        VOSTREL_TRY(need(sizeof(T)));
        const T value = load_le<T>(data_, pos_);
        pos_ += sizeof(T);
        return value;
    }

    // A view of the next `n` bytes; the cursor moves past them.
    Result<ByteSpan> read_bytes(std::uint64_t n) {
        VOSTREL_TRY(need(n));
        ByteSpan s = data_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return s;
    }

    // Replaces `out` with `count` records copied in one block.
    template <class T>
        requires std::is_trivially_copyable_v<T>
    Result<void> read_array(std::vector<T>& out, std::uint64_t count) {
        auto bytes = checked_mul(count, sizeof(T));
        if (!bytes)
            return fail(code_, "{} records of {} bytes at offset {:#x} overflow", count, sizeof(T), pos_);
        VOSTREL_TRY(need(*bytes));
        out.resize(static_cast<std::size_t>(count));
        if (*bytes) std::memcpy(out.data(), data_.data() + pos_, static_cast<std::size_t>(*bytes));
        pos_ += static_cast<std::size_t>(*bytes);
        return {};
    }

    // A value at an absolute offset; the cursor does not move.
    template <class T>
        requires std::is_trivially_copyable_v<T>
    Result<T> peek_at(std::uint64_t offset) const {
        if (!range_fits(offset, sizeof(T), data_.size()))
            return fail(code_, "{} bytes needed at offset {:#x}, {} available", sizeof(T), offset, data_.size());
        return load_le<T>(data_, static_cast<std::size_t>(offset));
    }

    Result<void> need(std::uint64_t n) const {
        if (n > remaining()) return fail(code_, "{} bytes needed at offset {:#x}, {} left", n, pos_, remaining());
        return {};
    }

private:
    ByteSpan data_;
    std::size_t pos_{0};
    ErrorCode code_;
};

// Appending writers.
template <class T>
    requires std::is_trivially_copyable_v<T>
inline void append_value(Bytes& out, const T& value) {
    const auto base = out.size();
    out.resize(base + sizeof(T));
    std::memcpy(out.data() + base, &value, sizeof(T));
}

inline void append_bytes(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

template <class T>
    requires std::is_trivially_copyable_v<T>
inline void append_array(Bytes& out, const std::vector<T>& values) {
    append_bytes(out, std::as_bytes(std::span{values}));
}

// Overwrites bytes the caller has already checked lie in `out` with a
// value's image: a record written in place once what it describes is known.
template <class T>
    requires std::is_trivially_copyable_v<T>
inline void patch_value(std::span<std::byte> out, std::size_t offset, const T& value) {
    assert(range_fits(offset, sizeof(T), out.size()));
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

// Overwrites four bytes the caller has already checked lie in `out`.
inline void patch_u32(std::span<std::byte> out, std::size_t offset, std::uint32_t value) {
    patch_value(out, offset, value);
}

}  // namespace vostrel
