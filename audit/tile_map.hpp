#pragma once
// What a terrain tile's audit learns from the map the tile belongs to: the
// path of the map's main description file, and from its flags the depth at
// which the map stores its alpha maps (nothing in a tile file records it).

#include <string>
#include <string_view>
#include <variant>

#include "audit/report.hpp"
#include "core/version.hpp"
#include "formats/adt/file_kinds.hpp"
#include "fs/file_system.hpp"

namespace vostrel::audit {

// "{directory}\{map}.wdt" for the tile at `path`, the map being the name of
// the tile's directory (the tile's own name plays no part); empty when the
// path has no directory, or no map name, before its file name. Only the
// backslash separates: the path is canonical.
std::string map_wdt_path(std::string_view path);

// The alpha-map depth of the map of the tile at `path`, read from the MPHD
// flags of its description parsed with the root layout `RootLayout`: 8-bit
// when the map has big alpha (0x4) or height texturing (0x80). Or the report
// that ends the tile's audit:
// - "wdt locate", when the path names no map directory;
// - a skip "no-map-wdt", when the map has no description to read: the file
//   is missing, empty or behind a key the client lacks;
// - "wdt read" with the read's message for any other failure (a closed file
//   system, a storage error), which is never counted as a pass;
// - "wdt parse" with "{wdt path}: {message}" when the description is damaged.
template <ClientVersion RootLayout>
std::variant<formats::adt::AlphaFormat, RoundtripReport> map_alpha_format(fs::FileSystem& fs, std::string_view path);

}  // namespace vostrel::audit
