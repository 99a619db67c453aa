#pragma once
// The offset-image codec of the model formats. An offset image is a fixed part
// of plain values and 8-byte {u32 count, u32 offset} slots followed by the
// blocks those slots address. One walker, driven by each type's description,
// reads and writes every such image: the member list of a record is written
// once, beside the record, and both directions follow it.
//
// Member kinds, chosen from the member's type:
//   trivially copyable T            plain value, its bytes in place
//   std::string                     slot of characters
//   std::vector<T>, T plain         slot of raw elements, one block copy
//   std::vector<R>, R a record      slot of records, each decoded by the walk
//   std::vector<std::vector<U>>     slot of inner slots (per-sequence arrays)
//   R, a record                     embedded: its members continue the fixed part
// A record is a described type that is not trivially copyable.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/entity_checks.hpp"
#include "core/validation.hpp"
#include "formats/m2/track_held.hpp"

namespace vostrel::formats::m2 {

// The byte span that holds one sequence's track data (the body, an .anim
// payload, or nothing). Empty function: everything resolves against the image.
using SequenceBase = std::function<ByteSpan(std::uint64_t sequence)>;
// The name of the file a sequence's external span came from, put in front of
// a failure to decode from it.
using SequenceSource = std::function<std::string(std::uint64_t sequence)>;

// The identity (chosen by the caller) of the file holding sequence i's
// external data when that file was never loaded; none otherwise.
using HeldSequence = std::function<std::optional<std::uint32_t>(std::uint64_t sequence)>;
// Where the read looked for the file of such an identity, and a new tag for
// an array the read keeps of it.
struct HeldTagged {
    HeldFileOrigin origin;
    std::uint64_t tag{0};
};
using HeldOrigin = std::function<HeldTagged(std::uint32_t identity)>;

// The per-sequence arrays of sequences whose external file was never loaded,
// as one read met them. Their headers count and address bytes of that file,
// which the entity does not hold: the read keeps them in the tracks they
// belong to (TrackHeldArrays), and lists them here for the reader, which
// learns from them which files hold less than their model declares.
struct HeldArrays {
    struct Entry {
        std::uint64_t array{0};     // the per-sequence member's place in walk order
        std::uint32_t sequence{0};  // the identity of the sequence's file
        std::uint32_t rank{0};      // how many earlier sequences of the array share that file
        std::uint32_t count{0};
        std::uint32_t offset{0};
        friend auto operator<=>(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries;  // ascending
    std::uint64_t arrays{0};     // the per-sequence members the read walked

    friend bool operator==(const HeldArrays&, const HeldArrays&) = default;
};

// Counts, per file, the sequences of one array whose file was never loaded.
class HeldRanks {
public:
    std::uint32_t next(std::uint32_t file) { return seen_[file]++; }
    std::uint32_t seen(std::uint32_t file) const {
        const auto it = seen_.find(file);
        return it == seen_.end() ? 0 : it->second;
    }

private:
    std::map<std::uint32_t, std::uint32_t> seen_;
};

// The writer's context: per sequence, the vector that receives that
// sequence's track data, or null for the image itself.
struct OffsetWriteContext {
    std::function<Bytes*(std::uint64_t sequence)> sink{};
    // Sequences whose external data was never loaded: keys given to them are
    // refused, naming the file `held_file` gives for the identity.
    HeldSequence held_sequence{};
    std::function<std::string(std::uint32_t)> held_file{};
    // The identity of the key of each sequence whose arrays live in an .anim
    // file: a track's kept header is written back where the array carrying
    // its tag stands, under a sequence of its key, and each one written is
    // told to `kept`.
    HeldSequence sequence_file{};
    std::function<void(const HeldTrackArray&)> kept{};
    // Alias sequences own no keys: a read never looks for them, so keys given
    // to one are refused.
    std::function<bool(std::uint64_t sequence)> alias_sequence{};
    // The last byte position a slot can address. Writers refuse any block that
    // would end past it instead of truncating a count or an offset to 32 bits.
    std::uint64_t image_limit{0xFFFF'FFFFull};
};

struct M2OffsetBase {};

namespace offset {

// Loads come from the core layer (`load_le`, ranges bounded by the caller);
// stores go into the growing image through the one helper below, at ranges
// every caller has sized first (asserted in debug builds).
inline void store_bytes(Bytes& image, std::uint64_t at, const void* src, std::uint64_t n) noexcept {
    assert(range_fits(at, n, image.size()));
    if (n) std::memcpy(image.data() + at, src, n);
}

using describe::is_vector_v;

template <class T>
inline constexpr bool is_nested_v = false;
template <class U, class A1, class A2>
inline constexpr bool is_nested_v<std::vector<std::vector<U, A1>, A2>> = true;

template <class T>
concept record = describe::described<T> && !std::is_trivially_copyable_v<T>;

template <class T>
concept plain = std::is_trivially_copyable_v<T> && !std::is_empty_v<T>;

template <class T>
constexpr std::uint64_t disk_size_of();

template <record R>
constexpr std::uint64_t record_disk_size() {
    std::uint64_t total = 0;
    describe::for_each_field<R>([&](const auto& f, auto) {
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        if (f.is(describe::off_image) || f.is(describe::conditional)) return;
        if constexpr (!describe::placeholder<V>) total += disk_size_of<V>();
    });
    return total;
}

// The bytes a member takes in its fixed part (a record: all of its members).
template <class T>
constexpr std::uint64_t disk_size_of() {
    if constexpr (std::is_same_v<T, std::string> || is_vector_v<T>)
        return 8;
    else if constexpr (record<T>)
        return record_disk_size<T>();
    else {
        static_assert(plain<T>, "an offset-image member is a plain value, a string, a vector or a record");
        return sizeof(T);
    }
}

template <class T>
inline constexpr std::uint64_t disk_size_v = disk_size_of<T>();

inline ErrorInfo member_error(std::string_view name, std::string_view inner) {
    return make_error(ErrorCode::OffsetOutOfBounds, fmt::format("offset member '{}': {}", name, inner));
}

inline std::string format_array_overrun(std::uint64_t count, std::uint64_t size, std::uint64_t offset,
                                        std::uint64_t buffer) {
    return fmt::format("array [{} x {} at {:#x}] overruns the {}-byte buffer", count, size, offset, buffer);
}

// Every allocation of one read is charged here; overlapping slots cannot
// make a small file ask for more than a small multiple of its bytes.
struct ReadState {
    static constexpr std::uint64_t budget_factor = 16;
    static constexpr std::uint64_t budget_floor = 4096;

    ByteSpan buffer;
    const SequenceBase* sequence_base{nullptr};
    std::uint64_t budget{0};
    std::unordered_set<const std::byte*> external_seen{};
    const SequenceSource* sequence_source{nullptr};
    // Set when some sequence's file was never loaded: its array headers go to
    // the track being read, and are listed in `held`.
    const HeldSequence* held_sequence{nullptr};
    HeldArrays* held{nullptr};
    const HeldOrigin* held_origin{nullptr};
    HeldTagSource unnamed_tags{HeldFileOrigin{}};  // the tags of arrays kept where no origin is given
    std::uint64_t arrays{0};
    TrackHeldArrays* track{nullptr};  // the track being read, if any
    std::uint32_t member{0};          // the member of it being read
    // The per-sequence arrays the read decodes are carved from its chunks.
    sequence_storage::ReadingScope carving{};

