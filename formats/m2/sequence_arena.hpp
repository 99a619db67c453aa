#pragma once
// Where the per-sequence arrays of a model body live. A body with
// per-sequence tracks holds an array per track, member and sequence (a few
// hundred bones over a hundred sequences make hundreds of thousands of them),
// most of a few keys: given one heap block each, a read spent more time in the
// allocator than in decoding them. While a read runs, the arrays it decodes
// are carved one after another from a few large chunks instead.
//
// Every block, carved or not, is preceded by the chunk it was carved from
// (null for a block of its own on the heap), so whoever releases an array
// finds its chunk from the array alone: the array may have moved to another
// body, been swapped or assigned, or outlived the body it was read into. A
// chunk counts its blocks and is freed with its last one; releases may come
// from any thread. Arrays made or grown after the read (copies, edits from
// Python) take blocks of their own, so a chunk never grows past its read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VOSTREL_SEQUENCE_POISON(at, n) ASAN_POISON_MEMORY_REGION(at, n)
#define VOSTREL_SEQUENCE_UNPOISON(at, n) ASAN_UNPOISON_MEMORY_REGION(at, n)
#else
#define VOSTREL_SEQUENCE_POISON(at, n) ((void)(at), (void)(n))
#define VOSTREL_SEQUENCE_UNPOISON(at, n) ((void)(at), (void)(n))
#endif

namespace vostrel::formats::m2 {

namespace sequence_storage {

// The word in front of every block; it keeps the block's elements aligned
// for any element type an array of keys holds.
inline constexpr std::size_t header_bytes = 8;
inline constexpr std::size_t max_alignment = 8;
#if defined(__SANITIZE_ADDRESS__)
// A poisoned gap after each carved block, so that an overrun is caught as it
// would be past a block of the heap.
inline constexpr std::size_t gap_bytes = 8;
#else
inline constexpr std::size_t gap_bytes = 0;
#endif

// Blocks larger than this take the heap: carving them saves little, and a
// chunk's unused tail stays below it.
inline constexpr std::size_t largest_carved = 1024;
inline constexpr std::size_t first_chunk = std::size_t{4} << 10;
inline constexpr std::size_t largest_chunk = std::size_t{1} << 20;

// One chunk: this header, then the blocks. `live` counts the blocks not yet
// released plus, while the chunk is being filled, a reserve the filler gives
// back when it moves on, so that the filler never touches the count per block.
struct Chunk {
    std::atomic<std::uint64_t> live;
    std::size_t bytes;  // the whole allocation, this header included
};
inline constexpr std::uint64_t filling_reserve = std::uint64_t{1} << 62;
inline constexpr std::size_t chunk_header = (sizeof(Chunk) + max_alignment - 1) & ~(max_alignment - 1);

inline void free_chunk(Chunk* chunk) noexcept {
    const std::size_t bytes = chunk->bytes;
    chunk->~Chunk();
    VOSTREL_SEQUENCE_UNPOISON(chunk, bytes);
    ::operator delete(static_cast<void*>(chunk), bytes);
}

// Gives back `n` of a chunk's count; the last one frees it.
inline void release(Chunk* chunk, std::uint64_t n) noexcept {
    if (chunk->live.fetch_sub(n, std::memory_order_acq_rel) == n) free_chunk(chunk);
}

// The chunks of one read: it carves blocks from the current chunk and starts
// a new one, twice as large up to a limit, when the block does not fit, so
// the chunks of a read hold at most about twice what it carved.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { retire(); }

    // A block of `bytes` (its header in front), or null: the caller takes the heap.
    void* carve(std::size_t bytes) {
        if (bytes > largest_carved) return nullptr;
        const std::size_t need = header_bytes + ((bytes + max_alignment - 1) & ~(max_alignment - 1)) + gap_bytes;
        if (static_cast<std::size_t>(end_ - next_) < need) [[unlikely]]
            start_chunk();
        std::byte* const block = next_;
        next_ += need;
        ++handed_;
        VOSTREL_SEQUENCE_UNPOISON(block, header_bytes + bytes);
        *reinterpret_cast<Chunk**>(block) = chunk_;
        return block + header_bytes;
    }

private:
    [[gnu::noinline]] void start_chunk() {
        retire();
        const std::size_t bytes = next_bytes_;
        if (next_bytes_ < largest_chunk) next_bytes_ *= 2;
        std::byte* const at = static_cast<std::byte*>(::operator new(bytes));
        chunk_ = ::new (static_cast<void*>(at)) Chunk{{filling_reserve}, bytes};
        next_ = at + chunk_header;
        end_ = at + bytes;
        handed_ = 0;
        VOSTREL_SEQUENCE_POISON(next_, bytes - chunk_header);
    }
    // The filler lets go of the current chunk: what remains of its count is
    // the blocks carved from it and not yet released.
    void retire() noexcept {
        if (!chunk_) return;
        release(chunk_, filling_reserve - handed_);
        chunk_ = nullptr;
        next_ = end_ = nullptr;
    }

    Chunk* chunk_{nullptr};
    std::byte* next_{nullptr};
    std::byte* end_{nullptr};
    std::uint64_t handed_{0};
    std::size_t next_bytes_{first_chunk};
};

// The arena of the read running on this thread, if any.
inline thread_local Arena* reading = nullptr;

// While it lives, this thread's new per-sequence arrays are carved from its
// arena; reads nest (the one inside takes its own arena, and the outer one's
// comes back after it).
class ReadingScope {
public:
    ReadingScope() noexcept : outer_(reading) { reading = &arena_; }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;
    ~ReadingScope() { reading = outer_; }

private:
    Arena arena_;
    Arena* outer_;
};

inline void* allocate(std::size_t bytes) {
    if (Arena* const arena = reading)
        if (void* const block = arena->carve(bytes)) return block;
    std::byte* const block = static_cast<std::byte*>(::operator new(header_bytes + bytes));
    *reinterpret_cast<Chunk**>(block) = nullptr;
    return block + header_bytes;
}

inline void deallocate(void* p, std::size_t bytes) noexcept {
    std::byte* const block = static_cast<std::byte*>(p) - header_bytes;
    Chunk* const chunk = *reinterpret_cast<Chunk**>(block);
    if (!chunk) {
        ::operator delete(static_cast<void*>(block), header_bytes + bytes);
        return;
    }
    VOSTREL_SEQUENCE_POISON(block, header_bytes + bytes);
    release(chunk, 1);
}

// Whether the block at `p` was carved from a read's chunk (else it is a block
// of its own on the heap).
inline bool carved(const void* p) noexcept {
    return *reinterpret_cast<Chunk* const*>(static_cast<const std::byte*>(p) - header_bytes) != nullptr;
}

}  // namespace sequence_storage

}  // namespace vostrel::formats::m2
