#pragma once
// Counts the bytes held through the global operator new, their peak and all
// bytes ever allocated, so a test can bound what a read of a hostile input
// holds and how much it copies. One source file of a test executable
// includes it as it is: it replaces the global operator new and delete of
// that executable, or under the address sanitizer, whose allocator owns
// those, counts through the sanitizer's allocation hooks. Further files of the
// same executable define VOSTREL_METER_ELSEWHERE before including it.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vostrel::testing {

// Signed: blocks allocated before counting began may be freed while it runs.
inline std::atomic<std::int64_t> live_bytes{0};
inline std::atomic<std::int64_t> peak_bytes{0};
inline std::atomic<std::uint64_t> allocated_bytes{0};

inline void note_allocated(std::size_t size) noexcept {
    allocated_bytes.fetch_add(size);
    const auto n = static_cast<std::int64_t>(size);
    const std::int64_t now = live_bytes.fetch_add(n) + n;
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

// The peak of the bytes held, above those held when the meter started, and
// the bytes allocated since then.
class AllocationMeter {
public:
    AllocationMeter() noexcept : base_(live_bytes.load()), allocated_base_(allocated_bytes.load()) {
        peak_bytes.store(base_);
    }
    std::size_t peak() const noexcept { return static_cast<std::size_t>(std::max<std::int64_t>(0, peak_bytes.load() - base_)); }
    std::uint64_t allocated() const noexcept { return allocated_bytes.load() - allocated_base_; }

private:
    std::int64_t base_;
    std::uint64_t allocated_base_;
};

}  // namespace vostrel::testing

#if defined(VOSTREL_METER_ELSEWHERE)
// The counting is installed by another file of this executable.
#elif defined(__SANITIZE_ADDRESS__)
#define VOSTREL_METER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOSTREL_METER_HOOKS 1
#endif
#endif

#ifdef VOSTREL_METER_HOOKS
// The sanitizer runtime's allocator interface (its header is not always installed).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace vostrel::testing {

inline void meter_malloc_hook(const volatile void*, std::size_t size) { note_allocated(size); }
inline void meter_free_hook(const volatile void* p) { live_bytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p))); }
inline const int meter_hooks_installed = __sanitizer_install_malloc_and_free_hooks(meter_malloc_hook, meter_free_hook);

}  // namespace vostrel::testing

#elif !defined(VOSTREL_METER_ELSEWHERE)

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    vostrel::testing::note_allocated(malloc_usable_size(p));
    return p;
}

// The replaced operator new allocates with malloc: free is its match, though
// the compiler, seeing a delete expression inlined into free, cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (!p) return;
    vostrel::testing::live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
#pragma GCC diagnostic pop

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

#endif