    ReadState(ByteSpan buf, const SequenceBase* base, std::uint64_t input_bytes,
              const SequenceSource* source = nullptr)
        : buffer(buf), sequence_base(base && *base ? base : nullptr),
          budget(budget_factor * input_bytes + budget_floor), sequence_source(source && *source ? source : nullptr) {}

    // A failure to decode sequence i's data from a span outside the buffer,
    // with the name of the file it came from in front.
    [[gnu::cold, gnu::noinline]] std::unexpected<ErrorInfo> external_failure(std::uint64_t sequence,
                                                                            ErrorInfo inner) const {
        if (!sequence_source) return std::unexpected(std::move(inner));
        return std::unexpected(with_context(std::move(inner), (*sequence_source)(sequence)));
    }

    // Asked once per decoded array, tens of thousands of times in a body with
    // per-sequence tracks: the passing path stays inline, the message is cold.
    Result<void> charge(std::uint64_t bytes, std::string_view name) {
        if (bytes > budget) [[unlikely]]
            return over_budget(bytes, name);
        budget -= bytes;
        return {};
    }
    [[gnu::cold, gnu::noinline]] static Result<void> over_budget(std::uint64_t bytes, std::string_view name) {
        return fail(member_error(name, fmt::format("{} bytes of decoded data exceed what the input can hold", bytes)));
    }

    // External data handed in by the sequence-base function raises the budget
    // once per distinct span. Every routed entry asks, and a sequence's
    // answer rarely changes within a read, so a table by sequence index of
    // the span last admitted answers most of them before the set is hashed.
    void admit(std::uint64_t sequence, ByteSpan external) {
        if (external.empty() || external.data() == buffer.data()) return;
        const std::byte*& recent = recently_admitted[sequence % recently_admitted.size()];
        if (recent == external.data()) return;
        recent = external.data();
        if (external_seen.insert(external.data()).second) budget += budget_factor * external.size();
    }
    std::array<const std::byte*, 256> recently_admitted{};

    // Where sequence i's arrays lie. Every per-sequence track asks for every
    // sequence, and the answer stands for the whole read, so the sequence
    // base is asked (and its span admitted) once per sequence; the table is
    // as long as the longest slot array read, which the buffer backs.
    [[gnu::always_inline]] ByteSpan sequence_span(std::uint64_t i) {
        if (i < spans.size() && spans[i].asked) [[likely]]
            return spans[i].span;
        return ask_span(i);
    }
    [[gnu::noinline]] ByteSpan ask_span(std::uint64_t i) {
        const ByteSpan span = (*sequence_base)(i);
        admit(i, span);
        if (i >= spans.size()) spans.resize(i + 1);
        spans[i] = {span, true};
        return span;
    }
    struct AskedSpan {
        ByteSpan span;
        bool asked{false};
    };
    std::vector<AskedSpan> spans{};
};

struct Slot {
    std::uint32_t count{0};
    std::uint32_t offset{0};
};

template <plain T>
Result<void> read_value_at(T& dest, ByteSpan image, std::uint64_t& cursor, std::string_view name) {
    constexpr std::uint64_t n = sizeof(T);
    if (image.size() < n || cursor > image.size() - n)
        return fail(member_error(name, fmt::format("{}-byte value at image offset {:#x} overruns the image", n, cursor)));
    dest = load_le<T>(image, cursor);
    cursor += n;
    return {};
}

inline Result<Slot> read_slot(ByteSpan image, std::uint64_t& cursor, std::string_view name) {
    if (cursor > image.size() || image.size() - cursor < 8)
        return fail(member_error(name, "M2Array slot overruns the image"));
    Slot slot{load_le<std::uint32_t>(image, cursor), load_le<std::uint32_t>(image, cursor + 4)};
    cursor += 8;
    return slot;
}

// Walks raw elements in place, each loaded by a copy of its bytes (an image
// gives no alignment), so that a small vector is built straight from its
// block rather than grown zeroed and then copied over.
template <plain T>
class ElementReader {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    ElementReader() = default;
    explicit ElementReader(const std::byte* at) noexcept : at_(at) {}

