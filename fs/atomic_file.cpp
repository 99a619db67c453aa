/*
 * Writes a file in two halves: write_temporary fills a new sibling of the target, and
 * write_file_atomically renames that sibling into place once it is flushed and closed. Each
 * failing step stores its reason in the caller's error code before any cleanup runs, and the
 * cleanup uses its own error code so that reason survives. The path helpers copy the bytes of a
 * u8string into a plain string, and io_error turns a stored reason into the program's error type.
 */
#include "fs/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

namespace vostrel::fs::detail {

std::string utf8(const std::filesystem::path& p) {
    auto s = p.u8string();
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

std::string generic_utf8(const std::filesystem::path& p) {
    auto s = p.generic_u8string();
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// The tag is appended to the file name itself, so the sibling stays in the target's directory and
// the rename needs no move between directories. In process 41 the first call for "a.bin" with tag
// "tmp" gives "a.bin.41-0.tmp"; the atomic counter keeps concurrent threads apart.
std::filesystem::path sibling_name(const std::filesystem::path& target, std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    auto name = target;
    name += fmt::format(".{}-{}.{}", static_cast<long>(::getpid()), counter.fetch_add(1), tag);
    return name;
}

AtomicWriteStatus write_temporary(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                                  std::filesystem::path& temp, std::error_code& ec) {
    temp = sibling_name(target, "tmp");
    // Streams need not set errno when they fail, so a value left by an earlier call would
    // otherwise be reported as this one's reason.
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        ec = last_system_error();
        return AtomicWriteStatus::open_failed;
    }
    write(out);
    out.flush();
    // close can fail too and then sets the stream's fail state, which is why the check below comes
    // after it.
    if (out) out.close();
    if (!out) {
        ec = last_system_error();
        if (out.is_open()) out.close();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return AtomicWriteStatus::write_failed;
    }
    return AtomicWriteStatus::ok;
}

AtomicWriteStatus write_file_atomically(const std::filesystem::path& target,
                                        const std::function<void(std::ostream&)>& write, std::error_code& ec) {
    std::filesystem::path temp;
    if (const auto status = write_temporary(target, write, temp, ec); status != AtomicWriteStatus::ok) return status;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return AtomicWriteStatus::rename_failed;
    }
    return AtomicWriteStatus::ok;
}

std::error_code last_system_error() noexcept {
    const int e = errno;
    return e != 0 ? std::error_code(e, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

ErrorInfo io_error(std::string_view what, const std::error_code& ec) {
    return make_error(ErrorCode::IoError, fmt::format("{}: {}", what, ec.message()),
                      static_cast<std::uint32_t>(ec.value()));
}

}  // namespace vostrel::fs::detail
