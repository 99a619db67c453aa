#pragma once
// Every file of a map description takes any negative journal slot as a
// preserved chunk, where the chunk engine knows only -1: each of their
// writers replays the journal through this.

#include <vector>

#include "core/error.hpp"
#include "formats/chunk/chunk_extras.hpp"

namespace vostrel::formats::wdt {

inline Result<std::vector<JournalEntry>> journal_with_preserved_slots(const std::vector<JournalEntry>& journal) {
    std::vector<JournalEntry> out = journal;
    for (JournalEntry& entry : out)
        if (entry.slot < 0) entry.slot = -1;
    return out;
}

}  // namespace vostrel::formats::wdt
