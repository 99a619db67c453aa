#pragma once
// Error codes, the error value and the exception that carries it to the
// binding boundary. Below that boundary every fallible operation returns a
// Result; nothing throws for an expected failure.

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vostrel {

enum class ErrorCode : std::uint32_t {
    StorageOpenFailed = 0,
    ArchiveOpenFailed = 1,
    StorageNotOpen = 2,
    FileNotFound = 3,
    PathNotResolvable = 4,
    FdidNotResolvable = 5,
    ListfileParseError = 6,
    ListfileIoError = 7,
    FdidSpaceExhausted = 8,
    DuplicatePath = 9,
    InvalidPath = 10,
    IoError = 11,
    EncryptedContent = 12,
    NotSupported = 13,
    NotImplemented = 14,
    BackendError = 15,
    ChunkTruncated = 16,
    ChunkSizeMismatch = 17,
    ChunkMissing = 18,
    OffsetOutOfBounds = 19,
    InvalidEntityState = 20,
    FormatVersionMismatch = 21,
    UnsupportedClientVersion = 22,
    TableTruncated = 23,
    TableMagicUnknown = 24,
    SchemaMismatch = 25,
    SchemaBlobInvalid = 26,
    TableUnknown = 27,
};

inline constexpr std::uint32_t error_code_count = 28;

// The enumerator's name; "<unknown>" for any value outside the table.
std::string_view error_code_name(ErrorCode code) noexcept;

struct ErrorInfo {
    ErrorCode code{ErrorCode::StorageOpenFailed};
    std::string message;
    std::uint32_t native_error{0};

    friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

template <class T>
using Result = std::expected<T, ErrorInfo>;

inline ErrorInfo make_error(ErrorCode code, std::string message, std::uint32_t native_error = 0) {
    return ErrorInfo{code, std::move(message), native_error};
}

// `return fail(ErrorCode::X, "text {}", v);` from any function returning a Result.
template <class... Args>
std::unexpected<ErrorInfo> fail(ErrorCode code, fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(ErrorInfo{code, fmt::format(f, std::forward<Args>(args)...), 0});
}

inline std::unexpected<ErrorInfo> fail(ErrorInfo info) { return std::unexpected(std::move(info)); }

// Passes an inner error on with context in front: "{context}: {inner message}",
// keeping the inner code and native error.
inline ErrorInfo with_context(ErrorInfo inner, std::string_view context) {
    inner.message = fmt::format("{}: {}", context, inner.message);
    return inner;
}

// The exception form of an ErrorInfo, thrown only at the binding boundary.
class result_error : public std::runtime_error {
public:
    explicit result_error(ErrorInfo&& info);
    const ErrorInfo& error() const noexcept { return info_; }

private:
    ErrorInfo info_;
};

}  // namespace vostrel

// Early return of the error alternative: VOSTREL_TRY(expr) for Result<void>,
// VOSTREL_TRY_ASSIGN(var, expr) to take the value of any other Result.
#define VOSTREL_TRY(...)                                                        \
    do {                                                                        \
        if (auto vostrel_try_r_ = (__VA_ARGS__); !vostrel_try_r_)               \
            return ::std::unexpected(std::move(vostrel_try_r_).error());        \
    } while (0)

#define VOSTREL_CONCAT_IMPL(a, b) a##b
#define VOSTREL_CONCAT(a, b) VOSTREL_CONCAT_IMPL(a, b)
#define VOSTREL_TRY_ASSIGN(var, ...) VOSTREL_TRY_ASSIGN_IMPL(VOSTREL_CONCAT(vostrel_try_v_, __LINE__), var, __VA_ARGS__)
#define VOSTREL_TRY_ASSIGN_IMPL(tmp, var, ...)                                  \
    auto tmp = (__VA_ARGS__);                                                   \
    if (!tmp) return ::std::unexpected(std::move(tmp).error());                 \
    var = std::move(*tmp)
