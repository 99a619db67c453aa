/*
 * Appends chunk frames (a four-byte code, a four-byte size, then the payload) to one growing
 * image, and walks such images back into chunks. The builder calls note a frame entry before they
 * append, so its offset points at the code; raw bytes get no entry. Both walkers step from frame
 * to frame by the stored size and stop at the first one that overruns the image.
 */
#include "chunk_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "formats/chunk/chunk_id.hpp"
#include "byte_diff.hpp"

namespace vostrel::testing {

using formats::chunk_code;
using formats::chunk_name;

void ChunkBytes::add_chunk(std::string_view name, ByteSpan payload, std::optional<std::uint32_t> declared) {
    // A declared size replaces the real one in the image: 4 payload bytes declared as 100 store
    // 100 in the size field, while the frame entry keeps both numbers.
    const auto size = declared.value_or(static_cast<std::uint32_t>(payload.size()));
    frames.push_back({std::string(name), bytes.size(), size, payload.size()});
    append_value(bytes, chunk_code(name, forward));
    append_value(bytes, size);
    append_bytes(bytes, payload);
}

void ChunkBytes::add_coded_chunk(std::uint32_t code, ByteSpan payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    frames.push_back({chunk_name(code, forward), bytes.size(), size, payload.size()});
    append_value(bytes, code);
    append_value(bytes, size);
    append_bytes(bytes, payload);
}

void ChunkBytes::add_header(std::string_view name, std::uint32_t declared) {
    frames.push_back({std::string(name), bytes.size(), declared, 0});
    append_value(bytes, chunk_code(name, forward));
    append_value(bytes, declared);
}

void ChunkBytes::add_strings(std::string_view name, const std::vector<std::string>& texts) {
    Bytes blob;
    // The texts "a" and "bc" give the five bytes a, 0, b, c, 0; an empty text still adds its
    // terminator.
    for (const std::string& t : texts) {
        append_bytes(blob, as_bytes(t));
        blob.push_back(std::byte{0});
    }
    add_chunk(name, blob, {});
}

void ChunkBytes::add_raw(ByteSpan b) { append_bytes(bytes, b); }

std::vector<ChunkView> chunks_of(ByteSpan image, bool forward) {
    std::vector<ChunkView> out;
    std::size_t at = 0;
    // A tail of fewer than eight bytes cannot hold a frame header and is left out without notice.
    while (image.size() - at >= 8) {
        const auto code = load_le<std::uint32_t>(image, at);
        const auto size = load_le<std::uint32_t>(image, at + 4);
        if (size > image.size() - at - 8) break;
        const auto payload = image.subspan(at + 8, size);
        out.push_back({chunk_name(code, forward), at, Bytes(payload.begin(), payload.end())});
        at += 8 + size;
    }
    return out;
}

std::vector<std::string> names_of(ByteSpan image, bool forward) {
    std::vector<std::string> names;
    for (const ChunkView& c : chunks_of(image, forward)) names.push_back(c.name);
    return names;
}

// Looks the name up in its back-to-front code, so it fits images built with `forward` off.
bool WholeChunks::holds(std::string_view name) const {
    return std::ranges::find(codes, chunk_code(name, false)) != codes.end();
}

WholeChunks whole_chunks(ByteSpan image) {
    WholeChunks run;
    while (image.size() - run.end >= 8) {
        const auto code = load_le<std::uint32_t>(image, run.end);
        const std::uint64_t size = load_le<std::uint32_t>(image, run.end + 4);
        // Set only when a full header is there but its payload is not. A tail of one to seven
        // bytes leaves it false, with `end` short of the image size.
        if (size > image.size() - run.end - 8) {
            run.truncated = true;
            break;
        }
        run.codes.push_back(code);
        run.end += 8 + size;
    }
    return run;
}

std::string first_difference(ByteSpan a, ByteSpan b) {
    // The common length is compared first, so a size difference is reported only when one image is
    // a prefix of the other.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return fmt::format("first difference at byte {:#x} ({:#04x} != {:#04x}) of {}/{}", i,
                               std::to_integer<int>(a[i]), std::to_integer<int>(b[i]), a.size(), b.size());
    if (a.size() != b.size()) return fmt::format("sizes differ: {} vs {}", a.size(), b.size());
    return "identical";
}

}  // namespace vostrel::testing
