/*
 * Builds a temporary game client for the audit tests: the constructor writes an MPQ chain or a
 * CASC storage under its own directory, then opens a file system over it with a project directory
 * beside it. Tests store files through add and pass the same paths to audit, which reads them back
 * through that file system. Clients are shared per release through a static map, so what one test
 * adds is still there for later ones.
 */
#include "clients.hpp"

#include <stdexcept>

namespace vostrel::audit_test {

Client::Client(ClientVersion version) : version_(version) {
    const std::filesystem::path project = dir_.path() / "project";
    if (version.major < 6) {
        const test::ChainLayout layout = test::build_standard_chain(dir_.path() / "WoW", version, {});
        open({.client_path = layout.client_path, .version = version, .project_directory = project});
    } else {
        cw::WriterOptions options;
        // Only the writer is given the key; the settings passed to open name none, so these files
        // stay locked.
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
        // Each number must go with the same path as in the storage above.
        test::spit(dir_.path() / "listfile.csv",
                   fmt::format("91;{}\n92;{}\n93;{}\n94;{}\n95;{}\n96;{}\n97;{}\n", locked_model, locked_skin,
                               locked_texture, locked_map, locked_low, locked_tile, locked_anim));
        open({.client_path = storage.root,
              .version = version,
              .project_directory = project,
              .listfile_csv = dir_.path() / "listfile.csv"});
    }
}

std::uint32_t Client::add(std::string_view path, ByteSpan bytes) {
    auto added = fs_->add_file(path, bytes);
    EXPECT_TRUE(added) << added.error().message;
    // EXPECT_TRUE does not stop the test, so a failed add still gets here and yields 0.
    return added ? added->value : 0;
}

audit::RoundtripReport Client::audit(std::string_view path) {
    return audit::Auditor::roundtrip(*fs_, path, version_);
}

Client& Client::of(ClientVersion version) {
    static std::map<std::uint64_t, std::unique_ptr<Client>> clients;
    // Each part has 16 bits of the key, so a build must stay below 65536 to keep clear of the
    // patch.
    const std::uint64_t id = (std::uint64_t{version.major} << 48) | (std::uint64_t{version.minor} << 32) |
                             (std::uint64_t{version.patch} << 16) | version.build;
    auto& slot = clients[id];
    // If the constructor throws, the slot stays null and the next call tries again.
    if (!slot) slot = std::make_unique<Client>(version);
    return *slot;
}

void Client::open(const fs::FileSystemSettings& settings) {
    auto opened = fs::FileSystem::open(settings);
    // Throwing keeps a Client with an empty fs_ from ever being handed out.
    if (!opened) throw std::runtime_error(opened.error().message);
    fs_.emplace(std::move(*opened));
}

std::string describe(const audit::RoundtripReport& r) {
    std::string chunks;
    for (const auto& c : r.unknown_chunks) chunks += c + " ";
    return std::string(r.ok ? "ok" : "FAILED") + " stage='" + r.stage + "' error='" + r.error + "' chunks=[" +
           chunks + "]";
}

}  // namespace vostrel::audit_test