    T operator*() const noexcept {
        T value;
        std::memcpy(static_cast<void*>(&value), at_, sizeof(T));
        return value;
    }
    T operator[](difference_type n) const noexcept { return *(*this + n); }
    ElementReader& operator++() noexcept { at_ += sizeof(T); return *this; }
    ElementReader operator++(int) noexcept { auto old = *this; ++*this; return old; }
    ElementReader& operator--() noexcept { at_ -= sizeof(T); return *this; }
    ElementReader operator--(int) noexcept { auto old = *this; --*this; return old; }
    ElementReader& operator+=(difference_type n) noexcept { at_ += n * difference_type{sizeof(T)}; return *this; }
    ElementReader& operator-=(difference_type n) noexcept { at_ -= n * difference_type{sizeof(T)}; return *this; }
    friend ElementReader operator+(ElementReader it, difference_type n) noexcept { return it += n; }
    friend ElementReader operator+(difference_type n, ElementReader it) noexcept { return it += n; }
    friend ElementReader operator-(ElementReader it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(ElementReader a, ElementReader b) noexcept {
        return (a.at_ - b.at_) / difference_type{sizeof(T)};
    }
    friend auto operator<=>(ElementReader, ElementReader) = default;

private:
    const std::byte* at_{nullptr};
};

// From this size on an array is grown zeroed and filled by one block copy,
// which stays a bulk copy whatever the element type (an element loop becomes
// one only when the compiler sees it); below it, zeroing and a library call
// cost more than the few elements themselves.
inline constexpr std::uint64_t bulk_copy_bytes = 256;

// Raw elements of one slot from `span`; empty for count 0 or an empty span.
// Inlined into its callers: a per-sequence track asks this for each of its
// arrays, most of a few elements, and a call returning a Result each time
// cost more than decoding them.
template <plain T, class A>
[[gnu::always_inline]] inline Result<void> read_block(std::vector<T, A>& out, Slot slot, ByteSpan span, ReadState& st,
                                                    std::string_view name) {
    out.clear();
    if (slot.count == 0 || span.empty()) return {};
    const std::uint64_t bytes = std::uint64_t{slot.count} * sizeof(T);
    if (std::uint64_t{slot.offset} + bytes > span.size()) [[unlikely]]
        return fail(member_error(name, format_array_overrun(slot.count, sizeof(T), slot.offset, span.size())));
    VOSTREL_TRY(st.charge(bytes, name));
    const std::byte* from = span.data() + slot.offset;
    if (bytes < bulk_copy_bytes) {
        const ElementReader<T> first(from);
        out.assign(first, first + slot.count);
    } else {
        out.resize(slot.count);
        std::memcpy(out.data(), from, static_cast<std::size_t>(bytes));
    }
    return {};
}

template <record R>
Result<void> read_members(R& rec, ByteSpan image, std::uint64_t& cursor, ReadState& st);

template <class T>
Result<void> read_member(T& value, ByteSpan image, std::uint64_t& cursor, ReadState& st, std::string_view name,
                         bool per_sequence) {
    if constexpr (std::is_same_v<T, std::string>) {
        VOSTREL_TRY_ASSIGN(auto slot, read_slot(image, cursor, name));
        value.clear();
        if (slot.count == 0) return {};
        if (std::uint64_t{slot.offset} + slot.count > st.buffer.size())
            return fail(member_error(name, fmt::format("string [{} at {:#x}] overruns the {}-byte buffer", slot.count,
                                                       slot.offset, st.buffer.size())));
        const ByteSpan chars = st.buffer.subspan(slot.offset, slot.count);
        const std::size_t length = std::find(chars.begin(), chars.end(), std::byte{0}) - chars.begin();
        VOSTREL_TRY(st.charge(length, name));
        value.assign(reinterpret_cast<const char*>(chars.data()), length);
        return {};
    } else if constexpr (is_nested_v<T>) {
        using U = typename T::value_type::value_type;
        const std::uint64_t array = per_sequence ? st.arrays++ : 0;
        VOSTREL_TRY_ASSIGN(auto slot, read_slot(image, cursor, name));
        value.clear();
        if (slot.count == 0 || st.buffer.empty()) return {};
        if (std::uint64_t{slot.offset} + std::uint64_t{slot.count} * 8 > st.buffer.size())
            return fail(member_error(name, format_array_overrun(slot.count, 8, slot.offset, st.buffer.size())));
        VOSTREL_TRY(st.charge(std::uint64_t{slot.count} * sizeof(typename T::value_type), name));
        value.resize(slot.count);
        HeldRanks ranks;
        const std::size_t first_kept = st.track ? st.track->held_arrays.size() : 0;
        for (std::uint32_t i = 0; i < slot.count; ++i) {
            ByteSpan span = st.buffer;
            if (per_sequence && st.sequence_base) span = st.sequence_span(i);
            const std::uint64_t at = std::uint64_t{slot.offset} + 8ull * i;
            const Slot inner{load_le<std::uint32_t>(st.buffer, at), load_le<std::uint32_t>(st.buffer, at + 4)};
            if (per_sequence && st.held) [[unlikely]] {
                if (const auto file = (*st.held_sequence)(i)) {
                    const std::uint32_t rank = ranks.next(*file);
                    if (inner.count != 0) {
                        // Overlapping slot arrays may name one header many times: each kept copy is charged.
                        VOSTREL_TRY(st.charge(sizeof(HeldArrays::Entry) + sizeof(HeldTrackArray), name));
                        st.held->entries.push_back({array, *file, rank, inner.count, inner.offset});
                        if constexpr (requires { value[i].get_allocator().carried; })
                            if (st.track) {
                                HeldTagged made = st.held_origin ? (*st.held_origin)(*file)
                                                                 : HeldTagged{{}, st.unnamed_tags.take()};
                                value[i] = typename T::value_type(typename T::value_type::allocator_type(made.tag));
                                st.track->held_arrays.push_back(
                                    {st.member, *file, made.tag, inner.count, inner.offset, std::move(made.origin)});
                            }
                    }
                    continue;
                }
            }
            if (auto r = read_block<U>(value[i], inner, span, st, name); !r) [[unlikely]] {
                if (span.data() == st.buffer.data()) return r;
                return st.external_failure(i, std::move(r).error());
            }
        }
        if (st.track) {
            auto& kept = st.track->held_arrays;
            // This member's headers sorted, then merged with the earlier
            // members': the list stays in the order find_held searches.
            const auto first = kept.begin() + static_cast<std::ptrdiff_t>(first_kept);
            std::sort(first, kept.end(), TrackHeldArrays::before);
            std::inplace_merge(kept.begin(), first, kept.end(), TrackHeldArrays::before);
        }
        return {};
    } else if constexpr (is_vector_v<T>) {
        using E = typename T::value_type;
        VOSTREL_TRY_ASSIGN(auto slot, read_slot(image, cursor, name));
        if constexpr (record<E>) {
            constexpr std::uint64_t size = disk_size_v<E>;
            value.clear();
            if (slot.count == 0 || st.buffer.empty()) return {};
            if (std::uint64_t{slot.offset} + std::uint64_t{slot.count} * size > st.buffer.size())
                return fail(member_error(name, format_array_overrun(slot.count, size, slot.offset, st.buffer.size())));
            VOSTREL_TRY(st.charge(std::uint64_t{slot.count} * sizeof(E), name));
            value.resize(slot.count);
            for (std::uint32_t i = 0; i < slot.count; ++i) {
                std::uint64_t element_cursor = 0;
                VOSTREL_TRY(read_members(value[i], st.buffer.subspan(slot.offset + size * i, size), element_cursor, st));
            }
            return {};
        } else {
            return read_block<E>(value, slot, st.buffer, st, name);
        }
    } else if constexpr (record<T>) {
        return read_members(value, image, cursor, st);
    } else {
        static_assert(plain<T>);
        return read_value_at(value, image, cursor, name);
    }
}

struct WriteState;
struct WriteOutlook;

// One member of a record that takes bytes in its image, as the walk sees it:
// its place in the record object and the codec of its value type. The walks
// of a record loop over a table of these, so a record costs one table, and
// each value type one reader and one writer, however many members use it.
struct ImageMember {
    using Read = Result<void> (*)(void* member, ByteSpan image, std::uint64_t& cursor, ReadState& st,
                                  std::string_view name, bool per_sequence);
    using Write = Result<void> (*)(const void* member, std::uint64_t base, std::uint64_t& cursor, WriteState& ws,
                                   std::string_view name, bool per_sequence);
    using Outlook = void (*)(const void* member, WriteOutlook& outlook, bool per_sequence);
    std::string_view name;
    std::size_t offset{0};
    bool conditional{false};   // present only when the record carries its conditional members
    bool per_sequence{false};  // routed per sequence when the record says so
    Read read{nullptr};
    Write write{nullptr};
    Outlook outlook{nullptr};  // none for a plain value
};

template <class T>
Result<void> write_member(const T& value, std::uint64_t base, std::uint64_t& cursor, WriteState& ws,
                          std::string_view name, bool per_sequence);

template <class T>
void outlook_member(const T& value, WriteOutlook& outlook, bool per_sequence);

template <class T>
Result<void> read_erased(void* member, ByteSpan image, std::uint64_t& cursor, ReadState& st, std::string_view name,
                         bool per_sequence) {
    return read_member(*static_cast<T*>(member), image, cursor, st, name, per_sequence);
}

template <class T>
Result<void> write_erased(const void* member, std::uint64_t base, std::uint64_t& cursor, WriteState& ws,
                          std::string_view name, bool per_sequence) {
    return write_member(*static_cast<const T*>(member), base, cursor, ws, name, per_sequence);
}

template <class T>
void outlook_erased(const void* member, WriteOutlook& outlook, bool per_sequence) {
    outlook_member(*static_cast<const T*>(member), outlook, per_sequence);
}

// A plain value takes its bytes in the fixed part and cannot refuse: no
// outlook of its own (one per plain type cost its unit a third more time).
template <class T>
constexpr ImageMember::Outlook outlook_of() {
    if constexpr (plain<T>)
        return nullptr;
    else
        return &outlook_erased<T>;
}

// The members that hold something (no era placeholder), and of those the
// ones that take bytes in an image (not kept in memory only).
inline constexpr auto holds_value = [](const auto& f) {
    return !describe::placeholder<typename std::remove_cvref_t<decltype(f)>::value_type>;
};
inline constexpr auto takes_bytes = [](const auto& f) { return holds_value(f) && !f.is(describe::off_image); };

template <record R>
inline constexpr auto held_fields_v = describe::fields_where<R>(holds_value);
template <record R>
inline constexpr auto image_fields_v = describe::fields_where<R>(takes_bytes);

// The byte offset of a described member inside R (a member pointer's own
// representation on every ABI this builds for). A member an era part
// declares is first converted to a pointer into R: its own pointer measures
// from the part, which need not sit at offset 0.
template <record R, auto Ptr>
inline constexpr auto in_record = static_cast<typename describe::member_traits<decltype(Ptr)>::value_type R::*>(Ptr);

template <record R, std::size_t I>
using field_desc_t = std::remove_cvref_t<decltype(describe::field_at<R, I>())>;

// A record's walk: its members in file order, and what the record says of
// itself as the walk fills it (none: it carries every member and routes no
// array per sequence). Both answers depend on members read before the one
// that asks.
using RecordQuestion = bool (*)(const void* record);

struct RecordWalk {
    const ImageMember* members{nullptr};
    std::size_t count{0};
    RecordQuestion carries_conditional{nullptr};
    RecordQuestion per_sequence{nullptr};
    // The kept headers of a per-sequence track; null for any other record.
    TrackHeldArrays* (*held_of)(void* record){nullptr};

