/*
 * Declares the in-memory texture and the description table that publishes its fields and methods.
 * The data members are public and nothing keeps them consistent as they change; write() and
 * validate() judge them as they stand when called. read() fills the source layout members together
 * with the levels, and write() later uses them to decide between the old layout and a contiguous
 * one. encode() and decode() connect the raw payloads to RGBA8 images.
 */
#pragma once
// The BLP2 texture file: header fields, the 256-entry palette region and the
// raw payload of each stored mip level, plus what is needed to write the file
// that was read back byte for byte (its mip tables, its size and every byte no
// header, palette or level covers).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "formats/blp/image.hpp"
#include "formats/blp/pixel_format.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::blp {

// Bytes of a read file that no header, palette or level covers.
struct LayoutGap {
    // Position in the source file. 32 bits are enough because read() refuses files too large for
    // them.
    std::uint32_t offset{0};
    // An owned copy, so the gap outlives the span it was read from.
    Bytes bytes;

    // BLP's defaulted comparison needs this to compare its vector of gaps.
    friend bool operator==(const LayoutGap&, const LayoutGap&) = default;
};

// Fields can be edited on their own: a new width or format does not resize or convert any payload,
// and does not by itself stop write() from replaying the source layout.
class BLP {
public:
    // Read as a little-endian u32, so the file starts with the bytes 42 4C 50 32.
    static constexpr std::uint32_t magic = 0x32504C42;  // "BLP2"
    // Fixes the length of both mip tables in the header, and through them header_size.
    static constexpr std::uint32_t max_levels = 16;
    // 12 bytes up to the dimensions, 8 for the dimensions and 2 * 16 * 4 for the tables make 148.
    static constexpr std::uint32_t header_size = 148;
    static constexpr std::uint32_t palette_size = 256;
    // 148 + 256 * 4 = 1172. A shorter file is refused, and in the contiguous layout the first
    // stored level begins here.
    static constexpr std::uint32_t header_region_size = header_size + palette_size * 4;

    // Read and written back as it is; read() does not reject any value.
    std::uint32_t version{1};
    ColorEncoding color_encoding{ColorEncoding::Dxt};
    // read() takes any value. validate() accepts 0, 1, 4 and 8, and for Palettized levels the
    // depth adds width * height * depth / 8 bytes.
    std::uint8_t alpha_depth{8};
    // For Dxt levels this picks 8 or 16 bytes per block when validate() sizes them; if it names no
    // block format, alpha_depth decides instead.
    PixelFormat preferred_format{PixelFormat::Dxt5};
    // Carried through reading and writing unchanged; how many levels exist is told by mips, not by
    // this byte.
    std::uint8_t mip_flags{1};
    // Starts at 0, so a texture that was neither read nor filled in fails validate().
    std::uint32_t width{0};
    std::uint32_t height{0};
    // Written for every encoding, because the region has a fixed place in the file even where no
    // index refers to it.
    std::array<common::CImVector, palette_size> palette{};
    // Index = level; an empty payload is an absent level.
    std::vector<Bytes> mips;

    // The layout of the file last read; zero or empty unless has_source_layout.
    std::array<std::uint32_t, max_levels> source_offsets{};
    // Raw table values, paired by index with source_offsets. They include entries that were not
    // stored as levels, so a non-zero pair does not prove that a payload exists.
    std::array<std::uint32_t, max_levels> source_sizes{};
    // Length of the replayed output, and the bound that source ranges and gaps are checked
    // against.
    std::uint32_t source_size{0};
    // After read(), in ascending order, without overlap and none of them empty. The contiguous
    // layout does not write them.
    std::vector<LayoutGap> gaps;
    // While false, write() uses the contiguous layout, as it does for a texture built by hand.
    bool has_source_layout{false};

    // Replaces the whole entity with the file in `data`.
    Result<void> read(ByteSpan data);
    // Reads the file's bytes through the file system, then as read(data).
    Result<void> read(fs::FileSystem& fs, const fs::FileKey& key);
    // The complete file: the layout that was read while every level keeps its
    // source presence and size, the canonical contiguous layout otherwise.
    Result<Bytes> write() const;
    // Stores write()'s bytes in the project directory; the key must resolve to a path.
    Result<void> write(fs::FileSystem& fs, const fs::FileKey& key) const;

