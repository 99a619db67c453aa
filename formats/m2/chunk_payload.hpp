#pragma once
// An offset image carried as the payload of one chunk: the chunk engine reads
// it from the payload and writes it by appending its canonical image.

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "formats/m2/offset_block.hpp"

namespace vostrel::formats::m2 {

template <class Derived>
struct ChunkPayload : M2OffsetBlock<Derived> {
    using M2OffsetBlock<Derived>::read;
    using M2OffsetBlock<Derived>::write;
    Result<void> write(Bytes& out) const { return this->write_into(out); }
    friend bool operator==(const ChunkPayload&, const ChunkPayload&) { return true; }
};

}  // namespace vostrel::formats::m2
