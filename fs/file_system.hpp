#pragma once
// The gateway to one client's files. `FileSystem::open` picks the backend from
// the client version (an MPQ chain up to major version 5, a CASC storage from
// 6 on) and every file request of the library goes through it: read, exists,
// list, resolve, add, key import. Each backend is a static composition of its
// storage, its name index and the optional project-directory overlay, which
// is read before the storage and is the only place files are written.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "fs/casc_storage.hpp"
#include "fs/file_key.hpp"
#include "fs/listfile.hpp"
#include "fs/mpq_storage.hpp"
#include "fs/project_directory.hpp"

namespace vostrel::fs {

// What to open. Immutable: every member is const, so a value is complete at
// construction (designated initializers) and never edited afterwards.
struct FileSystemSettings {
    const std::filesystem::path client_path{};
    const ClientVersion version{};
    const Locale locale{Locale::enUS};
    const std::optional<std::filesystem::path> project_directory{};
    const std::optional<std::filesystem::path> listfile_csv{};
    const FileDataID custom_fdid_start{default_custom_fdid_start};
    const std::string casc_product{"wow"};

    // The settings, or InvalidPath when a path holds a NUL byte, which no
    // host file can be named by. FileSystem::open checks them so too.
    static Result<FileSystemSettings> checked(FileSystemSettings settings);

    static constexpr auto description() {
        VOSTREL_SELF(FileSystemSettings);
        using namespace describe;
        return type<vostrel_self>(
                   "FileSystemSettings",
                   "Everything needed to open a client filesystem: where the client is, which\n"
                   "version it is, and the optional listfile / project directory / locale\n"
                   "configuration. An immutable value, fully described at construction \xE2\x80\x94 a\n"
                   "settings object can never be half-edited into an inconsistent state.\n"
                   "Natively it stays an aggregate (designated initializers; const members);\n"
                   "scripting languages construct it through the synthesized field\n"
                   "constructor, where everything after the version is optional.")
            .fields(VOSTREL_FIELD(client_path, "The client installation root (the directory containing Data/).", read_only),
                    VOSTREL_FIELD(version, "The client version; selects the storage backend and MPQ chain.", read_only),
                    VOSTREL_FIELD(locale,
                                  "Client locale. For MPQ clients its Data/{code}/ directory must exist; for\n"
                                  "CASC clients it is the locale mask for content selection.",
                                  read_only | has_default | optional_arg),
                    VOSTREL_FIELD(project_directory,
                                  "The project-directory overlay: the ultimate patch, where new files are\n"
                                  "added. Optional. Its files are found in any letter case; of files whose\n"
                                  "names differ only in letter case or separators, the one in lower case at\n"
                                  "the first difference is read, and a save goes to the one a reopen reads,\n"
                                  "also when another was copied in since the open, so a save always wins a\n"
                                  "reopen.",
                                  read_only | has_default),
                    VOSTREL_FIELD(listfile_csv,
                                  "The working listfile CSV ('fileDataId;filepath'): read for path<->FileDataID\n"
                                  "resolution and appended to when new files are added. Effectively mandatory\n"
                                  "for modern CASC clients \xE2\x80\x94 without it files can only be requested by\n"
                                  "FileDataID, and a file new to the client cannot be added (the FileDataID\n"
                                  "it needs would be lost at the next open).",
                                  read_only | has_default),
                    VOSTREL_FIELD(custom_fdid_start,
                                  "First FileDataID handed to files added to the project; keep far above\n"
                                  "Blizzard's ~6-7M so future official content never collides.",
                                  read_only | has_default | optional_arg),
                    VOSTREL_FIELD(casc_product, "TACT product code for CASC storages ('wow', 'wowt', ...).",
                                  read_only | has_default));
    }
};

// Files of one save added together: stage_file() writes each to a temporary
// name and tells the FileDataID it will have, commit() registers the new
// paths and puts every file in place, or none (see StagedWrites). From the
// first new path staged to the end of the commit the batch holds the
// listfile file's lock, so that the ids it told, which the save's files list,
// are the ids the listfile gives: no other writer (another FileSystem, another
// process) can take them in between.
class FileBatch {
public:
    bool empty() const noexcept { return writes_.empty(); }

private:
    friend class MpqFileSystem;
    friend class CascFileSystem;
    friend class FileSystem;
    struct Registration {
        std::string path;
        FileDataID id;
    };
    StagedWrites writes_;
    std::vector<Registration> registrations_;
    std::optional<ListfileLock> listfile_lock_;
};

// The name-index place of MPQ clients, which have no FileDataID space.
struct NoListfile {};

class MpqFileSystem {
public:
    MpqFileSystem(MpqStorage storage, NoListfile listfile, std::optional<ProjectDirectory> project_directory);
    MpqFileSystem(MpqFileSystem&&) noexcept = default;
    MpqFileSystem& operator=(MpqFileSystem&&) noexcept = default;