    // Whether member `m` of `rec` is walked now, and whether its arrays are
    // routed per sequence.
    bool walks(const ImageMember& m, const void* rec, bool& routed) const {
        if (m.conditional && carries_conditional && !carries_conditional(rec)) return false;
        routed = m.per_sequence && per_sequence && per_sequence(rec);
        return true;
    }
};

template <record R>
constexpr RecordQuestion carries_conditional_of() {
    if constexpr (requires(const R& r) { r.carries_conditional(); })
        return [](const void* rec) { return static_cast<const R*>(rec)->carries_conditional(); };
    else
        return nullptr;
}
template <record R>
constexpr RecordQuestion per_sequence_of() {
    if constexpr (requires(const R& r) { r.per_sequence(); })
        return [](const void* rec) { return static_cast<const R*>(rec)->per_sequence(); };
    else
        return nullptr;
}

template <record R>
constexpr TrackHeldArrays* (*held_of())(void*) {
    if constexpr (std::is_base_of_v<TrackHeldArrays, R>)
        return [](void* rec) -> TrackHeldArrays* { return static_cast<R*>(rec); };
    else
        return nullptr;
}

template <record R>
constexpr bool walk_hooks_declared() {
    bool ok = true;
    describe::for_each_field<R>([&](const auto& f, auto) {
        if (f.is(describe::conditional) && !requires(const R& r) { r.carries_conditional(); }) ok = false;
        if (f.is(describe::per_sequence) && !requires(const R& r) { r.per_sequence(); }) ok = false;
    });
    return ok;
}

template <record R>
const RecordWalk& record_walk() {
    static_assert(sizeof(int R::*) == sizeof(std::ptrdiff_t), "a data member pointer is a byte offset");
    static_assert(walk_hooks_declared<R>(),
                  "a record with conditional or per-sequence members declares carries_conditional() or per_sequence()");
    static const auto members = []<std::size_t... J>(std::index_sequence<J...>) {
        return std::array<ImageMember, sizeof...(J)>{ImageMember{
            describe::field_at<R, image_fields_v<R>[J]>().name,
            static_cast<std::size_t>(__builtin_bit_cast(
                std::ptrdiff_t, in_record<R, field_desc_t<R, image_fields_v<R>[J]>::pointer>)),
            describe::field_at<R, image_fields_v<R>[J]>().is(describe::conditional),
            describe::field_at<R, image_fields_v<R>[J]>().is(describe::per_sequence),
            &read_erased<typename field_desc_t<R, image_fields_v<R>[J]>::value_type>,
            &write_erased<typename field_desc_t<R, image_fields_v<R>[J]>::value_type>,
            outlook_of<typename field_desc_t<R, image_fields_v<R>[J]>::value_type>()}...};
    }(std::make_index_sequence<image_fields_v<R>.size()>{});
    static const RecordWalk walk{members.data(), members.size(), carries_conditional_of<R>(), per_sequence_of<R>(),
                                 held_of<R>()};
    return walk;
}

// The walks themselves do not depend on the record: one loop for every record.
inline Result<void> read_record(void* rec, const RecordWalk& walk, ByteSpan image, std::uint64_t& cursor,
                                ReadState& st) {
    std::byte* const at = static_cast<std::byte*>(rec);
    TrackHeldArrays* const outer = st.track;
    if (walk.held_of) st.track = walk.held_of(rec);
    for (std::size_t i = 0; i < walk.count; ++i) {
        const ImageMember& m = walk.members[i];
        bool per_sequence = false;
        if (!walk.walks(m, rec, per_sequence)) continue;
        st.member = static_cast<std::uint32_t>(i);
        if (auto r = m.read(at + m.offset, image, cursor, st, m.name, per_sequence); !r) [[unlikely]] {
            st.track = outer;
            return r;
        }
    }
    st.track = outer;
    return {};
}

template <record R>
Result<void> read_members(R& rec, ByteSpan image, std::uint64_t& cursor, ReadState& st) {
    return read_record(&rec, record_walk<R>(), image, cursor, st);
}

// Decodes the member `name` of the fixed part alone, as the whole walk would:
// for a reader that needs one list before the walk (a model's sequences,
// before the tracks that route into .anim files). Only the members before
// the first conditional one have a fixed place.
template <record R, class T>
Result<void> read_member_alone(T& value, ByteSpan image, std::string_view name) {
    ReadState st(image, nullptr, image.size());
    std::uint64_t cursor = 0;
    bool placed = true;
    std::optional<Result<void>> result;
    describe::for_each_field<R>([&](const auto& f, auto) {
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        if constexpr (!describe::placeholder<V>) {
            if (result || !placed || f.is(describe::off_image)) return;
            if (f.is(describe::conditional)) {
                placed = false;
                return;
            }
            if constexpr (std::is_same_v<V, T>)
                if (f.name == name) {
                    result = read_member(value, image, cursor, st, f.name, false);
                    return;
                }
            cursor += disk_size_v<V>;
        }
    });
    if (!result) return fail(ErrorCode::InvalidEntityState, "no member {} in the fixed part", name);
    return *std::move(result);
}

// Memberwise equality over the described members, era members included.
// One expression over the members that hold something: a walk calling a
// function per member would be a function per member in every unit that
// compares entities.
template <record R>
bool described_equal(const R& a, const R& b) {
    return []<std::size_t... J>(const R& x, const R& y, std::index_sequence<J...>) {
        return (... && (x.*in_record<R, field_desc_t<R, held_fields_v<R>[J]>::pointer> ==
                        y.*in_record<R, field_desc_t<R, held_fields_v<R>[J]>::pointer>));
    }(a, b, std::make_index_sequence<held_fields_v<R>.size()>{});
}

// ---- writing ----

struct WriteState {
    Bytes& image;
    const OffsetWriteContext& context;
    const TrackHeldArrays* track{nullptr};  // the track being written, if it keeps headers
    std::uint32_t member{0};                // the member of it being written
    std::size_t track_placed{0};            // how many of its kept headers the walk wrote back
    // Every track written that keeps headers, and the arrays met whose tag
    // their own track keeps no header of: an array moved to another track
    // (another bone's, a colour's) has its header looked up in the whole
    // body once the body is written.
    std::vector<const TrackHeldArrays*> tracks_seen{};
    struct MovedArray {
        std::uint64_t slot{0};  // where its slot lies in the image
        std::uint64_t tag{0};
        std::uint64_t sequence{0};
        std::optional<std::uint32_t> file{};  // the file the array's sequence keeps its arrays in
        bool per_sequence{true};
        bool empty{true};
        std::string_view name{};
    };
    std::vector<MovedArray> moved{};