    // Returns a copy, so changing it does not affect the texture. Fails for an absent level.
    Result<Bytes> mip(std::uint32_t level) const;
    // Checks the index and that data is not empty, but not whether its length suits the format;
    // validate() reports a short one.
    Result<void> set_mip(std::uint32_t level, ByteSpan data);
    // Computed from width alone, so it answers for levels that are not stored too.
    std::uint32_t mip_width(std::uint32_t level) const noexcept;
    std::uint32_t mip_height(std::uint32_t level) const noexcept;
    // One more than the highest index held, absent levels included: storing levels 0 and 3 gives
    // 4.
    std::size_t mip_count() const noexcept { return mips.size(); }

    // Findings are errors or warnings. write() does not call this, so an incomplete texture can
    // still be saved.
    formats::ValidationReport validate() const;
    Result<void> ensure_valid() const;

    // Rebuilds the whole texture from a level-0 image.
    Result<void> encode(const Image& image, const EncodeSettings& settings);
    Result<void> encode(const Image& image);
    // One stored level as RGBA8 at its own size.
    Result<Image> decode(std::uint32_t level) const;
    Result<Image> decode() const;

    // Compares the source layout as well. A texture read from a file and one assembled by hand can
    // hold equal pixels and fields and still compare unequal.
    friend bool operator==(const BLP&, const BLP&) = default;

    // The return type is deduced, so this cannot be used ahead of the definition below the class.
    static constexpr auto description();

private:
    // Answers for write() alone; it reads the current levels each time, so edits need not be
    // announced.
    bool replays_source_layout() const noexcept;
};

