#pragma once
// Whole-file replacement: the content goes to a temporary file beside the
// target, which is renamed over the target only once it is complete, so a
// failed or interrupted write never leaves a truncated file behind.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace vostrel::fs::detail {

enum class AtomicWriteStatus { ok, open_failed, write_failed, rename_failed };

// A name beside `target` that no other write of this process takes:
// "<target>.<pid>-<n>.<tag>".
std::filesystem::path sibling_name(const std::filesystem::path& target, std::string_view tag);

// The first half of a replacement: `write` fills a new temporary file beside
// the target, named in `temp`; a failed write removes it again and leaves the
// system's reason in `ec`.
AtomicWriteStatus write_temporary(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                                  std::filesystem::path& temp, std::error_code& ec);

// `write` fills the stream; the file is opened in binary mode. A failure
// leaves the system's reason in `ec`.
AtomicWriteStatus write_file_atomically(const std::filesystem::path& target,
                                        const std::function<void(std::ostream&)>& write,
                                        std::error_code& ec);

// The system's reason for the call that just failed (errno), or a generic
// I/O error where it left none.
std::error_code last_system_error() noexcept;

// An IoError "{what}: {the system's reason}" carrying the system's error number.
ErrorInfo io_error(std::string_view what, const std::error_code& ec);

// A path's text in UTF-8, as the system names it and with '/' separators.
std::string utf8(const std::filesystem::path& p);
std::string generic_utf8(const std::filesystem::path& p);

}  // namespace vostrel::fs::detail
