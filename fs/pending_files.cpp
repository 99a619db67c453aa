/*
 * Adds encoded files to a file system one by one; the batch goes through the single-file store, so
 * its errors carry the failing file's label too.
 */
#include "fs/pending_files.hpp"

namespace vostrel::fs {

Result<std::uint32_t> store(FileSystem& dest, const PendingFile& file) {
    auto added = dest.add_file(file.path, file.bytes);
    if (!added) return fail(with_context(std::move(added).error(), file.label));
    return added->value;
}

Result<std::vector<std::uint32_t>> store_all(FileSystem& dest, const std::vector<PendingFile>& files) {
    std::vector<std::uint32_t> ids;
    ids.reserve(files.size());
    for (const PendingFile& f : files) {
        // A failure returns from here and drops the ids gathered so far; nothing here takes back
        // the files already added.
        VOSTREL_TRY_ASSIGN(const std::uint32_t id, store(dest, f));
        ids.push_back(id);
    }
    return ids;
}

}  // namespace vostrel::fs
