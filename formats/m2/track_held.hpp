#pragma once
// The arrays a track keeps of sequences whose .anim file a read could not
// load. Their bytes lie in that file, which the model does not hold: the
// track keeps each array's header as read, so that a save writes it back and
// the file stays reachable. The headers live in the track itself, so they go
// wherever the track goes: a bone moved, copied or assigned to another model
// takes the keys it owns in that file with it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// One kept header: the array's per-sequence list (its member's place in the
// track's walk), the identity of its sequence's key, and its rank among the
// sequences of that list that share the key (`sharing` of them), which keeps
// it with its sequence when others come or go before it. Sequences that share
// the key share the file; once their number changes, no rank says which one
// is which, and the header has no place.
struct HeldTrackArray {
    std::uint32_t member{0};
    std::uint32_t sequence{0};
    std::uint32_t rank{0};
    std::uint32_t sharing{0};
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
    // In ascending (member, sequence, rank) order, each of them once: a
    // write finds each header by a binary search, so a track keeping many
    // costs no scan per sequence.
    std::vector<HeldTrackArray> held_arrays;

    static bool before(const HeldTrackArray& a, const HeldTrackArray& b) noexcept {
        if (a.member != b.member) return a.member < b.member;
        if (a.sequence != b.sequence) return a.sequence < b.sequence;
        return a.rank < b.rank;
    }

    const HeldTrackArray* find_held(std::uint32_t member, std::uint32_t sequence, std::uint32_t rank,
                                    std::uint32_t sharing) const noexcept {
        const HeldTrackArray probe{.member = member, .sequence = sequence, .rank = rank};
        const auto it = std::lower_bound(held_arrays.begin(), held_arrays.end(), probe, before);
        if (it == held_arrays.end() || before(probe, *it) || it->sharing != sharing) return nullptr;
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
