#include "fs/commit_journal.hpp"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/atomic_file.hpp"

namespace vostrel::fs::detail {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view journal_prefix = ".vostrel-";
constexpr std::string_view journal_suffix = ".journal";
// A journal is made under this suffix and renamed to the one above once its
// lock is held, so that a journal found unlocked is one whose writer is gone.
constexpr std::string_view unlocked_suffix = ".journal-new";

// A field of a record: its length, ':', its bytes; a path may hold any byte.
void put_field(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

std::optional<std::string_view> take_field(std::string_view& in) {
    const auto colon = in.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 10) return std::nullopt;
    std::size_t n = 0;
    for (const char c : in.substr(0, colon)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (in.size() - colon - 1 < n) return std::nullopt;
    const auto field = in.substr(colon + 1, n);
    in.remove_prefix(colon + 1 + n);
    return field;
}

std::string relative_to(const stdfs::path& root, const stdfs::path& p) { return p.lexically_relative(root).native(); }

// What a gone writer's journal says: the temporaries it staged, and the plan
// of its commit where it had begun one.
struct Left {
    std::vector<stdfs::path> staged;
    std::optional<std::vector<PlannedRename>> plan;
};

// Reads records up to the first that is cut short or malformed. A field
// leading out of the project directory is not followed.
Left parse(const stdfs::path& root, std::string_view in) {
    Left left;
    const auto inside = [&](std::string_view field) -> std::optional<stdfs::path> {
        const stdfs::path rel(field);
        if (field.empty() || rel.is_absolute()) return std::nullopt;
        for (const auto& part : rel)
            if (part == "..") return std::nullopt;
        return root / rel;
    };
    while (!in.empty()) {
        const char kind = in.front();
        std::string_view rest = in.substr(1);
        if (kind == 'S') {
            const auto temp = take_field(rest);
            const auto target = take_field(rest);
            if (!temp || !target || rest.empty() || rest.front() != '\n') break;
            if (const auto t = inside(*temp)) left.staged.push_back(*t);
        } else if (kind == 'P') {
            const auto count_field = take_field(rest);
            std::size_t count = 0;
            if (!count_field ||
                std::from_chars(count_field->data(), count_field->data() + count_field->size(), count).ec != std::errc{})
                break;
            std::vector<PlannedRename> plan;
            bool whole = true;
            for (std::size_t i = 0; i < count && whole; ++i) {
                const auto target = take_field(rest);
                const auto temp = take_field(rest);
                const auto old = take_field(rest);
                whole = target && temp && old;
                if (!whole) break;
                const auto t = inside(*target), m = inside(*temp), o = inside(*old);
                if (t && m && o) plan.push_back({*t, *m, *o});
            }
            if (!whole || rest.empty() || rest.front() != '\n') break;
            left.plan = std::move(plan);
        } else {
            break;
        }
        in = rest.substr(1);
    }
    return left;
}

bool present(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::symlink_status(p, ec).type() != stdfs::file_type::not_found && !ec;
}

void recover(const Left& left) {
    std::error_code ignored;
    if (left.plan) {
        const auto& plan = *left.plan;
        bool all_renamed = true;
        for (const auto& r : plan) all_renamed = all_renamed && !present(r.temp);
        if (all_renamed) {
            for (const auto& r : plan) stdfs::remove(r.old, ignored);
        } else {
            for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
                if (present(it->old)) {
                    // Renaming a second link over the first does nothing; the
                    // kept name goes after.
                    stdfs::rename(it->old, it->target, ignored);
                    stdfs::remove(it->old, ignored);
                } else if (!present(it->temp)) {
                    stdfs::remove(it->target, ignored);  // new with this commit
                }
                stdfs::remove(it->temp, ignored);
            }
        }
    }
    for (const auto& temp : left.staged) stdfs::remove(temp, ignored);
}

std::string read_all(int fd) {
    std::string out;
    char piece[1 << 14];
    for (;;) {
        const auto n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(piece, static_cast<std::size_t>(n));
    }
}

// Calls `each(path, fd)` for every journal of `root` whose lock this call
// could take (its writer is gone), the lock held and the file open; skips
// `own`. A journal not yet renamed to its name (a writer may be about to
// lock it) is `each`'s too: removing it makes its writer make another.
template <class Each>
void each_gone_journal(const stdfs::path& root, const stdfs::path& own, Each&& each) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(root.c_str()), &closedir);
    if (!listing) return;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(journal_prefix) || (!name.ends_with(journal_suffix) && !name.ends_with(unlocked_suffix)))
            continue;
        const auto path = root / std::string(name);
        if (!own.empty() && path == own) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!each(path, fd)) {
                ::close(fd);
                return;
            }
        }
        ::close(fd);
    }
}

}  // namespace

