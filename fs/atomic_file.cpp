#include "fs/atomic_file.hpp"

#include <atomic>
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

std::filesystem::path sibling_name(const std::filesystem::path& target, std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    auto name = target;
    name += fmt::format(".{}-{}.{}", static_cast<long>(::getpid()), counter.fetch_add(1), tag);
    return name;
}

AtomicWriteStatus write_temporary(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                                  std::filesystem::path& temp, std::error_code& ec) {
    temp = sibling_name(target, "tmp");
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return AtomicWriteStatus::open_failed;
    write(out);
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    if (!written || !out) {
        std::filesystem::remove(temp, ec);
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

}  // namespace vostrel::fs::detail
