#include "core/string_block.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/bytes.hpp"

namespace vostrel::formats {

Result<void> StringBlock::read(std::span<const std::byte> blob, Zeros zeros) {
    if (blob.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::ChunkTruncated, "string block of {} bytes exceeds 4 GiB", blob.size());
    const auto* bytes = reinterpret_cast<const char*>(blob.data());
    // Every run of non-zero bytes is an entry, and each zero byte after its
    // terminator either padding or an empty name of its own. Counted first,
    // so the index is allocated once.
    const bool empty_names = zeros == Zeros::empty_names;
    const auto for_each_run = [&](auto&& f) {
        std::size_t p = 0;
        while (p < blob.size()) {
            if (bytes[p] == 0) {
                if (empty_names) f(p, 0);
                ++p;
                continue;
            }
            const void* nul = std::memchr(bytes + p, 0, blob.size() - p);
            const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : blob.size();
            f(p, end - p);
            p = end + 1;
        }
    };
    std::size_t runs = 0;
    for_each_run([&](std::size_t, std::size_t) { ++runs; });
    std::vector<Span> spans;
    spans.reserve(runs);
    for_each_run([&](std::size_t p, std::size_t n) {
        spans.push_back(Span{static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(n)});
    });
    blob_.assign(bytes, blob.size());
    spans_ = std::move(spans);
    return {};
}

Result<void> StringBlock::write(std::vector<std::byte>& out) const {
    const ByteSpan bytes = as_bytes(blob_);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
}

std::vector<StringBlock::Entry> StringBlock::entries() const {
    std::vector<Entry> out;
    out.reserve(spans_.size());
    for (const Span& s : spans_) out.push_back(Entry{s.offset, blob_.substr(s.offset, s.length)});
    return out;
}

std::string_view StringBlock::at(std::uint32_t offset) const noexcept {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), offset,
                               [](std::uint32_t o, const Span& s) { return o < s.offset; });
    if (it == spans_.begin()) return {};
    --it;
    const std::uint32_t d = offset - it->offset;
    if (d >= it->length) return {};
    return std::string_view{blob_}.substr(offset, it->length - d);
}

Result<std::uint32_t> StringBlock::add(std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        return fail(ErrorCode::InvalidEntityState, "string holds an embedded NUL byte at {}", value.find('\0'));
    // A block read from a file may end inside its last name (no terminator):
    // that name is ended first, so the new one cannot run on from it. It
    // keeps its offset, and so does every other.
    const bool unterminated = !blob_.empty() && blob_.back() != '\0';
    if (std::uint64_t{blob_.size()} + unterminated + value.size() + 1 > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::InvalidEntityState, "string block would exceed 4 GiB");
    if (unterminated) blob_.push_back('\0');
    const auto offset = static_cast<std::uint32_t>(blob_.size());
    blob_.append(value);
    blob_.push_back('\0');
    spans_.push_back(Span{offset, static_cast<std::uint32_t>(value.size())});
    return offset;
}

}  // namespace vostrel::formats
