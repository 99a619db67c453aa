#pragma once
// The per-sequence animation data held outside an image: the writer's
// collector of .anim buffers, and the reader's cache of .anim files.

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "formats/m2/offset_block.hpp"

namespace vostrel::formats::m2 {

// The identity of a sequence's .anim file.
struct SequenceKey {
    std::uint16_t anim_id{0};
    std::uint16_t sub_anim_id{0};
    friend auto operator<=>(const SequenceKey&, const SequenceKey&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SequenceKey);
        return describe::type<vostrel_self>("SequenceKey", "The identity of a sequence's .anim file.")
            .fields(VOSTREL_FIELD(anim_id, "The sequence's animation id."),
                    VOSTREL_FIELD(sub_anim_id, "The sequence's variation index."));
    }
};

// One AFID entry: the FileDataID of a sequence's .anim file.
struct AnimFileEntry {
    std::uint16_t anim_id{0};
    std::uint16_t sub_anim_id{0};
    std::uint32_t file_id{0};
    friend bool operator==(const AnimFileEntry&, const AnimFileEntry&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(AnimFileEntry);
        return describe::type<vostrel_self>(
                   "AnimFileEntry",
                   "An AFID entry: the .anim FileDataID for one (animation, variation) pair; 0 means none.")
            .fields(VOSTREL_FIELD(anim_id, "AnimationData.dbc id of the sequence."),
                    VOSTREL_FIELD(sub_anim_id, "The sequence variation index."),
                    VOSTREL_FIELD(file_id, "FileDataID of the .anim file; 0 means none."));
    }
};

inline constexpr std::uint32_t anim_tag_afm2 = 0x324D4641;  // "AFM2" in reading order
inline constexpr std::uint32_t anim_tag_afsa = 0x41534641;  // "AFSA"
inline constexpr std::uint32_t anim_tag_afsb = 0x42534641;  // "AFSB"

// LoadedLowPriority, DataInM2, Alias, StoredInModel: any of them keeps a
// sequence's arrays in the image.
inline constexpr std::uint32_t sequence_in_image_mask = 0x170;

// The identity an offset walk gives the file of a key (HeldSequence).
constexpr std::uint32_t sequence_identity(SequenceKey key) noexcept {
    return (std::uint32_t{key.anim_id} << 16) | key.sub_anim_id;
}
constexpr SequenceKey sequence_key_of(std::uint32_t identity) noexcept {
    return {static_cast<std::uint16_t>(identity >> 16), static_cast<std::uint16_t>(identity & 0xFFFF)};
}

// What a read kept of the .anim data it could not load: the headers of the
// arrays that live there, and the name of each such file. Bookkeeping for
// the save, not part of any entity's value.
struct HeldAnims {
    HeldArrays arrays;
    std::map<SequenceKey, std::string> files;

    std::string file(SequenceKey key) const {
        const auto it = files.find(key);
        if (it != files.end()) return it->second;
        return fmt::format("the .anim file of anim {:04}-{:02}", key.anim_id, key.sub_anim_id);
    }
    friend bool operator==(const HeldAnims&, const HeldAnims&) noexcept { return true; }
};

// The .anim data of one image, per sequence key, while it is written.
struct AnimBuffers {
    std::map<SequenceKey, Bytes> buffers;
    // The keys whose kept headers (TrackHeldArrays) the image wrote back, with
    // where the read looked for their file: a save leaves that file alone.
    std::map<SequenceKey, HeldFileOrigin> kept;
    // Keys whose headers were also read from another file than the one in
    // `kept` (a track of another model copied in), with that other file.
    std::map<SequenceKey, HeldFileOrigin> mixed;

    friend bool operator==(const AnimBuffers&, const AnimBuffers&) = default;

