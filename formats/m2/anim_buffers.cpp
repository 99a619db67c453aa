// The .anim reader's cache: loading each file once, indexing its chunks, and
// telling which keys' files are not loaded.
#include "formats/m2/anim_buffers.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace vostrel::formats::m2 {

namespace {

int anim_slot(std::uint32_t tag) noexcept {
    return tag == anim_tag_afm2 ? 0 : tag == anim_tag_afsa ? 1 : tag == anim_tag_afsb ? 2 : -1;
}

// The client's test: a chunked file begins with an AFM2 chunk.
bool chunked(ByteSpan file) noexcept { return file.size() >= 8 && load_le<std::uint32_t>(file, 0) == anim_tag_afm2; }

// Calls visit(code, payload) for each chunk in order until it returns
// false; a raw file (not starting with an AFM2 chunk) is one AFM2 chunk.
// A chunk whose size overruns the file ends the walk. The chunk headers read.
template <class Visit>
std::uint64_t walk_chunks(ByteSpan file, Visit&& visit) {
    if (!chunked(file)) {
        visit(anim_tag_afm2, file);
        return 0;
    }
    std::uint64_t at = 0, headers = 0;
    while (file.size() - at >= 8) {
        const auto code = load_le<std::uint32_t>(file, static_cast<std::size_t>(at));
        const auto size = load_le<std::uint32_t>(file, static_cast<std::size_t>(at + 4));
        at += 8;
        ++headers;
        if (size > file.size() - at) break;
        if (!visit(code, file.subspan(static_cast<std::size_t>(at), size))) break;
        at += size;
    }
    return headers;
}

}  // namespace

AnimCache::AnimCache(Loader loader, Namer namer, Origin origin)
    : loader_(std::move(loader)), namer_(std::move(namer)), origin_(std::move(origin)) {}

HeldOrigin AnimCache::held_origin() const {
    if (!origin_) return {};
    // Asked once per kept header: the origin of each file is made once, and
    // its name shared by all of them.
    return [this, made = std::map<std::uint32_t, HeldTagSource>{}](std::uint32_t identity) mutable {
        auto at = made.find(identity);
        if (at == made.end()) at = made.emplace(identity, HeldTagSource(origin_(sequence_key_of(identity)))).first;
        return HeldTagged{at->second.origin(), at->second.take()};
    };
}

namespace {

// The files of the tag blocks handed out, while they can be named.
struct HeldBlocks {
    struct File {
        std::uint32_t fdid{0};
        std::uint64_t path_digest{0};
        std::weak_ptr<const std::string> name;
    };
    std::mutex lock;
    std::uint64_t last{0};
    std::map<std::uint64_t, File> files;
    std::size_t pruned_at{64};

    static HeldBlocks& get() {
        static HeldBlocks blocks;
        return blocks;
    }
    // The files none of whose headers lives are no longer named: dropped
    // once the table has doubled since the last sweep, so that the table
    // stays within twice the files whose headers some model keeps.
    void prune() {
        if (files.size() < pruned_at) return;
        std::erase_if(files, [](const auto& entry) { return entry.second.name.expired(); });
        pruned_at = std::max<std::size_t>(64, 2 * files.size());
    }
};

}  // namespace

std::uint64_t reserve_held_block(const HeldFileOrigin& origin) {
    HeldBlocks& blocks = HeldBlocks::get();
    const std::scoped_lock hold(blocks.lock);
    const std::uint64_t block = ++blocks.last;
    if (origin.name) {
        blocks.prune();
        blocks.files.emplace(block, HeldBlocks::File{origin.fdid, origin.path_digest, origin.name});
    }
    return (block << held_block_shift) | 1;
}

std::optional<HeldFileOrigin> held_tag_origin(std::uint64_t tag) {
    HeldBlocks& blocks = HeldBlocks::get();
    const std::scoped_lock hold(blocks.lock);
    const auto it = blocks.files.find(tag >> held_block_shift);
    if (it == blocks.files.end()) return std::nullopt;
    HeldFileOrigin origin{it->second.fdid, it->second.path_digest, it->second.name.lock()};
    if (origin.fdid == 0 && !origin.name) return std::nullopt;
    return origin;
}

