#pragma once
// The world-object files take any negative journal slot as a preserved chunk,
// where the chunk engine knows only -1: the writers of both files replay the
// journal through this.

#include <vector>

#include "formats/chunk/chunked_file.hpp"

namespace vostrel::formats::wmo {

inline std::vector<JournalEntry> journal_with_preserved_slots(const std::vector<JournalEntry>& journal) {
    std::vector<JournalEntry> out = journal;
    for (JournalEntry& entry : out)
        if (entry.slot < 0) entry.slot = -1;
    return out;
}

}  // namespace vostrel::formats::wmo
