/*
 * Makes the build fail unless ChunkBlob satisfies the describe::described check.
 */
#include "formats/chunk/chunk_blob.hpp"

namespace vostrel::formats {
static_assert(describe::described<ChunkBlob>);
}  // namespace vostrel::formats
