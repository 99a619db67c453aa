#pragma once
// What makes a file one of a map's files: the chunks each kind holds, in any
// layout, and the format versions it has. A satellite holding a chunk of
// another kind, or a version no file of its kind has, is another file standing
// in its place (satellites swapped, the main file copied over one): kept raw,
// its data would be lost to the map, so its read refuses it.

#include <cstdint>

#include "core/error.hpp"
#include "formats/chunk/chunk_extras.hpp"

namespace vostrel::formats::wdt {

enum class MapFileKind : std::uint8_t { main, occlusion, lights, fogs, particulates };

// The read's verdict on a file read as `kind`: its version, and the chunks it
// kept unmodelled, none of which may be another kind's.
Result<void> check_map_file_kind(MapFileKind kind, std::uint32_t mver, const ChunkExtras& kept);

}  // namespace vostrel::formats::wdt
