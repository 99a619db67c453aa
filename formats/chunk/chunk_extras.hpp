#pragma once
// What a chunked entity keeps so that an unchanged entity rewrites byte for
// byte: the order its chunks came in, the chunks no member took, and the
// bytes after the last whole chunk.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats {

struct JournalEntry {
    std::uint32_t magic{0};  // the chunk code as read
    std::int32_t slot{-1};   // the member that took the chunk; -1 for a preserved chunk
    std::uint32_t index{0};  // list occurrence, or position in `preserved`; 0 otherwise

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

struct PreservedChunk {
    std::uint32_t magic{0};
    Bytes payload;

    friend bool operator==(const PreservedChunk&, const PreservedChunk&) = default;
};

struct ChunkExtras {
    std::vector<JournalEntry> journal;
    std::vector<PreservedChunk> preserved;
    Bytes trailing;

    friend bool operator==(const ChunkExtras&, const ChunkExtras&) = default;
};

// The journal as a writer replays it: any negative slot names a preserved
// chunk, where the chunk engine knows only -1. The world-object and
// low-resolution-map writers replay their stored journals through this.
inline std::vector<JournalEntry> journal_with_preserved_slots(const std::vector<JournalEntry>& journal) {
    std::vector<JournalEntry> out = journal;
    for (JournalEntry& entry : out)
        if (entry.slot < 0) entry.slot = -1;
    return out;
}

// A member filled by up to `Capacity` chunks of one code, one item per chunk,
// with the number in use stored beside the items (the WMO group body keeps up
// to four texture-coordinate lists and two vertex-colour lists this way).
// Occurrences past the capacity are preserved as unknown chunks.
template <class T, std::size_t Capacity>
struct BoundedList {
    static constexpr std::size_t capacity = Capacity;
    std::array<T, Capacity> items{};
    std::uint32_t count{0};

    std::size_t size() const noexcept { return count < Capacity ? count : Capacity; }
    T& operator[](std::size_t i) noexcept { return items[i]; }
    const T& operator[](std::size_t i) const noexcept { return items[i]; }

    friend bool operator==(const BoundedList&, const BoundedList&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(BoundedList);
        return describe::type<vostrel_self>({}, "Up to a fixed number of items, one per chunk occurrence.")
            .fields(VOSTREL_FIELD(items, "The items; those from count on are unused."),
                    VOSTREL_FIELD(count, "The number of items in use."));
    }
};

}  // namespace vostrel::formats

// Compiled once in a unit the build writes (CMakeLists.txt; core/record_vectors.hpp).
VOSTREL_EXTERN_VECTOR(vostrel::formats::JournalEntry)
VOSTREL_EXTERN_VECTOR(vostrel::formats::PreservedChunk)
