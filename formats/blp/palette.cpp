/*
 * Builds a colour table for an RGBA image and turns pixels into table indices followed by packed
 * alpha. build_palette counts the distinct colours in a ColorMap, then either copies them or
 * splits them into 256 boxes and averages each box. palettize needs that finished table and maps
 * each pixel to its nearest entry, using a second ColorMap to search only once per distinct
 * colour. The maps live for a single call, so nothing is kept between calls.
 */
#include "formats/blp/palette.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vostrel::formats::blp {
namespace {

// Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so (0x12, 0x34, 0x56) gives
// 0x123456. Pixels that differ only in alpha share a key.
constexpr std::uint32_t color_key(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// A hash map from 24-bit colour keys to u32 values that remembers the order of
// first insertion, which makes the palette order deterministic: exact colours
// are listed in the order the image first shows them.
class ColorMap {
public:
    explicit ColorMap(std::size_t expected) {
        // The capacity must stay a power of two because probe() masks with size - 1. Expecting
        // 4096 keys gives 8192 slots; 2^25 is twice the number of possible 24-bit keys.
        std::size_t capacity = 64;
        while (capacity < expected * 2 && capacity < (std::size_t{1} << 25)) capacity *= 2;
        slots_.assign(capacity, 0);
    }

    // The value slot of `key`, created with `initial` when the key is new.
    std::uint32_t& at(std::uint32_t key, std::uint32_t initial, bool& inserted) {
        // Growing comes before probing because it moves the slots. It also keeps the table at most
        // half full, so probe() always meets an empty slot: with 64 slots and 32 keys held, 33 * 2
        // = 66 triggers it.
        if ((keys_.size() + 1) * 2 > slots_.size()) grow();
        std::size_t i = probe(key);
        inserted = slots_[i] == 0;
        if (inserted) {
            keys_.push_back(key);
            values_.push_back(initial);
            slots_[i] = static_cast<std::uint32_t>(keys_.size());
        }
        // The reference points into values_, so a later insertion can invalidate it; use it before
        // the next call.
        return values_[slots_[i] - 1];
    }

    std::size_t size() const noexcept { return keys_.size(); }
    const std::vector<std::uint32_t>& keys() const noexcept { return keys_; }
    const std::vector<std::uint32_t>& values() const noexcept { return values_; }

private:
    // Returns the slot that holds the key, or the empty slot where it belongs, stepping forward
    // one slot at a time and wrapping at the end.
    std::size_t probe(std::uint32_t key) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = (key * 0x9E3779B1u) & mask;
        while (slots_[i] != 0 && keys_[slots_[i] - 1] != key) i = (i + 1) & mask;
        return i;
    }
    // Only the slots are rebuilt; keys_ and values_ keep their order, and with it the order of
    // first insertion.
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        for (std::size_t n = 0; n < keys_.size(); ++n) slots_[probe(keys_[n])] = static_cast<std::uint32_t>(n + 1);
    }

    std::vector<std::uint32_t> slots_;  // index + 1 into keys_/values_, 0 for empty
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint32_t> values_;
};

struct ColorEntry {
    std::uint8_t rgb[3];
    std::uint8_t pad;
    std::uint32_t count;
};
static_assert(sizeof(ColorEntry) == 8);

// A half-open run of the entries vector, with the spread of each channel inside it.
struct Box {
    std::size_t begin, end;
    int range[3];
};

void measure(const std::vector<ColorEntry>& entries, Box& box) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int>(lo[c], entries[i].rgb[c]);
            hi[c] = std::max<int>(hi[c], entries[i].rgb[c]);
        }
    // A box with fewer than two entries cannot be split, so its spread is set to 0.
    for (int c = 0; c < 3; ++c) box.range[c] = box.end - box.begin < 2 ? 0 : hi[c] - lo[c];
}

common::CImVector to_entry(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 0};
}

}  // namespace

