#include "formats/file_set.hpp"

#include <algorithm>

#include "fs/file_system.hpp"

namespace vostrel::formats {

namespace {

std::optional<FileSetPath> resolve_path(const fs::FileSystem& files, const fs::FileKey& key) {
    const fs::FileKey resolved = files.resolve(key);
    if (!resolved.path) return std::nullopt;
    // A key may carry its path as the caller spelled it; satellite names must
    // grow from the canonical path, which is what the storages and the project
    // directory index.
    std::string canonical = normalize_path(*resolved.path);
    return FileSetPath{*resolved.path, std::move(canonical)};
}

}  // namespace

std::optional<FileSetPath> file_set_path(const fs::FileSystem& source, const fs::FileKey& key) {
    return resolve_path(source, key);
}

FileSetSave::FileSetSave(fs::FileSystem& dest, FileSetPath where)
    : dest_(&dest), batch_(std::make_unique<fs::FileBatch>()), where_(std::move(where)) {}
FileSetSave::FileSetSave(FileSetSave&&) noexcept = default;
FileSetSave& FileSetSave::operator=(FileSetSave&&) noexcept = default;
FileSetSave::~FileSetSave() = default;

Result<FileSetSave> FileSetSave::begin(fs::FileSystem& dest, const fs::FileKey& key, std::string_view no_path) {
    // The listfile's lock first, and what changed in the file read under it:
    // the key resolves, and every file of the set is given its id, from what
    // the file says now. Every save calls this before it reads anything of
    // its entity, and the key is read after it, so other threads may run
    // (and edit the entity) while it waits for another writer.
    auto batch = std::make_unique<fs::FileBatch>();
    VOSTREL_TRY(dest.hold_listfile(*batch, fs::detail::WaitPolicy::let_others_run));
    // Refused before any name of the set is derived from it, so that no
    // satellite of a host path is staged or listed.
    if (key.path) VOSTREL_TRY(fs::refuse_unusable_key_path(*key.path));
    auto where = resolve_path(dest, key);
    if (!where) return fail(ErrorCode::PathNotResolvable, "{}", no_path);
    FileSetSave save(dest, *std::move(where));
    save.batch_ = std::move(batch);
    return save;
}

StorageKind FileSetSave::kind() const noexcept { return dest_->kind(); }

Result<PendingFile> pending_file(std::string path, std::string label, Result<Bytes> image) {
    if (!image) return fail(with_context(std::move(image).error(), label));
    return PendingFile{std::move(path), *std::move(image), std::move(label)};
}

Result<void> FileSetSave::primary(Result<Bytes> image) {
    if (!image) return fail(std::move(image).error());
    primary_ = *std::move(image);
    return {};
}

void FileSetSave::add(PendingFile file) { satellites_.push_back({std::move(file), {}}); }

void FileSetSave::add(std::vector<PendingFile> files) {
    satellites_.reserve(satellites_.size() + files.size());
    for (PendingFile& f : files) add(std::move(f));
}

void FileSetSave::add(PendingFile file, RelistSatellite relist) {
    satellites_.push_back({std::move(file), relist});
}

Result<void> FileSetSave::finish(PrimaryStore order, RelistPrimary relist) {
    auto done = store_all(order, relist);
    // Whatever stopped the save, the temporaries it wrote go now, not when
    // the save is dropped.
    if (!done) *batch_ = fs::FileBatch{};
    return done;
}

Result<void> FileSetSave::store_all(PrimaryStore order, RelistPrimary relist) {
    if (order == PrimaryStore::first) VOSTREL_TRY(store_primary(primary_));
    std::vector<std::uint32_t> ids;
    ids.reserve(satellites_.size());
    for (Satellite& s : satellites_) {
        if (s.relist) {
            VOSTREL_TRY_ASSIGN(s.file.bytes, s.relist(ids));
        }
        VOSTREL_TRY_ASSIGN(const std::uint32_t id, store(s.file));
        ids.push_back(id);
    }
    std::optional<Bytes> relisted;
    if (relist) {
        VOSTREL_TRY_ASSIGN(relisted, relist(ids));
    }
    if (relisted)
        VOSTREL_TRY(store_primary(*relisted));
    else if (order == PrimaryStore::last)
        VOSTREL_TRY(store_primary(primary_));
    return dest_->commit(*batch_);
}

Result<std::uint32_t> FileSetSave::store(const PendingFile& file) {
    auto added = dest_->stage_file(*batch_, file.path, file.bytes, file.label);
    if (!added) return fail(with_context(std::move(added).error(), file.label));
    return added->value;
}

Result<std::uint32_t> FileSetSave::store_primary(ByteSpan bytes) {
    auto added = dest_->stage_file(*batch_, where_.path, bytes);
    if (!added) return fail(std::move(added).error());
    return added->value;
}

void relist(std::span<std::uint32_t> listed, std::span<const std::uint32_t> stored) noexcept {
    const std::size_t n = std::min(listed.size(), stored.size());
    for (std::size_t i = 0; i < n; ++i)
        if (listed[i] == 0) listed[i] = stored[i];
}

}  // namespace vostrel::formats
