#pragma once
// Test clients for the audits: an MPQ chain (releases before 6.0) or a CASC
// storage (6.0 on) with a project directory over it, where a test stores the
// files it audits through the file system's own add_file. A CASC client also
// holds files behind a decryption key it lacks. One client per release lives
// for the whole test run; tests keep to paths of their own.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audit/auditor.hpp"
#include "core/bytes.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"
#include "fs/file_system.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

namespace vostrel::audit_test {

namespace cw = fs::casc::testing;

// Paths of the files a CASC client keeps behind a key it does not hold.
inline constexpr std::string_view locked_model = "creature\\locked\\locked.m2";
inline constexpr std::string_view locked_skin = "creature\\half\\half00.skin";
inline constexpr std::string_view locked_texture = "textures\\locked.blp";
inline constexpr std::string_view locked_map = "world\\maps\\locked\\locked.wdt";
inline constexpr std::string_view locked_low = "world\\maps\\locked\\locked.wdl";
inline constexpr std::string_view locked_tile = "world\\maps\\vault\\vault_30_30.adt";
inline constexpr std::string_view locked_anim = "creature\\sealed\\sealed0004-00.anim";

// The bytes `entity` writes (a test failure and none if the write fails).
template <class E>
Bytes written(const E& entity) {
    auto bytes = entity.write();
    EXPECT_TRUE(bytes) << bytes.error().message;
    return bytes ? *bytes : Bytes{};
}

// A map description of release V with the header flags `flags` and no tiles.
template <ClientVersion V>
Bytes bare_map_description(std::uint32_t flags) {
    formats::wdt::root::WDTRoot<formats::wdt::root::layout<V>> root;
    root.header.flags = flags;
    root.tiles.resize(64 * 64);
    return written(root);
}

// The file system as a script holds it, which may close it early.
struct ScriptFileSystem : fs::FileSystem {
    explicit ScriptFileSystem(fs::FileSystem&& fs) : fs::FileSystem(std::move(fs)) {}
    using fs::FileSystem::close;
};

class Client {
public:
    explicit Client(ClientVersion version);

    fs::FileSystem& fs() { return *fs_; }
    // Releases the storage: every later read fails.
    void close() { fs_->close(); }
    ClientVersion version() const { return version_; }

    // Stores `bytes` under `path` in the project directory; its FileDataID.
    std::uint32_t add(std::string_view path, ByteSpan bytes);

    audit::RoundtripReport audit(std::string_view path);

    // The client of `version`, made on first use.
    static Client& of(ClientVersion version);

private:
    void open(const fs::FileSystemSettings& settings);

    test::TempDir dir_{"vostrel-audit"};
    ClientVersion version_;
    std::optional<ScriptFileSystem> fs_;
};

// A report spelled out, for failure messages.
std::string describe(const audit::RoundtripReport& r);

}  // namespace vostrel::audit_test
