#include "core/string_block.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/bytes.hpp"

namespace vostrel::formats {

Result<void> StringBlock::read(std::span<const std::byte> blob) {
    if (blob.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::ChunkTruncated, "string block of {} bytes exceeds 4 GiB", blob.size());
    entries_.clear();
    size_ = static_cast<std::uint32_t>(blob.size());
    const auto* bytes = reinterpret_cast<const char*>(blob.data());
    std::size_t p = 0;
    while (p < blob.size()) {
        if (bytes[p] == 0) {
            ++p;
            continue;
        }
        const void* nul = std::memchr(bytes + p, 0, blob.size() - p);
        const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : blob.size();
        entries_.push_back(Entry{static_cast<std::uint32_t>(p), std::string(bytes + p, end - p)});
        p = end + 1;
    }
    return {};
}

Result<void> StringBlock::write(std::vector<std::byte>& out) const {
    for (const auto& e : entries_)
        if (std::uint64_t{e.offset} + e.value.size() > size_)
            return fail(ErrorCode::InvalidEntityState, "string at offset {} runs past the {}-byte block", e.offset,
                        size_);
    const std::size_t base = out.size();
    out.resize(base + size_);
    const std::span<std::byte> block = std::span{out}.subspan(base);
    for (const auto& e : entries_) {
        const ByteSpan text = as_bytes(e.value);
        std::copy(text.begin(), text.end(), block.begin() + e.offset);
    }
    return {};
}

std::string_view StringBlock::at(std::uint32_t offset) const noexcept {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), offset,
                               [](std::uint32_t o, const Entry& e) { return o < e.offset; });
    if (it == entries_.begin()) return {};
    --it;
    const std::uint32_t d = offset - it->offset;
    if (d >= it->value.size()) return {};
    return std::string_view{it->value}.substr(d);
}

Result<std::uint32_t> StringBlock::add(std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        return fail(ErrorCode::InvalidEntityState, "string holds an embedded NUL byte at {}", value.find('\0'));
    if (std::uint64_t{size_} + value.size() + 1 > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::InvalidEntityState, "string block would exceed 4 GiB");
    const std::uint32_t offset = size_;
    entries_.push_back(Entry{offset, std::string{value}});
    size_ += static_cast<std::uint32_t>(value.size() + 1);
    return offset;
}

}  // namespace vostrel::formats
