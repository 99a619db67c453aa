// The vectors of the terrain's records, cells and kept chunks, compiled once
// (core/record_vectors.hpp).
#include "formats/adt/liquid.hpp"
#include "formats/adt/map_chunk.hpp"
#include "formats/adt/map_chunk_records.hpp"
#include "formats/adt/tile_records.hpp"

// Each list macro hands its record types to VOSTREL_DEFINE_VECTOR, so a type added to a list needs
// no edit here. The layout loop passes only an index, hence the one-argument wrapper below.
VOSTREL_ADT_CELL_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_ADT_TILE_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_ADT_LIQUID_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
#define VOSTREL_ADT_CELL_VECTOR_DEFINE(I) VOSTREL_ADT_CELL_VECTOR(I, VOSTREL_DEFINE_VECTOR)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::adt::map_chunk_layouts, VOSTREL_ADT_CELL_LAYOUTS,
                        VOSTREL_ADT_CELL_VECTOR_DEFINE)
#undef VOSTREL_ADT_CELL_VECTOR_DEFINE
VOSTREL_DEFINE_VECTOR(vostrel::formats::adt::KeptChunk)