CommitJournal::CommitJournal(CommitJournal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), root_(std::move(other.root_)), file_(std::move(other.file_)) {}

CommitJournal& CommitJournal::operator=(CommitJournal&& other) noexcept {
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        root_ = std::move(other.root_);
        file_ = std::move(other.file_);
    }
    return *this;
}

CommitJournal::~CommitJournal() { drop(); }

Result<CommitJournal> CommitJournal::create(const stdfs::path& root) {
    static std::atomic<unsigned> counter{0};
    CommitJournal out;
    out.root_ = root;
    for (int attempt = 0; out.fd_ < 0; ++attempt) {
        if (attempt > 64)
            return fail(io_error(fmt::format("cannot write a journal in '{}'", utf8(root)), last_system_error()));
        const auto stem = fmt::format("{}{}-{}", journal_prefix, static_cast<long>(::getpid()), counter.fetch_add(1));
        auto fresh = root / (stem + std::string(unlocked_suffix));
        // A name left by an earlier process of the same number is passed over.
        const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == ENOENT) continue;
            return fail(io_error(fmt::format("cannot write '{}'", utf8(fresh)), last_system_error()));
        }
        // A recovery probing the fresh journal may hold its lock a moment,
        // and remove it: then the rename fails and another is made.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Linked, not renamed, so that a journal a gone writer left under
        // the name is never replaced.
        out.file_ = root / (stem + std::string(journal_suffix));
        const bool named = ::link(fresh.c_str(), out.file_.c_str()) == 0 ||
                           ((errno == EPERM || errno == ENOTSUP) && ::rename(fresh.c_str(), out.file_.c_str()) == 0);
        const int reason = errno;
        ::unlink(fresh.c_str());
        if (!named) {
            ::close(fd);
            if (reason == ENOENT || reason == EEXIST) continue;
            return fail(io_error(fmt::format("cannot write '{}'", utf8(out.file_)),
                                 std::error_code(reason, std::generic_category())));
        }
        out.fd_ = fd;
    }
    return out;
}

Result<void> CommitJournal::append(std::string_view record) {
    while (!record.empty()) {
        const auto n = ::write(fd_, record.data(), record.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(io_error(fmt::format("cannot write '{}'", utf8(file_)), last_system_error()));
        record.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> CommitJournal::staged(const stdfs::path& temp, const stdfs::path& target) {
    std::string record = "S";
    put_field(record, relative_to(root_, temp));
    put_field(record, relative_to(root_, target));
    record += '\n';
    return append(record);
}

Result<void> CommitJournal::plan(std::span<const PlannedRename> renames) {
    std::string record = "P";
    put_field(record, std::to_string(renames.size()));
    for (const auto& r : renames) {
        put_field(record, relative_to(root_, r.target));
        put_field(record, relative_to(root_, r.temp));
        put_field(record, relative_to(root_, r.old));
    }
    record += '\n';
    return append(record);
}

void CommitJournal::drop() noexcept {
    if (fd_ < 0) return;
    // Unlinked before the lock goes, so that no one finds it unlocked.
    ::unlink(file_.c_str());
    ::close(std::exchange(fd_, -1));
}

bool gone_writer_left_journal(const stdfs::path& root) noexcept {
    bool found = false;
    try {
        each_gone_journal(root, {}, [&](const stdfs::path&, int) { return !(found = true); });
    } catch (const std::exception&) {
    }
    return found;
}

void recover_commits(const stdfs::path& root, const stdfs::path& own) noexcept {
    try {
        each_gone_journal(root, own, [&](const stdfs::path& path, int fd) {
            if (path.native().ends_with(journal_suffix)) recover(parse(root, read_all(fd)));
            ::unlink(path.c_str());
            return true;
        });
    } catch (const std::exception&) {
        // What could not be recovered now is found again by the next commit.
    }
}

void stop_point(std::string_view step) noexcept {
    struct Stop {
        std::string step;
        unsigned at = 1;
    };
    static const Stop stop = [] {
        Stop s;
        if (const char* text = std::getenv("VOSTREL_STOP_AT")) {
            s.step = text;
            if (const auto colon = s.step.rfind(':'); colon != std::string::npos) {
                s.at = static_cast<unsigned>(std::strtoul(s.step.c_str() + colon + 1, nullptr, 10));
                s.step.resize(colon);
            }
        }
        return s;
    }();
    if (stop.step.empty() || step != stop.step) return;
    static std::atomic<unsigned> reached{0};
    if (reached.fetch_add(1) + 1 == stop.at) std::raise(SIGKILL);
}

}  // namespace vostrel::fs::detail
