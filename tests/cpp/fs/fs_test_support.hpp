#pragma once
// Small helpers shared by the file-system tests.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "fs/file_system.hpp"

namespace vostrel::test {

inline std::string text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
// A failed read shows as its message, so a wrong expectation fails instead of crashing.
inline std::string text(const Result<Bytes>& r) { return r ? text(*r) : "<error: " + r.error().message + ">"; }

// The name of a test run per release: v<major>_<minor>_<patch>.
inline std::string version_name(const ::testing::TestParamInfo<ClientVersion>& info) {
    return fmt::format("v{}_{}_{}", info.param.major, info.param.minor, info.param.patch);
}

// Scripts reach close() and is_open through the binding; tests through this.
struct ScriptView : fs::FileSystem {
    explicit ScriptView(fs::FileSystem&& fs) : fs::FileSystem(std::move(fs)) {}
    using fs::FileSystem::close;
    using fs::FileSystem::is_open;
};

}  // namespace vostrel::test