    // The writer context that routes each externally stored sequence's arrays
    // into the buffer of its key. The list and this collector outlive it.
    // Each index keeps the buffer it was last given beside its key (a map
    // node stays where it is): the map is searched again only when the
    // sequence names another key.
    template <class Sequence>
    OffsetWriteContext sink(const std::vector<Sequence>& sequences) {
        OffsetWriteContext context;
        context.sink = [this, &sequences, routed = std::vector<std::pair<SequenceKey, Bytes*>>{}](
                           std::uint64_t i) mutable -> Bytes* {
            if (i >= sequences.size()) return nullptr;
            const Sequence& s = sequences[static_cast<std::size_t>(i)];
            if (s.flags & sequence_in_image_mask) return nullptr;
            const SequenceKey key{s.id, s.variation_index};
            if (routed.size() < sequences.size()) routed.resize(sequences.size());
            auto& [known, buffer] = routed[static_cast<std::size_t>(i)];
            if (!buffer || known != key) {
                known = key;
                buffer = &buffers[key];
            }
            return buffer;
        };
        return context;
    }

    // As above, for a save of a whole model or skeleton: the headers its
    // tracks kept of arrays in .anim files a read could not load are written
    // back at their sequences, and their keys noted in `kept`; keys given to
    // the sequences of such files (`unloaded`, ascending, or a key with kept
    // headers) or to an alias are refused, the file named as `held` names it.
    // The lists outlive the context.
    template <class Sequence>
    OffsetWriteContext sink(const std::vector<Sequence>& sequences, const std::vector<SequenceKey>& unloaded,
                            const HeldAnims& held) {
        OffsetWriteContext context = sink(sequences);
        context.alias_sequence = [&sequences](std::uint64_t i) {
            return i < sequences.size() && sequences[static_cast<std::size_t>(i)].is_alias();
        };
        context.sequence_file = [&sequences](std::uint64_t i) -> std::optional<std::uint32_t> {
            if (i >= sequences.size()) return std::nullopt;
            const Sequence& s = sequences[static_cast<std::size_t>(i)];
            if (s.flags & sequence_in_image_mask) return std::nullopt;
            return sequence_identity(SequenceKey{s.id, s.variation_index});
        };
        context.kept = [this](const HeldTrackArray& a) {
            const SequenceKey key = sequence_key_of(a.sequence);
            const auto [first, fresh] = kept.emplace(key, a.origin);
            if (!fresh && !(first->second == a.origin)) mixed.emplace(key, a.origin);
        };
        context.held_file = [&held](std::uint32_t identity) { return held.file(sequence_key_of(identity)); };
        if (unloaded.empty()) return context;
        context.held_sequence = [&sequences, &unloaded](std::uint64_t i) -> std::optional<std::uint32_t> {
            if (i >= sequences.size()) return std::nullopt;
            const Sequence& s = sequences[static_cast<std::size_t>(i)];
            if (s.flags & sequence_in_image_mask) return std::nullopt;
            const SequenceKey key{s.id, s.variation_index};
            if (!std::binary_search(unloaded.begin(), unloaded.end(), key)) return std::nullopt;
            return sequence_identity(key);
        };
        return context;
    }

    // One chunk {tag, size, the key's bytes}; size 0 when the key has none.
    // A buffer of 4 GiB or more is refused: its size would not fit the field.
    Result<void> append_chunk(Bytes& out, std::uint32_t tag, SequenceKey key) const {
        const auto it = buffers.find(key);
        const std::uint64_t size = it == buffers.end() ? 0 : it->second.size();
        VOSTREL_TRY(check_chunk_size(size, key));
        append_value(out, tag);
        append_value(out, static_cast<std::uint32_t>(size));
        if (size) append_bytes(out, it->second);
        return {};
    }
    Result<void> append_chunk(Bytes& out, SequenceKey key) const { return append_chunk(out, anim_tag_afm2, key); }

