#pragma once
// The arrays a track keeps of sequences whose .anim file a read could not
// load. Their bytes lie in that file, which the model does not hold: the
// track keeps each array's header as read, so that a save writes it back and
// the file stays reachable. The headers live in the track itself, so they go
// wherever the track goes: a bone moved, copied or assigned to another model
// takes the keys it owns in that file with it. An array moved on its own to
// another track of the body is written with the header its tag names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/carried.hpp"
#include "formats/m2/sequence_arena.hpp"

namespace vostrel::formats::m2 {


// Where the read looked for an unloaded file: by FileDataID, or by the name
// grown from the model's path (a digest of the canonical path, to tell a
// save under another name, whose headers would address a file it does not
// write). The file's name as messages give it goes along, shared by every
// array read from that file: a track copied into another model still says
// where its arrays lie.
struct HeldFileOrigin {
    std::uint32_t fdid{0};
    std::uint64_t path_digest{0};
    std::shared_ptr<const std::string> name{};
    friend bool operator==(const HeldFileOrigin& a, const HeldFileOrigin& b) noexcept {
        return a.fdid == b.fdid && a.path_digest == b.path_digest;
    }
};

// Which kept header a track's array of one sequence stands for: a tag the
// read gives each array whose bytes it left in an unloaded file, unique in
// the process, carried by the array's allocator so that it travels with the
// array's value (copy, deepcopy, an array assigned into another place, moved
// by an insert or a removal before it). An array made anew (from a Python
// list, `[]` among them) has none; no comparison sees it. A header whose array
// is gone is dropped with it.
//
// Its blocks come from sequence_storage: carved from the chunks of the read
// that made the array, or of their own on the heap. Either kind is released
// by any array's allocator, so allocators stay equal whatever their tags.
template <class T>
struct HeldSlotAllocator : Carried<std::uint64_t> {
    static_assert(alignof(T) <= sequence_storage::max_alignment);
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::true_type;
    static constexpr std::string_view container_word = "SequenceArray";
    HeldSlotAllocator() = default;
    explicit HeldSlotAllocator(std::uint64_t tag) noexcept { carried = tag; }
    template <class U>
    HeldSlotAllocator(const HeldSlotAllocator<U>& other) noexcept {
        carried = other.carried;
    }
    T* allocate(std::size_t n) {
        if (n > max_size()) throw std::bad_array_new_length();
        return static_cast<T*>(sequence_storage::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { sequence_storage::deallocate(p, n * sizeof(T)); }
    static constexpr std::size_t max_size() noexcept {
        return (PTRDIFF_MAX - sequence_storage::header_bytes) / sizeof(T);
    }
};

// A track's array of one sequence.
template <class U>
using SequenceArray = std::vector<U, HeldSlotAllocator<U>>;

// Tags come in blocks, one for each file a read could not load (another
// after 2^32 - 1 arrays of it), so that an array's tag alone tells which file
// its keys lie in: an array that reaches a model none of whose tracks keeps
// its header is refused naming that file, for as long as some header read
// from it lives (its name is shared by them, and held here weakly).
inline constexpr unsigned held_block_shift = 32;

// A new block's first tag (never 0, which is no tag), noting the file of the
// block's arrays.
std::uint64_t reserve_held_block(const HeldFileOrigin& origin);

// The file of the arrays of a tag's block, while a header read from it lives
// (its name) or it is known by FileDataID; none otherwise.
std::optional<HeldFileOrigin> held_tag_origin(std::uint64_t tag);

// A new tag of a file named nowhere: a block of its own.
inline std::uint64_t next_held_tag() { return reserve_held_block({}); }

// The tags of one read's arrays in one file, handed out in order.
class HeldTagSource {
public:
    explicit HeldTagSource(HeldFileOrigin origin) : origin_(std::move(origin)) {}
    const HeldFileOrigin& origin() const noexcept { return origin_; }
    std::uint64_t take() {
        if (next_ == end_) {
            next_ = reserve_held_block(origin_);
            end_ = next_ + ((std::uint64_t{1} << held_block_shift) - 1);
        }
        return next_++;
    }

private:
    HeldFileOrigin origin_;
    std::uint64_t next_{0};
    std::uint64_t end_{0};
};

// One kept header: the array's per-sequence list (its member's place in the
// track's walk), the identity of its sequence's key, and the tag of the array
// that stands for it. It has a place only under a sequence whose arrays lie
// in that key's file.
struct HeldTrackArray {
    std::uint32_t member{0};
    std::uint32_t sequence{0};
    std::uint64_t tag{0};
    std::uint32_t count{0};
    std::uint32_t offset{0};
    HeldFileOrigin origin{};
    friend bool operator==(const HeldTrackArray&, const HeldTrackArray&) = default;
};

// The kept headers of one track, the base of every per-sequence track. They
// say where the arrays lie that the track does not hold, as `unloaded_anims`
// says which files the read could not load: no part of the track's value,
// which is what it holds (its arrays of those sequences read empty).
struct TrackHeldArrays {
    // In ascending (member, tag) order, each of them once: a write finds each
    // header by a binary search, so a track keeping many costs no scan per
    // sequence.
    std::vector<HeldTrackArray> held_arrays;

    static bool before(const HeldTrackArray& a, const HeldTrackArray& b) noexcept {
        if (a.member != b.member) return a.member < b.member;
        return a.tag < b.tag;
    }

    const HeldTrackArray* find_held(std::uint32_t member, std::uint64_t tag) const noexcept {
        if (tag == 0) return nullptr;
        const HeldTrackArray probe{.member = member, .tag = tag};
        const auto it = std::lower_bound(held_arrays.begin(), held_arrays.end(), probe, before);
        if (it == held_arrays.end() || before(probe, *it)) return nullptr;
        return &*it;
    }
    friend bool operator==(const TrackHeldArrays&, const TrackHeldArrays&) noexcept { return true; }
};

// A stable digest of a file's canonical path (FNV-1a, 64 bits).
constexpr std::uint64_t path_digest(std::string_view path) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace vostrel::formats::m2
