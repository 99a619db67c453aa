#pragma once
// The error values of the CASC reader, as CascLib defines them on this
// platform; GetCascError() reports them and CascStorage keeps them as the
// native error of its failures.

#include <cstdint>
#include <expected>

namespace vostrel::fs::casc {

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 9;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 12;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 22;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 95;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 105;
inline constexpr std::uint32_t ERROR_BAD_FORMAT = 1000;
inline constexpr std::uint32_t ERROR_NO_MORE_FILES = 1001;
inline constexpr std::uint32_t ERROR_HANDLE_EOF = 1002;
inline constexpr std::uint32_t ERROR_CAN_NOT_COMPLETE = 1003;
inline constexpr std::uint32_t ERROR_FILE_CORRUPT = 1004;
inline constexpr std::uint32_t ERROR_FILE_ENCRYPTED = 1005;
inline constexpr std::uint32_t ERROR_CANCELLED = 1009;

// Internal results carry one of the values above.
template <class T>
using CascResult = std::expected<T, std::uint32_t>;

inline std::unexpected<std::uint32_t> casc_fail(std::uint32_t code) { return std::unexpected(code); }

}  // namespace vostrel::fs::casc
