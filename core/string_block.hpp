#pragma once
// Blobs of zero-terminated strings addressed by byte offset (texture and model
// file names, group names), and the 16-bit fixed-point value of the model formats.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vostrel::formats {

class StringBlock {
public:
    struct Entry {
        std::uint32_t offset{0};
        std::string value;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Replaces the contents with the decoding of `blob`.
    Result<void> read(std::span<const std::byte> blob);
    // Appends the blob, padding included, to `out`.
    Result<void> write(std::vector<std::byte>& out) const;

    // The string a reference to `offset` reads: a mid-string offset names the tail,
    // padding and out-of-range offsets the empty string.
    std::string_view at(std::uint32_t offset) const noexcept;

    // Appends `value` at the current end of the blob and returns its offset; existing
    // offsets never move. Refuses embedded NUL bytes and a blob past 4 GiB.
    Result<std::uint32_t> add(std::string_view value);

    std::uint32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    friend bool operator==(const StringBlock&, const StringBlock&) = default;

private:
    std::vector<Entry> entries_;
    std::uint32_t size_{0};
};

namespace common {

struct fixed16 {
    std::int16_t value{0};

    constexpr float as_float() const noexcept { return static_cast<float>(value) / 32767.0f; }
    friend constexpr bool operator==(const fixed16&, const fixed16&) = default;
};
static_assert(sizeof(fixed16) == 2);

}  // namespace common
}  // namespace vostrel::formats