    static Result<void> check_chunk_size(std::uint64_t size, SequenceKey key) {
        if (size > 0xFFFF'FFFFull)
            return fail(ErrorCode::InvalidEntityState,
                        "anim {:04}-{:02}: {} bytes of animation data do not fit a 32-bit chunk size", key.anim_id,
                        key.sub_anim_id, size);
        return {};
    }

    // Every key of the given collections, ascending, without duplicates.
    static std::set<SequenceKey> keys(std::span<const AnimBuffers* const> collections) {
        std::set<SequenceKey> out;
        for (const AnimBuffers* c : collections)
            for (const auto& [key, bytes] : c->buffers) out.insert(key);
        return out;
    }
};

// Whether a save leaves the .anim file of `key` alone: a read could not load
// it (`unloaded`, ascending), so the arrays it holds are addressed by headers
// kept as read. Data given to that key since has nowhere to go but a new file,
// which would lose what the old one holds: refused, naming the file.
template <class FileName>
Result<bool> leave_alone(const std::vector<SequenceKey>& unloaded, SequenceKey key,
                         std::initializer_list<const AnimBuffers*> buffers, const FileName& file_name) {
    if (!std::binary_search(unloaded.begin(), unloaded.end(), key)) return false;
    for (const AnimBuffers* b : buffers) {
        const auto it = b->buffers.find(key);
        if (it != b->buffers.end() && !it->second.empty())
            return fail(ErrorCode::InvalidEntityState,
                        "anim {:04}-{:02} was given keys, but its data lives in {}, which could not be loaded; the "
                        "save cannot write them without that file",
                        key.anim_id, key.sub_anim_id, file_name(key));
    }
    return true;
}

// The keys a save leaves alone: `unloaded` (ascending) and those whose kept
// headers `buffers` wrote back, ascending.
inline std::vector<SequenceKey> held_keys(const std::vector<SequenceKey>& unloaded,
                                          std::initializer_list<const AnimBuffers*> buffers) {
    std::set<SequenceKey> keys(unloaded.begin(), unloaded.end());
    for (const AnimBuffers* b : buffers)
        for (const auto& entry : b->kept) keys.insert(entry.first);
    return {keys.begin(), keys.end()};
}

// Where the read looked for the file of a key whose kept headers `buffers`
// wrote back; none for another key.
inline std::optional<HeldFileOrigin> kept_origin(SequenceKey key, std::initializer_list<const AnimBuffers*> buffers) {
    for (const AnimBuffers* b : buffers)
        if (const auto it = b->kept.find(key); it != b->kept.end()) return it->second;
    return std::nullopt;
}

// A kept file as messages name it: as the read named it, else by its
// FileDataID; none for a file known by a digest alone.
inline std::optional<std::string> origin_label(const HeldFileOrigin& origin) {
    if (origin.name) return *origin.name;
    if (origin.fdid != 0) return fmt::format("FileDataID {}", origin.fdid);
    return std::nullopt;
}

// The name of a left-alone key's file in messages: the file its kept headers
// were read from (which a track copied from another model brings along),
// else as the model names it.
template <class FileName>
auto held_file_label(std::initializer_list<const AnimBuffers*> buffers, const FileName& file_name) {
    return [buffers = std::vector<const AnimBuffers*>(buffers), file_name](SequenceKey key) -> std::string {
        for (const AnimBuffers* b : buffers)
            if (const auto it = b->kept.find(key); it != b->kept.end())
                if (auto label = origin_label(it->second)) return *std::move(label);
        return file_name(key);
    };
}

// Refuses a key whose kept headers were read from two files: a bone of
// another model read without its file, copied in. The saved model names one
// file for the key, so the arrays of the other would be read from it.
// `own_name` names the file as the model's own read asked for it.
template <class FileName>
Result<void> check_one_kept_file(SequenceKey key, std::initializer_list<const AnimBuffers*> buffers,
                                 const FileName& own_name) {
    std::vector<HeldFileOrigin> origins;
    for (const AnimBuffers* b : buffers)
        for (const auto* from : {&b->kept, &b->mixed})
            if (const auto it = from->find(key); it != from->end() &&
                                                 std::ranges::find(origins, it->second) == origins.end())
                origins.push_back(it->second);
    if (origins.size() < 2) return {};
    const std::string own = own_name(key);
    const auto label = [](const HeldFileOrigin& o) { return origin_label(o).value_or("another .anim file"); };
    // The model's own file first, where the read of this model asked for one of them.
    const auto mine = std::ranges::find_if(origins, [&](const HeldFileOrigin& o) { return origin_label(o) == own; });
    if (mine != origins.end()) std::iter_swap(origins.begin(), mine);
    return fail(ErrorCode::InvalidEntityState,
                "anim {:04}-{:02}: the tracks keep arrays that lie in {} and arrays that lie in {} (a track copied "
                "from another model); neither file could be loaded, and the saved model names one file for the key, "
                "so the arrays of the other would be read from it",
                key.anim_id, key.sub_anim_id, label(origins[0]), label(origins[1]));
}

// The name of a sequence's .anim file beside the model or skeleton `stem`.
inline std::string anim_file_name(std::string_view stem, SequenceKey key) {
    return fmt::format("{}{:04}-{:02}.anim", stem, key.anim_id, key.sub_anim_id);
}

// The reading side: each .anim file loaded once and walked once, its chunks
// then looked up by tag without walking it again.
class AnimCache {
public:
    using Loader = std::function<Result<Bytes>(SequenceKey)>;
    // The name of the file that holds a key's data. Keys whose files share a
    // name share one load, so a table naming one file for many sequences
    // reads it once; the name also tells a decode failure where it lies.
    // Without one each key is a file of its own, named by the key.
    using Namer = std::function<std::string(SequenceKey)>;
    // Where the reader looks for a key's file, kept with the headers of the
    // arrays a track holds in it when it cannot be loaded.
    using Origin = std::function<HeldFileOrigin(SequenceKey)>;

