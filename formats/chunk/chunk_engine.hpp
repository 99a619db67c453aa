#pragma once
// The engine behind chunked_file.hpp: the member table an entity's description
// gives (slots, codes, kinds, required flags, canonical order), checked at
// compile time, and the parse and the writer that walk it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/chunk/chunk_writer.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/chunk/decode.hpp"

namespace vostrel::formats {

namespace chunk_detail {

template <class T>
inline constexpr bool always_false = false;

template <class T>
struct bounded_traits : std::false_type {};
template <class T, std::size_t N>
struct bounded_traits<BoundedList<T, N>> : std::true_type {};

template <class T>
concept nested_entity = std::is_base_of_v<ChunkedFile<T>, T>;

// A payload type with a reader and writer of its own.
template <class T>
concept own_codec = requires(T& t, const T& c, ByteSpan payload, Bytes& out) {
    { t.read(payload) } -> std::same_as<Result<void>>;
    { c.write(out) } -> std::same_as<Result<void>>;
};

template <class T>
inline constexpr bool raw_type_v =
    std::is_same_v<T, ChunkBlob> || std::is_same_v<T, Bytes> || std::is_same_v<T, std::vector<std::uint8_t>>;

// A codec that reads the zero bytes of a payload either way (a string block).
template <class T>
concept reads_empty_names = requires(T& t, ByteSpan payload) { t.read(payload, T::Zeros::empty_names); };

// A payload that is one record of the file's layout, copied as it lies.
template <class T>
concept record_payload = chunk_record<T> && !nested_entity<T> && !reads_empty_names<T> && !own_codec<T>;

template <class T>
Result<void> read_item(T& item, ByteSpan payload, std::uint32_t code, std::uint64_t offset, bool forward,
                       bool empty_names = false) {
    if constexpr (nested_entity<T>)
        // Offsets in the nested entity's messages count from its payload's start.
        return parse_chunks(item, payload);
    else if constexpr (reads_empty_names<T>)
        return empty_names ? item.read(payload, T::Zeros::empty_names) : item.read(payload);
    else if constexpr (own_codec<T>)
        return item.read(payload);
    else if constexpr (describe::is_vector_v<T> || chunk_record<T>)
        return decode_payload(item, payload, code, offset, forward);
    else
        static_assert(always_false<T>, "chunk member type has no payload codec");
}

template <class T>
Result<void> write_item(const T& item, Bytes& out) {
    if constexpr (nested_entity<T>)
        return emit_chunks(item, out);
    else if constexpr (own_codec<T>)
        return item.write(out);
    else if constexpr (describe::is_vector_v<T>) {
        append_array(out, item);
        return {};
    } else {
        append_value(out, item);
        return {};
    }
}

// Journal slot of the first described member: 0..2 are the journal, the
// preserved chunks and the trailing bytes (a journal entry of slot -1 is a
// preserved chunk).
inline constexpr std::int32_t first_member_slot = 3;

template <class D, std::size_t I>
struct member {
    static constexpr auto desc = describe::field_at<D, I>();
    using desc_type = std::remove_cvref_t<decltype(desc)>;
    using field_type = typename desc_type::value_type;
    static constexpr auto pointer = desc_type::pointer;

    static constexpr bool forward = D::chunk_order == ChunkOrder::forward;
    static constexpr std::int32_t slot = first_member_slot + static_cast<std::int32_t>(I);
    static constexpr bool is_prelude = desc.is(describe::prelude);
    static constexpr bool is_chunk = desc.is_chunk() && !desc_type::is_absent;
    static constexpr bool repeated = is_chunk && desc.is(describe::repeated);
    static constexpr bool bounded = is_chunk && bounded_traits<field_type>::value;
    static constexpr bool listed = repeated || bounded;  // one item per chunk occurrence
    static constexpr bool required = is_chunk && desc.is(describe::required);
    static constexpr bool empty_names = is_chunk && desc.is(describe::empty_names);
    static constexpr std::uint32_t code = is_chunk ? chunk_code(desc.chunk, forward) : 0;

