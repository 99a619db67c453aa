/*
 * Reads the frame table of a BLTE stream and decodes its frames, which may be plain, deflated,
 * encrypted or whole nested streams. parse_layout turns the header into offsets and sizes, and the
 * decoders rely on the bounds it checked. Decoding has two parallel paths: the decode functions
 * fill a span of exactly the announced size, while the append functions grow a vector. Both share
 * decrypt_frame and recurse through their chunk function with a depth count. The public functions
 * at the end start at depth 0 and turn a failed allocation into an error code, so std::bad_alloc
 * does not reach their callers.
 */
#include "fs/casc/blte.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include <zlib.h>

namespace vostrel::fs::casc {

namespace {

// Frames nest through 'E' and 'F'; real data goes one level deep.
constexpr int max_nesting = 8;

std::uint8_t byte_at(ByteSpan s, std::size_t at) noexcept { return std::to_integer<std::uint8_t>(s[at]); }

// `head` holds the start of a stream of `stream_size` bytes: at least its
// header, and its first frame's mode byte when the stream has no table.
CascResult<BlteLayout> parse_layout(ByteSpan head, std::uint64_t stream_size, std::optional<std::uint64_t> known_size) {
    if (head.size() < 8 || stream_size < head.size() || std::memcmp(head.data(), "BLTE", 4) != 0)
        return casc_fail(ERROR_BAD_FORMAT);
    BlteLayout layout;
    layout.header_size = load_be<std::uint32_t>(head, 4);
    if (layout.header_size == 0) {
        // A header size of zero means there is no table: one frame runs from byte 8 to the end.
        // For a plain stream of 108 bytes, encoded is 100 and content 99, because the mode byte
        // counts as encoded only.
        const std::uint64_t encoded = stream_size - 8;
        if (encoded == 0 || encoded > UINT32_MAX) return casc_fail(ERROR_BAD_FORMAT);
        std::uint64_t content;
        if (known_size) content = *known_size;
        else if (head.size() > 8 && byte_at(head, 8) == 'N') content = encoded - 1;
        else return casc_fail(ERROR_FILE_CORRUPT);  // nothing says how large it decodes
        // The content size is narrowed to 32 bits for the frame below, and a claim beyond what
        // this many encoded bytes could yield is refused here.
        if (content > UINT32_MAX || content > max_content_for(encoded)) return casc_fail(ERROR_FILE_CORRUPT);
        // A plain frame's size is its payload's: a claim that differs is refused
        // before anything is allocated for it.
        if (head.size() > 8 && byte_at(head, 8) == 'N' && content != encoded - 1) return casc_fail(ERROR_FILE_CORRUPT);
        layout.frames.push_back({8, static_cast<std::uint32_t>(encoded), static_cast<std::uint32_t>(content), 0, {}});
        layout.content_size = content;
        return layout;
    }
    // The header size counts from the start of the stream, and the whole table must lie within
    // head even when the frames themselves do not.
    if (layout.header_size < 12 || layout.header_size > head.size()) return casc_fail(ERROR_BAD_FORMAT);
    const ByteSpan blob = head;
    if (byte_at(blob, 8) != 0x0F) return casc_fail(ERROR_BAD_FORMAT);
    // The flag byte checked above is the top byte of this big-endian word, so the mask leaves the
    // 24-bit frame count. The header size must then match it exactly: 36 for one frame, 60 for
    // two. As the header fits in head, the reserve below is bounded by bytes really present.
    const std::uint32_t count = load_be<std::uint32_t>(blob, 8) & 0xFFFFFF;
    if (count == 0 || layout.header_size != 12 + std::uint64_t{24} * count) return casc_fail(ERROR_BAD_FORMAT);
    layout.frames.reserve(count);
    std::uint64_t encoded_at = layout.header_size;
    std::uint64_t content_at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry is 24 bytes: encoded size, content size, then the checksum from byte 8 on.
        // Offsets are not stored; they are the running sums of the sizes before, so frames are
        // taken as lying back to back.
        const std::size_t entry = 12 + std::size_t{24} * i;
        BlteFrame f;
        f.encoded_offset = encoded_at;
        f.encoded_size = load_be<std::uint32_t>(blob, entry);
        f.content_size = load_be<std::uint32_t>(blob, entry + 4);
        f.content_offset = content_at;
        f.checksum = load_le<decltype(f.checksum)>(blob, entry + 8);
        // The range is held against the size of the stream, not of head, which lets a caller parse
        // the table before it has the frames. An encoded size of zero is refused because every
        // frame needs its mode byte.
        if (f.encoded_size == 0 || !range_fits(encoded_at, f.encoded_size, stream_size))
            return casc_fail(ERROR_BAD_FORMAT);
        if (f.content_size > max_content_for(f.encoded_size)) return casc_fail(ERROR_FILE_CORRUPT);
        encoded_at += f.encoded_size;
        content_at += f.content_size;
        layout.frames.push_back(f);
    }
    layout.content_size = content_at;
    if (known_size && *known_size != content_at) return casc_fail(ERROR_FILE_CORRUPT);
    return layout;
}

CascResult<void> decode_chunk(ByteSpan chunk, std::size_t index, std::span<std::uint8_t> out, const DecodeContext& ctx,
                              int depth);

// Succeeds only if the stream ends having produced exactly out.size() bytes. Longer content runs
// out of room and so never reports Z_STREAM_END; shorter content ends with a smaller total.
CascResult<void> inflate_exact(ByteSpan payload, std::span<std::uint8_t> out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    std::uint8_t spare;  // catches output beyond the announced size, also for empty frames
    zs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(payload.data()));
    zs.avail_in = static_cast<uInt>(payload.size());
    zs.next_out = out.empty() ? &spare : out.data();
    zs.avail_out = out.empty() ? 1u : static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const auto produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != out.size()) return casc_fail(ERROR_FILE_CORRUPT);
    return {};
}

