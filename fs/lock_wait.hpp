#pragma once
// Waits for a lock another writer holds (a listfile's, a project
// directory's): taken at once where it is free, else waited for a bounded
// while and then refused, naming what is locked. flock(2) locks belong to an
// open file description, so two descriptors of one process exclude each
// other as two processes do: each hold opens its own.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace vostrel::fs::detail {

// How the embedding runs a wait that blocks: `wait(context)` is called, and
// other threads of the process may run meanwhile (the Python module releases
// the interpreter lock around it). By default the wait is simply called.
using BlockingRegion = void (*)(void (*wait)(void*), void* context);
void set_blocking_region(BlockingRegion region) noexcept;

enum class WaitPolicy : unsigned char {
    // The caller holds references into what other threads may edit: nothing
    // else of the embedding runs while it waits.
    keep_others_out,
    // Nothing the caller holds can be touched by another thread of the
    // embedding (the wait comes before an entity is read, or after its
    // bytes are staged): other threads run while it waits.
    let_others_run,
};

// How long a wait for another writer's lock lasts before it is refused: 60 s,
// or the milliseconds VOSTREL_LOCK_WAIT_MS names (read once, for tests).
std::chrono::milliseconds lock_wait_limit();

struct LockWait {
    int error = 0;                      // 0: taken; EWOULDBLOCK: still held at the end; else the system's
    std::chrono::milliseconds waited{};  // how long it was waited for
};

// flock(fd, operation) (LOCK_SH or LOCK_EX), waited for up to lock_wait_limit().
LockWait take_lock(int fd, int operation, WaitPolicy policy);

// The refusal of a lock that could not be taken: for a wait that ran out,
// "{what} '{file}': another writer (a process or a FileSystem of this one)
// holds its lock; waited {s} s", else the system's reason.
ErrorInfo lock_refused(ErrorCode code, std::string_view what, const std::filesystem::path& file, const LockWait& wait);

}  // namespace vostrel::fs::detail