Palette build_palette(std::span<const std::uint8_t> pixels) {
    Palette palette{};
    const std::size_t count = pixels.size() / 4;
    if (count == 0) return palette;

    ColorMap histogram(std::min<std::size_t>(count, 1 << 16));
    bool inserted;
    // A new key starts at 0 and is incremented at once, so each stored count is at least 1.
    for (std::size_t i = 0; i < count; ++i) ++histogram.at(color_key(pixels.data() + 4 * i), 0, inserted);

    const auto& keys = histogram.keys();
    if (keys.size() <= palette.size()) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            palette[i] = to_entry(keys[i] >> 16, (keys[i] >> 8) & 0xFF, keys[i] & 0xFF);
        return palette;
    }

    // Median cut over the distinct colours; pixel counts weigh only the final means.
    std::vector<ColorEntry> entries(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries[i] = {{static_cast<std::uint8_t>(keys[i] >> 16), static_cast<std::uint8_t>(keys[i] >> 8),
                       static_cast<std::uint8_t>(keys[i])},
                      0,
                      histogram.values()[i]};
    std::vector<Box> boxes{{0, entries.size(), {}}};
    boxes.reserve(palette.size());
    measure(entries, boxes[0]);
    // More than 256 distinct colours in fewer than 256 boxes leave some box with two or more, and
    // distinct colours differ in at least one channel. There is thus a box to split on each pass
    // until 256 exist.
    while (boxes.size() < palette.size()) {
        int best = -1;
        std::size_t chosen = 0;
        int chosen_channel = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) continue;
            for (int c = 0; c < 3; ++c)
                if (boxes[b].range[c] > best) {
                    best = boxes[b].range[c];
                    chosen = b;
                    chosen_channel = c;
                }
        }
        if (best <= 0) break;
        // A copy, because the chosen box is shortened below while its old end is still needed for
        // the second half.
        const Box box = boxes[chosen];
        // With at least two entries both halves are non-empty: begin 10 and end 15 give mid 12, so
        // 2 and 3 entries.
        const std::size_t mid = box.begin + (box.end - box.begin) / 2;
        std::nth_element(entries.begin() + box.begin, entries.begin() + mid, entries.begin() + box.end,
                         [c = chosen_channel](const ColorEntry& a, const ColorEntry& b) { return a.rgb[c] < b.rgb[c]; });
        boxes[chosen].end = mid;
        measure(entries, boxes[chosen]);
        boxes.push_back({mid, box.end, {}});
        measure(entries, boxes.back());
    }
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        // The total cannot be 0, since no box is empty. Means are cut down to whole numbers: red
        // 10 seen three times and red 20 once give 50 / 4 = 12.
        std::uint64_t sum[3] = {}, total = 0;
        for (std::size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
            for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{entries[i].rgb[c]} * entries[i].count;
            total += entries[i].count;
        }
        palette[b] = to_entry(sum[0] / total, sum[1] / total, sum[2] / total);
    }
    return palette;
}

std::uint8_t nearest_palette_index(const Palette& palette, std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    // The largest possible distance is 3 * 255 * 255 = 195075, so entry 0 always replaces the
    // starting value. The strict comparison below keeps the lowest index on ties.
    int best = 0, best_distance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const int dr = r - palette[i].r, dg = g - palette[i].g, db = b - palette[i].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

Bytes palettize(std::uint8_t alpha_depth, std::span<const std::uint8_t> pixels, const Palette& palette,
                std::uint32_t width, std::uint32_t height) {
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count == 0) return {};
    // The alpha bits are rounded up to whole bytes: 5 pixels at depth 4 need 20 bits, so 3 bytes
    // follow the 5 indices. Depth 0 adds none.
    Bytes payload(count + ((count * alpha_depth + 7) >> 3));
    const std::span<std::byte> plane = std::span{payload}.subspan(count);
    ColorMap cache(1 << 12);
    bool inserted;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pixels.data() + 4 * i;
        std::uint32_t& index = cache.at(color_key(p), 0, inserted);
        // Writing through the reference fills the cache, so later pixels of this colour skip the
        // search.
        if (inserted) index = nearest_palette_index(palette, p[0], p[1], p[2]);
        payload[i] = std::byte(index);
        store_alpha_sample(plane, alpha_depth, i, p[3]);
    }
    return payload;
}

}  // namespace vostrel::formats::blp
