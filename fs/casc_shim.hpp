#pragma once
// The fallback open of installations without a .build.info: every build
// configuration in Data/config becomes a candidate, and each is tried through
// a shim directory that holds a generated .build.info and a link to the real
// Data directory. A shim is removed once its attempt is over; an opened
// storage reads the real Data directory.
//
// Shims live in a per-user directory below the temporary directory, created
// with mode 0700 and refused when another user owns it, so that nobody else
// can plant links or files in them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "fs/casc/casc_lib.hpp"

namespace vostrel::fs {

struct BuildConfigCandidate {
    std::string key;          // the configuration's file name, written as the build key
    std::uint32_t build{0};   // from its build-name line; 0 when unreadable
};

// At most this many configurations are collected, and at most this many of them tried.
inline constexpr std::size_t max_build_config_candidates = 256;
inline constexpr std::size_t max_shim_attempts = 16;

// Every file below client_path/Data/config named by 32 hexadecimal digits that
// starts with "# Build Configuration", in walk order, up to the cap.
std::vector<BuildConfigCandidate> scan_build_configs(const std::filesystem::path& client_path);

// The client's own build first when known, then by descending build; ties keep their order.
void order_build_configs(std::vector<BuildConfigCandidate>& candidates, std::optional<std::uint32_t> build);

// The per-user directory that holds every shim (not created here).
std::filesystem::path shim_root();

// The shim directory of one installation and build configuration.
std::filesystem::path shim_directory(const std::filesystem::path& client_path, std::string_view key);

// Builds (or rebuilds) the shim of a candidate and returns its directory.
Result<std::filesystem::path> prepare_shim(const std::filesystem::path& client_path,
                                           const BuildConfigCandidate& candidate, std::string_view product);

// Opens the local storage at `dir` for `product` and the locales of
// `locale_mask`; null when it does not open (the storage layer's error is
// then the reason).
casc::HANDLE open_local_storage(const std::filesystem::path& dir, std::string_view product,
                                std::uint32_t locale_mask);

// Tries the candidates in order, up to the cap; the first storage that opens
// is returned. An installation with a .build.info of its own is not tried.
// `direct_error` is the reader's error of the direct attempts, reported when
// no candidate opens.
Result<casc::HANDLE> open_through_shims(const std::filesystem::path& client_path, std::string_view product,
                                        std::optional<std::uint32_t> build, std::uint32_t locale_mask,
                                        std::uint32_t direct_error);

}  // namespace vostrel::fs
