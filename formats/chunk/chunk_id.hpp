#pragma once
// Chunk codes and framing shared by every chunked reader and writer.
//
// A chunk is an 8-byte header {u32 code, u32 payload size} and its payload;
// chunks follow each other without alignment. The code is kept in memory as
// the four bytes read as a little-endian u32, exactly as the file holds them,
// and is never converted. Whether those bytes spell the name forwards or
// backwards is fixed per file family.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats {

// WMO, WDT, WDL and ADT files store the name's letters back to front
// ("MVER" as R E V M); the chunked model shell, .skel and .bone files store
// them in reading order.
enum class ChunkOrder : bool { reversed = false, forward = true };

// The in-memory code of a chunk named `name` (four characters in reading order).
constexpr std::uint32_t chunk_code(std::string_view name, bool forward) {
    if (name.size() != 4) throw "a chunk name has exactly four characters";
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = static_cast<std::uint32_t>(static_cast<unsigned char>(name[i]));
        code |= forward ? c << (8 * i) : c << (8 * (3 - i));
    }
    return code;
}

// The four characters of a code in reading order; always four characters,
// zero bytes included.
std::string chunk_name(std::uint32_t code, bool forward);

// The name as messages show it: chunk_name with every byte that is not
// printable ASCII written as \xNN, so that a damaged code never puts control
// or non-UTF-8 bytes into an error text.
std::string chunk_label(std::uint32_t code, bool forward);

// Appends the code and a zero size placeholder; returns the placeholder's offset.
std::size_t begin_chunk(Bytes& out, std::uint32_t code);

// Patches the placeholder at `size_at` with the number of bytes written after
// it. A payload that the 32-bit size field cannot express is refused rather
// than written with a wrapped size.
Result<void> end_chunk(Bytes& out, std::size_t size_at, bool forward);

// The size field for a payload of `size` bytes, or the error for one of 4 GiB or more.
Result<std::uint32_t> chunk_size_field(std::uint64_t size, std::uint32_t code, std::uint64_t offset, bool forward);

// Where one chunk of a written image landed: its code as written, how many
// chunks of that code come before it, the offset of its header from the start
// of the image, and its payload size as declared. ChunkWriter notes them.
struct ChunkPlacement {
    std::uint32_t code{0};
    std::uint32_t occurrence{0};
    std::uint64_t offset{0};
    std::uint32_t size{0};

    friend bool operator==(const ChunkPlacement&, const ChunkPlacement&) = default;
};

// "chunk {} at offset {:#x}: {}" with native error 0; `offset` is that of the chunk's header.
ErrorInfo chunk_error(ErrorCode error, std::uint32_t code, std::uint64_t offset, std::string_view detail,
                      bool forward);

}  // namespace vostrel::formats

// Compiled once in a unit the build writes (CMakeLists.txt; core/record_vectors.hpp).
VOSTREL_EXTERN_VECTOR(vostrel::formats::ChunkPlacement)
