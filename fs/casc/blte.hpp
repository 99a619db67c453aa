#pragma once
// BLTE, the encoded form of every stored blob: an optional frame table and
// frames that are plain ('N'), zlib ('Z'), encrypted ('E') or a nested BLTE
// stream ('F').

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "fs/casc/casc_error.hpp"
#include "fs/casc/hash.hpp"
#include "fs/casc/salsa20.hpp"

namespace vostrel::fs::casc {

struct BlteFrame {
    std::uint64_t encoded_offset;  // from the start of the stream
    std::uint32_t encoded_size;    // mode byte included
    std::uint32_t content_size;
    std::uint64_t content_offset;
    Md5Digest checksum;            // all zero: not checked
};

struct BlteLayout {
    std::vector<BlteFrame> frames;
    std::uint64_t content_size{0};
    std::uint32_t header_size{0};  // 0: one frame without a table
};

// Parses the header of the stream at the start of `blob` (which may run on
// past the stream). `known_size` is the decoded size from the encoding file;
// a table-less stream needs it, a stream with a table must agree with it.
CascResult<BlteLayout> parse_blte(ByteSpan blob, std::optional<std::uint64_t> known_size);

// The same from the start of a stream of `stream_size` bytes: the header, and
// for a stream without a table its first byte after the header.
CascResult<BlteLayout> parse_blte_head(ByteSpan head, std::uint64_t stream_size,
                                       std::optional<std::uint64_t> known_size);

struct DecodeContext {
    // The key of a key name, when the caller registered one.
    std::function<std::optional<TactKey>(std::uint64_t)> find_key;
    bool verify_checksums{false};
    bool zero_unknown_keys{false};  // frames behind an unknown key decode as zeros
};

// Decodes frame `index` of `layout` into `out`, which holds exactly its content size.
CascResult<void> decode_frame(ByteSpan blob, const BlteLayout& layout, std::size_t index, std::span<std::uint8_t> out,
                              const DecodeContext& ctx);

// Decodes one frame given as its encoded bytes (mode byte first).
CascResult<void> decode_encoded_frame(ByteSpan chunk, const BlteFrame& frame, std::size_t index,
                                      std::span<std::uint8_t> out, const DecodeContext& ctx);

// Decodes one frame given as its encoded bytes and appends its content to
// `out`, which grows only as content arrives, never by the frame's claim.
CascResult<void> append_encoded_frame(ByteSpan chunk, const BlteFrame& frame, std::size_t index,
                                      std::vector<std::uint8_t>& out, const DecodeContext& ctx);

// Decodes a whole stream of known decoded size into one buffer, grown as its
// frames decode.
CascResult<Bytes> decode_blte(ByteSpan blob, std::optional<std::uint64_t> known_size, const DecodeContext& ctx);

// Upper bound of the decoded size a frame of `encoded` bytes may claim; bounds
// what a damaged table can make us allocate.
constexpr std::uint64_t max_content_for(std::uint64_t encoded) noexcept { return encoded * 1100 + 4096; }

}  // namespace vostrel::fs::casc
