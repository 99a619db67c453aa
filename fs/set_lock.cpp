#include "fs/set_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::fs {

struct SetHold::Entry {
    dev_t device;
    ino_t inode;
    int fd;
    unsigned depth;
    bool exclusive;
};

namespace {

// The directories this thread holds, by identity rather than by spelling, so
// that two FileSystems over one directory (one through a link) nest too.
thread_local std::vector<std::unique_ptr<SetHold::Entry>> held_here;

ErrorInfo refused(const std::filesystem::path& root, const detail::LockWait& wait) {
    return detail::lock_refused(ErrorCode::IoError, "cannot lock project directory", root, wait);
}

}  // namespace

SetHold::SetHold(SetHold&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)), converted_(std::exchange(other.converted_, false)) {}

SetHold& SetHold::operator=(SetHold&& other) noexcept {
    if (this != &other) {
        release();
        entry_ = std::exchange(other.entry_, nullptr);
        converted_ = std::exchange(other.converted_, false);
    }
    return *this;
}

SetHold::~SetHold() { release(); }

void SetHold::release() noexcept {
    if (!entry_) return;
    Entry* e = std::exchange(entry_, nullptr);
    if (converted_) {
        // Back to the shared hold the enclosing read took.
        (void)::flock(e->fd, LOCK_SH);
        e->exclusive = false;
    }
    if (--e->depth > 0) return;
    ::close(e->fd);
    std::erase_if(held_here, [e](const auto& p) { return p.get() == e; });
}

Result<SetHold> hold_set(const std::filesystem::path& root, SetAccess access, detail::WaitPolicy policy) {
    const int operation = access == SetAccess::write ? LOCK_EX : LOCK_SH;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        // A directory removed since the open holds no set to keep whole; the
        // reads go on to the storage as they would without it.
        if (errno == ENOENT && access == SetAccess::read) return SetHold{};
        return fail(refused(root, {errno, {}}));
    }
    const auto at = std::find_if(held_here.begin(), held_here.end(),
                                 [&](const auto& e) { return e->device == st.st_dev && e->inode == st.st_ino; });
    if (at != held_here.end()) {
        SetHold::Entry& e = **at;
        if (access == SetAccess::read || e.exclusive) {
            ++e.depth;
            return SetHold(&e, false);
        }
        // A save inside a read of this thread: the lock becomes exclusive
        // (flock converts it, not atomically), and shared again after.
        if (const auto wait = detail::take_lock(e.fd, LOCK_EX, policy); wait.error != 0)
            return fail(refused(root, wait));
        e.exclusive = true;
        ++e.depth;
        return SetHold(&e, true);
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(refused(root, {errno, {}}));
    if (const auto wait = detail::take_lock(fd, operation, policy); wait.error != 0) {
        ::close(fd);
        return fail(refused(root, wait));
    }
    held_here.push_back(std::make_unique<SetHold::Entry>(
        SetHold::Entry{st.st_dev, st.st_ino, fd, 1, access == SetAccess::write}));
    return SetHold(held_here.back().get(), false);
}

}  // namespace vostrel::fs
