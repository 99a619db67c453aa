/*
 * Parses, rewrites and checks BLP2 textures. read(data) copies header fields, palette and levels
 * out of the bytes and also records the raw mip table, the file size and the uncovered bytes.
 * write() asks replays_source_layout whether the stored levels still fit that record, and then
 * either rebuilds the old layout or packs the levels one after another. The file system overloads
 * wrap these two. validate() compares level sizes with what needed_level_bytes expects; reading
 * and writing do not depend on it.
 */
#include "formats/blp/blp.hpp"

#include "fs/file_system.hpp"
#include "fs/read_context.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace vostrel::formats::blp {
namespace {

// A raw image of the first 148 bytes of the file, loaded and stored in one piece. Member order and
// widths therefore are the file layout and must not change.
struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint8_t color_encoding;
    std::uint8_t alpha_depth;
    std::uint8_t preferred_format;
    std::uint8_t mip_flags;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t offsets[BLP::max_levels];
    std::uint32_t sizes[BLP::max_levels];
};
// Padding or a changed member would shift the fields without a compile error elsewhere. The
// offsets follow from the sizes: 4 + 4 + 4 * 1 = 12, then 8 bytes of dimensions make 20, and 16 *
// 4 more make 84.
static_assert(sizeof(Header) == BLP::header_size);
static_assert(offsetof(Header, width) == 12);
static_assert(offsetof(Header, offsets) == 20);
static_assert(offsetof(Header, sizes) == 84);
// The palette is copied as raw bytes, 256 * 4 of them, so an entry may not grow.
static_assert(sizeof(common::CImVector) == 4);

// The payload bytes a level of w x h pixels needs; none for encodings the
// client does not size (Jpeg, unknown values).
std::optional<unsigned __int128> needed_level_bytes(const BLP& blp, std::uint32_t w, std::uint32_t h) {
    // Dimensions come unchecked from the header, and their product times the factors below can
    // exceed 64 bits.
    const unsigned __int128 pixels = static_cast<unsigned __int128>(w) * h;
    switch (blp.color_encoding) {
        case ColorEncoding::Palettized:
            // One index byte per pixel, plus the alpha plane with its bits packed. A 4x4 level
            // needs 16 + 2 = 18 bytes at depth 1 and 16 + 8 = 24 at depth 4.
            return pixels + pixels * blp.alpha_depth / 8;
        case ColorEncoding::Dxt: {
            std::uint32_t block = 16;
            switch (blp.preferred_format) {
                case PixelFormat::Dxt1: block = 8; break;
                case PixelFormat::Dxt3:
                case PixelFormat::Dxt5:
                case PixelFormat::Bc5: block = 16; break;
                // When the preferred format names no block format, the alpha depth decides: up to
                // 1 bit means 8-byte blocks, more means 16.
                default: block = blp.alpha_depth <= 1 ? 8 : 16; break;
            }
            // Partial blocks count in full, so a 5x3 level with 8-byte blocks needs 2 * 1 * 8 = 16
            // bytes and a 1x1 level still takes one block.
            return static_cast<unsigned __int128>((std::uint64_t{w} + 3) / 4) * ((std::uint64_t{h} + 3) / 4) * block;
        }
        case ColorEncoding::Bgra:
        case ColorEncoding::BgraAlt:
            return pixels * 4;
        default:
            return std::nullopt;
    }
}

// Levels 0 to floor(log2(max(width, height))) make up a texture's chain; a
// mip-table entry past it can hold no level of this texture.
std::uint32_t chain_length(std::uint32_t width, std::uint32_t height) noexcept {
    // The longer side alone decides: 256x64 gives bit_width(256) = 9, which is levels 0 to 8.
    const std::uint32_t side = std::max(width, height);
    return side == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(side));
}

// Values beyond 64 bits are peeled off digit by digit from the low end and inserted at the front.
// v is non-zero on that path, so the string cannot come out empty.
std::string to_decimal(unsigned __int128 v) {
    if (v <= std::numeric_limits<std::uint64_t>::max()) return fmt::to_string(static_cast<std::uint64_t>(v));
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

}  // namespace

