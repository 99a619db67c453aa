// The walks of the chunk engine over an entity's member table. They depend on
// the entity only through its rows, so every chunked entity shares this code.
#include "formats/chunk/chunk_engine.hpp"
#include "formats/chunk/written_equality.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace vostrel::formats::chunk_detail {

namespace {

// The row of a journal slot; null for a slot that names no member.
const MemberRow* row_of_slot(std::span<const MemberRow> rows, std::int32_t slot) {
    // Slots start at 3, so in a table of five rows slots 3 to 7 name rows 0 to 4. The lower bound
    // is tested first because a smaller slot would turn into a huge index once cast to unsigned.
    if (slot < first_member_slot || static_cast<std::size_t>(slot - first_member_slot) >= rows.size()) return nullptr;
    return &rows[static_cast<std::size_t>(slot - first_member_slot)];
}

// The payload goes straight into the writer's buffer between begin and end, and end needs the
// value begin returned to close the same frame. When row.write fails, the frame stays open in the
// output.
Result<void> write_chunk(const void* self, const MemberRow& row, std::uint32_t occurrence, ChunkWriter& w) {
    const std::size_t size_at = w.begin(row.code);
    VOSTREL_TRY(row.write(self, occurrence, w.out()));
    VOSTREL_TRY(w.end(size_at));
    return {};
}

// The row that takes chunks of `code`, as take_chunk picks it; null for none.
const MemberRow* taking_row(std::span<const MemberRow> rows, std::uint32_t code) {
    // table_ok rejects two chunk members with one code, so the first match is the only one. Rows
    // that are no chunk have code 0 and a null take; the null test keeps a chunk whose code is 0
    // from landing on them.
    for (const MemberRow& row : rows)
        if (row.take != nullptr && row.code == code) return &row;
    return nullptr;
}

// Offers the chunk to the member of its code; false when none takes it.
Result<bool> take_chunk(void* self, ChunkExtras& extras, std::span<const MemberRow> rows, const ChunkInput& chunk,
                        std::span<std::uint32_t> counts) {
    const MemberRow* row = taking_row(rows, chunk.code);
    if (row == nullptr) return false;
    const std::size_t i = static_cast<std::size_t>(row - rows.data());
    ChunkInput in = chunk;
    // Whether empty names are listed is a property of the member, not of the chunk, so it is set
    // on a copy once the row is known.
    in.empty_names = row->empty_names;
    std::uint32_t index = 0;
    // counts[i] tells a single member whether it already had its chunk. A second one, or one past
    // a bounded list's capacity, comes back as false, which is no error: the caller preserves it.
    VOSTREL_TRY_ASSIGN(const bool taken, row->take(self, in, counts[i], index));
    if (taken) {
        // Only taken chunks are counted, so check_required sees a refused or failed chunk as
        // absent. The journal records the row's slot and the occurrence filled, which is what a
        // later write needs to repeat the file's order.
        ++counts[i];
        extras.journal.push_back(JournalEntry{chunk.code, row->slot, index});
    }
    return taken;
}

// Counts the whole chunks ahead per row and makes room for them in the
// repeated members and the journal: a list of large records grown one chunk
// at a time would copy all it held at every growth. Each counted chunk of a
// repeated member becomes one element, so the room is what the walk fills.
void reserve_ahead(void* self, ChunkExtras& extras, std::span<const MemberRow> rows, ByteSpan data,
                   std::size_t prelude_size) {
    struct Ahead {
        std::size_t chunks = 0;
        std::size_t bytes = 0;
    };
    // Entities have a few dozen rows at most; a nested entity's walk, run
    // once per chunk of it, allocates nothing for them.
    std::array<Ahead, 48> on_stack{};
    std::vector<Ahead> on_heap;
    std::span<Ahead> ahead(on_stack.data(), rows.size());
    if (rows.size() > on_stack.size()) {
        on_heap.resize(rows.size());
        ahead = on_heap;
    }
    std::size_t chunks = 0;
    // The caller has already skipped the prelude, so at starts within the data, and the size test
    // below keeps it there; the unsigned subtraction cannot wrap.
    for (std::size_t at = prelude_size; data.size() - at >= 8;) {
        const auto size = load_le<std::uint32_t>(data, at + 4);
        // A chunk that overruns the data only ends the count here. The parse meets the same chunk
        // later and reports it.
        if (size > data.size() - at - 8) break;
        if (const MemberRow* row = taking_row(rows, load_le<std::uint32_t>(data, at))) {
            Ahead& a = ahead[static_cast<std::size_t>(row - rows.data())];
            ++a.chunks;
            // The 8 header bytes count too: three chunks of 100 payload bytes give 324.
            // member_reserve skips the reservation when the elements would need more than twice
            // this figure.
            a.bytes += 8 + std::size_t{size};
        }
        ++chunks;
        at += 8 + std::size_t{size};
    }
    // Every whole chunk adds one journal entry, whether a member takes it or it is preserved, so
    // this count covers unknown codes as well.
    extras.journal.reserve(extras.journal.size() + chunks);
    // One chunk means one element, for which reserving ahead saves no regrowth. Only repeated
    // members have a reserve function.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].reserve != nullptr && ahead[i].chunks > 1) rows[i].reserve(self, ahead[i].chunks, ahead[i].bytes);
}

}  // namespace

