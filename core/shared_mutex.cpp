/*
 * Forwards each call to one std::shared_mutex, so an exclusive hold must end with unlock() and a
 * shared one with unlock_shared().
 */
#include "core/shared_mutex.hpp"

namespace vostrel {

void SharedMutex::lock() { mutex_.lock(); }
bool SharedMutex::try_lock() { return mutex_.try_lock(); }
void SharedMutex::unlock() { mutex_.unlock(); }
void SharedMutex::lock_shared() { mutex_.lock_shared(); }
bool SharedMutex::try_lock_shared() { return mutex_.try_lock_shared(); }
void SharedMutex::unlock_shared() { mutex_.unlock_shared(); }

}  // namespace vostrel
