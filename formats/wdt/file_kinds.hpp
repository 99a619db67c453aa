#pragma once
// What makes a file one of a map's files: the chunks each kind holds, in any
// layout, and the format versions it has. A satellite holding a chunk of
// another kind, or a version no file of its kind has, is another file standing
// in its place (satellites swapped, the main file copied over one): kept raw,
// its data would be lost to the map, so its read refuses it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/entity_checks.hpp"
#include "core/error.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/file_image.hpp"

namespace vostrel::formats::wdt {

enum class MapFileKind : std::uint8_t { main, occlusion, lights, fogs, particulates };

// The read's verdict on a file read as `kind`: its version, and the chunks it
// kept unmodelled, none of which may be another kind's.
Result<void> check_map_file_kind(MapFileKind kind, std::uint32_t mver, const ChunkExtras& kept);

// The version part of that verdict, in the read's words; none for a version
// files of the kind have.
std::optional<std::string> map_file_version_fault(MapFileKind kind, std::uint32_t mver);

// What every satellite of a map refuses, read or written: a version no file
// of its kind has (a read refusal, which validate() reports and a write
// refuses), another kind's chunks (check_kind) and an image that would not
// read back (check_written). A satellite forwards its hooks here.
template <class D, MapFileKind Kind>
struct SatelliteChecks {
    static std::optional<std::string> mver_fault(const D& self) { return map_file_version_fault(Kind, self.mver); }
    static constexpr std::array<ReadRefusal<D>, 1> read_refusals{{
        {"mver", ErrorCode::FormatVersionMismatch, &mver_fault},
    }};
    static Result<void> check_kind(const D& self) { return check_map_file_kind(Kind, self.mver, self); }
    static Result<void> check_written(const D&, ByteSpan image) { return reads_back<D>(image); }
};

}  // namespace vostrel::formats::wdt