// Reads chunks in file order, offers each to its member and preserves those refused. Repeated
// members, the journal and the preserved list are appended to and never cleared here, so the
// entity should be fresh and counts all zero.
Result<void> parse_chunk_list(void* self, ChunkExtras& extras, std::span<const MemberRow> rows, bool forward,
                              ByteSpan data, std::size_t prelude_size, std::span<std::uint32_t> counts) {
    ByteReader reader(data);
    VOSTREL_TRY(reader.skip(prelude_size));
    reserve_ahead(self, extras, rows, data, prelude_size);
    // With at least 8 bytes left, both header reads below succeed, which is why their results are
    // dereferenced unchecked. The payload read relies on the size test in the same way.
    while (reader.remaining() >= 8) {
        // Taken before the header is read, so that error messages point at the chunk's first byte.
        const std::size_t offset = reader.offset();
        const auto code = *reader.read<std::uint32_t>();
        const auto size = *reader.read<std::uint32_t>();
        if (size > reader.remaining())
            return fail(chunk_error(ErrorCode::ChunkTruncated, code, offset,
                                    fmt::format("size {} overruns the buffer", size), forward));
        const ByteSpan payload = *reader.read_bytes(size);
        const ChunkInput chunk{payload, code, offset, forward, false};
        VOSTREL_TRY_ASSIGN(const bool taken, take_chunk(self, extras, rows, chunk, counts));
        if (!taken) {
            // The index is the list's size before the push below, thus the position the chunk is
            // about to get: 0 for the first one preserved.
            extras.journal.push_back(JournalEntry{code, -1, static_cast<std::uint32_t>(extras.preserved.size())});
            extras.preserved.push_back(PreservedChunk{code, Bytes(payload.begin(), payload.end())});
        }
    }
    // At most 7 bytes can be left, too few for a header. In 21 bytes without a prelude, a chunk of
    // 8 payload bytes ends at 16 and the last 5 become the trailing bytes.
    if (!reader.at_end()) {
        const ByteSpan rest = *reader.read_bytes(reader.remaining());
        extras.trailing.assign(rest.begin(), rest.end());
    }
    return {};
}

// Goes by chunks taken, not by what the members hold, so a required chunk that was present but
// empty passes. The first missing row in table order is the one reported.
Result<void> check_required(std::span<const MemberRow> rows, bool forward, std::span<const std::uint32_t> counts) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].required && counts[i] == 0)
            return fail(ErrorCode::ChunkMissing, "required chunk {} is absent", chunk_label(rows[i].code, forward));
    return {};
}