// The plain text of an 'E' frame's payload: the inner frame, mode byte first.
// Empty when the key is unknown and the caller asked for zeros.
CascResult<std::vector<std::uint8_t>> decrypt_frame(ByteSpan payload, std::size_t index, const DecodeContext& ctx) {
    // The payload is a length byte that must be 8, the key name, a length byte of 4 or 8, that
    // many bytes of IV, a type byte, and then the cipher text up to the end.
    ByteReader r(payload);
    auto name_length = r.read<std::uint8_t>();
    if (!name_length || *name_length != 8) return casc_fail(ERROR_BAD_FORMAT);
    auto name = r.read<std::uint64_t>();
    auto iv_length = r.read<std::uint8_t>();
    if (!name || !iv_length || (*iv_length != 4 && *iv_length != 8)) return casc_fail(ERROR_BAD_FORMAT);
    auto iv = r.read_bytes(*iv_length);
    auto type = r.read<std::uint8_t>();
    if (!iv || !type) return casc_fail(ERROR_BAD_FORMAT);
    if (*type != 'S' && *type != 'A') return casc_fail(ERROR_NOT_SUPPORTED);
    const std::optional<TactKey> key = ctx.find_key ? ctx.find_key(*name) : std::nullopt;
    // The key is looked up before type 'A' is refused, so an 'A' frame with an unknown key is
    // answered just like an 'S' frame: with zeros or ERROR_FILE_ENCRYPTED.
    if (!key) {
        if (!ctx.zero_unknown_keys) return casc_fail(ERROR_FILE_ENCRYPTED);
        return std::vector<std::uint8_t>{};
    }
    if (*type == 'A') return casc_fail(ERROR_NOT_SUPPORTED);
    // A four-byte IV leaves the last four bytes zero. The frame index is mixed into the first
    // four, lowest byte first: index 258 (0x102) flips byte 0 by 0x02 and byte 1 by 0x01. A wrong
    // index therefore yields wrong plain text.
    std::array<std::byte, 8> nonce_bytes{};
    std::copy(iv->begin(), iv->end(), nonce_bytes.begin());
    const auto frame = static_cast<std::uint32_t>(index);
    for (int i = 0; i < 4; ++i) nonce_bytes[i] ^= static_cast<std::byte>(frame >> (8 * i));
    const auto nonce = std::bit_cast<std::uint64_t>(nonce_bytes);
    const ByteSpan cipher = payload.subspan(r.offset());
    // Refusing empty cipher text keeps an empty result unambiguous: callers take it to mean an
    // unknown key.
    if (cipher.empty()) return casc_fail(ERROR_FILE_CORRUPT);
    std::vector<std::uint8_t> plain(cipher.size());
    std::memcpy(plain.data(), cipher.data(), cipher.size());
    salsa20_xor(*key, nonce, plain);
    return plain;
}