    // Where sequence i's arrays go: the sink's buffer, or null for the image.
    // Every per-sequence track asks for every sequence and the answer stands
    // for the whole write, so the sink is asked once per sequence; the table
    // is as long as the longest slot array written.
    [[gnu::always_inline]] Bytes* sequence_sink(std::uint64_t i) {
        if (i < sinks.size() && sinks[i].asked) [[likely]]
            return sinks[i].target;
        return ask_sink(i);
    }
    [[gnu::noinline]] Bytes* ask_sink(std::uint64_t i) {
        Bytes* const target = context.sink(i);
        if (i >= sinks.size()) sinks.resize(i + 1);
        sinks[i] = {target, true};
        return target;
    }
    struct AskedSink {
        Bytes* target{nullptr};
        bool asked{false};
    };
    std::vector<AskedSink> sinks{};
};

// The file of a kept header as messages name it.
[[gnu::cold]] inline std::string held_file_name(const OffsetWriteContext& context, std::uint32_t file,
                                                const HeldFileOrigin& origin) {
    if (origin.fdid != 0) return fmt::format("FileDataID {}", origin.fdid);
    return context.held_file ? context.held_file(file) : std::string("its file");
}

[[gnu::cold]] inline ErrorInfo held_keys_error(const OffsetWriteContext& context, std::string_view name,
                                               std::uint64_t sequence, std::uint32_t file,
                                               const HeldFileOrigin& origin = {}) {
    return make_error(ErrorCode::InvalidEntityState,
                      fmt::format("offset member '{}': sequence {} was given keys, but its data lives in {}, which "
                                  "could not be loaded; the save cannot write them without that file",
                                  name, sequence, held_file_name(context, file, origin)));
}

[[gnu::cold]] inline ErrorInfo alias_keys_error(std::string_view name, std::uint64_t sequence) {
    return make_error(ErrorCode::InvalidEntityState,
                      fmt::format("offset member '{}': sequence {} is an alias (flag 0x40) and was given keys; an "
                                  "alias owns no keys of its own (a read takes those of the sequence it names), so "
                                  "they would never read back",
                                  name, sequence));
}

// A kept array that stands under a sequence whose arrays no longer live in
// the file it was read from. Writing on would cut the file's data off from
// the track that owns it, or give it to a sequence it never belonged to.
[[gnu::cold]] inline ErrorInfo held_unplaced_error(const OffsetWriteContext& context, const TrackHeldArrays& track,
                                                   const HeldTrackArray& header, std::size_t placed) {
    return make_error(ErrorCode::InvalidEntityState,
                      fmt::format("the tracks or sequences changed since the read: the arrays kept in {}, which could "
                                  "not be loaded, have no place left in the tracks (a track keeps {} of them, {} "
                                  "written back)",
                                  held_file_name(context, header.sequence, header.origin), track.held_arrays.size(),
                                  placed));
}

// Where sequence i's arrays lie, `held` being where its data is: nowhere for
// an alias, which owns no arrays of its own (a reader takes those of the
// sequence it names), whatever its slots say: files keep stale slots there.
// Every read of a body takes it so, of bytes and through a file system.
template <class Sequences>
ByteSpan sequence_data(const Sequences& sequences, std::uint64_t i, ByteSpan held) {
    if (i < sequences.size() && sequences[static_cast<std::size_t>(i)].is_alias()) return {};
    return held;
}

inline std::uint64_t align16(std::uint64_t n) noexcept { return (n + 15) & ~std::uint64_t{15}; }

// Pads `out` to a multiple of 16 and grows it by n zero bytes; the new block's offset.
inline Result<std::uint64_t> append_aligned(Bytes& out, std::uint64_t n, std::uint64_t limit, std::string_view name) {
    const std::uint64_t at = align16(out.size());
    if (at > limit || n > limit - at)
        return fail(make_error(ErrorCode::InvalidEntityState,
                               fmt::format("offset member '{}': a block of {} bytes at offset {:#x} does not fit the "
                                           "32-bit offsets of the image",
                                           name, n, at)));
    out.resize(static_cast<std::size_t>(at + n));
    return at;
}

inline void put(Bytes& image, std::uint64_t at, const void* src, std::size_t n) {
    store_bytes(image, at, src, n);
}

inline void put_slot(Bytes& image, std::uint64_t at, std::uint64_t count, std::uint64_t offset) {
    const std::uint32_t slot[2] = {static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(offset)};
    put(image, at, slot, 8);
}

// Inlined for the reason read_block is.
template <plain T, class A>
[[gnu::always_inline]] inline Result<void> write_block(const std::vector<T, A>& values, Bytes& target,
                                                     std::uint64_t limit, std::uint64_t& count, std::uint64_t& offset,
                                                     std::string_view name) {
    count = 0;
    offset = 0;
    if (values.empty()) return {};
    const std::uint64_t bytes = std::uint64_t{values.size()} * sizeof(T);
    if (bytes < bulk_copy_bytes) {
        // A few keys, as most per-sequence arrays hold: the padding and the
        // elements go in by one append, never zeroed first.
        const std::uint64_t size = target.size();
        const std::uint64_t at = align16(size);
        if (at > limit || bytes > limit - at) [[unlikely]]
            return std::unexpected(append_aligned(target, bytes, limit, name).error());
        std::byte staged[15 + bulk_copy_bytes];
        std::memset(staged, 0, 16);
        const std::size_t pad = static_cast<std::size_t>(at - size);
        std::memcpy(staged + pad, values.data(), static_cast<std::size_t>(bytes));
        target.insert(target.end(), staged, staged + pad + bytes);
        count = values.size();
        offset = at;
        return {};
    }
    VOSTREL_TRY_ASSIGN(auto at, append_aligned(target, bytes, limit, name));
    store_bytes(target, at, values.data(), bytes);
    count = values.size();
    offset = at;
    return {};
}

template <record R>
Result<void> write_members(const R& rec, std::uint64_t base, std::uint64_t& cursor, WriteState& ws);

template <class T>
Result<void> write_member(const T& value, std::uint64_t base, std::uint64_t& cursor, WriteState& ws,
                          std::string_view name, bool per_sequence) {
    const std::uint64_t limit = ws.context.image_limit;
    if constexpr (std::is_same_v<T, std::string>) {
        VOSTREL_TRY_ASSIGN(auto at, append_aligned(ws.image, std::uint64_t{value.size()} + 1, limit, name));
        store_bytes(ws.image, at, value.data(), value.size());
        put_slot(ws.image, base + cursor, value.size() + 1, at);
        cursor += 8;
        return {};
    } else if constexpr (is_nested_v<T>) {
        using U = typename T::value_type::value_type;
        if (value.empty()) {
            put_slot(ws.image, base + cursor, 0, 0);
            cursor += 8;
            return {};
        }
        VOSTREL_TRY_ASSIGN(auto outer, append_aligned(ws.image, std::uint64_t{value.size()} * 8, limit, name));
        put_slot(ws.image, base + cursor, value.size(), outer);
        cursor += 8;
        const TrackHeldArrays* const track = per_sequence ? ws.track : nullptr;
        if constexpr (requires { value.front().get_allocator().carried; })
            if (!per_sequence && ws.context.sequence_file) [[unlikely]]
                // A track now driven by a global sequence has no sequence to keep its arrays under.
                for (const auto& array : value)
                    if (const std::uint64_t tag = array.get_allocator().carried) {
                        if (ws.track)
                            if (const HeldTrackArray* kept = ws.track->find_held(ws.member, tag))
                                return std::unexpected(
                                    held_unplaced_error(ws.context, *ws.track, *kept, ws.track_placed));
                        ws.moved.push_back({.tag = tag, .per_sequence = false, .name = name});
                    }
        // A whole model's save looks at every array's tag: one that left the
        // track keeping its header is placed where it stands.
        const bool tags_placed = per_sequence && ws.context.sequence_file;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (per_sequence && ws.context.alias_sequence && !value[i].empty() && ws.context.alias_sequence(i))
                [[unlikely]]
                return std::unexpected(alias_keys_error(name, i));
            std::uint64_t tag = 0;
            if constexpr (requires { value[i].get_allocator().carried; })
                if (tags_placed) tag = value[i].get_allocator().carried;
            if (per_sequence && (track || ws.context.held_sequence || tag)) [[unlikely]] {
                const HeldTrackArray* kept = nullptr;
                if (track && tag) kept = track->find_held(ws.member, tag);
                if (tag && !kept) {
                    // Its slot is written once the track keeping its header is known.
                    if (ws.context.sink) (void)ws.sequence_sink(i);
                    ws.moved.push_back({outer + 8 * i, tag, i, ws.context.sequence_file(i), true, value[i].empty(),
                                        name});
                    put_slot(ws.image, outer + 8 * i, 0, 0);
                    continue;
                }
                std::optional<std::uint32_t> held;
                if (kept) {
                    // The array's keys lie in the file of the sequence it was
                    // read under: they have a place only where that file's
                    // arrays are written.
                    if (ws.context.sequence_file(i) != std::optional<std::uint32_t>{kept->sequence})
                        return std::unexpected(held_unplaced_error(ws.context, *track, *kept, ws.track_placed));
                    held = kept->sequence;
                } else if (ws.context.held_sequence)
                    held = ws.context.held_sequence(i);
                if (held) {
                    if (!value[i].empty())
                        return std::unexpected(
                            held_keys_error(ws.context, name, i, *held, kept ? kept->origin : HeldFileOrigin{}));
                    // The key stays known to the save, which keeps its file and list entry.
                    if (ws.context.sink) (void)ws.sequence_sink(i);
                    std::uint32_t count = 0, offset = 0;
                    if (kept) {
                        count = kept->count;
                        offset = kept->offset;
                        ++ws.track_placed;
                        if (ws.context.kept) ws.context.kept(*kept);
                    }
                    put_slot(ws.image, outer + 8 * i, count, offset);
                    continue;
                }
            }
            Bytes* target = &ws.image;
            if (per_sequence && ws.context.sink)
                if (Bytes* external = ws.sequence_sink(i)) target = external;
            std::uint64_t count = 0, offset = 0;
            VOSTREL_TRY(write_block<U>(value[i], *target, limit, count, offset, name));
            put_slot(ws.image, outer + 8 * i, count, offset);
        }
        return {};
    } else if constexpr (is_vector_v<T>) {
        using E = typename T::value_type;
        if constexpr (record<E>) {
            constexpr std::uint64_t size = disk_size_v<E>;
            if (value.empty()) {
                put_slot(ws.image, base + cursor, 0, 0);
                cursor += 8;
                return {};
            }
            VOSTREL_TRY_ASSIGN(auto block, append_aligned(ws.image, std::uint64_t{value.size()} * size, limit, name));
            put_slot(ws.image, base + cursor, value.size(), block);
            cursor += 8;
            for (std::size_t i = 0; i < value.size(); ++i) {
                std::uint64_t element_cursor = 0;
                VOSTREL_TRY(write_members(value[i], block + size * i, element_cursor, ws));
            }
            return {};
        } else {
            std::uint64_t count = 0, offset = 0;
            VOSTREL_TRY(write_block<E>(value, ws.image, limit, count, offset, name));
            put_slot(ws.image, base + cursor, count, offset);
            cursor += 8;
            return {};
        }
    } else if constexpr (record<T>) {
        return write_members(value, base, cursor, ws);
    } else {
        static_assert(plain<T>);
        put(ws.image, base + cursor, &value, sizeof(T));
        cursor += sizeof(T);
        return {};
    }
}

[[gnu::cold]] inline ErrorInfo held_foreign_error(const OffsetWriteContext& context,
                                                  const WriteState::MovedArray& moved) {
    // Named as the read named it, which may be another model's read.
    const std::optional<HeldFileOrigin> origin = held_tag_origin(moved.tag);
    const std::string from = !origin            ? std::string("an .anim file")
                             : origin->name     ? *origin->name
                                                : fmt::format("FileDataID {}", origin->fdid);
    const std::string here = !moved.per_sequence ? std::string("a track driven by a global sequence")
                             : moved.file        ? fmt::format("sequence {}, whose keys the saved model reads from {}",
                                                               moved.sequence, held_file_name(context, *moved.file, {}))
                                                 : fmt::format("sequence {}, whose keys the saved model holds",
                                                               moved.sequence);
    return make_error(ErrorCode::InvalidEntityState,
                      fmt::format("offset member '{}': an array whose keys lie in {}, which could not be loaded, "
                                  "stands under {}, and no track of this model keeps where in that file they lie (an "
                                  "array of another model, or of a track since replaced): the save cannot write them",
                                  moved.name, from, here));
}

[[gnu::cold]] inline ErrorInfo held_moved_error(const OffsetWriteContext& context, const WriteState::MovedArray& moved,
                                                const HeldTrackArray& header) {
    const std::string where = moved.per_sequence
                                  ? fmt::format("under sequence {} of another track, whose arrays do not lie in that "
                                                "file",
                                                moved.sequence)
                                  : std::string("in another track, driven by a global sequence");
    return make_error(ErrorCode::InvalidEntityState,
                      fmt::format("the tracks or sequences changed since the read: an array kept in {}, which could "
                                  "not be loaded, stands {}",
                                  held_file_name(context, header.sequence, header.origin), where));
}

// The slots of the arrays that left the track of their header: the header
// is written where the array stands (the file is left as it is, so two
// tracks may address the same keys), under a sequence of the file it was
// read from; an array whose header no track of the body keeps is refused.
[[gnu::cold]] inline Result<void> place_moved_arrays(WriteState& ws) {
    std::vector<const HeldTrackArray*> headers;
    for (const TrackHeldArrays* track : ws.tracks_seen)
        for (const HeldTrackArray& header : track->held_arrays) headers.push_back(&header);
    const auto by_tag = [](const HeldTrackArray* a, const HeldTrackArray* b) { return a->tag < b->tag; };
    std::ranges::sort(headers, by_tag);
    for (const WriteState::MovedArray& moved : ws.moved) {
        const HeldTrackArray probe{.tag = moved.tag};
        const auto it = std::ranges::lower_bound(headers, &probe, by_tag);
        if (it == headers.end() || (*it)->tag != moved.tag) return fail(held_foreign_error(ws.context, moved));
        const HeldTrackArray& header = **it;
        if (!moved.per_sequence || moved.file != std::optional<std::uint32_t>{header.sequence})
            return fail(held_moved_error(ws.context, moved, header));
        if (!moved.empty) return fail(held_keys_error(ws.context, moved.name, moved.sequence, header.sequence,
                                                      header.origin));
        put_slot(ws.image, moved.slot, header.count, header.offset);
        if (ws.context.kept) ws.context.kept(header);
    }
    return {};
}

inline Result<void> write_record(const void* rec, const RecordWalk& walk, std::uint64_t base, std::uint64_t& cursor,
                                 WriteState& ws) {
    const std::byte* const at = static_cast<const std::byte*>(rec);
    // Kept headers go back only where the context says which sequences live
    // in which file; a write of the image alone has no place for them.
    const TrackHeldArrays* track = nullptr;
    if (walk.held_of && ws.context.sequence_file) {
        track = walk.held_of(const_cast<void*>(rec));
        if (track->held_arrays.empty())
            track = nullptr;
        else
            ws.tracks_seen.push_back(track);
    }
    const TrackHeldArrays* const outer = ws.track;
    const std::size_t outer_placed = ws.track_placed;
    if (walk.held_of) {
        ws.track = track;
        ws.track_placed = 0;
    }
    Result<void> result;
    for (std::size_t i = 0; i < walk.count && result; ++i) {
        const ImageMember& m = walk.members[i];
        bool per_sequence = false;
        if (!walk.walks(m, rec, per_sequence)) continue;
        ws.member = static_cast<std::uint32_t>(i);
        result = m.write(at + m.offset, base, cursor, ws, m.name, per_sequence);
    }
    if (walk.held_of) {
        ws.track = outer;
        ws.track_placed = outer_placed;
    }
    return result;
}

template <record R>
Result<void> write_members(const R& rec, std::uint64_t base, std::uint64_t& cursor, WriteState& ws) {
    return write_record(&rec, record_walk<R>(), base, cursor, ws);
}

// What a write needs to know of an entity to be sure, without writing it,
// that the write cannot refuse: the refusals of the walk above come from a
// block past the 32-bit offsets, keys given to an alias sequence, and the
// kept headers of unloaded .anim files (and the keys given to their
// sequences). An outlook with none of them is a write that succeeds; any
// other entity is judged by writing it.
struct WriteOutlook {
    // Ascending: the sequences that are aliases.
    std::span<const std::uint64_t> alias_sequences;
    // No image or buffer the write grows passes this many bytes: the fixed
    // part plus every block with its alignment padding.
    std::uint64_t bytes_bound{0};
    bool keeps_headers{false};  // a track keeps headers of arrays in unloaded files
    bool keys_at_alias{false};  // an array routed per sequence holds keys of an alias
    // The first such array: the member it stands in and its alias.
    std::string_view alias_member{};
    std::uint64_t alias_sequence{0};