// Writes the chunks in journal order and tallies in written how many entries each row had.
// write_unjournaled must run afterwards with the same tally to add what the journal does not
// mention.
Result<void> replay_journal(const void* self, const ChunkExtras& extras, std::span<const MemberRow> rows, bool forward,
                            const std::vector<JournalEntry>& journal, ChunkWriter& w,
                            std::span<std::uint32_t> written) {
    for (const JournalEntry& entry : journal) {
        if (entry.slot == -1) {
            // The journal and the preserved list are separate vectors, so an index may no longer
            // fit after an edit. That fails the write instead of dropping the chunk.
            if (entry.index >= extras.preserved.size())
                return fail(ErrorCode::ChunkSizeMismatch, "journal references unknown chunk {}, only {} preserved",
                            entry.index, extras.preserved.size());
            const PreservedChunk& chunk = extras.preserved[entry.index];
            VOSTREL_TRY(w.raw(chunk.magic, chunk.payload));
            continue;
        }
        // A slot the type does not know, or of a member that is no chunk, writes nothing.
        const MemberRow* row = row_of_slot(rows, entry.slot);
        if (row == nullptr || row->write == nullptr) continue;
        std::uint32_t occurrence = 0;
        if (row->listed) {
            // An entry past the end, such as occurrence 4 of a list cut to 3 items, is an error
            // here. held_journal removes such entries beforehand.
            const std::size_t length = row->held(self);
            if (entry.index >= length)
                return fail(ErrorCode::ChunkSizeMismatch,
                            "journal references occurrence {} of chunk {}, only {} present", entry.index,
                            chunk_label(row->code, forward), length);
            occurrence = entry.index;
        }
        ++written[static_cast<std::size_t>(row - rows.data())];
        VOSTREL_TRY(write_chunk(self, *row, occurrence, w));
    }
    return {};
}

// Adds the chunks that no journal entry covered, in canonical order. For a list, the journaled
// occurrences are taken to be its first written[i]: with 5 items and 3 entries, items 3 and 4 are
// written.
Result<void> write_unjournaled(const void* self, std::span<const MemberRow> rows, std::span<const std::size_t> order,
                               ChunkWriter& w, std::span<const std::uint32_t> written) {
    // The order names chunk members only, so held and write are set for every row reached here.
    for (const std::size_t i : order) {
        const MemberRow& row = rows[i];
        if (row.listed) {
            const std::size_t length = row.held(self);
            for (std::size_t k = written[i]; k < length; ++k)
                VOSTREL_TRY(write_chunk(self, row, static_cast<std::uint32_t>(k), w));
        } else if (written[i] == 0 && (row.required || row.held(self) != 0)) {
            // A required member is written even when it holds nothing, since a parse of the output
            // would otherwise fail in check_required.
            VOSTREL_TRY(write_chunk(self, row, 0, w));
        }
    }
    return {};
}

namespace {

// One chunk a write emits: a member's occurrence, or a kept chunk.
struct WrittenChunk {
    std::int32_t slot;
    std::uint32_t occurrence;
    // Borrowed from the entity's preserved list, so it is valid only while that list is unchanged.
    // Null for a member's chunk.
    const PreservedChunk* kept;

    friend bool operator==(const WrittenChunk& a, const WrittenChunk& b) {
        if (a.slot != b.slot || a.occurrence != b.occurrence) return false;
        // Kept chunks are compared by value, because two entities hold their copies at different
        // addresses.
        return a.kept == nullptr ? b.kept == nullptr : b.kept != nullptr && *a.kept == *b.kept;
    }
};

// The chunks replay_journal and write_unjournaled would emit, in order;
// none where the replay would fail.
std::optional<std::vector<WrittenChunk>> written_chunks(const void* self, const ChunkExtras& extras,
                                                        const std::vector<JournalEntry>& journal,
                                                        std::span<const MemberRow> rows,
                                                        std::span<const std::size_t> order) {
    // Follows replay_journal and write_unjournaled step by step without writing. A change to what
    // either of them emits, skips or rejects has to be made here too.
    std::vector<WrittenChunk> out;
    std::vector<std::uint32_t> written(rows.size(), 0);
    for (const JournalEntry& entry : journal) {
        if (entry.slot == -1) {
            if (entry.index >= extras.preserved.size()) return std::nullopt;
            // The occurrence is 0 instead of the entry's index, so equal chunks match even when
            // they sit at different positions in the two preserved lists.
            out.push_back({-1, 0, &extras.preserved[entry.index]});
            continue;
        }
        const MemberRow* row = row_of_slot(rows, entry.slot);
        if (row == nullptr || row->write == nullptr) continue;
        std::uint32_t occurrence = 0;
        if (row->listed) {
            if (entry.index >= row->held(self)) return std::nullopt;
            occurrence = entry.index;
        }
        ++written[static_cast<std::size_t>(row - rows.data())];
        out.push_back({row->slot, occurrence, nullptr});
    }
    for (const std::size_t i : order) {
        const MemberRow& row = rows[i];
        if (row.listed) {
            const std::size_t length = row.held(self);
            for (std::size_t k = written[i]; k < length; ++k)
                out.push_back({row.slot, static_cast<std::uint32_t>(k), nullptr});
        } else if (written[i] == 0 && (row.required || row.held(self) != 0)) {
            out.push_back({row.slot, 0, nullptr});
        }
    }
    return out;
}

}  // namespace

