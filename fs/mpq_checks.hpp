#pragma once
// The checks a member passes before StormLib reads it (mpq_checks.cpp, with
// the archive's own checks of mpq_storage.hpp).

#include <cstdint>
#include <string>

#include <StormLib.h>

#include "fs/mpq_storage.hpp"

namespace vostrel::fs::mpq {

// What StormLib holds of a member it is about to read, whichever table of the
// archive it came from: its stored bytes inside the archive, an uncompressed
// member storing its size, and a sector-offset table that starts right after
// itself, grows monotonically and stays inside the stored bytes, no sector
// larger than a sector.
Result<void> check_member(const MpqArchive& member, HANDLE file, const std::string& path);

// The size a member of `path` claims in an entry StormLib will not open; 0
// when the archive has no such entry for the path.
std::uint64_t oversized_claim(const MpqArchive& member, const std::string& path);

// The error of a member whose claimed size no client file has.
Result<Bytes> implausible_size(const MpqArchive& member, const std::string& path, std::uint64_t size);

}  // namespace vostrel::fs::mpq
