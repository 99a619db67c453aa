#pragma once
// The real client files of this machine, reached through VOSTREL_SAMPLES:
// tests that need them skip without it. They are read in place, never copied.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"

namespace vostrel::testing {

// The samples' folder; none when VOSTREL_SAMPLES is unset or empty.
inline std::optional<std::filesystem::path> samples_root() {
    const char* root = std::getenv("VOSTREL_SAMPLES");
    if (root == nullptr || *root == '\0') return std::nullopt;
    return std::filesystem::path(root);
}

// The bytes of the sample at `relative` (e.g. "3.3.5/Rabbit.m2"); empty when
// the samples or the file are missing.
inline Bytes load_sample(std::string_view relative) {
    const auto root = samples_root();
    if (!root) return {};
    std::ifstream in(*root / relative, std::ios::binary);
    if (!in) return {};
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* first = reinterpret_cast<const std::byte*>(chars.data());
    return Bytes(first, first + chars.size());
}

}  // namespace vostrel::testing
