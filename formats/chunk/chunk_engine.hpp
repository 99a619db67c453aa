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

template <class D, std::size_t I>
struct member {
    static constexpr auto desc = describe::field_at<D, I>();
    using desc_type = std::remove_cvref_t<decltype(desc)>;
    using field_type = typename desc_type::value_type;
    static constexpr auto pointer = desc_type::pointer;

    static constexpr bool forward = D::chunk_order == ChunkOrder::forward;
    static constexpr std::int32_t slot = static_cast<std::int32_t>(3 + I);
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

    static field_type& get(D& e) noexcept { return e.*pointer; }
    static const field_type& get(const D& e) noexcept { return e.*pointer; }

    static std::size_t length(const D& e) noexcept {
        if constexpr (listed)
            return get(e).size();
        else
            return 1;
    }
    static const auto& item(const D& e, std::size_t occurrence) noexcept {
        if constexpr (listed)
            return get(e)[occurrence];
        else
            return get(e);
    }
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

// --- parsing ---

template <class D>
using taken_counts = std::array<std::uint32_t, member_count<D>>;

// Offers the chunk to member I. Returns false when the code is not this
// member's; otherwise `taken` says whether the member took it (false: preserve).
template <class D, std::size_t I>
bool offer_chunk(D& e, std::uint32_t code, ByteSpan payload, std::uint64_t offset, taken_counts<D>& counts,
                 Result<bool>& taken) {
    using M = member<D, I>;
    if constexpr (!M::is_chunk) {
        return false;
    } else {
        if (code != M::code) return false;
        auto& field = M::get(e);
        std::uint32_t index = 0;
        if constexpr (M::repeated) {
            index = static_cast<std::uint32_t>(field.size());
            field.emplace_back();
            if (auto r = read_item(field.back(), payload, code, offset, M::forward, M::empty_names); !r) {
                field.pop_back();
                taken = fail(std::move(r).error());
                return true;
            }
        } else if constexpr (M::bounded) {
            if (field.count >= M::field_type::capacity) {
                taken = false;
                return true;
            }
            index = field.count;
            if (auto r = read_item(field.items[index], payload, code, offset, M::forward, M::empty_names); !r) {
                taken = fail(std::move(r).error());
                return true;
            }
            ++field.count;
        } else {
            if (counts[I] != 0) {
                taken = false;
                return true;
            }
            if (auto r = read_item(field, payload, code, offset, M::forward, M::empty_names); !r) {
                taken = fail(std::move(r).error());
                return true;
            }
        }
        ++counts[I];
        e.journal.push_back(JournalEntry{code, M::slot, index});
        taken = true;
        return true;
    }
}

template <class D>
Result<bool> take_chunk(D& e, std::uint32_t code, ByteSpan payload, std::uint64_t offset, taken_counts<D>& counts) {
    Result<bool> taken = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(offer_chunk<D, I>(e, code, payload, offset, counts, taken) || ...);
    }(std::make_index_sequence<member_count<D>>{});
    return taken;
}

// --- emitting ---

template <class D>
inline constexpr bool forward_v = D::chunk_order == ChunkOrder::forward;

template <class D, std::size_t I>
Result<void> write_member_chunk(const D& e, std::uint32_t occurrence, ChunkWriter& w) {
    using M = member<D, I>;
    Bytes& out = w.out();
    const std::size_t size_at = w.begin(M::code);
    if constexpr (requires(Bytes& o) { D::write_member(e, member_tag<M::pointer>{}, o, occurrence); }) {
        VOSTREL_TRY(D::write_member(e, member_tag<M::pointer>{}, out, occurrence));
    } else if constexpr (requires(Bytes& o) { D::write_member(e, member_tag<M::pointer>{}, o); }) {
        VOSTREL_TRY(D::write_member(e, member_tag<M::pointer>{}, out));
    } else {
        VOSTREL_TRY(write_item(M::item(e, occurrence), out));
    }
    VOSTREL_TRY(w.end(size_at));
    return {};
}

template <class D>
using written_counts = std::array<std::uint32_t, member_count<D>>;

