/*
 * Exercises SharedMutex through its own calls and the standard lock wrappers. Attempts expected to
 * fail or to share run on other threads, because a thread that already holds a standard-style
 * mutex must not try it again. Promises order the threads where a step must have happened, and
 * short sleeps give a blocked writer the chance to show itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/shared_mutex.hpp"

using namespace vostrel;
using namespace std::chrono_literals;

TEST(SharedMutex, ReadersShareWritersExclude) {
    SharedMutex m;
    EXPECT_TRUE(m.try_lock());
    // Another thread cannot get it in either mode while it is held exclusively.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.try_lock_shared(); }).get());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.try_lock(); }).get());
    // Must come before the shared lock below, which would otherwise wait on this same thread.
    m.unlock();

    std::shared_lock first(m);
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool ok = m.try_lock_shared();
                    if (ok) m.unlock_shared();
                    return ok;
                }).get());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.try_lock(); }).get());
}

TEST(SharedMutex, WriterWaitsForEveryReader) {
    SharedMutex m;
    m.lock_shared();
    std::thread second_reader_thread;
    std::promise<void> second_in;
    std::promise<void> release_second;
    second_reader_thread = std::thread([&] {
        std::shared_lock l(m);
        second_in.set_value();
        release_second.get_future().wait();
    });
    // The writer starts only after this, so it meets two holders rather than racing the second
    // reader for the lock.
    second_in.get_future().wait();  // two shared holders at once

    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        std::unique_lock l(m);
        writer_in = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in);
    m.unlock_shared();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in);  // the second reader still holds it
    // Released before either join: the writer cannot finish until the second reader lets go.
    release_second.set_value();
    second_reader_thread.join();
    writer.join();
    EXPECT_TRUE(writer_in);
}

TEST(SharedMutex, LockingTwoAtOnceDoesNotDeadlock) {
    SharedMutex a, b;
    std::atomic<int> done{0};
    auto swap_many = [&](SharedMutex& x, SharedMutex& y) {
        for (int i = 0; i < 2000; ++i) {
            // The threads pass the pair in opposite orders; scoped_lock backs off when it cannot
            // take both, where locking x then y could leave each waiting on the other.
            std::scoped_lock l(x, y);
            ++done;
        }
    };
    std::thread t1(swap_many, std::ref(a), std::ref(b));
    std::thread t2(swap_many, std::ref(b), std::ref(a));
    t1.join();
    t2.join();
    // Two threads of 2000 rounds each.
    EXPECT_EQ(done, 4000);
}