// The header checks run before the entity is reset, so a file they reject leaves the old contents
// in place; the mip table is checked after the reset. data must not point into this object's own
// payloads, because the reset releases them before they are copied.
Result<void> BLP::read(ByteSpan data) {
    // Guarantees 1172 bytes, which keeps both the header load and the palette load in bounds.
    if (data.size() < header_region_size)
        return fail(ErrorCode::ChunkTruncated, "BLP file is {} bytes; the header region is {}", data.size(),
                    header_region_size);
    const auto header = load_le<Header>(data, 0);
    if (header.magic != magic) return fail(ErrorCode::FormatVersionMismatch, "not a BLP2 file (magic {:#010x})", header.magic);
    // Keeps the cast to ColorEncoding below within the accepted values 0 to 4.
    if (header.color_encoding > 4)
        return fail(ErrorCode::NotSupported, "BLP colorEncoding {} is unknown", header.color_encoding);
    if (header.preferred_format > 11 || header.preferred_format == 10)
        return fail(ErrorCode::NotSupported, "BLP preferredFormat {} is unknown", header.preferred_format);
    // The source layout keeps the file size and gap offsets in 32 bits, as
    // the format's own offsets are; a larger span could not be replayed.
    if (data.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(ErrorCode::OffsetOutOfBounds, "BLP file is {} bytes; its offsets address at most {}", data.size(),
                    std::numeric_limits<std::uint32_t>::max());

    *this = BLP{};
    version = header.version;
    color_encoding = static_cast<ColorEncoding>(header.color_encoding);
    alpha_depth = header.alpha_depth;
    preferred_format = static_cast<PixelFormat>(header.preferred_format);
    mip_flags = header.mip_flags;
    width = header.width;
    height = header.height;
    // Taken for every encoding, not just Palettized, so that write() can put the same bytes back.
    palette = load_le<decltype(palette)>(data, header_size);

    struct Range {
        std::uint64_t begin, end;
    };
    // Room for the header region and one range per table entry.
    std::array<Range, max_levels + 1> covered;
    std::size_t covered_count = 0;
    // Seeding the header region keeps it from being recorded as a gap.
    covered[covered_count++] = {0, header_region_size};
    // Widely used converters end the table with one entry past the chain
    // whose size is the complement of its offset (a next offset of 0); the
    // client ignores it, so such an entry is kept in the source layout only.
    const std::uint32_t chain = header.width == 0 || header.height == 0 ? max_levels : chain_length(width, height);
    for (std::uint32_t i = 0; i < max_levels; ++i) {
        const std::uint64_t o = header.offsets[i], s = header.sizes[i];
        // A zero in either field means no level. The raw pair is still saved below, so a non-zero
        // partner survives a rewrite.
        if (o == 0 || s == 0) continue;
        const bool fits = range_fits(o, s, data.size());
        // Being past the chain excuses an entry that does not fit; one that fits is stored like
        // the others. For a 256x256 texture the chain is 9, so entry 9 with offset 0x2000 and size
        // 0xFFFFE000 is skipped, while the same pair at entry 3 fails the read.
        if (!fits && i >= chain) continue;
        if (!fits)
            return fail(ErrorCode::OffsetOutOfBounds, "BLP mip {} spans [{}, {}) beyond the {}-byte file", i, o, o + s,
                        data.size());
        // Growing to the index keeps position equal to level; levels jumped over stay empty and so
        // count as absent.
        if (mips.size() < i + 1) mips.resize(i + 1);
        const ByteSpan level = data.subspan(o, s);
        mips[i].assign(level.begin(), level.end());
        covered[covered_count++] = {o, o + s};
    }
    // Copied verbatim, skipped entries included, so that a replayed header repeats the table
    // exactly.
    std::copy(std::begin(header.offsets), std::end(header.offsets), source_offsets.begin());
    std::copy(std::begin(header.sizes), std::end(header.sizes), source_sizes.begin());
    source_size = static_cast<std::uint32_t>(data.size());

    // Ordering by start lets a single sweep find the holes, even when table entries are out of
    // order, overlap or share a range.
    std::sort(covered.begin(), covered.begin() + covered_count,
              [](const Range& a, const Range& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
    std::uint64_t cursor = 0;
    for (std::size_t r = 0; r < covered_count; ++r) {
        // cursor is the end of what has been covered so far. If [0, 1172) and [1200, 1300) are
        // covered in a 1310-byte file, this records 28 bytes at 1172 and the tail check records 10
        // bytes at 1300.
        if (covered[r].begin > cursor) {
            const ByteSpan gap = data.subspan(cursor, covered[r].begin - cursor);
            gaps.push_back({static_cast<std::uint32_t>(cursor), Bytes(gap.begin(), gap.end())});
        }
        // A range nested in an earlier one ends before cursor; taking its end directly would
        // report covered bytes as a gap.
        cursor = std::max(cursor, covered[r].end);
    }
    if (cursor < data.size()) {
        const ByteSpan tail = data.subspan(cursor);
        gaps.push_back({static_cast<std::uint32_t>(cursor), Bytes(tail.begin(), tail.end())});
    }
    // Set last, so a read that fails in the mip table does not leave a layout for write() to
    // replay.
    has_source_layout = true;
    return {};
}

// Compares presence and size, not content: a payload edited in place at its old length still goes
// into its old slot. Any level that appeared, vanished or changed size forces the contiguous
// layout.
bool BLP::replays_source_layout() const noexcept {
    if (!has_source_layout || mips.size() > max_levels || source_size < header_region_size) return false;
    for (std::uint32_t i = 0; i < max_levels; ++i) {
        // Levels beyond the end of mips count as empty, just like stored empty ones.
        const std::size_t p = i < mips.size() ? mips[i].size() : 0;
        const std::uint32_t o = source_offsets[i], s = source_sizes[i];
        // An entry that does not fit the source file was no level when read:
        // the replayed header repeats it and nothing is written for it.
        const bool outside = o != 0 && s != 0 && !range_fits(o, s, source_size);
        // The source gave this level no position, so a payload stored since then has nowhere to
        // go.
        if (o == 0) {
            if (p != 0) return false;
        } else if (p == 0) {
            // The file had a level here that is now gone, and the old table would still announce
            // it.
            if (s != 0 && !outside) return false;
        } else if (s != p || outside) {
            return false;
        }
    }
    // The gaps are public fields, so their bounds are checked again before write() copies them.
    return std::all_of(gaps.begin(), gaps.end(),
                       [&](const LayoutGap& g) { return range_fits(g.offset, g.bytes.size(), source_size); });
}

Result<Bytes> BLP::write() const {
    // Zeroed tables make absent levels come out as offset 0 and size 0 in the contiguous layout.
    Header header{};
    header.magic = magic;
    header.version = version;
    header.color_encoding = static_cast<std::uint8_t>(color_encoding);
    header.alpha_depth = alpha_depth;
    header.preferred_format = static_cast<std::uint8_t>(preferred_format);
    header.mip_flags = mip_flags;
    header.width = width;
    header.height = height;

    if (replays_source_layout()) {
        std::copy(source_offsets.begin(), source_offsets.end(), header.offsets);
        std::copy(source_sizes.begin(), source_sizes.end(), header.sizes);
        // After read(data), header region, levels and gaps together cover these source_size bytes.
        // Header fields come from the current members, so editing one changes its own bytes and
        // leaves the layout alone.
        Bytes out(source_size);
        std::memcpy(out.data(), &header, sizeof header);
        std::memcpy(out.data() + header_size, palette.data(), sizeof palette);
        // The replay check has established that source_sizes[i] equals the payload's length and
        // that its range lies inside the output.
        for (std::uint32_t i = 0; i < max_levels; ++i)
            if (i < mips.size() && !mips[i].empty())
                std::memcpy(out.data() + source_offsets[i], mips[i].data(), source_sizes[i]);
        for (const auto& gap : gaps)
            if (!gap.bytes.empty()) std::memcpy(out.data() + gap.offset, gap.bytes.data(), gap.bytes.size());
        return out;
    }

    // Must come before the loop, which indexes the 16-entry header tables by level.
    if (mips.size() > max_levels)
        return fail(ErrorCode::InvalidEntityState, "a BLP addresses at most {} mip levels, {} stored", max_levels,
                    mips.size());
    // Levels follow the header region without holes, and recorded gaps are dropped. Levels of 100
    // and 40 bytes get offsets 1172 and 1272 in a 1312-byte file.
    std::uint64_t end = header_region_size;
    for (std::uint32_t i = 0; i < mips.size(); ++i) {
        if (mips[i].empty()) continue;
        // end is 64 bits wide, so the sum cannot wrap before the test, and the casts below stay
        // exact.
        if (end + mips[i].size() > std::numeric_limits<std::uint32_t>::max())
            return fail(ErrorCode::InvalidEntityState, "BLP mip payloads exceed the u32 offset space");
        header.offsets[i] = static_cast<std::uint32_t>(end);
        header.sizes[i] = static_cast<std::uint32_t>(mips[i].size());
        end += mips[i].size();
    }
    Bytes out(end);
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + header_size, palette.data(), sizeof palette);
    for (std::uint32_t i = 0; i < mips.size(); ++i)
        if (!mips[i].empty()) std::memcpy(out.data() + header.offsets[i], mips[i].data(), mips[i].size());
    return out;
}

// The bytes are fetched before anything is reset, so a failed fetch leaves the entity as it was.
Result<void> BLP::read(fs::FileSystem& fs, const fs::FileKey& key) {
    VOSTREL_TRY_ASSIGN(const Bytes data, fs.read_file(key));
    return fs::naming_the_file(read(data), fs, key);
}

Result<void> BLP::write(fs::FileSystem& fs, const fs::FileKey& key) const {
    // Checked before serialising, since add_file needs a path and a key may lack one. A failure in
    // write() also returns before anything is stored.
    const fs::FileKey completed = fs.resolve(key);
    if (!completed.path) return fail(ErrorCode::PathNotResolvable, "saving a BLP needs a path for the file key");
    VOSTREL_TRY_ASSIGN(const Bytes bytes, write());
    VOSTREL_TRY(fs.add_file(*completed.path, bytes));
    return {};
}

Result<Bytes> BLP::mip(std::uint32_t level) const {
    // An empty entry between stored levels is refused just like an index past the end.
    if (level >= mips.size() || mips[level].empty())
        return fail(ErrorCode::InvalidEntityState, "BLP mip level {} is not stored ({} levels present)", level,
                    mips.size());
    return mips[level];
}

Result<void> BLP::set_mip(std::uint32_t level, ByteSpan data) {
    if (level >= max_levels)
        return fail(ErrorCode::InvalidEntityState, "a BLP addresses at most {} mip levels", max_levels);
    // Emptiness is the mark of an absent level, so storing it would silently delete one.
    if (data.empty())
        return fail(ErrorCode::InvalidEntityState,
                    "an empty payload cannot be stored (drop trailing levels by resizing instead)");
    // Storing level 3 in an empty texture makes four entries, with 0 to 2 absent. Width, height
    // and the format fields are not touched.
    if (mips.size() < level + 1) mips.resize(level + 1);
    mips[level].assign(data.begin(), data.end());
    return {};
}

std::uint32_t BLP::mip_width(std::uint32_t level) const noexcept {
    // Shifting a 32-bit value by 32 or more is undefined, hence the early 1. For 256x64, level 7
    // is 256 >> 7 = 2 wide.
    return level >= 32 ? 1 : std::max<std::uint32_t>(1, width >> level);
}

std::uint32_t BLP::mip_height(std::uint32_t level) const noexcept {
    // The floor matters once the shorter side runs out: for 256x64, level 7 has 64 >> 7 = 0,
    // reported as 1.
    return level >= 32 ? 1 : std::max<std::uint32_t>(1, height >> level);
}

// Collects findings instead of stopping at the first one, and changes nothing in the texture.
ValidationReport BLP::validate() const {
    ValidationReport report;
    if (width == 0 || height == 0)
        report.add_error("width", fmt::format("zero dimension ({}x{}): the client cannot size the texture", width, height));
    if (alpha_depth != 0 && alpha_depth != 1 && alpha_depth != 4 && alpha_depth != 8) {
        // An odd depth is an error for Palettized because it enters the size of the alpha plane
        // there; for the other encodings it is a warning.
        if (color_encoding == ColorEncoding::Palettized)
            report.add_error("alpha_depth",
                             fmt::format("{} is not one of the 0/1/4/8 depths the client reads and sizes this file's "
                                         "alpha plane",
                                         alpha_depth));
        else
            report.add_warning("alpha_depth",
                               fmt::format("{} is not one of the 0/1/4/8 depths the client reads; ignored for this "
                                           "encoding",
                                           alpha_depth));
    }
    if (mips.size() > max_levels)
        report.add_error("mips", fmt::format("{} levels exceed the {} the header can address", mips.size(), max_levels));
    if (mips.empty() || mips[0].empty())
        report.add_error(fmt::format("mips[{}]", 0), "level 0 carries no payload; every texture needs its base level");
    const bool jpeg = color_encoding == ColorEncoding::Jpeg;
    if (jpeg)
        report.add_warning("color_encoding",
                           "JPEG-encoded BLPs never shipped in WoW clients; the payload round-trips verbatim but "
                           "cannot be decoded");
    // Absent levels are skipped, so holes above level 0 produce no finding.
    for (std::size_t i = 0; !jpeg && i < mips.size(); ++i) {
        if (mips[i].empty()) continue;
        // mips is public and may be longer than the table; clamping to 32 keeps the cast exact,
        // and the size helpers return 1 from there on.
        const auto level = static_cast<std::uint32_t>(std::min<std::size_t>(i, 32));
        const std::uint32_t w = mip_width(level), h = mip_height(level);
        const auto needed = needed_level_bytes(*this, w, h);
        // Extra bytes are accepted and just a shortfall is reported. A 4x4 Dxt5 level with 15
        // bytes gets a finding, 16 or more does not.
        if (!needed || mips[i].size() >= *needed) continue;
        std::string message =
            fmt::format("{} bytes for a {}x{} level, {} needed", mips[i].size(), w, h, to_decimal(*needed));
        if (color_encoding == ColorEncoding::Palettized)
            report.add_error(fmt::format("mips[{}]", i), message + " \u2014 the client would read past the payload");
        else
            report.add_warning(fmt::format("mips[{}]", i),
                               message + " \u2014 short levels decode as transparent black (a known client quirk)");
    }
    if (has_source_layout) {
        for (std::uint32_t i = 0; i < max_levels; ++i) {
            const std::uint32_t o = source_offsets[i], s = source_sizes[i];
            // Finds the entries read(data) skipped because they did not fit. Once a payload has
            // been stored at that index, the note is dropped.
            if (o == 0 || s == 0 || range_fits(o, s, source_size) || (i < mips.size() && !mips[i].empty())) continue;
            report.add_warning(fmt::format("mips[{}]", i),
                               fmt::format("the mip table entry spans [{}, {}) beyond the {}-byte file; it lies past "
                                           "the texture's {} levels and is kept as read, not as a level",
                                           o, std::uint64_t{o} + s, source_size, chain_length(width, height)));
        }
    }
    return report;
}

// Runs the full validation anew on each call; no result is cached.
Result<void> BLP::ensure_valid() const { return validate().to_result(); }

}  // namespace vostrel::formats::blp
