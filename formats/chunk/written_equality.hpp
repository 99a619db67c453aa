#pragma once
// Equality of chunked entities as a write sees them, for entities whose
// value is what they write: members as held, chunks in the order a write
// gives them.

#include <optional>
#include <span>
#include <vector>

#include "core/describe.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/chunk/chunked_file.hpp"

namespace vostrel::formats {

namespace chunk_detail {

// Whether two entities' journals replay to the same chunks, in the same order,
// kept chunks by their bytes, with the members no entry names after them in
// `order`; none when either journal would fail to replay.
std::optional<bool> same_chunks_written(const void* a, const ChunkExtras& a_extras,
                                        const std::vector<JournalEntry>& a_journal, const void* b,
                                        const ChunkExtras& b_extras, const std::vector<JournalEntry>& b_journal,
                                        std::span<const MemberRow> rows, std::span<const std::size_t> order);

}  // namespace chunk_detail

// Whether two entities write the same chunks around their members: the
// same trailing bytes, and the chunks as the writer replays them (an entity
// built in memory, whose members go out in canonical order, writes the
// chunks of its own re-read, whose journal names them in that order).
// Entities whose journals would not replay compare their journals as held.
template <class D>
bool same_chunks_as_written(const D& a, const D& b) {
    if (a.trailing != b.trailing) return false;
    const auto journal = [](const D& e) -> std::optional<std::vector<JournalEntry>> {
        if constexpr (requires { D::journal_for_write(e); }) {
            auto replayed = D::journal_for_write(e);
            if (!replayed) return std::nullopt;
            return *std::move(replayed);
        } else {
            return e.journal;
        }
    };
    const auto ja = journal(a), jb = journal(b);
    if (ja && jb)
        if (const auto same = chunk_detail::same_chunks_written(&a, a, *ja, &b, b, *jb, chunk_detail::member_rows<D>,
                                                                chunk_detail::canonical_order_of<D>))
            return *same;
    return static_cast<const ChunkExtras&>(a) == static_cast<const ChunkExtras&>(b);
}

// Whether two entities are equal as a write of each would see them: every
// described member as held, and the chunks as the writer replays them.
template <class D>
constexpr bool same_as_written(const D& a, const D& b) {
    const bool members = describe::apply([&](const auto&... field) { return ((field.get(a) == field.get(b)) && ...); },
                                         D::description().field_list);
    return members && same_chunks_as_written(a, b);
}

}  // namespace vostrel::formats
