#pragma once
// What makes bytes a file of a terrain tile of a given kind: the rules a
// tile's read applies before it decodes a file, and the tile audit's
// structure stage with it, so that a file the read takes is one the audit
// takes. The rules on what a file's chunks are (a chunk another file of the
// tile models) need the layout: ADT::foreign_chunk.

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "formats/adt/file_kinds.hpp"

namespace vostrel::formats::adt {

// Why `bytes`, the file a message names `name`, are no terrain file of
// `kind` at all: a file that holds bytes begins with a 4-byte MVER chunk; a
// root or single file holds its MHDR or its cells, and no other kind of file
// holds an MHDR. An empty file passes here. Nothing when the rules hold.
std::optional<std::string> not_a_tile_file(ByteSpan bytes, FileKind kind, std::string_view name);

// Why the same bytes are no whole file of a tile as clients store it, which
// the read refuses: the rules above, then bytes at all (its version is the
// tile's read refusal, which the read checks first), whole chunks to the last byte, the chunk index where the kind has
// one, exactly one MCNK per cell of the grid (a file without any is named by
// the chunks it holds), each root or single cell's header naming its own
// place in the grid, and an MHDR and MCIN whose offsets name the chunks they
// index (of an MCIN held twice, the copy MHDR names). Nothing when the file
// is whole.
std::optional<std::string> not_a_whole_tile_file(ByteSpan bytes, FileKind kind, std::string_view name);

}  // namespace vostrel::formats::adt
