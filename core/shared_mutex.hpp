#pragma once
// The reader-writer lock of the listfile and the project directory:
// non-recursive, no upgrade, usable with the standard lock guards.

#include <shared_mutex>

namespace vostrel {

class SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    std::shared_mutex mutex_;
};

}  // namespace vostrel
