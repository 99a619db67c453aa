#pragma once
// Counts the bytes held through the global operator new and their peak, so a
// test can bound what a read of a hostile input allocates. Include it in
// exactly one source file of a test executable: it replaces the global
// operator new and delete of that executable.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vostrel::testing {

inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

inline void note_allocated(std::size_t n) noexcept {
    const std::size_t now = live_bytes.fetch_add(n) + n;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

// The peak of the bytes held, above those held when the meter started.
class AllocationMeter {
public:
    AllocationMeter() noexcept : base_(live_bytes.load()) { peak_bytes.store(base_); }
    std::size_t peak() const noexcept { return peak_bytes.load() - base_; }

private:
    std::size_t base_;
};

}  // namespace vostrel::testing

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    vostrel::testing::note_allocated(malloc_usable_size(p));
    return p;
}

void operator delete(void* p) noexcept {
    if (!p) return;
    vostrel::testing::live_bytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