// Builds the table at compile time from member pointers. A field or method added to the class does
// not show up here by itself and needs its own entry.
constexpr auto BLP::description() {
    VOSTREL_SELF(BLP);
    using describe::arg;
    // read, write, encode and decode are overloaded, so a plain &BLP::read would be ambiguous;
    // describe::overload names the signature meant, const included. The levels and the layout
    // members are listed as hidden and carry no text.
    return describe::type<vostrel_self>(
               "BLP",
               "A BLP2 texture file \u2014 every WoW client release reads the same layout,\n"
               "so the class carries no client-version axis. read()/write() move the\n"
               "file whole with a byte-perfect round-trip while the mip payloads are\n"
               "unmodified; decode(level) produces an RGBA8 Image from a stored level\n"
               "(palettized, DXT1/3/5, BC5 and raw BGRA all decode); encode(image,\n"
               "settings) rebuilds the palette/compression/mip chain from one. Raw\n"
               "payload access goes through mip()/set_mip().")
        .fields(
            VOSTREL_FIELD(version, "The header version field; 1 in every shipped file."),
            VOSTREL_FIELD(color_encoding, "How the pixel payload is encoded."),
            VOSTREL_FIELD(alpha_depth, "Alpha bits per pixel (0, 1, 4 or 8): the alpha plane depth for Palettized "
                                       "files, and a selection hint for DXT."),
            VOSTREL_FIELD(preferred_format, "The client-side pixel format hint; selects the DXT block format for "
                                            "Dxt-encoded files."),
            VOSTREL_FIELD(mip_flags, "The header's mip byte: 0 = level 0 only, 1 = generated mips, 2 = handmade mips "
                                     "(plus rare high flag bits, preserved verbatim)."),
            VOSTREL_FIELD(width, "The level-0 width in pixels."), VOSTREL_FIELD(height, "The level-0 height in pixels."),
            VOSTREL_FIELD(palette, "The 256-entry color table of Palettized files (b, g, r + a padding byte, preserved "
                                   "verbatim). Present but unused for Dxt/Bgra files."),
            VOSTREL_FIELD(mips, {}, describe::hidden), VOSTREL_FIELD(source_offsets, {}, describe::hidden),
            VOSTREL_FIELD(source_sizes, {}, describe::hidden), VOSTREL_FIELD(source_size, {}, describe::hidden),
            VOSTREL_FIELD(gaps, {}, describe::hidden), VOSTREL_FIELD(has_source_layout, {}, describe::hidden))
        .methods(
            describe::method<describe::overload<Result<void>(ByteSpan)>(&BLP::read)>(
                "read", "Parse a BLP2 file from memory, replacing this entity's contents.", {},
                arg{"data", "the complete file bytes"})
                .guarded("read into this texture"),
            describe::method<describe::overload<Result<void>(fs::FileSystem&, const fs::FileKey&)>(&BLP::read)>(
                "read", "Load the BLP from a client filesystem, replacing this entity's contents.", {},
                arg{"fs", "the filesystem gateway"}, arg{"key", "the file identity (path and/or FileDataID)"})
                .guarded("read into this texture"),
            describe::method<describe::overload<Result<Bytes>() const>(&BLP::write)>(
                "write",
                "Serialize this entity. While the mip payloads are unmodified the original file's exact layout is "
                "replayed, so an unmodified read rewrites byte-for-byte.",
                "the file bytes"),
            describe::method<describe::overload<Result<void>(fs::FileSystem&, const fs::FileKey&) const>(
                &BLP::write)>("write", "Serialize and store the BLP through the filesystem's project overlay.", {},
                              arg{"fs", "the filesystem gateway"},
                              arg{"key", "the file identity; must resolve to a path"}),
            describe::method<describe::overload<Result<Image>() const>(&BLP::decode)>(
                "decode", "Decode mip level 0 to an RGBA8 Image.", "the decoded image"),
            describe::method<describe::overload<Result<Image>(std::uint32_t) const>(&BLP::decode)>(
                "decode", "Decode one stored mip level to an RGBA8 Image.", "the decoded image",
                arg{"level", "the mip level to decode"}),
            describe::method<describe::overload<Result<void>(const Image&)>(&BLP::encode)>(
                "encode",
                "Rebuild the whole texture from an RGBA8 image with the default settings (DXT, alpha depth 8 -> BC3, "
                "full mip chain).",
                {}, arg{"image", "the level-0 image; width * height * 4 pixel bytes"})
                .guarded("encode into this texture"),
            describe::method<describe::overload<Result<void>(const Image&, const EncodeSettings&)>(&BLP::encode)>(
                "encode",
                "Rebuild the whole texture from an RGBA8 image: sets the header fields, quantizes/compresses every "
                "level and generates the mip chain per the settings.",
                {}, arg{"image", "the level-0 image; width * height * 4 pixel bytes"},
                arg{"settings", "encoding, block format, alpha depth and mip generation choices"})
                .guarded("encode into this texture"),
            VOSTREL_METHOD(mip,
                           "One level's raw payload bytes (palette indices + alpha plane, DXT blocks, or BGRA "
                           "pixels, per color_encoding).",
                           "a copy of the payload bytes", arg{"level", "the mip level"}),
            VOSTREL_METHOD(set_mip,
                           "Replace one level's raw payload bytes verbatim. The caller owns their consistency with "
                           "the header fields; changing a payload's size switches write() to the canonical "
                           "contiguous layout.",
                           {}, arg{"level", "the mip level"}, arg{"data", "the payload bytes"}),
            VOSTREL_METHOD(mip_width, "The pixel width of a mip level (level 0 halves per step, floored at 1).", {},
                           arg{"level", "the mip level"}),
            VOSTREL_METHOD(mip_height, "The pixel height of a mip level (level 0 halves per step, floored at 1).", {},
                           arg{"level", "the mip level"}),
            VOSTREL_METHOD(validate,
                           "Check the logical integrity contracts this texture must satisfy for the\n"
                           "client to decode it \u2014 the base level's presence, the dimensions, and\n"
                           "every stored level covering the pixels its size implies. write() never\n"
                           "runs this; call it before writing when you want to know the result will\n"
                           "load.",
                           "every violated contract, in level order"),
            VOSTREL_METHOD(ensure_valid,
                           "Validate and raise on the first error instead of returning a report \u2014 the "
                           "assert-style face of validate().",
                           "nothing; raises when validate() finds any error"),
            describe::property<&BLP::mip_count>("mip_count",
                                                "The number of stored mip levels (level indices 0 .. count - 1)."))
        .ctors(describe::ctor<>());
}

}  // namespace vostrel::formats::blp
