#pragma once
// What a failed read of a whole entity through a FileSystem says about the
// file it was reading. The file system's own failures (a file missing, a path
// refused, a storage closed) name their file already; a failure of the
// format (a chunk, an offset, a version, a table image) names only what in
// the file went wrong, so the file's name goes in front of it.

#include "core/error.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel {
namespace fs {
struct FileKey;

// `error` with "'<path>': " in front when it is a failure of the format; the
// path is the key's (canonical), else the one the listfile gives its
// FileDataID, else "FileDataID <n>" stands for it.
ErrorInfo naming_the_file(ErrorInfo error, const FileSystem& source, const FileKey& key);

// A read's result, its failure named so.
Result<void> naming_the_file(Result<void> read, const FileSystem& source, const FileKey& key);

}  // namespace fs
}  // namespace vostrel
