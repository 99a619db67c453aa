// The vectors of what a chunked entity keeps and writes, compiled once (core/record_vectors.hpp).
#include "core/record_vectors.hpp"

#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/chunk/chunk_id.hpp"

VOSTREL_DEFINE_VECTOR(vostrel::formats::ChunkBlob)
VOSTREL_DEFINE_VECTOR(vostrel::formats::ChunkPlacement)
VOSTREL_DEFINE_VECTOR(vostrel::formats::JournalEntry)
VOSTREL_DEFINE_VECTOR(vostrel::formats::PreservedChunk)