    bool writes_without_refusal(std::uint64_t image_limit) const noexcept {
        return !keeps_headers && !keys_at_alias && bytes_bound <= image_limit;
    }
};

inline void outlook_record(const void* rec, const RecordWalk& walk, WriteOutlook& outlook) {
    if (walk.held_of && !walk.held_of(const_cast<void*>(rec))->held_arrays.empty()) outlook.keeps_headers = true;
    const std::byte* const at = static_cast<const std::byte*>(rec);
    for (std::size_t i = 0; i < walk.count; ++i) {
        const ImageMember& m = walk.members[i];
        bool per_sequence = false;
        if (!m.outlook || !walk.walks(m, rec, per_sequence)) continue;
        const bool keyed_before = outlook.keys_at_alias;
        m.outlook(at + m.offset, outlook, per_sequence);
        // The innermost member is named: a record's own walk names it first.
        if (!keyed_before && outlook.keys_at_alias && outlook.alias_member.empty()) outlook.alias_member = m.name;
    }
}

// A block of n bytes costs at most n plus the padding before it.
inline constexpr std::uint64_t padded_bound(std::uint64_t n) noexcept { return n + 15; }

template <class T>
void outlook_member(const T& value, WriteOutlook& outlook, bool per_sequence) {
    if constexpr (std::is_same_v<T, std::string>) {
        outlook.bytes_bound += padded_bound(std::uint64_t{value.size()} + 1);
    } else if constexpr (is_nested_v<T>) {
        using U = typename T::value_type::value_type;
        if (value.empty()) return;
        outlook.bytes_bound += padded_bound(std::uint64_t{value.size()} * 8);
        for (const auto& inner : value) {
            if (!inner.empty()) outlook.bytes_bound += padded_bound(std::uint64_t{inner.size()} * sizeof(U));
            // An array that left the track keeping its header (or its model).
            if constexpr (requires { inner.get_allocator().carried; })
                if (inner.get_allocator().carried != 0) outlook.keeps_headers = true;
        }
        if (per_sequence)
            for (const std::uint64_t alias : outlook.alias_sequences) {
                if (alias >= value.size()) break;
                if (value[static_cast<std::size_t>(alias)].empty()) continue;
                if (!outlook.keys_at_alias) outlook.alias_sequence = alias;
                outlook.keys_at_alias = true;
            }
    } else if constexpr (is_vector_v<T>) {
        using E = typename T::value_type;
        if (value.empty()) return;
        if constexpr (record<E>) {
            outlook.bytes_bound += padded_bound(std::uint64_t{value.size()} * disk_size_v<E>);
            for (const E& element : value) outlook_record(&element, record_walk<E>(), outlook);
        } else {
            outlook.bytes_bound += padded_bound(std::uint64_t{value.size()} * sizeof(E));
        }
    } else if constexpr (record<T>) {
        outlook_record(&value, record_walk<T>(), outlook);
    }
}

// The bytes the conditional members of R take in its fixed part when it carries them.
template <record R>
constexpr std::uint64_t conditional_disk_size() {
    std::uint64_t total = 0;
    describe::for_each_field<R>([&](const auto& f, auto) {
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        if constexpr (!describe::placeholder<V>)
            if (f.is(describe::conditional) && !f.is(describe::off_image)) total += disk_size_of<V>();
    });
    return total;
}

// The fixed part of an entity: its members plus the conditional ones it carries.
template <record R>
std::uint64_t header_size_of(const R& rec) {
    constexpr std::uint64_t conditional = conditional_disk_size<R>();
    if constexpr (conditional == 0)
        return disk_size_v<R>;
    else
        return disk_size_v<R> + (rec.carries_conditional() ? conditional : 0);
}

}  // namespace offset

// The codec base of every offset-image entity; Derived is the entity itself.
template <class Derived>
class M2OffsetBlock : public M2OffsetBase {
public:
    // Replaces the entity with the decode of `data`: image and buffer are
    // `data`, per-sequence data is read inline.
    Result<void> read(ByteSpan data) {
        std::uint64_t cursor = 0;
        return read(data, cursor, data, SequenceBase{});
    }

