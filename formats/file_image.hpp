#pragma once
// The image of a file as a save stores it, and what validate() reports of a
// file a save would refuse: both run the same writer and read, so validation
// cannot fall out of step with the save. For entities that refuse to store a
// file they could not read back.

#include <utility>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/entity_checks.hpp"
#include "core/validation.hpp"

namespace vostrel::formats {

// Refuses an image a read would not take back (a journal edited so that a
// preserved chunk stands where a member's should, trailing bytes a read takes
// for a chunk that overruns the file): an entity's check_written hook, so that
// its write to bytes refuses what its save refuses.
template <class File>
Result<void> reads_back(ByteSpan image) {
    File back;
    if (auto read = back.read(image); !read)
        return fail(with_context(std::move(read).error(), "the written file would not read back"));
    return {};
}

// The file image of `file`, refused when a read would not take it back.
template <class File>
Result<Bytes> encode(const File& file) {
    VOSTREL_TRY_ASSIGN(Bytes image, file.write());
    if constexpr (!requires { File::check_written(file, ByteSpan{}); }) VOSTREL_TRY(reads_back<File>(image));
    return image;
}

// Reports under "chunks", in the writer's own words, what encode refuses
// besides the read refusals, which check_structure reports in their own.
template <class File>
void check_encodes(const File& file, ValidationReport& report) {
    if (!refuse_unreadable(file)) return;
    if (auto image = encode(file); !image) report.add_error("chunks", std::move(image).error().message);
}

}  // namespace vostrel::formats