// The member writer for one journal entry; a slot that is no chunk member writes nothing.
template <class D, std::size_t I>
Result<void> write_journaled(const D& e, std::uint32_t occurrence, ChunkWriter& w, written_counts<D>& written) {
    using M = member<D, I>;
    if constexpr (!M::is_chunk) {
        return {};
    } else {
        if constexpr (M::listed) {
            const std::size_t length = M::length(e);
            if (occurrence >= length)
                return fail(ErrorCode::ChunkSizeMismatch, "journal references occurrence {} of chunk {}, only {} present",
                            occurrence, chunk_label(M::code, M::forward), length);
        } else {
            occurrence = 0;
        }
        ++written[I];
        return write_member_chunk<D, I>(e, occurrence, w);
    }
}

template <class D>
Result<void> replay_entry(const D& e, const JournalEntry& entry, ChunkWriter& w, written_counts<D>& written) {
    if (entry.slot == -1) {
        if (entry.index >= e.preserved.size())
            return fail(ErrorCode::ChunkSizeMismatch, "journal references unknown chunk {}, only {} preserved",
                        entry.index, e.preserved.size());
        const PreservedChunk& chunk = e.preserved[entry.index];
        VOSTREL_TRY(w.raw(chunk.magic, chunk.payload));
        return {};
    }
    Result<void> result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(((entry.slot == member<D, I>::slot) && (result = write_journaled<D, I>(e, entry.index, w, written), true)) ||
               ...);
    }(std::make_index_sequence<member_count<D>>{});
    return result;  // a slot the type does not know is skipped
}

template <class D, std::size_t I>
Result<void> write_remainder(const D& e, ChunkWriter& w, const written_counts<D>& written) {
    using M = member<D, I>;
    if constexpr (M::listed) {
        const std::size_t length = M::length(e);
        for (std::size_t k = written[I]; k < length; ++k)
            VOSTREL_TRY(write_member_chunk<D, I>(e, static_cast<std::uint32_t>(k), w));
        return {};
    } else {
        if (written[I] != 0) return {};
        if (!M::required && !item_holds(M::get(e))) return {};
        return write_member_chunk<D, I>(e, 0, w);
    }
}

template <class D>
bool entity_holds(const D& e) {
    if (!e.preserved.empty() || !e.trailing.empty()) return true;
    bool holds = false;
    for_members<D>([&](auto m, auto) {
        using M = decltype(m);
        if constexpr (M::listed)
            holds = holds || M::length(e) != 0;
        else if constexpr (M::is_chunk || M::is_prelude)
            holds = holds || item_holds(M::get(e));
    });
    return holds;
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

// Roughly the size of the entity's file image, so that writing allocates once.
template <class D>
std::size_t estimate_size(const D& e) {
    std::size_t n = e.trailing.size();
    for (const PreservedChunk& chunk : e.preserved) n += 8 + chunk.payload.size();
    for_members<D>([&](auto m, auto) {
        using M = decltype(m);
        if constexpr (M::is_prelude) {
            n += sizeof(typename M::field_type);
        } else if constexpr (M::listed) {
            for (std::size_t k = 0; k < M::length(e); ++k) n += 8 + item_size(M::item(e, k));
        } else if constexpr (M::is_chunk) {
            n += 8 + item_size(M::get(e));
        }
    });
    return n;
}

}  // namespace chunk_detail

