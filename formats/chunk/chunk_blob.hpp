#pragma once
// The member type of chunks the library keeps opaque: the payload, unchanged.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/carried.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats {

// Its carried tag is the owner's to use where a list of blobs must know
// where each was read (0 where none).
struct ChunkBlob : Carried<std::uint64_t> {
    Bytes data;

    std::size_t size() const noexcept { return data.size(); }
    bool empty() const noexcept { return data.empty(); }
    Result<void> read(ByteSpan payload) {
        data.assign(payload.begin(), payload.end());
        return {};
    }
    Result<void> write(Bytes& out) const {
        append_bytes(out, data);
        return {};
    }

    friend bool operator==(const ChunkBlob&, const ChunkBlob&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(ChunkBlob);
        return describe::type<vostrel_self>(
                   "ChunkBlob",
                   "An unparsed chunk payload, preserved verbatim for round-trip. Backs chunks vostrel keeps opaque "
                   "\xe2\x80\x94 offset-based (MOTA, MDDL) or undocumented (MPVD, MOMX).")
            .fields(VOSTREL_FIELD(data, "The payload bytes.", describe::hidden))
            .methods(describe::property<&vostrel_self::empty>("empty", "Whether the payload holds any bytes."),
                     describe::property<&vostrel_self::size>("size", "The payload size in bytes."));
    }
};

}  // namespace vostrel::formats

// Compiled once in a unit the build writes (CMakeLists.txt; core/record_vectors.hpp).
VOSTREL_EXTERN_VECTOR(vostrel::formats::ChunkBlob)