    explicit AnimCache(Loader loader = {}, Namer namer = {}, Origin origin = {});

    // The origin of the file of a key's identity, for a read that keeps headers.
    HeldOrigin held_origin() const;

    // Every .anim file of the model is chunked, as its save writes them
    // (ChunkedAnimFiles, or the files of a skeleton): a file that does not
    // begin with an AFM2 chunk then gives no data of any kind, rather than
    // its bytes whole as AFM2 data, whose offsets would reach into the frames
    // and payloads of its chunks. Told before the first file is loaded.
    void expect_chunked() noexcept { chunked_only_ = true; }

    // Loads the file of every sequence whose data lives in an .anim file,
    // each file once, and loads nothing after: the walk that follows reads
    // from what was fetched here and never reaches into the file system.
    template <class Sequence>
    void fetch(const std::vector<Sequence>& sequences) {
        for (const Sequence& s : sequences)
            if (!(s.flags & sequence_in_image_mask)) (void)file_of(SequenceKey{s.id, s.variation_index});
        loader_ = {};
    }

    // The payload of the first chunk `tag` of the key's file; a file that does
    // not start with an AFM2 chunk is raw AFM2 data (the client's test: a raw
    // file holds no AFSA or AFSB data). Empty when absent.
    ByteSpan get(SequenceKey key, std::uint32_t tag);

    // The key's file as messages name it: "anim 0004-00 in <file>".
    std::string describe(SequenceKey key) const;

    // Files loaded (or tried), each counted once however many keys name it.
    std::size_t files_loaded() const noexcept { return files_.size(); }

    static ByteSpan chunk_of(ByteSpan file, std::uint32_t tag);

    // Chunk headers the cache's walks have read: each file once.
    std::uint64_t chunks_walked() const noexcept { return chunks_walked_; }

    // The reader's view of sequence i: the base for an index past the list or
    // a sequence kept in the image, nothing for an alias, else the key's chunk.
    // The cache, the list and the base outlive the callback.
    // A read asks once per track and sequence, so each index keeps the span
    // it was last given beside the key it came from: the key's map lookup
    // runs again only when the sequence at that index names another key.
    template <class Sequence>
    SequenceBase sequence_base(const std::vector<Sequence>& sequences, ByteSpan base, std::uint32_t tag) {
        struct Answer {
            SequenceKey key;
            ByteSpan span;
        };
        return [this, &sequences, base, tag, answers = std::vector<std::optional<Answer>>{}](
                   std::uint64_t i) mutable -> ByteSpan {
            if (i >= sequences.size()) return base;
            const Sequence& s = sequences[static_cast<std::size_t>(i)];
            if (s.flags & sequence_in_image_mask) return offset::sequence_data(sequences, i, base);
            const SequenceKey key{s.id, s.variation_index};
            if (answers.size() < sequences.size()) answers.resize(sequences.size());
            auto& answer = answers[static_cast<std::size_t>(i)];
            if (!answer || answer->key != key) answer = Answer{key, get(key, tag)};
            return answer->span;
        };
    }

