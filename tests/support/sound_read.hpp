#pragma once
// What a read of a damaged chunked file must give, for the entities read
// from one file (map-description parts, low-resolution maps, world-object
// roots): the outcome follows from where the run of whole chunks the image
// starts with ends, and from which of the entity's required chunks it holds.
// A read that succeeds keeps the bytes after the run as trailing bytes and
// writes an image that reads back to itself.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "tests/support/byte_diff.hpp"
#include "tests/support/chunk_file.hpp"

namespace vostrel::testing {

struct SoundRead {
    bool writes_as_read{false};    // a file read whole writes back byte for byte
    bool write_may_refuse{false};  // a write may refuse what a read gave (InvalidEntityState)
};

// The codes of the chunks a read of E needs, as stored.
template <class E>
std::set<std::uint32_t> required_codes() {
    std::set<std::uint32_t> codes;
    describe::for_each_field<E>([&](const auto& f, auto) {
        if (f.is_chunk() && f.is(describe::required)) codes.insert(formats::chunk_code(f.chunk, false));
    });
    return codes;
}

// Checks `entity` and `result`, what reading `data` gave.
template <class E, class R>
void expect_sound_read(const E& entity, const R& result, ByteSpan data, const std::string& what, SoundRead rules = {}) {
    const WholeChunks run = whole_chunks(data);
    std::set<std::uint32_t> missing = required_codes<E>();
    for (const std::uint32_t c : run.codes) missing.erase(c);
    if (result) {
        EXPECT_FALSE(run.truncated) << what;
        EXPECT_TRUE(missing.empty()) << what;
        EXPECT_EQ(entity.trailing.size(), data.size() - run.end) << what;
        const auto out = entity.write();
        if (!out) {
            EXPECT_TRUE(rules.write_may_refuse) << what << ": " << out.error().message;
            EXPECT_EQ(out.error().code, ErrorCode::InvalidEntityState) << what << ": " << out.error().message;
            return;
        }
        if (rules.writes_as_read) {
            EXPECT_SAME_BYTES(*out, data) << what;
        }
        E again;
        ASSERT_TRUE(again.read(*out)) << what;
        const auto rewritten = again.write();
        ASSERT_TRUE(rewritten) << what << ": " << rewritten.error().message;
        EXPECT_SAME_BYTES(*rewritten, *out) << what;
        return;
    }
    const ErrorCode code = result.error().code;
    if (run.truncated) {
        // A payload of the wrong size for its member may stop the read earlier.
        EXPECT_TRUE(code == ErrorCode::ChunkTruncated || code == ErrorCode::ChunkSizeMismatch)
            << what << ": " << result.error().message;
    } else {
        // An entity that refuses a file of another kind does so by its version or its chunks.
        constexpr bool checks_kind =
            requires(const E& e) { E::check_kind(e); } || requires(const E& e) { E::check_read(e); };
        EXPECT_TRUE(code == ErrorCode::ChunkSizeMismatch || code == ErrorCode::ChunkMissing ||
                    (checks_kind && code == ErrorCode::FormatVersionMismatch))
            << what << ": " << result.error().message;
        if (code == ErrorCode::ChunkMissing) {
            EXPECT_FALSE(missing.empty()) << what;
        }
    }
}

// Reads `data` as an E and checks the outcome: a damage sweep's check.
template <class E, SoundRead rules = SoundRead{}>
void expect_sound_outcome(ByteSpan data, const std::string& what) {
    E entity;
    const auto result = entity.read(data);
    expect_sound_read(entity, result, data, what, rules);
}

}  // namespace vostrel::testing