    static_assert(!is_prelude || (chunk_record<field_type> && !desc.is_chunk()),
                  "a prelude is a plain record and no chunk");
    static_assert(!empty_names || reads_empty_names<field_type>, "only a string block member lists empty names");
    static_assert(!desc.is(describe::repeated) || describe::is_vector_v<field_type>,
                  "a repeated chunk member is a vector with one element per chunk");
    static_assert(!desc.is(describe::raw) || raw_type_v<field_type>,
                  "a raw chunk member is a ChunkBlob or a byte vector");
};

template <class D>
inline constexpr std::size_t member_count = describe::field_count<D>;

template <class D, class F>
constexpr void for_members(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (f(member<D, I>{}, std::integral_constant<std::size_t, I>{}), ...); }(
        std::make_index_sequence<member_count<D>>{});
}

template <class D>
consteval std::size_t chunk_member_count() {
    std::size_t n = 0;
    for_members<D>([&](auto m, auto) { n += decltype(m)::is_chunk ? 1 : 0; });
    return n;
}

template <class D>
consteval std::size_t prelude_count() {
    std::size_t n = 0;
    for_members<D>([&](auto m, auto) { n += decltype(m)::is_prelude ? 1 : 0; });
    return n;
}

template <class D>
consteval std::size_t prelude_size() {
    std::size_t n = 0;
    for_members<D>([&](auto m, auto) {
        if constexpr (decltype(m)::is_prelude) n = sizeof(typename decltype(m)::field_type);
    });
    return n;
}

template <class D>
consteval bool codes_unique() {
    std::array<std::uint32_t, member_count<D>> codes{};
    std::size_t n = 0;
    for_members<D>([&](auto m, auto) {
        if constexpr (decltype(m)::is_chunk) codes[n++] = decltype(m)::code;
    });
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            if (codes[a] == codes[b]) return false;
    return true;
}

// The member indices of the chunk members in canonical order; entries past the
// chunk member count stay at member_count<D> when a member is missing from the
// entity's canonical order (caught by canonical_order_complete).
template <class D>
consteval auto canonical_indices() {
    constexpr std::size_t n = chunk_member_count<D>();
    std::array<std::size_t, n> order{};
    std::array<std::string_view, member_count<D>> names{};
    std::array<bool, member_count<D>> is_chunk{};
    for_members<D>([&](auto m, auto i) {
        names[i] = decltype(m)::desc.chunk;
        is_chunk[i] = decltype(m)::is_chunk;
    });
    order.fill(member_count<D>);
    std::size_t k = 0;
    if constexpr (requires { D::canonical_order; }) {
        for (std::string_view name : D::canonical_order)
            for (std::size_t i = 0; i < member_count<D>; ++i)
                if (is_chunk[i] && names[i] == name && k < n) order[k++] = i;
    } else {
        for (std::size_t i = 0; i < member_count<D>; ++i)
            if (is_chunk[i]) order[k++] = i;
    }
    return order;
}

template <class D>
consteval bool canonical_order_complete() {
    constexpr auto order = canonical_indices<D>();
    std::array<bool, member_count<D> + 1> seen{};
    for (std::size_t i : order) {
        if (i >= member_count<D> || seen[i]) return false;
        seen[i] = true;
    }
    return true;
}

template <class D>
consteval bool table_ok() {
    static_assert(requires { D::chunk_order; }, "a chunked entity declares its chunk_order");
    static_assert(std::is_base_of_v<ChunkedFile<D>, D>, "a chunked entity derives from ChunkedFile<itself>");
    static_assert(prelude_count<D>() <= 1, "an entity has at most one prelude");
    static_assert(codes_unique<D>(), "two chunk members share a code");
    static_assert(canonical_order_complete<D>(), "canonical_order must name every chunk member exactly once");
    return true;
}


// The index of the prelude member; member_count<D> when there is none.
template <class D>
consteval std::size_t prelude_index() {
    std::size_t at = member_count<D>;
    for_members<D>([&](auto m, auto i) {
        if constexpr (decltype(m)::is_prelude) at = i;
    });
    return at;
}

template <class D>
bool entity_holds(const D& entity);

// Whether a member that no journal entry covers is worth a chunk.
template <class T>
bool item_holds(const T& item) {
    if constexpr (nested_entity<T>)
        return entity_holds(item);
    else if constexpr (requires { item.empty(); })
        return !item.empty();
    else if constexpr (own_codec<T>)
        return true;
    else {
        // A record holds something once it differs from its default value.
        const T fresh{};
        return std::memcmp(&fresh, &item, sizeof(T)) != 0;
    }
}

template <class D>
std::size_t estimate_size(const D& e);

// The payload bytes an item is likely to write; only sizes the output buffer.
template <class T>
std::size_t item_size(const T& item) {
    if constexpr (nested_entity<T>)
        return estimate_size(item);
    else if constexpr (describe::is_vector_v<T>)
        return item.size() * sizeof(typename T::value_type);
    else if constexpr (own_codec<T>) {
        if constexpr (requires { std::size_t{item.size()}; })
            return item.size();
        else
            return 0;
    } else
        return sizeof(T);
}

// --- the member table as data ---
//
// The parse and the writer walk a table of rows, one per described member,
// in plain loops compiled once (chunk_engine.cpp). What differs per member is
// reached through the row's functions, each a thin call into code shared by
// every member of the same type: unrolled per member, the walks were most of
// the code an entity compiled to.

// One chunk as the parse offers it to a member.
struct ChunkInput {
    ByteSpan payload;
    std::uint32_t code{0};
    std::uint64_t offset{0};  // of the chunk's header
    bool forward{false};
    bool empty_names{false};
};

struct MemberRow {
    std::uint32_t code{0};
    std::int32_t slot{0};
    bool listed{false};
    bool required{false};
    bool empty_names{false};
    // Bounded lists: the items the member holds at most; 0 for another kind.
    std::size_t capacity{0};
    // Chunk members: reads the chunk into the member of the entity at `self`.
    // True when taken (`index` is the occurrence it filled), false when the
    // member takes no more (the chunk is preserved). `taken_before` counts the
    // chunks the member took so far.
    Result<bool> (*take)(void* self, const ChunkInput& chunk, std::uint32_t taken_before, std::uint32_t& index){};
    // Chunk members: appends the payload of one occurrence.
    Result<void> (*write)(const void* self, std::uint32_t occurrence, Bytes& out){};
    // Chunk members and the prelude: the items a listed member holds, else
    // 1 when the member holds something and 0 when not.
    std::size_t (*held)(const void* self){};
    // Chunk members and the prelude: roughly the bytes the member writes, frames included.
    std::size_t (*estimate)(const void* self){};
    // Repeated chunk members: makes room for `more` elements, one per chunk
    // of the member's code that the walk is about to take, `bytes` of file
    // with their frames.
    void (*reserve)(void* self, std::size_t more, std::size_t bytes){};
};

// Reads one chunk into a member of type T: one more element of a repeated
// list, the next item of a bounded list, or the member's only chunk.
template <bool Repeated, bool Bounded, class T>
Result<bool> take_item(T& field, const ChunkInput& in, std::uint32_t taken_before, std::uint32_t& index) {
    if constexpr (Repeated) {
        index = static_cast<std::uint32_t>(field.size());
        using E = typename T::value_type;
        if constexpr (record_payload<E>) {
            // A record at an address suited to it is copied in once, not
            // zeroed as a new element first; any other payload takes the
            // general read, which also reports a size that does not fit.
            const ByteSpan p = in.payload;
            if (p.size() == sizeof(E) && reinterpret_cast<std::uintptr_t>(p.data()) % alignof(E) == 0) {
                field.push_back(*reinterpret_cast<const E*>(p.data()));
                return true;
            }
        }
        field.emplace_back();
        if (auto r = read_item(field.back(), in.payload, in.code, in.offset, in.forward, in.empty_names); !r) {
            field.pop_back();
            return fail(std::move(r).error());
        }
    } else if constexpr (Bounded) {
        if (field.count >= T::capacity) return false;
        index = field.count;
        if (auto r = read_item(field.items[index], in.payload, in.code, in.offset, in.forward, in.empty_names); !r)
            return fail(std::move(r).error());
        ++field.count;
    } else {
        if (taken_before != 0) return false;
        if (auto r = read_item(field, in.payload, in.code, in.offset, in.forward, in.empty_names); !r)
            return fail(std::move(r).error());
    }
    return true;
}

template <bool Listed, class T>
std::size_t held_items(const T& field) {
    if constexpr (Listed)
        return field.size();
    else
        return item_holds(field) ? 1 : 0;
}

template <bool Prelude, bool Listed, class T>
std::size_t estimate_member(const T& field) {
    if constexpr (Prelude) {
        return sizeof(T);
    } else if constexpr (Listed) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < field.size(); ++k) n += 8 + item_size(field[k]);
        return n;
    } else {
        return 8 + item_size(field);
    }
}