    Result<void> read(ByteSpan data, const SequenceBase& sequence_base) {
        std::uint64_t cursor = 0;
        return read(data, cursor, data, sequence_base);
    }

    // As above; a failure to decode a sequence's external data names the
    // file `sequence_source` gives for it.
    Result<void> read(ByteSpan data, const SequenceBase& sequence_base, const SequenceSource& sequence_source) {
        std::uint64_t cursor = 0;
        return read(data, cursor, data, sequence_base, &sequence_source);
    }

    // As above, keeping the headers of the arrays of sequences that
    // `held_sequence` names (their file was never loaded) in their tracks,
    // each with the origin `held_origin` gives its file, and listing them in
    // `held`; those arrays read empty. `held` is replaced.
    Result<void> read(ByteSpan data, const SequenceBase& sequence_base, const SequenceSource& sequence_source,
                      const HeldSequence& held_sequence, HeldArrays& held, const HeldOrigin& held_origin = {}) {
        std::uint64_t cursor = 0;
        held = {};
        auto result =
            read(data, cursor, data, sequence_base, &sequence_source, &held_sequence, &held, &held_origin);
        if (!result) held = {};
        return result;
    }

    // The read of the entity's own file from bytes (the binding's read): the
    // walk, then what a read of that file refuses that the walk takes (the
    // magic of a file of another kind), as the model's read refuses it. A
    // refused file leaves the entity as a failed walk does, reset.
    Result<void> read_bytes(ByteSpan data) {
        auto result = refuse_another_kind(data);
        if (result) result = read(data);
        if (result) result = refuse_read(self());
        if (!result) self() = Derived{};
        return result;
    }
    // The walk of a payload whose sequences live elsewhere (a skeleton's).
    Result<void> read_bytes_with_base(ByteSpan data, const SequenceBase& sequence_base) {
        return read(data, sequence_base);
    }