    // Names, for a decode failure, the file that holds sequence i's data.
    template <class Sequence>
    SequenceSource sequence_source(const std::vector<Sequence>& sequences) const {
        return [this, &sequences](std::uint64_t i) -> std::string {
            if (i >= sequences.size()) return {};
            const Sequence& s = sequences[static_cast<std::size_t>(i)];
            return describe(SequenceKey{s.id, s.variation_index});
        };
    }

    // For a read of the `tag` data that keeps the array headers of the
    // sequences whose file is not loaded, or holds no `tag` data at all
    // (HeldSequence): none when every file holds some. Of the latter, those
    // whose arrays declare data count as not loaded once the read is given
    // to settle(); the others read empty, as their arrays say.
    template <class Sequence>
    HeldSequence held_sequence(const std::vector<Sequence>& sequences, std::uint32_t tag) const {
        if (!any_lacks(tag)) return {};
        return [this, &sequences, tag](std::uint64_t i) -> std::optional<std::uint32_t> {
            if (i >= sequences.size()) return std::nullopt;
            const Sequence& s = sequences[static_cast<std::size_t>(i)];
            if (s.flags & sequence_in_image_mask) return std::nullopt;
            const SequenceKey key{s.id, s.variation_index};
            if (!lacks(key, tag)) return std::nullopt;
            return sequence_identity(key);
        };
    }

    // Takes in what a read with held_sequence() kept: a file that holds no
    // data of a kind its sequence declares some of counts as not loaded, as a
    // missing one does. The arrays that address it are kept as read, so a
    // save leaves the file alone rather than cutting the model off from data
    // it cannot see (an empty file is what a storage may give for content it
    // does not have). A file too short for what it declares is no such case:
    // its read fails, as any overrunning array's does.
    void settle(const HeldArrays& held);

    // Counts the given keys as not loaded, whatever their files hold: another
    // read of the same files found them wanting, and the arrays of one
    // sequence are kept or written together.
    void treat_as_unloaded(std::span<const SequenceKey> keys);

    // The name of the file of each key not loaded.
    std::map<SequenceKey, std::string> unloaded_files() const;

    // The keys asked for that are not loaded, ascending: their load failed,
    // or settle() or treat_as_unloaded() counted them so. A file that loaded
    // and holds what its arrays declare, or declares nothing, is loaded: it
    // exists and a save may replace it.
    std::vector<SequenceKey> unloaded_keys() const;

private:
    struct File {
        std::optional<Bytes> bytes;
        // The first AFM2, AFSA and AFSB chunk (anim_slot order).
        std::array<ByteSpan, 3> first{};
        // Loaded while the cache expects chunked files, yet not chunked.
        bool unchunked{false};
    };
    using KeyEntry = std::map<SequenceKey, std::map<std::string, File>::value_type*>::value_type;

    // The key's file, loaded on first ask while there is a loader; a failed
    // load is kept, never retried.
    const File& file_of(SequenceKey key);

    bool unloaded(const KeyEntry& entry) const;

    // Whether the key's file gives a read of `tag` nothing to read from: a
    // key asked for whose file is not loaded or holds no `tag` data (the
    // first for any such key).
    bool lacks(const KeyEntry& entry, std::uint32_t tag) const;
    bool lacks(SequenceKey key, std::uint32_t tag) const;
    bool any_lacks(std::uint32_t tag) const;

    static ByteSpan payload(const File& file, std::uint32_t tag);
    void index_chunks(File& file);
    std::string name_of(SequenceKey key) const;

    Loader loader_;
    Namer namer_;
    Origin origin_;
    std::map<std::string, File> files_;  // nodes stay put: keys_ points into them
    std::map<SequenceKey, std::map<std::string, File>::value_type*> keys_;
    std::set<SequenceKey> demoted_;  // loaded, yet counted as not loaded
    std::uint64_t chunks_walked_{0};
    bool chunked_only_{false};
};

}  // namespace vostrel::formats::m2