// Compares which chunks are written and in what order, not the contents of the members or the
// trailing bytes; a true result alone does not make two entities equal. No answer is given when
// either journal could not be replayed.
std::optional<bool> same_chunks_written(const void* a, const ChunkExtras& a_extras,
                                        const std::vector<JournalEntry>& a_journal, const void* b,
                                        const ChunkExtras& b_extras, const std::vector<JournalEntry>& b_journal,
                                        std::span<const MemberRow> rows, std::span<const std::size_t> order) {
    const auto first = written_chunks(a, a_extras, a_journal, rows, order);
    const auto second = written_chunks(b, b_extras, b_journal, rows, order);
    if (!first || !second) return std::nullopt;
    return *first == *second;
}

// A prelude that differs from its default counts as well, since its row also has held. The journal
// does not: entries alone hold nothing. Nested entities come back here through item_holds.
bool rows_hold(const void* self, const ChunkExtras& extras, std::span<const MemberRow> rows) {
    if (!extras.preserved.empty() || !extras.trailing.empty()) return true;
    return std::any_of(rows.begin(), rows.end(),
                       [&](const MemberRow& row) { return row.held != nullptr && row.held(self) != 0; });
}

// Each preserved chunk adds 8 bytes for its header: 5 trailing bytes and one chunk of 100 give 113
// before the rows. Unlisted members are counted even if they end up unwritten.
std::size_t estimate_rows(const void* self, const ChunkExtras& extras, std::span<const MemberRow> rows) {
    std::size_t n = extras.trailing.size();
    for (const PreservedChunk& chunk : extras.preserved) n += 8 + chunk.payload.size();
    for (const MemberRow& row : rows)
        if (row.estimate != nullptr) n += row.estimate(self);
    return n;
}

// Compares the number of entries with the number of items and does not look at the indices, so two
// entries for one occurrence count as two.
bool journal_covers_rows(const void* self, std::span<const MemberRow> rows, const std::vector<JournalEntry>& journal) {
    for (const MemberRow& row : rows) {
        if (!row.listed || row.held == nullptr) continue;
        const auto entries = std::count_if(journal.begin(), journal.end(),
                                           [&](const JournalEntry& e) { return e.slot == row.slot; });
        if (static_cast<std::size_t>(entries) != row.held(self)) return false;
    }
    return true;
}

std::vector<JournalEntry> held_journal(const void* self, std::span<const MemberRow> rows,
                                       std::vector<JournalEntry> journal) {
    std::erase_if(journal, [&](const JournalEntry& entry) {
        if (entry.slot < 0) {
            // A kept copy of a bounded list's chunk is one a read found past
            // its capacity; below it, a reader would take the copy as an item.
            const MemberRow* taker = taking_row(rows, entry.magic);
            // With a capacity of 4, the entry goes while the list holds 3 items and stays once it
            // holds 4. Only the journal entry is removed; the chunk itself remains in the
            // preserved list.
            return taker != nullptr && taker->capacity != 0 && taker->held(self) < taker->capacity;
        }
        const MemberRow* row = row_of_slot(rows, entry.slot);
        // A list cut from 5 items to 3 loses its entries 3 and 4. Entries of single members and of
        // unknown slots stay, and the replay skips the unknown ones.
        return row != nullptr && row->listed && row->held != nullptr && entry.index >= row->held(self);
    });
    return journal;
}

// Builds the journal that matches what write_unjournaled emits when nothing was written before it.
// Preserved chunks get no entry, so replaying this journal leaves them out.
std::vector<JournalEntry> canonical_journal_of(const void* self, std::span<const MemberRow> rows,
                                               std::span<const std::size_t> order) {
    std::vector<JournalEntry> journal;
    for (const std::size_t i : order) {
        const MemberRow& row = rows[i];
        if (row.listed) {
            const std::size_t length = row.held(self);
            for (std::size_t k = 0; k < length; ++k)
                journal.push_back(JournalEntry{row.code, row.slot, static_cast<std::uint32_t>(k)});
        } else if (row.required || row.held(self) != 0) {
            journal.push_back(JournalEntry{row.code, row.slot, 0});
        }
    }
    return journal;
}

}  // namespace vostrel::formats::chunk_detail
