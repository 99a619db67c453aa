#pragma once
// Chunked files for the tests and the benchmarks: a builder that appends
// chunks one by one (with a declared size that may differ from the bytes that
// follow), and a walker that lists the chunks of an image.
//
// No test framework here: the benchmarks build their files with it too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/bytes.hpp"

namespace vostrel::testing {

// The bytes of a chunked file under construction and where each chunk's frame
// starts. The work is done here once; `ChunkFileOf` only gives the calls
// their chaining type.
class ChunkBytes {
public:
    struct Frame {
        std::string name;
        std::size_t at;
        std::uint32_t declared;
        std::size_t bytes;  // the payload bytes appended behind the frame
    };
    Bytes bytes;
    std::vector<Frame> frames;
    bool forward{false};  // codes in reading order, not back to front as most formats store them

    std::size_t size() const noexcept { return bytes.size(); }

protected:
    void add_chunk(std::string_view name, ByteSpan payload, std::optional<std::uint32_t> declared);
    void add_coded_chunk(std::uint32_t code, ByteSpan payload);
    void add_header(std::string_view name, std::uint32_t declared);
    void add_strings(std::string_view name, const std::vector<std::string>& texts);
    void add_raw(ByteSpan b);
};

template <class Self>
class ChunkFileOf : public ChunkBytes {
public:
    Self& chunk(std::string_view name, ByteSpan payload, std::optional<std::uint32_t> declared = {}) {
        add_chunk(name, payload, declared);
        return self();
    }
    Self& chunk(std::string_view name, std::string_view text) { return chunk(name, as_bytes(text)); }
    // A chunk under a code that need not be four printable letters.
    Self& chunk_code_raw(std::uint32_t code, ByteSpan payload) {
        add_coded_chunk(code, payload);
        return self();
    }
    // A header announcing `declared` bytes, without them.
    Self& header(std::string_view name, std::uint32_t declared) {
        add_header(name, declared);
        return self();
    }
    Self& empty(std::string_view name) { return chunk(name, ByteSpan{}); }
    Self& zeros(std::string_view name, std::size_t n) { return chunk(name, Bytes(n)); }
    template <class T>
        requires std::is_trivially_copyable_v<T>
    Self& record(std::string_view name, const T& value) {
        return chunk(name, std::as_bytes(std::span{&value, 1}));
    }
    template <class T>
    Self& list(std::string_view name, const std::vector<T>& values) {
        return chunk(name, std::as_bytes(std::span{values}));
    }
    // A string block: each string with its terminator.
    Self& strings(std::string_view name, const std::vector<std::string>& texts) {
        add_strings(name, texts);
        return self();
    }
    Self& raw(ByteSpan b) {
        add_raw(b);
        return self();
    }
    // A value appended outside any chunk.
    template <class T>
        requires std::is_trivially_copyable_v<T>
    Self& value(const T& v) {
        return raw(std::as_bytes(std::span{&v, 1}));
    }
    Self& mver(std::uint32_t version) { return record("MVER", version); }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct ChunkFile : ChunkFileOf<ChunkFile> {};

// One chunk of an image, in reading order.
struct ChunkView {
    std::string name;
    std::size_t offset;  // of its frame
    Bytes payload;
};

// The chunks of a well-formed image in order (stops at the first overrun).
std::vector<ChunkView> chunks_of(ByteSpan image, bool forward = false);
std::vector<std::string> names_of(ByteSpan image, bool forward = false);

// The run of whole chunks a damaged image starts with, which decides what a
// read of it must give: where the run ends, whether a frame that overruns the
// image follows it, and the codes the run holds.
struct WholeChunks {
    std::size_t end{0};
    bool truncated{false};
    std::vector<std::uint32_t> codes;  // as stored

    bool holds(std::string_view name) const;
};
WholeChunks whole_chunks(ByteSpan image);

}  // namespace vostrel::testing