    static constexpr StorageKind kind() noexcept { return StorageKind::Mpq; }

    Result<Bytes> read_file(const FileKey& key) const;
    bool exists(const FileKey& key) const;
    FileKey resolve(const FileKey& key) const { return key; }
    Result<FileDataID> add_file(std::string_view path, std::span<const std::byte> content);
    Result<FileDataID> stage_file(FileBatch& batch, std::string_view path, std::span<const std::byte> content,
                                  std::string label = {});
    Result<void> commit(FileBatch& batch);

    MpqStorage& storage() noexcept { return storage_; }
    const MpqStorage& storage() const noexcept { return storage_; }
    NoListfile& listfile() noexcept { return listfile_; }
    const NoListfile& listfile() const noexcept { return listfile_; }
    ProjectDirectory* project_directory() noexcept { return project_directory_ ? &*project_directory_ : nullptr; }
    const ProjectDirectory* project_directory() const noexcept {
        return project_directory_ ? &*project_directory_ : nullptr;
    }

private:
    // Destroyed in reverse: the overlay first, the storage last.
    MpqStorage storage_;
    NoListfile listfile_;
    std::optional<ProjectDirectory> project_directory_;
};

class CascFileSystem {
public:
    CascFileSystem(CascStorage storage, Listfile listfile, std::optional<ProjectDirectory> project_directory);
    CascFileSystem(CascFileSystem&&) noexcept = default;
    CascFileSystem& operator=(CascFileSystem&&) noexcept = default;

    static constexpr StorageKind kind() noexcept { return StorageKind::Casc; }

    Result<Bytes> read_file(const FileKey& key);
    bool exists(const FileKey& key);
    FileKey resolve(const FileKey& key) const;
    Result<FileDataID> add_file(std::string_view path, std::span<const std::byte> content);
    Result<FileDataID> stage_file(FileBatch& batch, std::string_view path, std::span<const std::byte> content,
                                  std::string label = {});
    Result<void> commit(FileBatch& batch);

    CascStorage& storage() noexcept { return storage_; }
    const CascStorage& storage() const noexcept { return storage_; }
    Listfile& listfile() noexcept { return listfile_; }
    const Listfile& listfile() const noexcept { return listfile_; }
    ProjectDirectory* project_directory() noexcept { return project_directory_ ? &*project_directory_ : nullptr; }
    const ProjectDirectory* project_directory() const noexcept {
        return project_directory_ ? &*project_directory_ : nullptr;
    }

private:
    CascStorage storage_;
    Listfile listfile_;
    std::optional<ProjectDirectory> project_directory_;
};

// The client's Data directory: client/Data when it is a directory, else the
// first directory directly below the client whose name is "data" in any
// letter case, else client/Data although it does not exist.
Result<std::filesystem::path> find_data_directory(const std::filesystem::path& client_path);

// Fills the missing half of a key from the listfile; present halves stay.
FileKey complete_key(const FileKey& key, const Listfile& listfile);

class FileSystem {
public:
    FileSystem(FileSystem&&) noexcept = default;
    FileSystem& operator=(FileSystem&&) noexcept = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    ~FileSystem() = default;

    static Result<FileSystem> open(const FileSystemSettings& settings);

    // The project directory's lock, held shared while it lives: a read of an
    // entity that spans several files takes it first, so that it sees one
    // save's set whole (see fs/set_lock.hpp). It holds nothing where there is
    // no project directory. `let_others_run` only where nothing another
    // thread can reach is in use across the wait.
    Result<SetHold> hold_set_for_read(detail::WaitPolicy policy = detail::WaitPolicy::keep_others_out) const;