CascResult<void> decode_encrypted(ByteSpan payload, std::size_t index, std::span<std::uint8_t> out,
                                  const DecodeContext& ctx, int depth) {
    auto plain = decrypt_frame(payload, index, ctx);
    if (!plain) return casc_fail(plain.error());
    if (plain->empty()) {
        std::memset(out.data(), 0, out.size());
        return {};
    }
    // The decrypted text is itself a frame with its own mode byte, so it goes back through
    // decode_chunk, with the same index and one level deeper.
    return decode_chunk(std::as_bytes(std::span(*plain)), index, out, ctx, depth + 1);
}

CascResult<void> decode_frames(ByteSpan blob, const BlteLayout& layout, std::span<std::uint8_t> out,
                               const DecodeContext& ctx, int depth);

CascResult<void> decode_chunk(ByteSpan chunk, std::size_t index, std::span<std::uint8_t> out, const DecodeContext& ctx,
                              int depth) {
    // The depth limit stops a crafted chain of 'E' and 'F' frames from exhausting the stack; an
    // empty chunk has no mode byte to read.
    if (depth > max_nesting || chunk.empty()) return casc_fail(ERROR_FILE_CORRUPT);
    const ByteSpan payload = chunk.subspan(1);
    switch (byte_at(chunk, 0)) {
    case 'N':
        if (payload.size() != out.size()) return casc_fail(ERROR_FILE_CORRUPT);
        // memcpy must not be given null pointers even for zero bytes, and an empty span may hold
        // one.
        if (!out.empty()) std::memcpy(out.data(), payload.data(), out.size());
        return {};
    case 'Z':
        return inflate_exact(payload, out);
    case 'E':
        return decode_encrypted(payload, index, out, ctx, depth);
    case 'F': {
        // The payload is a complete stream of its own, with offsets counted from its first byte.
        // Passing out.size() as the known size makes the nested frames add up to exactly this
        // span, which keeps the subspans in decode_frames within range.
        auto nested = parse_layout(payload, payload.size(), out.size());
        if (!nested) return casc_fail(nested.error());
        return decode_frames(payload, *nested, out, ctx, depth + 1);
    }
    default:
        return casc_fail(ERROR_NOT_SUPPORTED);
    }
}

CascResult<void> decode_checked(ByteSpan chunk, const BlteFrame& f, std::size_t index, std::span<std::uint8_t> out,
                                const DecodeContext& ctx, int depth) {
    if (out.size() != f.content_size || chunk.size() != f.encoded_size) return casc_fail(ERROR_INVALID_PARAMETER);
    // The checksum covers the encoded bytes, mode byte included, so an encrypted frame can be
    // verified without its key. An all-zero digest, as parse_layout leaves for a stream without a
    // table, counts as no checksum.
    if (ctx.verify_checksums && f.checksum != Md5Digest{} && md5(chunk) != f.checksum)
        return casc_fail(ERROR_FILE_CORRUPT);
    return decode_chunk(chunk, index, out, ctx, depth);
}

// Does not check index, and needs blob to reach the end of the frame; decode_frame checks the
// index first and decode_frames stays within the layout.
CascResult<void> decode_one(ByteSpan blob, const BlteLayout& layout, std::size_t index, std::span<std::uint8_t> out,
                            const DecodeContext& ctx, int depth) {
    const BlteFrame& f = layout.frames[index];
    return decode_checked(blob.subspan(static_cast<std::size_t>(f.encoded_offset), f.encoded_size), f, index, out, ctx,
                          depth);
}

