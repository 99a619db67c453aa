/*
 * Turns an error code into its name, and an ErrorInfo into an exception whose what() reads "name:
 * message".
 */
#include "core/error.hpp"

#include <array>

namespace vostrel {

namespace {
// Indexed by enumerator value, so the order must match ErrorCode; one name too few would still
// compile and leave an empty string last.
constexpr std::array<std::string_view, error_code_count> code_names{
    "StorageOpenFailed", "ArchiveOpenFailed", "StorageNotOpen", "FileNotFound",
    "PathNotResolvable", "FdidNotResolvable", "ListfileParseError", "ListfileIoError",
    "FdidSpaceExhausted", "DuplicatePath", "InvalidPath", "IoError",
    "EncryptedContent", "NotSupported", "NotImplemented", "BackendError",
    "ChunkTruncated", "ChunkSizeMismatch", "ChunkMissing", "OffsetOutOfBounds",
    "InvalidEntityState", "FormatVersionMismatch", "UnsupportedClientVersion", "TableTruncated",
    "TableMagicUnknown", "SchemaMismatch", "SchemaBlobInvalid", "TableUnknown",
};
}  // namespace

std::string_view error_code_name(ErrorCode code) noexcept {
    auto v = static_cast<std::uint32_t>(code);
    return v < code_names.size() ? code_names[v] : std::string_view{"<unknown>"};
}

static std::string error_text(const ErrorInfo& info) {
    std::string text{error_code_name(info.code)};
    text += ": ";
    text += info.message;
    return text;
}

// The base is initialised before info_, so the text is built before the message is moved away.
result_error::result_error(ErrorInfo&& info) : std::runtime_error(error_text(info)), info_(std::move(info)) {}

}  // namespace vostrel
