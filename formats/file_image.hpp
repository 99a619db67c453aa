#pragma once
// The image of a file as a save stores it, and what validate() reports of a
// file a save would refuse: both run the same writer and read, so validation
// cannot fall out of step with the save. For entities that refuse to store a
// file they could not read back.

#include <utility>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"

namespace vostrel::formats {

// The file image of `file`, refused when a read would not take it back (a
// journal edited so that a preserved chunk stands where a member's should,
// trailing bytes a read takes for a chunk that overruns the file).
template <class File>
Result<Bytes> encode(const File& file) {
    VOSTREL_TRY_ASSIGN(Bytes image, file.write());
    File back;
    if (auto read = back.read(image); !read)
        return fail(with_context(std::move(read).error(), "the written file would not read back"));
    return image;
}

// Reports under "chunks", in the writer's own words, what encode refuses.
template <class File>
void check_encodes(const File& file, ValidationReport& report) {
    if (auto image = encode(file); !image) report.add_error("chunks", std::move(image).error().message);
}

}  // namespace vostrel::formats
