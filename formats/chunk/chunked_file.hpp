#pragma once
// The generic reader and writer of chunked entities.
//
// An entity derives from ChunkedFile<itself> and describes its data members
// (core/describe.hpp); the member table is derived from that description:
//
//   slot      3 + the member's position in the description (0..2 are the
//             journal, the preserved chunks and the trailing bytes)
//   code      the VOSTREL_CHUNK name in the entity's `chunk_order`
//   kind      from the member type and flags: describe::prelude (the bytes
//             before the first chunk), describe::repeated (a vector with one
//             element per chunk), BoundedList<T, N> (up to N chunks), anything
//             else takes the first chunk of its code; the payload codec is
//             picked from the item type: a nested ChunkedFile, a type with its
//             own read/write (StringBlock, ChunkBlob, offset images), a vector
//             of records, or one record
//   required  describe::required: the parse fails without it, the writer
//             always emits it
//   `absent` members take no chunk.
//
// The entity supplies, as static members:
//   chunk_order       ChunkOrder::forward or ChunkOrder::reversed (mandatory)
//   canonical_order   chunk names in the client's customary order, used for
//                     members no journal entry covers; every chunk member must
//                     appear once (names of other eras are ignored); default:
//                     declaration order
//   write_member(const D&, member_tag<&D::m>, Bytes& out[, u32 occurrence])
//                     appends the payload of member m in place of its type's
//                     writer (to derive fields from other members); the engine
//                     frames the chunk around it
//   journal_for_write(const D&) -> Result<std::vector<JournalEntry>>
//                     the journal to replay instead of the stored one
//   after_layout(const D&, std::span<const ChunkPlacement>, std::span<std::byte> image)
//     -> Result<void> sees where every chunk landed (before the trailing
//                     bytes), as the ChunkWriter noted them, and may patch the
//                     image in place: offset tables derived from the layout
//                     just written
//   check_written(const D&, ByteSpan image) -> Result<void>
//                     run on the image the writer produced (reads_back,
//                     formats/file_image.hpp: the image must read back)
//   read_refusals     what a read refuses, which validate() reports and
//                     write() refuses first (core/entity_checks.hpp)
//   after_read(D&)    sees the entity once its chunks are taken (also when
//                     a required one is missing): what the entity keeps of
//                     the file it was read from
//   check_kind(const D&) -> Result<void>
//                     run once a parse has every required chunk: refuses a
//                     file of another kind that the chunk walk took (its
//                     version, the chunks it kept)
//   check_read(const D&) -> Result<void>
//                     run by read() of bytes once the parse succeeded: what
//                     the read of a whole entity refuses of this file, where
//                     that read names the file its own way (a group by its
//                     index) and so checks it itself, through the same check
//   validation_steps, check_structure, check_contracts
//                     what validate() runs, as for every entity
//                     (core/entity_checks.hpp)

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/entity_operations.hpp"
#include "core/error.hpp"
#include "core/entity_checks.hpp"
#include "core/validation.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/chunk/chunked_file_docs.hpp"

namespace vostrel::formats {

template <class Derived>
class ChunkedFile;

// Names one member in a member-writer override: write_member(self, member_tag<&D::header>{}, out).
template <auto Ptr>
struct member_tag {};

// Parses `data` into `entity`, which is expected in its default state.
template <class D>
Result<void> parse_chunks(D& entity, ByteSpan data);

// Appends the file image of `entity` to `out`: the prelude, the journal
// replayed, the members it did not cover in canonical order, the trailing bytes.
template <class D>
Result<void> emit_chunks(const D& entity, Bytes& out);

// True when, for every member filled by repeated chunks, the journal holds one
// entry per item it now holds: the stored journal still describes the lists.
template <class D>
bool journal_covers_lists(const D& entity);

// `journal` without the entries of occurrences that a member filled by
// repeated chunks no longer holds, so that a list shortened after reading
// writes the items it still has; items past the journal's follow as new ones.
// The kept copies of a bounded list's chunk (those a read found past its
// capacity) leave it too while the list holds fewer items than its capacity,
// since a reader would take them as its items. Negative slots name kept chunks.
template <class D>
std::vector<JournalEntry> journal_of_held_occurrences(const D& entity, std::vector<JournalEntry> journal);

// The journal slot of the member `Ptr` of D; -1 when D describes no such member.
template <class D, auto Ptr>
consteval std::int32_t slot_of();

// A fresh journal in canonical order: every occurrence of the listed members,
// the required members, and the other members that hold something.
template <class D>
std::vector<JournalEntry> canonical_journal(const D& entity);

namespace chunk_detail {
template <class D>
std::size_t estimate_size(const D& e);
}  // namespace chunk_detail

// The base of every chunked entity. No virtual operations: the entity type is
// the template argument and the engine reaches its members through its description.
template <class Derived>
class ChunkedFile : public ChunkExtras {
public:
    // Replaces the entity's contents with the parse of `data`. The parse goes
    // into a fresh entity first, so nothing of the earlier contents survives
    // and `data` may even point into this entity.
    // A file of its kind that the read of the whole entity holding it
    // refuses (check_read) is refused here too, in that read's words.
    Result<void> read(ByteSpan data) {
        Derived fresh{};
        auto result = parse_chunks(fresh, data);
        if constexpr (requires { Derived::check_read(fresh); })
            if (result) result = Derived::check_read(fresh);
        self() = std::move(fresh);
        return result;
    }