template <class D, std::size_t I>
Result<bool> take_member(void* self, const ChunkInput& in, std::uint32_t taken_before, std::uint32_t& index) {
    using M = member<D, I>;
    return take_item<M::repeated, M::bounded>(static_cast<D*>(self)->*M::pointer, in, taken_before, index);
}

template <class D, std::size_t I>
Result<void> write_member_payload(const void* self, std::uint32_t occurrence, Bytes& out) {
    using M = member<D, I>;
    const D& e = *static_cast<const D*>(self);
    if constexpr (requires(Bytes& o) { D::write_member(e, member_tag<M::pointer>{}, o, occurrence); })
        return D::write_member(e, member_tag<M::pointer>{}, out, occurrence);
    else if constexpr (requires(Bytes& o) { D::write_member(e, member_tag<M::pointer>{}, o); })
        return D::write_member(e, member_tag<M::pointer>{}, out);
    else if constexpr (M::listed)
        return write_item((e.*M::pointer)[occurrence], out);
    else
        return write_item(e.*M::pointer, out);
}

// The room stays within twice the bytes of the chunks it is made for, so a
// file of many empty chunks of a member of large elements (each of which
// fails its read) costs no more than a walk that stops at the first.
template <class D, std::size_t I>
void member_reserve(void* self, std::size_t more, std::size_t bytes) {
    auto& list = static_cast<D*>(self)->*member<D, I>::pointer;
    using E = typename std::remove_reference_t<decltype(list)>::value_type;
    if (more <= 2 * bytes / sizeof(E)) list.reserve(list.size() + more);
}

