/*
 * Turns chunk codes into text and frames payloads in a growing byte buffer. begin_chunk writes a
 * header with a zero size, the caller appends the payload, and end_chunk patches the size from how
 * far the buffer grew. Failures get their wording from chunk_error.
 */
#include "formats/chunk/chunk_id.hpp"

#include <limits>

namespace vostrel::formats {

std::string chunk_name(std::uint32_t code, bool forward) {
    std::string name(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        // Reversed codes hold the first letter in the high byte: "MVER" is 0x4D564552, so i = 0
        // shifts by 24 and gives 'M'.
        const unsigned shift = forward ? 8 * i : 8 * (3 - i);
        name[i] = static_cast<char>((code >> shift) & 0xFF);
    }
    return name;
}

std::string chunk_label(std::uint32_t code, bool forward) {
    std::string label;
    for (const char c : chunk_name(code, forward)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            label += c;
        else
            label += fmt::format("\\x{:02x}", byte);
    }
    return label;
}

std::size_t begin_chunk(Bytes& out, std::uint32_t code) {
    append_value(out, code);
    const std::size_t size_at = out.size();
    append_value(out, std::uint32_t{0});
    return size_at;
}

Result<std::uint32_t> chunk_size_field(std::uint64_t size, std::uint32_t code, std::uint64_t offset, bool forward) {
    if (size > std::numeric_limits<std::uint32_t>::max())
        return fail(chunk_error(ErrorCode::InvalidEntityState, code, offset,
                                fmt::format("payload of {} bytes does not fit the 32-bit size field", size), forward));
    return static_cast<std::uint32_t>(size);
}

Result<void> end_chunk(Bytes& out, std::size_t size_at, bool forward) {
    const auto code = load_le<std::uint32_t>(out, size_at - 4);
    // Everything after the size word counts as payload, so the chunk must still be last in `out`:
    // with size_at 104 and 128 bytes written, the size is 20.
    VOSTREL_TRY_ASSIGN(const std::uint32_t size, chunk_size_field(out.size() - size_at - 4, code, size_at - 4, forward));
    patch_u32(out, size_at, size);
    return {};
}

ErrorInfo chunk_error(ErrorCode error, std::uint32_t code, std::uint64_t offset, std::string_view detail,
                      bool forward) {
    return make_error(error, fmt::format("chunk {} at offset {:#x}: {}", chunk_label(code, forward), offset, detail));
}

}  // namespace vostrel::formats
