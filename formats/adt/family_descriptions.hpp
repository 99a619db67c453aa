#pragma once
// The descriptions of the terrain format's family bases (the Python base class of
// every era of a family): the tile and its cells.

#include "core/describe.hpp"
#include "formats/adt/adt.hpp"

namespace vostrel::describe {

template <>
struct external<formats::adt::ADTBase> {
    static constexpr auto description() {
        return type<formats::adt::ADTBase>(
            "ADT",
            "A terrain map tile, abstract over the client version \xe2\x80\x94 the .adt file (and,\n"
            "since Cataclysm, its _tex0/_obj0/_obj1/_lod split files) as one entity.\n"
            "Construct the concrete version with ADT.for_version(expansion), then\n"
            "read()/write(); the per-version ADT* classes are subclasses. See the public\n"
            "ADT v18 format documentation.");
    }
};

template <>
struct external<formats::adt::MapChunkBase> {
    static constexpr auto description() {
        return type<formats::adt::MapChunkBase>(
            "MapChunk",
            "A terrain chunk (MCNK), abstract over the client version. Usually obtained\n"
            "from ADT.chunks rather than constructed; the per-version MapChunk* classes\n"
            "are subclasses. Construct a concrete version with\n"
            "MapChunk.for_version(expansion). See the MCNK section of the public ADT v18\n"
            "format documentation.");
    }
};

}  // namespace vostrel::describe
