#pragma once
// The file system, declared for the headers that only name one: an entity's
// read and save take a FileSystem by reference, and fs/file_system.hpp brings
// in every storage, which only the units that call one include.

namespace vostrel::fs {
class FileSystem;
class FileBatch;
}  // namespace vostrel::fs
