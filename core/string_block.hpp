#pragma once
// Blobs of zero-terminated strings addressed by byte offset (texture and model
// file names, group names), and the 16-bit fixed-point value of the model formats.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats {

class StringBlock {
public:
    struct Entry {
        std::uint32_t offset{0};
        std::string value;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // What a zero byte that ends no string is. In a block of names that are
    // listed one after another (a tile's textures and model names) it ends
    // an empty name, as `add("")` leaves it; in blocks whose writers pad
    // names apart (a world object's textures) it is padding, and only runs
    // of non-zero bytes are entries.
    enum class Zeros : std::uint8_t { padding, empty_names };

    // Replaces the contents with the decoding of `blob`.
    Result<void> read(std::span<const std::byte> blob, Zeros zeros = Zeros::padding);
    // Appends the blob, padding included, to `out`.
    Result<void> write(std::vector<std::byte>& out) const;

    // The string a reference to `offset` reads: a mid-string offset names the tail,
    // padding and out-of-range offsets the empty string.
    std::string_view at(std::uint32_t offset) const noexcept;

    // Appends `value` at the current end of the blob and returns its offset; existing
    // offsets never move. Refuses embedded NUL bytes and a blob past 4 GiB.
    Result<std::uint32_t> add(std::string_view value);

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(blob_.size()); }
    bool empty() const noexcept { return blob_.empty(); }
    // The decoded entries, in blob order, as copies.
    std::vector<Entry> entries() const;
    std::size_t entry_count() const noexcept { return spans_.size(); }

    friend bool operator==(const StringBlock&, const StringBlock&) = default;

private:
    // Where each entry's text lies in the blob.
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
        friend bool operator==(const Span&, const Span&) = default;
    };
    // The block as it stands in the file, each entry followed by its terminator
    // and the padding kept: a block costs its own size and eight bytes an entry.
    std::string blob_;
    std::vector<Span> spans_;
};

namespace common {

struct fixed16 {
    std::int16_t value{0};

    constexpr float as_float() const noexcept { return static_cast<float>(value) / 32767.0f; }
    friend constexpr bool operator==(const fixed16&, const fixed16&) = default;
};
}  // namespace common
}  // namespace vostrel::formats

// Compiled once in record_vectors.cpp (core/record_vectors.hpp).
VOSTREL_EXTERN_VECTOR(vostrel::formats::StringBlock::Span)
VOSTREL_EXTERN_VECTOR(vostrel::formats::StringBlock::Entry)

namespace vostrel::formats {
// The forms Python calls: at hands out a string of its own.
inline Result<std::uint32_t> string_block_add(StringBlock& b, std::string_view s) { return b.add(s); }
inline std::string string_block_at(const StringBlock& b, std::uint32_t offset) { return std::string(b.at(offset)); }
}  // namespace vostrel::formats

// The descriptions Python binds these types by.
namespace vostrel::describe {

template <>
struct external<formats::StringBlock::Entry> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::StringBlock::Entry);
        return type<vostrel_self>("Entry", "One decoded string and the blob byte offset other chunks reference it by.")
            .fields(VOSTREL_FIELD(offset, "Byte offset of the string in the on-disk blob.", no_default),
                    VOSTREL_FIELD(value, "The string, without its terminator.", no_default))
            .without(has_eq);
    }
};

template <>
struct external<formats::StringBlock> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::StringBlock);
        return type<vostrel_self>("StringBlock",
                                  "A chunk of zero-terminated strings (texture and model filenames, group\n"
                                  "names), decoded into (offset, value) entries. Other chunks reference\n"
                                  "entries by their byte offset in the on-disk blob; adding appends, and\n"
                                  "existing offsets never move.")
            .ctors()
            .methods(method<&formats::string_block_at>(
                         "at",
                         "The string at a byte offset another chunk stored; empty if the offset lands on padding or "
                         "out of range.",
                         "the referenced string (a mid-entry offset yields the suffix)",
                         arg{"offset", "byte offset into the on-disk blob"}),
                     method<&formats::string_block_add>(
                         "add", "Append a string; existing offsets never move.",
                         "the offset the new string starts at: the value for a member that holds a\n"
                         "byte offset into the block (a WMO material's texture_1..3, a group\n"
                         "info's name_offset, a doodad's name_index, and the lists\n"
                         "model_name_offsets, wmo_name_offsets and wmo_filename_offsets). A member\n"
                         "that names a string by its place takes its index in entries instead\n"
                         "(len(entries) - 1 after an add): a terrain layer's texture_id, and a\n"
                         "placement's name_id, which counts entries of an offset list",
                         arg{"string", "the string to append (no embedded zero bytes)"}),
                     // A new list of copies on every read: the entries change only through add.
                     VOSTREL_PROPERTY(entries, "The decoded entries, in blob order.").with(copies),
                     VOSTREL_PROPERTY(empty, "Whether the on-disk blob holds any bytes."),
                     VOSTREL_PROPERTY(size, "The on-disk blob size in bytes, trailing padding included."))
            .without(has_eq);
    }
};

template <>
struct external<formats::common::fixed16> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::common::fixed16);
        return type<vostrel_self>("fixed16", "A signed 16-bit fixed-point value with an implicit 0x7FFF scale.")
            .size(2)
            .fields(VOSTREL_FIELD(value, "The raw fixed-point integer; value / 0x7FFF is the float."))
            .methods(VOSTREL_PROPERTY(as_float, "The value as a float in [-1, 1]."));
    }
};

}  // namespace vostrel::describe

static_assert(vostrel::describe::checked<vostrel::formats::common::fixed16>);