    // A file of another kind is named by its magic (the first member of an
    // image that has one), as the model's read names it, before the walk
    // meets the first array its bytes overrun.
    static Result<void> refuse_another_kind(ByteSpan data) {
        if constexpr (requires { &Derived::magic; }) {
            if (data.size() < sizeof(std::uint32_t)) return {};  // the walk reports the truncation
            Derived header;
            header.magic = load_le<std::uint32_t>(data, 0);
            return refuse_read(header);
        }
        return {};
    }

    // The walk. On success the entity holds the decode and the cursor is past
    // the fixed part; on failure the entity is reset to its default state,
    // so a half-decoded body can never be written back as if it were the file.
    // The walk fills the entity in place, after a reset: a sequence-base
    // function bound to this entity's own sequences sees them as they are
    // read, before the first track asks for them.
    Result<void> read(ByteSpan image, std::uint64_t& cursor, ByteSpan buffer, const SequenceBase& sequence_base,
                      const SequenceSource* sequence_source = nullptr, const HeldSequence* held_sequence = nullptr,
                      HeldArrays* held = nullptr, const HeldOrigin* held_origin = nullptr);

    std::uint64_t header_size() const;

    Result<Bytes> to_bytes(const OffsetWriteContext& context) const;

    Result<Bytes> write() const { return to_bytes(OffsetWriteContext{}); }

    // Whether a write with the context of a whole model's save (AnimBuffers'
    // sink of the sequences), where no .anim file went unloaded, is sure to
    // succeed, decided without writing: true when no track keeps headers, no
    // array routed per sequence gives keys to one of `alias_sequences`
    // (ascending) and the image fits `image_limit`. False says nothing: the
    // write must be tried to learn how it ends.
    bool writes_without_refusal(std::span<const std::uint64_t> alias_sequences,
                                std::uint64_t image_limit = OffsetWriteContext{}.image_limit) const;

    // Why no write can take the entity as held: an array routed per sequence
    // gives keys to one of `alias_sequences` (ascending), which no read would
    // ever take back. In the words the write walk refuses them with.
    std::optional<std::string> keys_at_alias(std::span<const std::uint64_t> alias_sequences) const;

    Result<void> write_into(Bytes& out) const { return append_to(out, OffsetWriteContext{}); }

    Result<void> append_to(Bytes& out, const OffsetWriteContext& context) const {
        VOSTREL_TRY_ASSIGN(auto image, to_bytes(context));
        append_bytes(out, image);
        return {};
    }

    ValidationReport validate() const;

    Result<void> ensure_valid() const { return validate().to_result(); }

private:
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};

// The walks are defined out of the class, so not inline: a unit that sees an
// entity's explicit instantiation declaration links to the one instance
// compiled beside it instead of instantiating the whole walk again to inline it.
template <class Derived>
Result<void> M2OffsetBlock<Derived>::read(ByteSpan image, std::uint64_t& cursor, ByteSpan buffer,
                                          const SequenceBase& sequence_base, const SequenceSource* sequence_source,
                                          const HeldSequence* held_sequence, HeldArrays* held,
                                          const HeldOrigin* held_origin) {
    // Without a base every sequence's arrays lie in the buffer, but for an
    // alias's: it owns none, as a read through a file system finds.
    SequenceBase own_base;
    if constexpr (requires { self().sequences.front().is_alias(); })
        if (!sequence_base)
            own_base = [this, buffer](std::uint64_t i) { return offset::sequence_data(self().sequences, i, buffer); };
    offset::ReadState st(buffer, own_base ? &own_base : &sequence_base, std::max(image.size(), buffer.size()),
                         sequence_source);
    if (held && held_sequence && *held_sequence) {
        st.held_sequence = held_sequence;
        st.held = held;
        if (held_origin && *held_origin) st.held_origin = held_origin;
    }
    Derived& target = self();
    target = Derived{};
    std::uint64_t walk_cursor = cursor;
    auto result = offset::read_members(target, image, walk_cursor, st);
    // What a read of the whole model refuses of the image, in its words.
    if constexpr (requires { Derived::check_kind(target); })
        if (result) result = Derived::check_kind(target);
    if (result)
        cursor = walk_cursor;
    else
        target = Derived{};
    if (st.held) {
        st.held->arrays = st.arrays;
        std::sort(st.held->entries.begin(), st.held->entries.end());
    }
    return result;
}

template <class Derived>
std::uint64_t M2OffsetBlock<Derived>::header_size() const {
    return offset::header_size_of(self());
}

template <class Derived>
Result<Bytes> M2OffsetBlock<Derived>::to_bytes(const OffsetWriteContext& context) const {
    // What a read of the image would refuse, as validate() words it.
    VOSTREL_TRY(refuse_unreadable(self()));
    Bytes image(static_cast<std::size_t>(header_size()));
    offset::WriteState ws{image, context};
    std::uint64_t cursor = 0;
    VOSTREL_TRY(offset::write_members(self(), 0, cursor, ws));
    if (!ws.moved.empty()) [[unlikely]]
        VOSTREL_TRY(offset::place_moved_arrays(ws));
    return image;
}

template <class Derived>
bool M2OffsetBlock<Derived>::writes_without_refusal(std::span<const std::uint64_t> alias_sequences,
                                                    std::uint64_t image_limit) const {
    offset::WriteOutlook outlook{.alias_sequences = alias_sequences, .bytes_bound = header_size()};
    offset::outlook_record(&self(), offset::record_walk<Derived>(), outlook);
    return outlook.writes_without_refusal(image_limit);
}

template <class Derived>
std::optional<std::string> M2OffsetBlock<Derived>::keys_at_alias(
    std::span<const std::uint64_t> alias_sequences) const {
    if (alias_sequences.empty()) return std::nullopt;
    offset::WriteOutlook outlook{.alias_sequences = alias_sequences};
    offset::outlook_record(&self(), offset::record_walk<Derived>(), outlook);
    if (!outlook.keys_at_alias) return std::nullopt;
    return offset::alias_keys_error(outlook.alias_member, outlook.alias_sequence).message;
}

template <class Derived>
ValidationReport M2OffsetBlock<Derived>::validate() const {
    return validate_entity(self());
}

}  // namespace vostrel::formats::m2