    // Refuses first what a read of the image would refuse (read_refusals),
    // as validate() words it.
    Result<Bytes> write() const {
        VOSTREL_TRY(refuse_unreadable(self()));
        Bytes out;
        out.reserve(chunk_detail::estimate_size(self()));
        VOSTREL_TRY(emit_chunks(self(), out));
        return out;
    }

    ValidationReport validate() const { return validate_entity(self()); }

    Result<void> ensure_valid() const { return validate().to_result(); }

    // The four operations as the binding layer shows them.
    static consteval auto operations() {
        return describe::make_list(
            describe::entity::read<&ChunkedFile::read>(chunked_file_doc::read, chunked_file_doc::read_returns),
            describe::entity::write<&ChunkedFile::write>(chunked_file_doc::write, chunked_file_doc::write_returns),
            describe::entity::validate<&ChunkedFile::validate>(chunked_file_doc::validate,
                                                               chunked_file_doc::validate_returns),
            describe::entity::ensure_valid<&ChunkedFile::ensure_valid>());
    }

private:
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};

}  // namespace vostrel::formats

// One entity type's engine instantiation, declared in its header and defined
// in one .cpp of its format, so that each per-version entity is compiled once
// (the size estimate too: the inline write() calls it, and its member table
// would otherwise be instantiated in every unit that writes the entity):
//
//     VOSTREL_EXTERN_CHUNKED(WMOGroupBody<versions::v3_3_5>);      // header
//     VOSTREL_INSTANTIATE_CHUNKED(WMOGroupBody<versions::v3_3_5>); // .cpp
#define VOSTREL_EXTERN_CHUNKED(...)                                                                            \
    extern template class ::vostrel::formats::ChunkedFile<__VA_ARGS__>;                                        \
    extern template ::vostrel::Result<void> vostrel::formats::parse_chunks<__VA_ARGS__>(__VA_ARGS__&,          \
                                                                                        ::vostrel::ByteSpan);   \
    extern template ::vostrel::Result<void> vostrel::formats::emit_chunks<__VA_ARGS__>(const __VA_ARGS__&,     \
                                                                                       ::vostrel::Bytes&);      \
    extern template std::size_t vostrel::formats::chunk_detail::estimate_size<__VA_ARGS__>(const __VA_ARGS__&)
#define VOSTREL_INSTANTIATE_CHUNKED(...)                                                                       \
    template class ::vostrel::formats::ChunkedFile<__VA_ARGS__>;                                               \
    template ::vostrel::Result<void> vostrel::formats::parse_chunks<__VA_ARGS__>(__VA_ARGS__&,                 \
                                                                                 ::vostrel::ByteSpan);          \
    template ::vostrel::Result<void> vostrel::formats::emit_chunks<__VA_ARGS__>(const __VA_ARGS__&,            \
                                                                                ::vostrel::Bytes&);             \
    template std::size_t vostrel::formats::chunk_detail::estimate_size<__VA_ARGS__>(const __VA_ARGS__&)

// The engine: the member table derived from the description, the parse and
// the writer. Entity headers need only the surface above, but every user
// of an entity instantiates the engine, so it comes with it.
#include "formats/chunk/chunk_engine.hpp"
