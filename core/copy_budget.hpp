#pragma once
// What one whole-object read holds against the bytes it read. A list of
// satellite files may name one file many times: each distinct file is read
// and decoded once, and each further entry holds a copy of that decode. A
// copy is charged at the size of the file it copies; past a small multiple of
// the distinct bytes read the read is refused rather than allocating. The
// refusal has one code whatever the entity: its list counts more data than
// the input holds.

#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace vostrel {

class CopyBudget {
public:
    static constexpr std::uint64_t factor = 16;
    static constexpr std::uint64_t floor = 4096;

    static constexpr ErrorCode refusal = ErrorCode::OffsetOutOfBounds;

    // A file read (and decoded) for the first time.
    void read(std::uint64_t bytes) noexcept { distinct_ += bytes; }

    // One more entry holding a copy of the decode of a `bytes`-byte file;
    // `what` names the entry in the refusal.
    Result<void> copy(std::uint64_t bytes, std::string_view what) {
        copied_ += bytes;
        if (copied_ > factor * distinct_ + floor)
            return fail(refusal,
                        "{}: {} bytes of copies of files listed more than once exceed what the {} distinct bytes "
                        "read can hold",
                        what, copied_, distinct_);
        return {};
    }

    std::uint64_t distinct_bytes() const noexcept { return distinct_; }

private:
    std::uint64_t distinct_{0};
    std::uint64_t copied_{0};
};

}  // namespace vostrel