template <class D>
Result<void> parse_chunks(D& entity, ByteSpan data) {
    static_assert(chunk_detail::table_ok<D>());
    constexpr bool forward = chunk_detail::forward_v<D>;
    ByteReader reader(data);
    if constexpr (chunk_detail::prelude_size<D>() != 0) {
        constexpr std::size_t prelude_size = chunk_detail::prelude_size<D>();
        if (data.size() < prelude_size)
            return fail(ErrorCode::ChunkTruncated, "header prelude at offset {:#x}: {} bytes needed, {} left", 0,
                        prelude_size, data.size());
        chunk_detail::for_members<D>([&](auto m, auto) {
            using M = decltype(m);
            if constexpr (M::is_prelude) M::get(entity) = load_le<typename M::field_type>(data, 0);
        });
        VOSTREL_TRY(reader.skip(prelude_size));
    }

    chunk_detail::taken_counts<D> counts{};
    while (reader.remaining() >= 8) {
        const std::size_t offset = reader.offset();
        const auto code = *reader.read<std::uint32_t>();
        const auto size = *reader.read<std::uint32_t>();
        if (size > reader.remaining())
            return fail(chunk_error(ErrorCode::ChunkTruncated, code, offset,
                                    fmt::format("size {} overruns the buffer", size), forward));
        const ByteSpan payload = *reader.read_bytes(size);
        VOSTREL_TRY_ASSIGN(const bool taken, chunk_detail::take_chunk(entity, code, payload, offset, counts));
        if (!taken) {
            entity.journal.push_back(JournalEntry{code, -1, static_cast<std::uint32_t>(entity.preserved.size())});
            entity.preserved.push_back(PreservedChunk{code, Bytes(payload.begin(), payload.end())});
        }
    }
    if (!reader.at_end()) {
        const ByteSpan rest = *reader.read_bytes(reader.remaining());
        entity.trailing.assign(rest.begin(), rest.end());
    }

    if constexpr (requires { D::after_read(entity); }) D::after_read(entity);

    Result<void> missing;
    chunk_detail::for_members<D>([&](auto m, auto i) {
        using M = decltype(m);
        if constexpr (M::required)
            if (missing && counts[i] == 0)
                missing = fail(ErrorCode::ChunkMissing, "required chunk {} is absent", chunk_label(M::code, forward));
    });
    return missing;
}

template <class D>
Result<void> emit_chunks(const D& entity, Bytes& out) {
    static_assert(chunk_detail::table_ok<D>());
    const std::size_t start = out.size();
    chunk_detail::for_members<D>([&](auto m, auto) {
        if constexpr (decltype(m)::is_prelude) append_value(out, decltype(m)::get(entity));
    });

    ChunkWriter w(out, start, chunk_detail::forward_v<D>);
    chunk_detail::written_counts<D> written{};
    auto replay = [&](const std::vector<JournalEntry>& journal) -> Result<void> {
        for (const JournalEntry& entry : journal) VOSTREL_TRY(chunk_detail::replay_entry(entity, entry, w, written));
        return {};
    };
    if constexpr (requires { D::journal_for_write(entity); }) {
        VOSTREL_TRY_ASSIGN(const std::vector<JournalEntry> journal, D::journal_for_write(entity));
        VOSTREL_TRY(replay(journal));
    } else {
        VOSTREL_TRY(replay(entity.journal));
    }

    static constexpr auto order = chunk_detail::canonical_indices<D>();
    Result<void> result;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (void)((result = chunk_detail::write_remainder<D, order[K]>(entity, w, written), !result) || ...);
    }(std::make_index_sequence<order.size()>{});
    VOSTREL_TRY(std::move(result));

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
    bool covers = true;
    chunk_detail::for_members<D>([&](auto m, auto) {
        using M = decltype(m);
        if constexpr (M::listed) {
            const auto entries = std::count_if(entity.journal.begin(), entity.journal.end(),
                                               [](const JournalEntry& e) { return e.slot == M::slot; });
            covers = covers && static_cast<std::size_t>(entries) == M::length(entity);
        }
    });
    return covers;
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
    std::erase_if(journal, [&](const JournalEntry& entry) {
        bool gone = false;
        chunk_detail::for_members<D>([&](auto m, auto) {
            using M = decltype(m);
            if constexpr (M::listed) gone = gone || (entry.slot == M::slot && entry.index >= M::length(entity));
        });
        return gone;
    });
    return journal;
}

template <class D>
std::vector<JournalEntry> canonical_journal(const D& entity) {
    std::vector<JournalEntry> journal;
    static constexpr auto order = chunk_detail::canonical_indices<D>();
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        auto add = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
            using M = chunk_detail::member<D, I>;
            if constexpr (M::listed) {
                for (std::size_t k = 0; k < M::length(entity); ++k)
                    journal.push_back(JournalEntry{M::code, M::slot, static_cast<std::uint32_t>(k)});
            } else if (M::required || chunk_detail::item_holds(M::get(entity))) {
                journal.push_back(JournalEntry{M::code, M::slot, 0});
            }
        };
        (add(std::integral_constant<std::size_t, order[K]>{}), ...);
    }(std::make_index_sequence<order.size()>{});
    return journal;
}

}  // namespace vostrel::formats
