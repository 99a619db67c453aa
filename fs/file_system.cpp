#include "fs/file_system.hpp"

#include <algorithm>

#include "fs/atomic_file.hpp"
#include "fs/read_context.hpp"

namespace vostrel::fs {

namespace stdfs = std::filesystem;

namespace {

std::unexpected<ErrorInfo> closed() { return fail(ErrorCode::StorageNotOpen, "the filesystem is closed"); }

std::unexpected<ErrorInfo> no_project_directory() {
    return fail(ErrorCode::NotSupported, "no project directory is set; there is nowhere to add files");
}

// A key as the backends take it: its path in canonical form, as the
// constructors store it, also where a caller assigned the member directly.
FileKey canonical_key(const FileKey& key) {
    FileKey out = key;
    if (out.path) normalize_path_into(*out.path, *key.path);
    return out;
}

// Checked before the storage looks for its parts, which could only name the
// first part it misses below a path that is not there at all.
Result<void> client_path_exists(const stdfs::path& client_path) {
    std::error_code ec;
    if (!stdfs::is_directory(stdfs::status(client_path, ec)))
        return fail(ErrorCode::StorageOpenFailed, "the client path '{}' does not exist or is not a directory",
                    detail::utf8(client_path));
    return {};
}

// `call` on the open backend, or StorageNotOpen once the file system is closed.
template <class R, class Backend, class Call>
R on_open_backend(Backend& backend, Call&& call) {
    return std::visit(
        [&](auto& b) -> R {
            if constexpr (std::is_same_v<std::decay_t<decltype(b)>, std::monostate>)
                return closed();
            else
                return call(b);
        },
        backend);
}

enum class Route { overlay, storage, refuse };

// Where a key is served. The overlay serves the paths it holds; a path that
// would leave its directory is refused when the caller wrote it, so that no
// read through the project directory can reach outside it. A path the
// listfile filled in is no request of the caller's: it goes to the storage.
Route route(const ProjectDirectory* overlay, const FileKey& key, bool path_from_caller) {
    if (!overlay || !key.path || key.path->empty()) return Route::storage;
    if (!stays_inside(*key.path)) return path_from_caller ? Route::refuse : Route::storage;
    return overlay->contains(*key.path) ? Route::overlay : Route::storage;
}

}  // namespace

// ---- MPQ composition ----

MpqFileSystem::MpqFileSystem(MpqStorage storage, NoListfile listfile, std::optional<ProjectDirectory> project_directory)
    : storage_(std::move(storage)), listfile_(listfile), project_directory_(std::move(project_directory)) {}

Result<Bytes> MpqFileSystem::read_file(const FileKey& key) const {
    if (route(project_directory(), key, true) == Route::storage) return storage_.read_file(key);
    return project_directory_->read_file(*key.path);
}

bool MpqFileSystem::exists(const FileKey& key) const {
    switch (route(project_directory(), key, true)) {
        case Route::overlay: return true;
        case Route::refuse: return false;
        default: return storage_.exists(key);
    }
}

Result<FileDataID> MpqFileSystem::add_file(std::string_view path, std::span<const std::byte> content) {
    FileBatch batch;
    VOSTREL_TRY_ASSIGN(const FileDataID id, stage_file(batch, path, content));
    VOSTREL_TRY(commit(batch));
    return id;
}

Result<FileDataID> MpqFileSystem::stage_file(FileBatch& batch, std::string_view path, std::span<const std::byte> content,
                                             std::string label) {
    if (!project_directory_) return no_project_directory();
    VOSTREL_TRY(project_directory_->stage_file(batch.writes_, path, content, std::move(label)));
    return FileDataID{0};
}

Result<void> MpqFileSystem::commit(FileBatch& batch) {
    if (!project_directory_) return no_project_directory();
    return project_directory_->commit(batch.writes_);
}

// ---- CASC composition ----

FileKey complete_key(const FileKey& key, const Listfile& listfile) {
    FileKey out = key;
    if (out.path && !out.fdid)
        out.fdid = listfile.find_fdid(*out.path);
    else if (out.fdid && !out.path)
        out.path = listfile.find_path(*out.fdid);
    return out;
}

CascFileSystem::CascFileSystem(CascStorage storage, Listfile listfile, std::optional<ProjectDirectory> project_directory)
    : storage_(std::move(storage)), listfile_(std::move(listfile)), project_directory_(std::move(project_directory)) {}

namespace {

// A path neither the listfile nor the storage's names know, said with the
// likely cause where a listfile is set: the storage's message can only point
// at a listfile.
ErrorInfo not_listed(ErrorInfo error, const std::string& path, bool name_hashes) {
    const std::string name = to_forward_slashes(path);
    error.message =
        name_hashes
            ? fmt::format("'{}' is named neither by the listfile nor by this client's root manifest \xE2\x80\x94 a "
                          "file another FileSystem saved after this one opened is found once this one is reopened, "
                          "and a key is a client path, not a path of this machine",
                          name)
            : fmt::format("'{}' is not in the listfile, and this client's root manifest has no name hashes to open it "
                          "by \xE2\x80\x94 a file another FileSystem saved after this one opened is found once this "
                          "one is reopened",
                          name);
    return error;
}

}  // namespace

Result<Bytes> CascFileSystem::read_file(const FileKey& key) {
    const auto k = complete_key(key, listfile_);
    if (route(project_directory(), k, key.path.has_value()) != Route::storage)
        return project_directory_->read_file(*k.path);
    auto read = storage_.read_file(k);
    if (!read && read.error().code == ErrorCode::PathNotResolvable && k.path && !listfile_.file().empty())
        return std::unexpected(not_listed(std::move(read).error(), *k.path, storage_.has_name_hashes()));
    return read;
}

bool CascFileSystem::exists(const FileKey& key) {
    const auto k = complete_key(key, listfile_);
    switch (route(project_directory(), k, key.path.has_value())) {
        case Route::overlay: return true;
        case Route::refuse: return false;
        default: return storage_.exists(k);
    }
}

FileKey CascFileSystem::resolve(const FileKey& key) const { return complete_key(key, listfile_); }

Result<FileDataID> CascFileSystem::add_file(std::string_view path, std::span<const std::byte> content) {
    FileBatch batch;
    VOSTREL_TRY_ASSIGN(const FileDataID id, stage_file(batch, path, content));
    VOSTREL_TRY(commit(batch));
    return id;
}

Result<FileDataID> CascFileSystem::stage_file(FileBatch& batch, std::string_view path,
                                              std::span<const std::byte> content, std::string label) {
    if (!project_directory_) return no_project_directory();
    if (!listfile_.file().empty() && !batch.listfile_lock_) {
        // Held to the end of the commit; taking it reads what changed in the
        // file (the lines other writers listed, or all of it where it was
        // rewritten), so a path one of them listed keeps its id and a new
        // one gets an id past all of theirs.
        VOSTREL_TRY_ASSIGN(auto lock, listfile_.lock_file());
        batch.listfile_lock_.emplace(std::move(lock));
    }
    // A path whose id the file gives another path is as new: a save writing
    // that id would name the other path's file.
    auto known = listfile_.fdid_named_once(path);
    // A new path must fit on a listfile line; refusing it before the write
    // keeps a file the listfile could never name out of the overlay.
    if (!known && !fits_listfile_line(path))
        return fail(ErrorCode::InvalidPath, "cannot register a path holding a CR, LF or NUL byte");
    // A FileDataID only an in-memory listfile holds is gone at the next open
    // and handed out again to another file then: the file saved under it, and
    // every file that names it, would read as missing.
    if (!known && listfile_.file().empty())
        return fail(ErrorCode::NotSupported,
                    "'{}' has no FileDataID, and without a listfile (set listfile_csv) a new one would be lost at the "
                    "next open; nothing was written",
                    normalize_path(path));
    std::string canonical = normalize_path(path);
    if (!known) {
        // A path staged twice in one batch (a primary file stored again) keeps
        // the id it was given first.
        for (const auto& r : batch.registrations_)
            if (r.path == canonical) known = r.id;
    }
    std::optional<FileDataID> reserved;
    if (!known) {
        VOSTREL_TRY_ASSIGN(reserved, listfile_.upcoming_fdid(batch.registrations_.size()));
    }
    VOSTREL_TRY(project_directory_->stage_file(batch.writes_, path, content, std::move(label)));
    if (known) return *known;
    batch.registrations_.push_back({std::move(canonical), *reserved});
    return *reserved;
}

Result<void> CascFileSystem::commit(FileBatch& batch) {
    if (!project_directory_) return no_project_directory();
    auto registrations = std::move(batch.registrations_);
    batch.registrations_.clear();
    // The listfile's lock goes with the commit, whatever its outcome; a batch
    // that registers anything took it at its first new path.
    const ListfileLock lock = batch.listfile_lock_ ? std::move(*batch.listfile_lock_) : ListfileLock{};
    batch.listfile_lock_.reset();
    // The lines naming the new ids are in the listfile before any file that
    // names them is put in place: a save stopped between the two leaves
    // lines whose files never came, which cost nothing (their ids are not
    // given out again), never a file naming ids no line names, which the next
    // writer would be given for other files.
    for (const auto& r : registrations) {
        auto id = listfile_.register_path(r.path, lock);
        if (!id) {
            batch.writes_ = StagedWrites{};
            return fail(std::move(id).error());
        }
        // The lock held since the staging keeps every other registration
        // out; a mismatch would mean the files list ids no line names.
        if (*id != r.id) {
            batch.writes_ = StagedWrites{};
            return fail(ErrorCode::IoError,
                        "'{}' was given FileDataID {} while this save listed it as {}: another registration came "
                        "between; nothing was written",
                        r.path, id->value, r.id.value);
        }
    }
    detail::stop_point("listed");
    return project_directory_->commit(batch.writes_);
}

// ---- gateway ----

Result<stdfs::path> find_data_directory(const stdfs::path& client_path) try {
    std::error_code ec;
    auto data = client_path / "Data";
    if (stdfs::is_directory(stdfs::status(data, ec))) return data;

    stdfs::directory_iterator it(client_path, ec);
    if (ec) return data;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = detail::utf8(it->path().filename());
        if (name.size() != 4) continue;
        std::string lowered = name;
        for (auto& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (lowered != "data") continue;
        std::error_code type_ec;
        const bool is_dir = it->is_symlink(type_ec) || type_ec ? stdfs::is_directory(stdfs::status(it->path(), type_ec))
                                                               : it->is_directory(type_ec);
        if (is_dir && !type_ec) return it->path();
    }
    if (ec)
        return fail(ErrorCode::StorageOpenFailed, "cannot list client directory '{}': {}", detail::utf8(client_path),
                    ec.message());
    return data;
} catch (const std::exception& e) {
    return fail(ErrorCode::StorageOpenFailed, "cannot list client directory '{}': {}", detail::utf8(client_path), e.what());
}

Result<FileSystemSettings> FileSystemSettings::checked(FileSystemSettings settings) {
    const auto refuse = [](std::string_view member, const stdfs::path& path) -> Result<void> {
        if (auto nul = refuse_nul_path(path.native()); !nul) return fail(with_context(std::move(nul).error(), member));
        return {};
    };
    VOSTREL_TRY(refuse("client_path", settings.client_path));
    if (settings.project_directory) VOSTREL_TRY(refuse("project_directory", *settings.project_directory));
    if (settings.listfile_csv) VOSTREL_TRY(refuse("listfile_csv", *settings.listfile_csv));
    return settings;
}

FileSystem::FileSystem(MpqFileSystem b, ClientVersion version)
    : backend(std::move(b)), storage_kind(StorageKind::Mpq), version_(version) {}
FileSystem::FileSystem(CascFileSystem b, ClientVersion version)
    : backend(std::move(b)), storage_kind(StorageKind::Casc), version_(version) {}

Result<FileSystem> FileSystem::open(const FileSystemSettings& settings) try {
    VOSTREL_TRY(FileSystemSettings::checked(settings));
    // The project directory is opened (and made, where missing) last: an open
    // that fails on the client leaves the host as it found it.
    const auto project_overlay = [&]() -> Result<std::optional<ProjectDirectory>> {
        if (!settings.project_directory) return std::optional<ProjectDirectory>{};
        VOSTREL_TRY_ASSIGN(auto opened, ProjectDirectory::open(*settings.project_directory));
        return std::optional<ProjectDirectory>(std::move(opened));
    };
    if (settings.version.major > 5) {
        Listfile listfile;
        if (settings.listfile_csv) {
            VOSTREL_TRY_ASSIGN(listfile, Listfile::load(*settings.listfile_csv, settings.custom_fdid_start));
        }
        VOSTREL_TRY(client_path_exists(settings.client_path));
        VOSTREL_TRY_ASSIGN(auto storage,
                           CascStorage::open(CascOptions{settings.client_path, settings.casc_product, settings.locale,
                                                         settings.version.build, settings.version}));
        VOSTREL_TRY_ASSIGN(auto overlay, project_overlay());
        return FileSystem(CascFileSystem(std::move(storage), std::move(listfile), std::move(overlay)),
                          settings.version);
    }
    VOSTREL_TRY(client_path_exists(settings.client_path));
    VOSTREL_TRY_ASSIGN(auto data_directory, find_data_directory(settings.client_path));
    VOSTREL_TRY_ASSIGN(auto storage, MpqStorage::open(std::move(data_directory), settings.version, settings.locale));
    VOSTREL_TRY_ASSIGN(auto overlay, project_overlay());
    return FileSystem(MpqFileSystem(std::move(storage), NoListfile{}, std::move(overlay)), settings.version);
} catch (const std::exception& e) {
    return fail(ErrorCode::StorageOpenFailed, "cannot open the client at '{}': {}", detail::utf8(settings.client_path),
                e.what());
}

Result<Bytes> FileSystem::read_file(const FileKey& key) {
    if (key.path) VOSTREL_TRY(refuse_unusable_key_path(*key.path));
    const FileKey canonical = canonical_key(key);
    return on_open_backend<Result<Bytes>>(backend, [&](auto& b) { return b.read_file(canonical); });
}

Result<Bytes> FileSystem::read_file(FileDataID fdid) { return read_file(FileKey(fdid)); }
Result<Bytes> FileSystem::read_file(std::string_view path) {
    VOSTREL_TRY(refuse_unusable_key_path(path));
    return read_file(FileKey(path));
}

bool FileSystem::exists(const FileKey& key) {
    if (key.path && !refuse_unusable_key_path(*key.path)) return false;
    const FileKey canonical = canonical_key(key);
    return std::visit(
        [&](auto& b) -> bool {
            if constexpr (std::is_same_v<std::decay_t<decltype(b)>, std::monostate>)
                return false;
            else
                return b.exists(canonical);
        },
        backend);
}

bool FileSystem::exists(FileDataID fdid) { return exists(FileKey(fdid)); }
bool FileSystem::exists(std::string_view path) { return exists(FileKey(path)); }

FileKey FileSystem::resolve(const FileKey& key) const {
    if (const auto* casc = std::get_if<CascFileSystem>(&backend)) return casc->resolve(key);
    return key;
}

Result<FileDataID> FileSystem::add_file(std::string_view path, std::span<const std::byte> content) {
    VOSTREL_TRY(refuse_unusable_key_path(path));
    // The content is the caller's copy, so both waits let other threads run:
    // the listfile's, taken before staging (a thread that kept the others out
    // while it waited could stall a save of another thread that holds it and
    // waits for the interpreter), and the project directory's in the commit.
    FileBatch batch;
    VOSTREL_TRY(hold_listfile(batch, detail::WaitPolicy::let_others_run));
    VOSTREL_TRY_ASSIGN(const FileDataID id, stage_file(batch, path, content));
    VOSTREL_TRY(commit(batch));
    return id;
}

Result<FileDataID> FileSystem::stage_file(FileBatch& batch, std::string_view path, std::span<const std::byte> content,
                                          std::string label) {
    VOSTREL_TRY(refuse_unusable_key_path(path));
    return on_open_backend<Result<FileDataID>>(
        backend, [&](auto& b) { return b.stage_file(batch, path, content, std::move(label)); });
}

Result<void> FileSystem::hold_listfile(FileBatch& batch, detail::WaitPolicy policy) {
    auto* casc = std::get_if<CascFileSystem>(&backend);
    if (!casc || casc->listfile().file().empty() || batch.listfile_lock_) return {};
    // The wait touches only the file's name and its own descriptor: where
    // other threads run meanwhile, one may close this file system, so the
    // backend is looked up again once the lock is held.
    const stdfs::path file = casc->listfile().file();
    VOSTREL_TRY_ASSIGN(ListfileLock lock, Listfile::wait_for_lock(file, policy));
    casc = std::get_if<CascFileSystem>(&backend);
    if (!casc) return closed();
    VOSTREL_TRY(casc->listfile().catch_up(lock));
    batch.listfile_lock_.emplace(std::move(lock));
    return {};
}

Result<void> FileSystem::commit(FileBatch& batch) {
    // Every byte of the save is staged: other threads may run while the
    // commit waits for the directory's lock. It is taken here, before the
    // backend is reached, as a thread let run may close this file system.
    SetHold hold;
    if (const ProjectDirectory* overlay = project_directory()) {
        auto taken = overlay->hold(SetAccess::write, detail::WaitPolicy::let_others_run);
        if (!taken) {
            batch = FileBatch{};
            return fail(std::move(taken).error());
        }
        hold = *std::move(taken);
    }
    return on_open_backend<Result<void>>(backend, [&](auto& b) { return b.commit(batch); });
}

Result<SetHold> FileSystem::hold_set_for_read(detail::WaitPolicy policy) const {
    if (const ProjectDirectory* overlay = project_directory()) return overlay->hold(SetAccess::read, policy);
    return SetHold{};
}

const ProjectDirectory* FileSystem::project_directory() const noexcept {
    return std::visit(
        [](const auto& b) -> const ProjectDirectory* {
            if constexpr (std::is_same_v<std::decay_t<decltype(b)>, std::monostate>)
                return nullptr;
            else
                return b.project_directory();
        },
        backend);
}

Result<std::vector<std::string>> FileSystem::enumerate_paths() try {
    if (auto* mpq = std::get_if<MpqFileSystem>(&backend)) return mpq->storage().list_files();
    auto* casc = std::get_if<CascFileSystem>(&backend);
    if (!casc) return closed();
    VOSTREL_TRY_ASSIGN(const auto ids, casc->storage().list_files());
    std::vector<std::string> paths;
    paths.reserve(ids.size());
    for (const auto id : ids)
        if (auto p = casc->listfile().find_path(id)) paths.push_back(std::move(*p));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
} catch (const std::exception& e) {
    return fail(ErrorCode::BackendError, "listing the storage failed: {}", e.what());
}

Result<void> FileSystem::import_keys(std::string_view key_list) {
    if (auto* casc = std::get_if<CascFileSystem>(&backend)) return casc->storage().import_keys(key_list);
    return fail(ErrorCode::NotSupported, "TACT encryption keys apply only to CASC (WoD+) clients");
}

void FileSystem::close() noexcept { backend.emplace<std::monostate>(); }

ErrorInfo naming_the_file(ErrorInfo error, const FileSystem& source, const FileKey& key) {
    // The codes from ChunkTruncated on are the formats' and the tables'.
    if (static_cast<std::uint32_t>(error.code) < static_cast<std::uint32_t>(ErrorCode::ChunkTruncated)) return error;
    const FileKey full = source.resolve(key);
    std::string name;
    if (full.path) {
        const auto path = normalize_path(*full.path);
        // A read that begins with its file's name already is left as it is.
        if (error.message.starts_with(path + " ")) return error;
        name = fmt::format("'{}'", path);
    } else if (full.fdid) {
        name = fmt::format("FileDataID {}", full.fdid->value);
    } else {
        return error;
    }
    if (error.message.starts_with(name + ": ")) return error;
    return with_context(std::move(error), name);
}

Result<void> naming_the_file(Result<void> read, const FileSystem& source, const FileKey& key) {
    if (!read) return fail(naming_the_file(std::move(read).error(), source, key));
    return {};
}

}  // namespace vostrel::fs
