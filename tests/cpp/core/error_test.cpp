/*
 * Checks how error codes become names and text, and how an error travels out of nested calls. An
 * error made from a code, a message and an optional native error is either thrown form, read
 * through what(), or wrapped with context. The helpers half and quarter then carry one through
 * Result, where a failing step ends the caller early.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace vostrel;

TEST(ErrorCode, NamesEveryCodeAndUnknown) {
    // Names stand in the order of the codes' values, since the loop casts the index straight to
    // ErrorCode. With 28 names the last code is 27, so 28 below is the first value past the end
    // and moves when a code is added.
    const char* names[] = {
        "StorageOpenFailed", "ArchiveOpenFailed", "StorageNotOpen", "FileNotFound", "PathNotResolvable",
        "FdidNotResolvable", "ListfileParseError", "ListfileIoError", "FdidSpaceExhausted", "DuplicatePath",
        "InvalidPath", "IoError", "EncryptedContent", "NotSupported", "NotImplemented", "BackendError",
        "ChunkTruncated", "ChunkSizeMismatch", "ChunkMissing", "OffsetOutOfBounds", "InvalidEntityState",
        "FormatVersionMismatch", "UnsupportedClientVersion", "TableTruncated", "TableMagicUnknown",
        "SchemaMismatch", "SchemaBlobInvalid", "TableUnknown"};
    static_assert(std::size(names) == error_code_count);
    for (std::uint32_t i = 0; i < error_code_count; ++i) EXPECT_EQ(error_code_name(static_cast<ErrorCode>(i)), names[i]);
    EXPECT_EQ(error_code_name(static_cast<ErrorCode>(28)), "<unknown>");
    EXPECT_EQ(error_code_name(static_cast<ErrorCode>(-1)), "<unknown>");
}

TEST(ResultError, TextIsNameColonMessage) {
    result_error e(make_error(ErrorCode::ChunkMissing, "required chunk MVER is absent", 0));
    EXPECT_STREQ(e.what(), "ChunkMissing: required chunk MVER is absent");
    EXPECT_EQ(e.error().code, ErrorCode::ChunkMissing);
    EXPECT_EQ(e.error().message, "required chunk MVER is absent");
    EXPECT_EQ(e.error().native_error, 0u);

    // The separator stays even when the message is empty.
    result_error empty(make_error(ErrorCode::IoError, ""));
    EXPECT_STREQ(empty.what(), "IoError: ");
}

TEST(ErrorInfo, ContextKeepsCodeAndNativeError) {
    auto wrapped = with_context(make_error(ErrorCode::BackendError, "read failed", 5), "loading skin");
    EXPECT_EQ(wrapped.code, ErrorCode::BackendError);
    EXPECT_EQ(wrapped.native_error, 5u);
    EXPECT_EQ(wrapped.message, "loading skin: read failed");
}

namespace {
Result<int> half(int v) {
    if (v % 2) return fail(ErrorCode::InvalidEntityState, "{} is odd", v);
    return v / 2;
}
Result<int> quarter(int v) {
    VOSTREL_TRY_ASSIGN(int h, half(v));
    VOSTREL_TRY_ASSIGN(int q, half(h));
    return q;
}
}  // namespace

TEST(Result, TryMacrosPropagateTheFirstError) {
    EXPECT_EQ(quarter(8).value(), 2);
    // half(6) gives 3, so the first macro passes and the second returns half(3)'s error;
    // quarter(8) goes 4, then 2.
    auto r = quarter(6);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "3 is odd");
}
