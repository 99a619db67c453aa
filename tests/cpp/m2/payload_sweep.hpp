#pragma once
// The sweep every offset-image payload gets: written and read back equal,
// every strict prefix refused as an offset error, and seeded byte writes
// either refused the same way or decoded into a payload whose writes agree;
// and what a damaged chunked file (skeleton, shell) must read as.

#include <concepts>
#include <string>

#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "image_builder.hpp"
#include "tests/support/damage_sweep.hpp"

namespace vostrel::m2_test {

// The chunk tags of a chunked file, in order, each followed by a space.
inline std::string tags_of(const Bytes& file) {
    std::string out;
    std::size_t at = 0;
    while (file.size() - at >= 8) {
        out.append(reinterpret_cast<const char*>(file.data() + at), 4);
        out += ' ';
        at += 8 + load<std::uint32_t>(file, at + 4);
    }
    return out;
}

// The outcome of a write, without its bytes.
inline Result<void> status_of(const Result<Bytes>& r) {
    if (r) return {};
    return std::unexpected(r.error());
}

// An offset image read from damaged bytes: refused as an offset error, or
// written, read again and written to the same bytes.
template <class P>
void expect_offset_outcome(ByteSpan bytes, const std::string& what) {
    P p;
    auto r = p.read(bytes);
    if (!r) {
        // A body refuses a version outside its layout's era, as a model's read does.
        constexpr bool checks_version = requires(const P& e) { P::check_kind(e); };
        EXPECT_TRUE(r.error().code == ErrorCode::OffsetOutOfBounds ||
                    (checks_version && r.error().code == ErrorCode::FormatVersionMismatch))
            << what << ": " << r.error().message;
        return;
    }
    auto again = p.write();
    ASSERT_TRUE(again) << what;
    P q;
    ASSERT_TRUE(q.read(*again)) << what;
    auto third = q.write();
    ASSERT_TRUE(third) << what;
    EXPECT_TRUE(same_bytes(*again, *third)) << what;
}

// `empties`: a failed read leaves the payload empty (the shell payloads
// promise it; the skeleton's keep what a read had reached).
template <class P>
void sweep_payload(const P& value, const vostrel::testing::ByteWrites& writes, bool empties = false) {
    auto image = value.write();
    ASSERT_TRUE(image);
    P back;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, value);
    vostrel::testing::for_each_prefix(
        *image,
        [&](ByteSpan prefix, const std::string& what) {
            P p = value;
            auto r = p.read(prefix);
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << what;
            if constexpr (requires { p.empty(); }) {
                if (empties) {
                    EXPECT_TRUE(p.empty()) << what;
                }
            }
        },
        {.whole = false});
    vostrel::testing::for_each_byte_writes(*image, writes, expect_offset_outcome<P>);
}

// A chunked file read from damaged bytes: refused with an offset or chunk
// error, or written, read again and written to the same bytes.
template <class F>
void expect_chunked_outcome(ByteSpan bytes, const std::string& what) {
    F f;
    auto r = f.read(bytes);
    if (!r) {
        const auto code = r.error().code;
        EXPECT_TRUE(code == ErrorCode::OffsetOutOfBounds || code == ErrorCode::ChunkSizeMismatch ||
                    code == ErrorCode::ChunkTruncated || code == ErrorCode::ChunkMissing)
            << what << ": " << r.error().message;
        return;
    }
    auto again = f.write();
    ASSERT_TRUE(again) << what;
    F back;
    ASSERT_TRUE(back.read(*again)) << what;
    auto third = back.write();
    ASSERT_TRUE(third) << what;
    EXPECT_TRUE(same_bytes(*again, *third)) << what;
}

// The skeleton payloads' sweep: seeded writes among the first 40 bytes, where counts and offsets sit.
template <class P>
void sweep_skeleton_payload(const P& value) {
    sweep_payload(value, {.seed = 99, .rounds = 1000, .writes = 3, .window = 40});
}

}  // namespace vostrel::m2_test
