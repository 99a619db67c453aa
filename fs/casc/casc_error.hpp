#pragma once
// The error values of the CASC reader, as CascLib defines them on this
// platform; GetCascError() reports them and CascStorage keeps them as the
// native error of its failures.

#include <cstdint>
#include <expected>

// StormLib defines some of these names as macros; keep ours declarable in any
// include order and give the macros back afterwards.
#pragma push_macro("ERROR_SUCCESS")
#undef ERROR_SUCCESS
#pragma push_macro("ERROR_FILE_NOT_FOUND")
#undef ERROR_FILE_NOT_FOUND
#pragma push_macro("ERROR_INVALID_HANDLE")
#undef ERROR_INVALID_HANDLE
#pragma push_macro("ERROR_NOT_ENOUGH_MEMORY")
#undef ERROR_NOT_ENOUGH_MEMORY
#pragma push_macro("ERROR_INVALID_PARAMETER")
#undef ERROR_INVALID_PARAMETER
#pragma push_macro("ERROR_NOT_SUPPORTED")
#undef ERROR_NOT_SUPPORTED
#pragma push_macro("ERROR_INSUFFICIENT_BUFFER")
#undef ERROR_INSUFFICIENT_BUFFER
#pragma push_macro("ERROR_BAD_FORMAT")
#undef ERROR_BAD_FORMAT
#pragma push_macro("ERROR_NO_MORE_FILES")
#undef ERROR_NO_MORE_FILES
#pragma push_macro("ERROR_HANDLE_EOF")
#undef ERROR_HANDLE_EOF
#pragma push_macro("ERROR_CAN_NOT_COMPLETE")
#undef ERROR_CAN_NOT_COMPLETE
#pragma push_macro("ERROR_FILE_CORRUPT")
#undef ERROR_FILE_CORRUPT
#pragma push_macro("ERROR_FILE_ENCRYPTED")
#undef ERROR_FILE_ENCRYPTED
#pragma push_macro("ERROR_CANCELLED")
#undef ERROR_CANCELLED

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

}  // namespace vostrel::fs::casc

#pragma pop_macro("ERROR_SUCCESS")
#pragma pop_macro("ERROR_FILE_NOT_FOUND")
#pragma pop_macro("ERROR_INVALID_HANDLE")
#pragma pop_macro("ERROR_NOT_ENOUGH_MEMORY")
#pragma pop_macro("ERROR_INVALID_PARAMETER")
#pragma pop_macro("ERROR_NOT_SUPPORTED")
#pragma pop_macro("ERROR_INSUFFICIENT_BUFFER")
#pragma pop_macro("ERROR_BAD_FORMAT")
#pragma pop_macro("ERROR_NO_MORE_FILES")
#pragma pop_macro("ERROR_HANDLE_EOF")
#pragma pop_macro("ERROR_CAN_NOT_COMPLETE")
#pragma pop_macro("ERROR_FILE_CORRUPT")
#pragma pop_macro("ERROR_FILE_ENCRYPTED")
#pragma pop_macro("ERROR_CANCELLED")

namespace vostrel::fs::casc {

// Internal results carry one of the values above.
template <class T>
using CascResult = std::expected<T, std::uint32_t>;

inline std::unexpected<std::uint32_t> casc_fail(std::uint32_t code) { return std::unexpected(code); }

}  // namespace vostrel::fs::casc
