#pragma once
// The files of a save that spans several files (a model and its satellites,
// a world object's root and groups), each encoded before the first is
// stored: a save that cannot encode one of them writes nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "fs/file_system.hpp"

namespace vostrel::fs {

// One encoded file waiting to be stored. Its label goes in front of the file
// system's message when storing it fails.
struct PendingFile {
    std::string path;
    Bytes bytes;
    std::string label;
};

// Stores the file; the FileDataID it was given (0 where the file system numbers none).
Result<std::uint32_t> store(FileSystem& dest, const PendingFile& file);

// Stores the files in order, up to the first failure; their FileDataIDs.
Result<std::vector<std::uint32_t>> store_all(FileSystem& dest, const std::vector<PendingFile>& files);

}  // namespace vostrel::fs