    Result<Bytes> read_file(const FileKey& key);
    Result<Bytes> read_file(FileDataID fdid);
    Result<Bytes> read_file(std::string_view path);
    bool exists(const FileKey& key);
    bool exists(FileDataID fdid);
    bool exists(std::string_view path);
    Result<std::vector<std::string>> enumerate_paths();
    FileKey resolve(const FileKey& key) const;
    Result<FileDataID> add_file(std::string_view path, std::span<const std::byte> content);
    // add_file for the files of one save: each is staged, with the FileDataID
    // it will have, and commit() adds them all or, failing, none.
    Result<FileDataID> stage_file(FileBatch& batch, std::string_view path, std::span<const std::byte> content,
                                  std::string label = {});
    Result<void> commit(FileBatch& batch);
    // Takes the listfile file's lock for the batch before anything of a save
    // is staged, and reads what changed in the file, so that every id the
    // save looks up or gives is one the file says now; held to the end of
    // the commit. Nothing where no listfile file is kept (an MPQ-era client,
    // an in-memory listfile). `policy`: whether other threads may run while
    // it waits for another writer's lock.
    Result<void> hold_listfile(FileBatch& batch, detail::WaitPolicy policy);
    Result<void> import_keys(std::string_view key_list);
    StorageKind kind() const noexcept { return storage_kind; }
    // The client version the settings named at the open.
    ClientVersion version() const noexcept { return version_; }

    // Native code that wants no dispatch may work on the backend directly.
    MpqFileSystem* mpq() noexcept { return std::get_if<MpqFileSystem>(&backend); }
    CascFileSystem* casc() noexcept { return std::get_if<CascFileSystem>(&backend); }

    static constexpr auto description();

protected:
    // Scripts get explicit control over the storage's lifetime; native code
    // releases it by destroying the FileSystem.
    void close() noexcept;
    bool is_open() const noexcept { return !std::holds_alternative<std::monostate>(backend); }

private:
    FileSystem(MpqFileSystem backend, ClientVersion version);
    FileSystem(CascFileSystem backend, ClientVersion version);
    const ProjectDirectory* project_directory() const noexcept;

