#pragma once
// A small builder of BLP2 files for tests: header fields, the mip tables and
// payloads placed at chosen offsets. Compiled once into vostrel_test_support.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/bytes.hpp"

namespace vostrel::formats::blp::test {

Bytes bytes_of(std::initializer_list<int> values);
Bytes filled(std::size_t n, int value);

struct BlpFile {
    std::uint32_t magic = 0x32504C42;
    std::uint32_t version = 1;
    std::uint8_t color_encoding = 2, alpha_depth = 8, preferred_format = 7, mip_flags = 1;
    std::uint32_t width = 4, height = 4;
    std::array<std::uint32_t, 16> offsets{}, sizes{};
    Bytes body = Bytes(1172);  // header region plus whatever follows

    BlpFile();

    // Places `payload` at `offset` (growing the body) and points level `level` at it.
    BlpFile& level(std::uint32_t level, std::uint32_t offset, const Bytes& payload) {
        put(offset, payload);
        offsets[level] = offset;
        sizes[level] = static_cast<std::uint32_t>(payload.size());
        return *this;
    }
    // Appends the payload at the current end.
    BlpFile& append_level(std::uint32_t level, const Bytes& payload) {
        return this->level(level, static_cast<std::uint32_t>(body.size()), payload);
    }
    BlpFile& put(std::size_t offset, const Bytes& bytes);

    Bytes bytes() const;
};

}  // namespace vostrel::formats::blp::test