template <class D, std::size_t I>
std::size_t member_held(const void* self) {
    using M = member<D, I>;
    return held_items<M::listed>(static_cast<const D*>(self)->*M::pointer);
}

template <class D, std::size_t I>
std::size_t member_estimate(const void* self) {
    using M = member<D, I>;
    return estimate_member<M::is_prelude, M::listed>(static_cast<const D*>(self)->*M::pointer);
}

template <class D, std::size_t I>
consteval MemberRow row_of() {
    using M = member<D, I>;
    MemberRow row;
    row.code = M::code;
    row.slot = M::slot;
    row.listed = M::listed;
    row.required = M::required;
    row.empty_names = M::empty_names;
    if constexpr (M::is_chunk) {
        row.take = &take_member<D, I>;
        row.write = &write_member_payload<D, I>;
        if constexpr (M::repeated) row.reserve = &member_reserve<D, I>;
        if constexpr (M::bounded) row.capacity = M::field_type::capacity;
    }
    if constexpr (M::is_chunk || M::is_prelude) {
        row.held = &member_held<D, I>;
        row.estimate = &member_estimate<D, I>;
    }
    return row;
}

template <class D>
inline constexpr auto member_rows = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<MemberRow, sizeof...(I)>{row_of<D, I>()...};
}(std::make_index_sequence<member_count<D>>{});

template <class D>
inline constexpr auto canonical_order_of = canonical_indices<D>();

template <class D>
inline constexpr bool forward_v = D::chunk_order == ChunkOrder::forward;

// The walks over a member table, compiled once. `self` is the entity the
// rows' functions are given, `extras` the same entity's journal, preserved
// chunks and trailing bytes; `counts` has one entry per row.
Result<void> parse_chunk_list(void* self, ChunkExtras& extras, std::span<const MemberRow> rows, bool forward,
                              ByteSpan data, std::size_t prelude_size, std::span<std::uint32_t> counts);
Result<void> check_required(std::span<const MemberRow> rows, bool forward, std::span<const std::uint32_t> counts);
Result<void> replay_journal(const void* self, const ChunkExtras& extras, std::span<const MemberRow> rows, bool forward,
                            const std::vector<JournalEntry>& journal, ChunkWriter& w,
                            std::span<std::uint32_t> written);
Result<void> write_unjournaled(const void* self, std::span<const MemberRow> rows, std::span<const std::size_t> order,
                               ChunkWriter& w, std::span<const std::uint32_t> written);
bool rows_hold(const void* self, const ChunkExtras& extras, std::span<const MemberRow> rows);
std::size_t estimate_rows(const void* self, const ChunkExtras& extras, std::span<const MemberRow> rows);
bool journal_covers_rows(const void* self, std::span<const MemberRow> rows, const std::vector<JournalEntry>& journal);
std::vector<JournalEntry> held_journal(const void* self, std::span<const MemberRow> rows,
                                       std::vector<JournalEntry> journal);
std::vector<JournalEntry> canonical_journal_of(const void* self, std::span<const MemberRow> rows,
                                               std::span<const std::size_t> order);

template <class D>
bool entity_holds(const D& e) {
    return rows_hold(&e, e, member_rows<D>);
}