    std::variant<std::monostate, MpqFileSystem, CascFileSystem> backend;
    StorageKind storage_kind{StorageKind::Mpq};
    ClientVersion version_{};
};

constexpr auto FileSystem::description() {
    VOSTREL_SELF(FileSystem);
    using describe::arg;
    using describe::method;
    using Self = FileSystem;
    constexpr std::string_view read_result = "the file bytes";
    constexpr std::string_view exists_result = "true if a read would find it";
    constexpr arg key_arg{"key", "the file identity (path, id, or both)"};
    constexpr arg path_arg{"path", "the client-internal file path"};
    constexpr arg fdid_arg{"fdid", "the numeric file identifier"};
    return describe::type<vostrel_self>(
               "FileSystem",
               "The runtime gateway to one client's files. Picks the storage backend from\n"
               "the client version and hides the static composition behind one bindable\n"
               "type; native code that wants zero dispatch overhead can use\n"
               "MpqFileSystem/CascFileSystem directly.\n"
               "\n"
               "Lifetime: open() returns an open filesystem and destruction releases it \xE2\x80\x94\n"
               "for native code that is the whole story (no public close, so no reachable\n"
               "wrong state beyond a moved-from object). Scripting languages, where\n"
               "finalization timing belongs to the runtime, additionally get explicit\n"
               "control: close() and is_open, taken from the protected surface, and in\n"
               "Python the with-statement.\n"
               "\n"
               "Examples:\n"
               "    Preferred: scope the storage with a with-statement. `open()` returns\n"
               "    the filesystem, `__enter__` hands it to the block, and `__exit__`\n"
               "    calls `close()` on the way out, exception or not:\n"
               "\n"
               "    ```python\n"
               "    settings = FileSystemSettings(\"/Games/WoW 3.3.5a\", versions.wotlk)\n"
               "    with FileSystem.open(settings) as fs:\n"
               "        data = fs.read_file(\"Interface/FrameXML/UIParent.lua\")\n"
               "    ```\n"
               "\n"
               "    Equivalent explicit form, when the lifetime cannot be a single block\n"
               "    (a viewer holding the storage across UI events):\n"
               "\n"
               "    ```python\n"
               "    fs = FileSystem.open(settings)\n"
               "    try:\n"
               "        data = fs.read_file(\"Interface/FrameXML/UIParent.lua\")\n"
               "    finally:\n"
               "        fs.close()  # storage released now, not at GC time\n"
               "    ```")
        .with(describe::abstract)
        .methods(
            method<&Self::open>("open",
                                "Initialize a client filesystem: open the storage (the full MPQ chain or\n"
                                "the CASC storage), load the listfile if given, and attach the\n"
                                "project-directory overlay.",
                                "the opened filesystem", arg{"settings", "what to open and how"}),
            method<describe::overload<Result<Bytes>(const FileKey&)>(&Self::read_file)>(
                "read_file",
                "Read a file by FileKey \xE2\x80\x94 the generic identity for version-independent\n"
                "code: whichever half the key carries (path, FileDataID or both), the\n"
                "backend uses what it can address and the listfile fills the gap.",
                read_result, key_arg),
            describe::naming_files(method<describe::overload<Result<Bytes>(std::string_view)>(&Self::read_file)>(
                "read_file", "Read a file by client-internal path.", read_result, path_arg)),
            method<describe::overload<Result<Bytes>(FileDataID)>(&Self::read_file)>(
                "read_file", "Read a file by FileDataID.", read_result, fdid_arg),
            method<describe::overload<bool(const FileKey&)>(&Self::exists)>(
                "exists", "Whether a file is reachable in the overlay or the storage.", exists_result, key_arg),
            describe::naming_files(method<describe::overload<bool(std::string_view)>(&Self::exists)>(
                "exists", "Whether a path is reachable.", exists_result, path_arg)),
            method<describe::overload<bool(FileDataID)>(&Self::exists)>(
                "exists", "Whether a FileDataID is reachable.", exists_result, fdid_arg),
            describe::naming_files(method<&Self::enumerate_paths>(
                "enumerate_paths",
                "Enumerate every client-internal file path reachable in the storage:\n"
                "the union of the MPQ chain's archive listings (loose directories\n"
                "included), or \xE2\x80\x94 on CASC clients \xE2\x80\x94 every FileDataID the storage holds\n"
                "that the loaded listfile can name (unnamed ids are skipped, and\n"
                "without a listfile the listing is empty). Paths come back canonical,\n"
                "deduplicated and sorted; the project-directory overlay is not\n"
                "included. Names decode as Python decodes the operating system's file\n"
                "names (UTF-8 with surrogateescape): a name that is not UTF-8 is listed,\n"
                "and read_file, exists and Auditor.roundtrip take it back as listed.",
                "the sorted canonical paths")),
            method<&Self::resolve>("resolve",
                                   "Fill the missing half of a key (path or FileDataID) from the listfile,\n"
                                   "best-effort: present halves are preserved, unknown halves stay empty\n"
                                   "(on MPQ-era clients there is no FileDataID space at all). Lets generic\n"
                                   "tools learn a file's full identity without storage-specific code.",
                                   "the completed key", arg{"key", "the file identity to complete"}),
            describe::naming_files(method<&Self::add_file>("add_file",
                                    "Add (or overwrite) a file in the project directory; on CASC-era clients\n"
                                    "new paths get a custom FileDataID, persisted in the working listfile.\n"
                                    "A file the directory holds is replaced where it lies, in its own letter\n"
                                    "case; a new file gets the lower-case name.",
                                    "the file's FileDataID (0 on MPQ-era clients)",
                                    arg{"path", "the client-internal path of the file"}, arg{"content", "the file contents"})),
            method<&Self::import_keys>(
                "import_keys",
                "Register TACT encryption keys (CASC only) from the community 'KeyName KeyHex' per-line text, so "
                "encrypted .db2 sections decrypt and decode.",
                "nothing; raises on an MPQ client or a malformed list",
                arg{"key_list", "newline-separated 'KeyName KeyHex' lines"}),
            method<&Self::close>("close",
                                 "Release the client storage now \xE2\x80\x94 every MPQ archive handle or the CASC\n"
                                 "storage handle \xE2\x80\x94 instead of waiting for garbage collection. Safe to call\n"
                                 "repeatedly; afterwards reads and writes raise StorageNotOpen. In Python,\n"
                                 "prefer the with-statement, which calls this on block exit."),
            // Read-only properties: a method flagged read_only is bound as a getter.
            describe::method_desc<&Self::kind, 0>{
                "kind",
                "Which storage technology backs this filesystem: Mpq or Casc. A static fact of the opened client; "
                "remains valid after close().",
                {}, {}, describe::read_only},
            describe::method_desc<&Self::is_open, 0>{
                "is_open", "Whether the filesystem still holds its storage (false after close()).", {}, {},
                describe::read_only});
}

}  // namespace vostrel::fs
