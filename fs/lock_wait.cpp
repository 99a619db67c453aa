/*
 * Takes flock locks with a bounded wait: an attempt that does not block, then polling until a
 * deadline. take_lock() keeps the polling state in a Poll on its own stack and either runs it
 * directly or hands it, as a function and a pointer, to the process-wide blocking_region hook. The
 * outcome comes back in Poll's error, which lock_refused() can turn into a message.
 */
#include "fs/lock_wait.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <sys/file.h>

#include "fs/atomic_file.hpp"

namespace vostrel::fs::detail {

namespace {

void run_here(void (*wait)(void*), void* context) { wait(context); }

// The hook must return only once the wait has ended, since its context points into the stack of
// take_lock().
std::atomic<BlockingRegion> blocking_region{&run_here};

// The first attempt failed; polls until the lock is free or the limit passes.
struct Poll {
    int fd;
    int operation;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point deadline;
    // Starts as still held, so a hook that never ran the wait cannot pass for a lock taken.
    int error = EWOULDBLOCK;

    static void run(void* self) { static_cast<Poll*>(self)->poll(); }
    void poll() {
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd, operation | LOCK_NB) == 0) {
                error = 0;
                return;
            }
            const int e = errno;
            if (e == EINTR) continue;
            // Checked after an attempt, so even a limit of 0 ms polls once.
            if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                error = e;
                return;
            }
            std::this_thread::sleep_for(pause);
            // The pauses run 1, 2, 4, 8, 16, then 20 ms, so a release is noticed soon without a
            // busy loop.
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
};

}  // namespace

void set_blocking_region(BlockingRegion region) noexcept { blocking_region.store(region ? region : &run_here); }

std::chrono::milliseconds lock_wait_limit() {
    static const std::chrono::milliseconds limit = [] {
        if (const char* text = std::getenv("VOSTREL_LOCK_WAIT_MS")) {
            char* end = nullptr;
            const long long ms = std::strtoll(text, &end, 10);
            // The whole text must be a number: "250" gives 250 ms, while "250ms", "-1" and an
            // empty value leave 60 s.
            if (end != text && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
        }
        return std::chrono::milliseconds(std::chrono::seconds(60));
    }();
    return limit;
}

LockWait take_lock(int fd, int operation, WaitPolicy policy) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return {};
        if (errno != EINTR) break;
    }
    // An error other than a held lock is final: it is returned at once with a wait of 0.
    if (errno != EWOULDBLOCK) return {errno, {}};
    const auto start = std::chrono::steady_clock::now();
    Poll poll{fd, operation, start, start + lock_wait_limit()};
    if (policy == WaitPolicy::let_others_run)
        blocking_region.load()(&Poll::run, &poll);
    else
        poll.poll();
    return {poll.error,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

ErrorInfo lock_refused(ErrorCode code, std::string_view what, const std::filesystem::path& file, const LockWait& wait) {
    if (wait.error == EWOULDBLOCK)
        return make_error(code,
                          fmt::format("{} '{}': another writer (a process, or another FileSystem of this one) holds its "
                                      "lock; waited {:.1f} s",
                                      what, utf8(file), static_cast<double>(wait.waited.count()) / 1000.0),
                          static_cast<std::uint32_t>(wait.error));
    return make_error(code, fmt::format("{} '{}': {}", what, utf8(file), std::generic_category().message(wait.error)),
                      static_cast<std::uint32_t>(wait.error));
}

}  // namespace vostrel::fs::detail
