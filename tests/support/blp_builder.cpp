/*
 * Assembles a BLP2 test file: payloads go straight into the body, while header fields and mip
 * tables stay in members until bytes() lays them over the first 148 bytes of a copy.
 */
#include "tests/support/blp_builder.hpp"

#include <cstring>

namespace vostrel::formats::blp::test {

Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

Bytes filled(std::size_t n, int value) { return Bytes(n, static_cast<std::byte>(value)); }

BlpFile::BlpFile() {
    // Fills the 1024 bytes after the 148-byte header with a pattern that wraps at 256: i = 37
    // gives 259, stored as 3.
    for (int i = 0; i < 1024; ++i) body[148 + i] = static_cast<std::byte>(i * 7);
}

BlpFile& BlpFile::put(std::size_t offset, const Bytes& bytes) {
    if (body.size() < offset + bytes.size()) body.resize(offset + bytes.size());
    std::memcpy(body.data() + offset, bytes.data(), bytes.size());
    return *this;
}

Bytes BlpFile::bytes() const {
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

}  // namespace vostrel::formats::blp::test