// ---- decoding into a growing buffer ------------------------------------
// A frame's content size comes from the file and may claim up to
// max_content_for its encoded bytes; these decoders grow their buffer only as
// content really arrives, so a false claim costs no more than the true content.

template <class Vec>
CascResult<void> append_chunk(ByteSpan chunk, std::size_t index, std::uint32_t expected, Vec& out,
                              const DecodeContext& ctx, int depth);

// Inflates onto the end of out, whose earlier content stays in place. A 10 KiB payload announced
// as 1 MiB starts with 64 KiB of room and doubles it up to four times, each time only after the
// room so far has been filled.
template <class Vec>
CascResult<void> inflate_growing(ByteSpan payload, std::uint32_t expected, Vec& out) {
    constexpr std::size_t first_room = 64 * 1024;
    const std::size_t base = out.size();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    // Releases zlib's state on every way out, including a resize that throws.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    zs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(payload.data()));
    zs.avail_in = static_cast<uInt>(payload.size());
    std::size_t room = std::min<std::size_t>(expected, std::max(first_room, payload.size() * 4));
    std::size_t produced = 0;
    out.resize(base + room);
    for (;;) {
        // With expected at zero this holds on the first pass. Once all announced bytes are out,
        // zlib may still have to read the stream's end, so it is called again with one spare byte,
        // which must remain unused.
        if (produced == room) {
            if (room == expected) {
                std::uint8_t spare;  // any byte past the announced size is a fault
                zs.next_out = &spare;
                zs.avail_out = 1;
                if (inflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out != expected)
                    return casc_fail(ERROR_FILE_CORRUPT);
                break;
            }
            room = std::min<std::size_t>(expected, room * 2);
            out.resize(base + room);
        }
        // Set anew on each pass, since the resize may have moved the buffer.
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + base + produced);
        zs.avail_out = static_cast<uInt>(room - produced);
        const int rc = inflate(&zs, Z_FINISH);
        produced = zs.total_out;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR is normal when the room is full. Room left over without the end of the
        // stream means that the input was cut short.
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out != 0) return casc_fail(ERROR_FILE_CORRUPT);
    }
    if (produced != expected) return casc_fail(ERROR_FILE_CORRUPT);
    out.resize(base + produced);
    return {};
}

template <class Vec>
CascResult<void> append_checked(ByteSpan chunk, const BlteFrame& f, std::size_t index, Vec& out,
                                const DecodeContext& ctx, int depth) {
    if (chunk.size() != f.encoded_size) return casc_fail(ERROR_INVALID_PARAMETER);
    if (ctx.verify_checksums && f.checksum != Md5Digest{} && md5(chunk) != f.checksum)
        return casc_fail(ERROR_FILE_CORRUPT);
    return append_chunk(chunk, index, f.content_size, out, ctx, depth);
}

// The counterpart of decode_chunk with the same modes and limits; expected takes the place of the
// span's size. A successful call adds exactly that many elements to out.
template <class Vec>
CascResult<void> append_chunk(ByteSpan chunk, std::size_t index, std::uint32_t expected, Vec& out,
                              const DecodeContext& ctx, int depth) {
    if (depth > max_nesting || chunk.empty()) return casc_fail(ERROR_FILE_CORRUPT);
    const ByteSpan payload = chunk.subspan(1);
    switch (byte_at(chunk, 0)) {
    case 'N': {
        if (payload.size() != expected) return casc_fail(ERROR_FILE_CORRUPT);
        // Vec is std::vector<std::uint8_t> or Bytes depending on the caller, so the payload is
        // viewed as whichever element type it holds.
        const auto* p = reinterpret_cast<const typename Vec::value_type*>(payload.data());
        out.insert(out.end(), p, p + payload.size());
        return {};
    }
    case 'Z':
        return inflate_growing(payload, expected, out);
    case 'E': {
        auto plain = decrypt_frame(payload, index, ctx);
        if (!plain) return casc_fail(plain.error());
        if (plain->empty()) {
            out.resize(out.size() + expected);  // an unknown key the caller asked to see as zeros
            return {};
        }
        return append_chunk(std::as_bytes(std::span(*plain)), index, expected, out, ctx, depth + 1);
    }
    case 'F': {
        auto nested = parse_layout(payload, payload.size(), expected);
        if (!nested) return casc_fail(nested.error());
        // Frames are numbered from zero again inside a nested stream, and that inner number is the
        // one an encrypted frame there is decrypted with.
        for (std::size_t i = 0; i < nested->frames.size(); ++i) {
            const BlteFrame& f = nested->frames[i];
            auto r = append_checked(payload.subspan(static_cast<std::size_t>(f.encoded_offset), f.encoded_size), f, i,
                                    out, ctx, depth + 1);
            if (!r) return r;
        }
        return {};
    }
    default:
        return casc_fail(ERROR_NOT_SUPPORTED);
    }
}

