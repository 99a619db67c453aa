#pragma once
// Small builders for offset images: a zeroed fixed part whose fields are set
// at their offsets, and blocks appended behind it.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "core/entity_checks.hpp"
#include "core/error.hpp"

namespace vostrel::m2_test {

struct ImageBuilder {
    Bytes bytes;

    explicit ImageBuilder(std::size_t fixed_size) : bytes(fixed_size) {}

    template <class T>
    ImageBuilder& put(std::size_t at, const T& value) {
        if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &value, sizeof(T));
        return *this;
    }
    ImageBuilder& slot(std::size_t at, std::uint32_t count, std::uint32_t offset) {
        put(at, count);
        return put(at + 4, offset);
    }
    // Appends raw bytes at the end; returns their offset.
    std::uint32_t append(const void* data, std::size_t n) {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.resize(bytes.size() + n);
        if (n) std::memcpy(bytes.data() + at, data, n);
        return at;
    }
    std::uint32_t append_text(const std::string& s) { return append(s.data(), s.size()); }
    template <class T>
    std::uint32_t append_values(const std::vector<T>& v) {
        return append(v.data(), v.size() * sizeof(T));
    }
};

template <class T>
T load(const Bytes& b, std::size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

inline std::pair<std::uint32_t, std::uint32_t> slot_at(const Bytes& b, std::size_t at) {
    return {load<std::uint32_t>(b, at), load<std::uint32_t>(b, at + 4)};
}

// The first differing byte of two images, for readable failures.
inline ::testing::AssertionResult same_bytes(const Bytes& a, const Bytes& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "first difference at byte " << i << ": "
                                                 << int(a[i]) << " != " << int(b[i]);
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " != " << b.size();
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult fails_with(const Result<void>& r, ErrorCode code, const std::string& message) {
    if (r) return ::testing::AssertionFailure() << "succeeded";
    if (r.error().code != code)
        return ::testing::AssertionFailure() << "code " << int(r.error().code) << ": " << r.error().message;
    if (!message.empty() && r.error().message != message)
        return ::testing::AssertionFailure() << "message: " << r.error().message;
    return ::testing::AssertionSuccess();
}

// A walk takes a file of any magic, which the read of the entity's file
// refuses. Whether `entity` is one of another kind than its own; then its
// write (`write()`) is refused in the words of that read.
template <class E, class Write>
bool write_refuses_another_kind(const E& entity, Write&& write) {
    const Result<void> kind = formats::refuse_read(entity);
    if (kind) return false;
    const auto written = write();
    EXPECT_FALSE(written);
    if (!written) {
        EXPECT_EQ(written.error().code, kind.error().code);
        EXPECT_EQ(written.error().message, "magic: " + kind.error().message);
    }
    return true;
}

}  // namespace vostrel::m2_test