ByteSpan AnimCache::get(SequenceKey key, std::uint32_t tag) { return payload(file_of(key), tag); }

std::string AnimCache::describe(SequenceKey key) const {
    const std::string name = name_of(key);
    return fmt::format("anim {:04}-{:02} in {}", key.anim_id, key.sub_anim_id, name);
}

ByteSpan AnimCache::chunk_of(ByteSpan file, std::uint32_t tag) {
    ByteSpan found;
    walk_chunks(file, [&](std::uint32_t code, ByteSpan payload) {
        if (code != tag) return true;
        found = payload;
        return false;
    });
    return found;
}

void AnimCache::settle(const HeldArrays& held) {
    for (const HeldArrays::Entry& e : held.entries) demoted_.insert(sequence_key_of(e.sequence));
}

void AnimCache::treat_as_unloaded(std::span<const SequenceKey> keys) { demoted_.insert(keys.begin(), keys.end()); }

std::map<SequenceKey, std::string> AnimCache::unloaded_files() const {
    std::map<SequenceKey, std::string> out;
    for (const auto& entry : keys_)
        if (unloaded(entry)) out.emplace(entry.first, entry.second->first);
    return out;
}

std::vector<SequenceKey> AnimCache::unloaded_keys() const {
    std::vector<SequenceKey> out;
    for (const auto& entry : keys_)
        if (unloaded(entry)) out.push_back(entry.first);
    return out;
}

const AnimCache::File& AnimCache::file_of(SequenceKey key) {
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        std::string name = name_of(key);
        auto file = files_.find(name);
        if (file == files_.end()) {
            file = files_.emplace(std::move(name), File{}).first;
            if (loader_)
                if (auto r = loader_(key)) file->second.bytes = std::move(*r);
            if (file->second.bytes) index_chunks(file->second);
        }
        it = keys_.emplace(key, &*file).first;
    }
    return it->second->second;
}

bool AnimCache::unloaded(const KeyEntry& entry) const {
    return !entry.second->second.bytes || demoted_.contains(entry.first);
}

bool AnimCache::lacks(const KeyEntry& entry, std::uint32_t tag) const {
    return unloaded(entry) || payload(entry.second->second, tag).empty();
}

bool AnimCache::lacks(SequenceKey key, std::uint32_t tag) const {
    const auto it = keys_.find(key);
    return it != keys_.end() && lacks(*it, tag);
}

bool AnimCache::any_lacks(std::uint32_t tag) const {
    return std::any_of(keys_.begin(), keys_.end(), [&](const KeyEntry& k) { return lacks(k, tag); });
}

ByteSpan AnimCache::payload(const File& file, std::uint32_t tag) {
    if (!file.bytes || file.unchunked) return {};
    const int slot = anim_slot(tag);
    return slot >= 0 ? file.first[static_cast<std::size_t>(slot)] : chunk_of(*file.bytes, tag);
}

void AnimCache::index_chunks(File& file) {
    if (chunked_only_ && !chunked(*file.bytes)) {
        file.unchunked = true;
        return;
    }
    std::array<bool, 3> seen{};
    chunks_walked_ += walk_chunks(*file.bytes, [&](std::uint32_t code, ByteSpan payload) {
        const int slot = anim_slot(code);
        if (slot >= 0 && !seen[static_cast<std::size_t>(slot)]) {
            seen[static_cast<std::size_t>(slot)] = true;
            file.first[static_cast<std::size_t>(slot)] = payload;
        }
        return !(seen[0] && seen[1] && seen[2]);
    });
}

std::string AnimCache::name_of(SequenceKey key) const { return namer_ ? namer_(key) : anim_file_name({}, key); }

}  // namespace vostrel::formats::m2