// Places each frame by its content offset, so out must span the layout's whole content size.
CascResult<void> decode_frames(ByteSpan blob, const BlteLayout& layout, std::span<std::uint8_t> out,
                               const DecodeContext& ctx, int depth) {
    for (std::size_t i = 0; i < layout.frames.size(); ++i) {
        const BlteFrame& f = layout.frames[i];
        auto r = decode_one(blob, layout, i, out.subspan(static_cast<std::size_t>(f.content_offset), f.content_size),
                            ctx, depth);
        if (!r) return r;
    }
    return {};
}

}  // namespace

CascResult<BlteLayout> parse_blte(ByteSpan blob, std::optional<std::uint64_t> known_size) {
    try {
        return parse_layout(blob, blob.size(), known_size);
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// head needs only the header, or the first mode byte where there is no table. A head that cuts the
// table short fails with ERROR_BAD_FORMAT.
CascResult<BlteLayout> parse_blte_head(ByteSpan head, std::uint64_t stream_size,
                                       std::optional<std::uint64_t> known_size) {
    try {
        return parse_layout(head, stream_size, known_size);
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// chunk is this frame's encoded bytes alone, and out must have exactly its content size. index
// must be the frame's position in the stream, because decryption depends on it.
CascResult<void> decode_encoded_frame(ByteSpan chunk, const BlteFrame& frame, std::size_t index,
                                      std::span<std::uint8_t> out, const DecodeContext& ctx) {
    try {
        return decode_checked(chunk, frame, index, out, ctx, 0);
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// On failure out may already have grown, as content is appended before the frame is known to be
// good.
CascResult<void> append_encoded_frame(ByteSpan chunk, const BlteFrame& frame, std::size_t index,
                                      std::vector<std::uint8_t>& out, const DecodeContext& ctx) {
    try {
        return append_checked(chunk, frame, index, out, ctx, 0);
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

CascResult<void> decode_frame(ByteSpan blob, const BlteLayout& layout, std::size_t index, std::span<std::uint8_t> out,
                              const DecodeContext& ctx) {
    if (index >= layout.frames.size()) return casc_fail(ERROR_INVALID_PARAMETER);
    try {
        return decode_one(blob, layout, index, out, ctx, 0);
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

CascResult<Bytes> decode_blte(ByteSpan blob, std::optional<std::uint64_t> known_size, const DecodeContext& ctx) {
    try {
        auto layout = parse_layout(blob, blob.size(), known_size);
        if (!layout) return casc_fail(layout.error());
        // Starts empty instead of being sized from the layout. Appending the frames in order
        // reproduces their content offsets, and since each adds exactly its content size, the
        // result ends at content_size.
        Bytes out;
        for (std::size_t i = 0; i < layout->frames.size(); ++i) {
            const BlteFrame& f = layout->frames[i];
            auto r = append_checked(blob.subspan(static_cast<std::size_t>(f.encoded_offset), f.encoded_size), f, i,
                                    out, ctx, 0);
            if (!r) return casc_fail(r.error());
        }
        return out;
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace vostrel::fs::casc