// Roughly the size of the entity's file image, so that writing allocates once.
template <class D>
std::size_t estimate_size(const D& e) {
    return estimate_rows(&e, e, member_rows<D>);
}

}  // namespace chunk_detail

template <class D>
Result<void> parse_chunks(D& entity, ByteSpan data) {
    static_assert(chunk_detail::table_ok<D>());
    constexpr bool forward = chunk_detail::forward_v<D>;
    constexpr std::size_t prelude_size = chunk_detail::prelude_size<D>();
    if constexpr (prelude_size != 0) {
        if (data.size() < prelude_size)
            return fail(ErrorCode::ChunkTruncated, "header prelude at offset {:#x}: {} bytes needed, {} left", 0,
                        prelude_size, data.size());
        using M = chunk_detail::member<D, chunk_detail::prelude_index<D>()>;
        entity.*M::pointer = load_le<typename M::field_type>(data, 0);
    }

    std::array<std::uint32_t, chunk_detail::member_count<D>> counts{};
    VOSTREL_TRY(chunk_detail::parse_chunk_list(&entity, entity, chunk_detail::member_rows<D>, forward, data,
                                               prelude_size, counts));
    if constexpr (requires { D::after_read(entity); }) D::after_read(entity);
    VOSTREL_TRY(chunk_detail::check_required(chunk_detail::member_rows<D>, forward, counts));
    if constexpr (requires { D::check_kind(entity); }) return D::check_kind(entity);
    return {};
}

template <class D>
Result<void> emit_chunks(const D& entity, Bytes& out) {
    static_assert(chunk_detail::table_ok<D>());
    const std::size_t start = out.size();
    if constexpr (chunk_detail::prelude_size<D>() != 0)
        append_value(out, entity.*chunk_detail::member<D, chunk_detail::prelude_index<D>()>::pointer);

    constexpr bool forward = chunk_detail::forward_v<D>;
    ChunkWriter w(out, start, forward);
    std::array<std::uint32_t, chunk_detail::member_count<D>> written{};
    if constexpr (requires { D::journal_for_write(entity); }) {
        VOSTREL_TRY_ASSIGN(const std::vector<JournalEntry> journal, D::journal_for_write(entity));
        VOSTREL_TRY(chunk_detail::replay_journal(&entity, entity, chunk_detail::member_rows<D>, forward, journal, w,
                                                 written));
    } else {
        VOSTREL_TRY(chunk_detail::replay_journal(&entity, entity, chunk_detail::member_rows<D>, forward, entity.journal,
                                                 w, written));
    }
    VOSTREL_TRY(chunk_detail::write_unjournaled(&entity, chunk_detail::member_rows<D>,
                                                chunk_detail::canonical_order_of<D>, w, written));

    if constexpr (requires(std::span<const ChunkPlacement> placed, std::span<std::byte> image) {
                      D::after_layout(entity, placed, image);
                  }) {
        const std::span<std::byte> image = std::span<std::byte>(out).subspan(start);
        VOSTREL_TRY(D::after_layout(entity, w.placements(), image));
    }
    append_bytes(out, entity.trailing);
    if constexpr (requires { D::check_written(entity, ByteSpan{}); })
        VOSTREL_TRY(D::check_written(entity, ByteSpan{out}.subspan(start)));
    return {};
}

template <class D>
bool journal_covers_lists(const D& entity) {
    return chunk_detail::journal_covers_rows(&entity, chunk_detail::member_rows<D>, entity.journal);
}

template <class D, auto Ptr>
consteval std::int32_t slot_of() {
    std::int32_t slot = -1;
    chunk_detail::for_members<D>([&](auto m, auto) {
        using M = decltype(m);
        if constexpr (std::is_same_v<std::remove_cv_t<decltype(M::pointer)>, std::remove_cv_t<decltype(Ptr)>>)
            if (M::pointer == Ptr) slot = M::slot;
    });
    return slot;
}

template <class D>
std::vector<JournalEntry> journal_of_held_occurrences(const D& entity, std::vector<JournalEntry> journal) {
    return chunk_detail::held_journal(&entity, chunk_detail::member_rows<D>, std::move(journal));
}

template <class D>
std::vector<JournalEntry> canonical_journal(const D& entity) {
    return chunk_detail::canonical_journal_of(&entity, chunk_detail::member_rows<D>,
                                              chunk_detail::canonical_order_of<D>);
}

}  // namespace vostrel::formats
