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

#include "fs/atomic_file.hpp"

namespace vostrel::fs {

namespace stdfs = std::filesystem;
using detail::utf8;

namespace {

constexpr std::string_view config_banner = "# Build Configuration";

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

// A build configuration is named by the MD5 of its content: 32 hexadecimal
// digits. Other names are not configurations, and a name that is only hex
// digits cannot break the .build.info line it is written into.
bool is_config_name(std::string_view name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::optional<BuildConfigCandidate> read_candidate(const stdfs::path& file, const std::string& name) {
    // Build configurations are a few kilobytes and name their build near the
    // top; a file with no line end is not read past this.
    constexpr std::size_t read_limit = 64 * 1024;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(read_limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string_view rest = text;
    const auto next_line = [&](std::string_view& line) {
        if (rest.empty()) return false;
        const auto end = rest.find('\n');
        line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        return true;
    };
    std::string_view line;
    if (!next_line(line) || !line.starts_with(config_banner)) return std::nullopt;
    BuildConfigCandidate c{name, 0};
    while (next_line(line)) {
        if (line.size() <= 9) continue;
        if (line.find("build-name") == std::string_view::npos) continue;
        c.build = build_from_name_line(line);
        break;
    }
    return c;
}

// Whatever stands at a path, a dangling link included.
bool entry_exists(const stdfs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

// Removes what prepare_shim made; a directory holding anything else stays.
void remove_shim(const stdfs::path& dir) {
    ::unlink((dir / "Data").c_str());
    ::unlink((dir / ".build.info").c_str());
    ::rmdir(dir.c_str());
}

// A text cell of the generated .build.info: no column separator, no line end.
bool fits_build_info_cell(std::string_view text) {
    return !text.empty() && text.find_first_of(std::string_view("|\r\n\0", 4)) == std::string_view::npos;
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

// Fills a shim directory: the link to the real Data directory and the .build.info naming the candidate.
Result<void> fill_shim(const stdfs::path& dir, const stdfs::path& client_path, const BuildConfigCandidate& candidate,
                       std::string_view product) {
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
        const std::string name = utf8(it->path().filename());
        if (!is_config_name(name) || !stdfs::is_regular_file(it->path(), type_ec)) continue;
        if (auto c = read_candidate(it->path(), name)) out.push_back(std::move(*c));
        if (out.size() == max_build_config_candidates) break;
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
    auto filled = fill_shim(dir, client_path, candidate, product);
    if (!filled) {
        remove_shim(dir);
        return std::unexpected(std::move(filled.error()));
    }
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
    const auto refused = [&](std::string reason) -> Result<casc::HANDLE> {
        return std::unexpected(make_error(
            ErrorCode::StorageOpenFailed,
            fmt::format("CascOpenStorage failed for '{}' (product '{}'; {})", utf8(client_path), product, reason),
            direct_error));
    };
    // An installation with a .build.info of its own is opened by it or not at
    // all: a shim would only open some other build behind its back.
    if (entry_exists(client_path / ".build.info") || entry_exists(client_path / "Data" / ".build.info"))
        return refused("its own .build.info did not open");
    if (!fits_build_info_cell(product)) return refused("the product cannot be written into a .build.info");
    auto candidates = scan_build_configs(client_path);
    order_build_configs(candidates, build);
    if (candidates.size() > max_shim_attempts) candidates.resize(max_shim_attempts);
    for (const BuildConfigCandidate& candidate : candidates) {
        VOSTREL_TRY_ASSIGN(const stdfs::path dir, prepare_shim(client_path, candidate, product));
        // The storage keeps the real Data directory, not the link: the shim
        // is not needed once the attempt is over, whatever its outcome.
        casc::HANDLE handle = open_local_storage(dir, product, locale_mask);
        remove_shim(dir);
        if (handle) return handle;
    }
    return refused(fmt::format("no .build.info and {} build config candidate(s) tried", candidates.size()));
}

}  // namespace vostrel::fs
