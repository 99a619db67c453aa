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
    explicit Client(ClientVersion version) : version_(version) {
        const std::filesystem::path project = dir_.path() / "project";
        if (version.major < 6) {
            const test::ChainLayout layout = test::build_standard_chain(dir_.path() / "WoW", version, {});
            open({.client_path = layout.client_path, .version = version, .project_directory = project});
        } else {
            cw::WriterOptions options;
            options.keys[cw::test_key_name] = cw::test_key;
            const Bytes secret(64, std::byte{0x5A});
            const cw::WrittenStorage storage = cw::write_storage(
                dir_.path() / "client",
                {{.fdid = 91, .path = std::string(locked_model), .content = secret, .key_name = cw::test_key_name},
                 {.fdid = 92, .path = std::string(locked_skin), .content = secret, .key_name = cw::test_key_name},
                 {.fdid = 93, .path = std::string(locked_texture), .content = secret, .key_name = cw::test_key_name},
                 {.fdid = 94, .path = std::string(locked_map), .content = secret, .key_name = cw::test_key_name},
                 {.fdid = 95, .path = std::string(locked_low), .content = secret, .key_name = cw::test_key_name},
                 {.fdid = 96, .path = std::string(locked_tile), .content = secret, .key_name = cw::test_key_name},
                 {.fdid = 97, .path = std::string(locked_anim), .content = secret, .key_name = cw::test_key_name}},
                options);
            test::spit(dir_.path() / "listfile.csv",
                       fmt::format("91;{}\n92;{}\n93;{}\n94;{}\n95;{}\n96;{}\n97;{}\n", locked_model, locked_skin,
                                   locked_texture, locked_map, locked_low, locked_tile, locked_anim));
            open({.client_path = storage.root,
                  .version = version,
                  .project_directory = project,
                  .listfile_csv = dir_.path() / "listfile.csv"});
        }
    }

    fs::FileSystem& fs() { return *fs_; }
    // Releases the storage: every later read fails.
    void close() { fs_->close(); }
    ClientVersion version() const { return version_; }

    // Stores `bytes` under `path` in the project directory; its FileDataID.
    std::uint32_t add(std::string_view path, ByteSpan bytes) {
        auto added = fs_->add_file(path, bytes);
        EXPECT_TRUE(added) << added.error().message;
        return added ? added->value : 0;
    }

    audit::RoundtripReport audit(std::string_view path) { return audit::Auditor::roundtrip(*fs_, path, version_); }

    // The client of `version`, made on first use.
    static Client& of(ClientVersion version) {
        static std::map<std::uint64_t, std::unique_ptr<Client>> clients;
        const std::uint64_t id = (std::uint64_t{version.major} << 48) | (std::uint64_t{version.minor} << 32) |
                                 (std::uint64_t{version.patch} << 16) | version.build;
        auto& slot = clients[id];
        if (!slot) slot = std::make_unique<Client>(version);
        return *slot;
    }

private:
    void open(const fs::FileSystemSettings& settings) {
        auto opened = fs::FileSystem::open(settings);
        if (!opened) throw std::runtime_error(opened.error().message);
        fs_.emplace(std::move(*opened));
    }

    test::TempDir dir_{"vostrel-audit"};
    ClientVersion version_;
    std::optional<ScriptFileSystem> fs_;
};

// A report spelled out, for failure messages.
inline std::string describe(const audit::RoundtripReport& r) {
    std::string chunks;
    for (const auto& c : r.unknown_chunks) chunks += c + " ";
    return std::string(r.ok ? "ok" : "FAILED") + " stage='" + r.stage + "' error='" + r.error + "' chunks=[" +
           chunks + "]";
}

}  // namespace vostrel::audit_test
