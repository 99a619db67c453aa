#include "fs/casc_shim.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vostrel::fs {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view config_banner = "# Build Configuration";

std::string utf8(const stdfs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::uint32_t build_from_name_line(std::string_view line) {
    const auto at = line.find("WOW-");
    if (at == std::string_view::npos) return 0;
    std::uint64_t value = 0;
    std::size_t i = at + 4, digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
        if (value > UINT32_MAX) return 0;
    }
    return digits ? static_cast<std::uint32_t>(value) : 0;
}

std::optional<BuildConfigCandidate> read_candidate(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    if (line.size() < config_banner.size() || line.compare(0, config_banner.size(), config_banner) != 0)
        return std::nullopt;
    BuildConfigCandidate c{utf8(file.filename()), 0};
    while (std::getline(in, line)) {
        if (line.size() <= 9) continue;
        if (line.find("build-name") == std::string::npos) continue;
        c.build = build_from_name_line(line);
        break;
    }
    return c;
}

std::string errno_text(int e) { return std::generic_category().message(e); }

// A directory of ours: created 0700 when missing; refused when it is a link,
// not a directory, another user's, or open to others.
Result<void> ensure_private_directory(const stdfs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(ErrorCode::IoError, "cannot create CASC shim '{}': {}", utf8(dir), errno_text(errno));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(ErrorCode::IoError, "cannot create CASC shim '{}': {}", utf8(dir), errno_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail(ErrorCode::IoError, "cannot create CASC shim '{}': {}", utf8(dir),
                    "it exists and is not a private directory of this user");
    return {};
}

}  // namespace

std::vector<BuildConfigCandidate> scan_build_configs(const stdfs::path& client_path) {
    std::vector<BuildConfigCandidate> out;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(client_path / "Data" / "config", ec);
    if (ec) return out;
    for (const stdfs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!stdfs::is_regular_file(it->path(), type_ec)) continue;
        if (auto c = read_candidate(it->path())) out.push_back(std::move(*c));
    }
    return out;
}

void order_build_configs(std::vector<BuildConfigCandidate>& candidates, std::optional<std::uint32_t> build) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const BuildConfigCandidate& a, const BuildConfigCandidate& b) {
                         if (build && (a.build == *build) != (b.build == *build)) return a.build == *build;
                         return a.build > b.build;
                     });
}

stdfs::path shim_root() {
    return stdfs::temp_directory_path() / fmt::format("vostrel-casc-shim-{}", ::geteuid());
}

stdfs::path shim_directory(const stdfs::path& client_path, std::string_view key) {
    const std::size_t h = stdfs::hash_value(client_path / "Data");
    return shim_root() / fmt::format("{:016x}-{}", static_cast<std::uint64_t>(h), key);
}

Result<stdfs::path> prepare_shim(const stdfs::path& client_path, const BuildConfigCandidate& candidate,
                                 std::string_view product) {
    const stdfs::path dir = shim_directory(client_path, candidate.key);
    VOSTREL_TRY(ensure_private_directory(dir.parent_path()));
    VOSTREL_TRY(ensure_private_directory(dir));

    const stdfs::path data = client_path / "Data";
    const stdfs::path link = dir / "Data";
    std::error_code ec;
    stdfs::remove(link, ec);  // a link is removed, never its target
    if (::symlink(data.c_str(), link.c_str()) != 0)
        return fail(ErrorCode::IoError, "cannot link '{}' into CASC shim: {}", utf8(data), errno_text(errno));

    // Never written through an existing entry: whatever stands there (a
    // planted link included) is removed and the file created afresh.
    const stdfs::path info = dir / ".build.info";
    const std::string text = fmt::format("Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Product!STRING:0\n1|{}|{}|{}\n",
                                         candidate.key, candidate.key, product);
    if (::unlink(info.c_str()) != 0 && errno != ENOENT) return fail(ErrorCode::IoError, "cannot write '{}'", utf8(info));
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(ErrorCode::IoError, "cannot write '{}'", utf8(info));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (done != text.size() || !closed) return fail(ErrorCode::IoError, "cannot write '{}'", utf8(info));
    return dir;
}

casc::HANDLE open_local_storage(const stdfs::path& dir, std::string_view product, std::uint32_t locale_mask) {
    const std::string local = utf8(dir);
    const std::string code_name(product);
    casc::CASC_OPEN_STORAGE_ARGS args{};
    args.Size = sizeof args;
    args.szLocalPath = local.c_str();
    args.szCodeName = code_name.c_str();
    args.dwLocaleMask = locale_mask;
    casc::HANDLE handle = nullptr;
    return casc::CascOpenStorageEx(nullptr, &args, false, &handle) ? handle : nullptr;
}

Result<casc::HANDLE> open_through_shims(const stdfs::path& client_path, std::string_view product,
                                        std::optional<std::uint32_t> build, std::uint32_t locale_mask,
                                        std::uint32_t direct_error) {
    auto candidates = scan_build_configs(client_path);
    order_build_configs(candidates, build);
    for (const BuildConfigCandidate& candidate : candidates) {
        VOSTREL_TRY_ASSIGN(const stdfs::path dir, prepare_shim(client_path, candidate, product));
        if (casc::HANDLE handle = open_local_storage(dir, product, locale_mask)) return handle;
    }
    ErrorInfo e = make_error(
        ErrorCode::StorageOpenFailed,
        fmt::format("CascOpenStorage failed for '{}' (product '{}'; no .build.info and {} build config candidate(s) tried)",
                    utf8(client_path), product, candidates.size()),
        direct_error);
    return std::unexpected(std::move(e));
}

}  // namespace vostrel::fs
