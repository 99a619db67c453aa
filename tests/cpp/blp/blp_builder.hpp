#pragma once
// A small builder of BLP2 files for tests: header fields, the mip tables and
// payloads placed at chosen offsets.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bytes.hpp"

namespace vostrel::formats::blp::test {

inline Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

inline Bytes filled(std::size_t n, int value) { return Bytes(n, static_cast<std::byte>(value)); }

struct BlpFile {
    std::uint32_t magic = 0x32504C42;
    std::uint32_t version = 1;
    std::uint8_t color_encoding = 2, alpha_depth = 8, preferred_format = 7, mip_flags = 1;
    std::uint32_t width = 4, height = 4;
    std::array<std::uint32_t, 16> offsets{}, sizes{};
    Bytes body = Bytes(1172);  // header region plus whatever follows

    BlpFile() {
        for (int i = 0; i < 1024; ++i) body[148 + i] = static_cast<std::byte>(i * 7);
    }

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
    BlpFile& put(std::size_t offset, const Bytes& bytes) {
        if (body.size() < offset + bytes.size()) body.resize(offset + bytes.size());
        std::memcpy(body.data() + offset, bytes.data(), bytes.size());
        return *this;
    }

    Bytes bytes() const {
        Bytes out = body;
        std::memcpy(out.data(), &magic, 4);
        std::memcpy(out.data() + 4, &version, 4);
        out[8] = std::byte{color_encoding};
        out[9] = std::byte{alpha_depth};
        out[10] = std::byte{preferred_format};
        out[11] = std::byte{mip_flags};
        std::memcpy(out.data() + 12, &width, 4);
        std::memcpy(out.data() + 16, &height, 4);
        std::memcpy(out.data() + 20, offsets.data(), 64);
        std::memcpy(out.data() + 84, sizes.data(), 64);
        return out;
    }
};

}  // namespace vostrel::formats::blp::test
