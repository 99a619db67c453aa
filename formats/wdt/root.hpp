#pragma once
// The main map file (.wdt): which of the map's 64x64 terrain tiles exist,
// from 8.1 the FileDataIDs of each tile's files and of the map's satellites,
// and for a map made of one world object its name and placement. One entity
// template over the client version, three layouts; an era part a layout
// lacks stands as `absent<Part>` and takes no journal slot.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/chunk/written_equality.hpp"
#include "formats/era.hpp"
#include "formats/file_image.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/chunk/chunk_extras.hpp"
#include "formats/wdt/root_records.hpp"

namespace vostrel::formats::wdt::root {

// The version-independent base of every main-file layout.
struct WDTRootBase {
    friend bool operator==(const WDTRootBase&, const WDTRootBase&) = default;
};

// The version every main file carries in MVER.
inline constexpr std::uint32_t main_file_version = 18;
// The entries of the MAIN table: one for each tile of the 64x64 grid, which
// a client reads whole.
inline constexpr std::size_t grid_entries = 64 * 64;

// What validate() reports of a main file a save refuses, in its words: a
// version other than 18, a MAIN table of other than the grid's entries.
// None where the file has no such fault.
std::optional<std::string> version_fault(std::uint32_t mver);
std::optional<std::string> tile_table_fault(std::size_t tiles);
// A read's verdict on the version of a main file, in the read's words.
Result<void> check_main_file_version(std::uint32_t mver);

namespace detail {

using namespace chunks;

struct Root81 {
    static constexpr ClientVersion since = fdids_from;
    std::vector<MapFileDataIDs> map_fdids;
    friend bool operator==(const Root81&, const Root81&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root81);
        return describe::make_list(VOSTREL_CHUNK(map_fdids, "MAID", describe::none,
                                                 "Per-tile FileDataIDs (MAID, 8.1.0.28294+): 64 x 64 records in\n"
                                                 "row-major order (y outer, x inner), one per map tile \xe2\x80\x94\n"
                                                 "engaged by the has_maid header flag. WMO-only maps omit\n"
                                                 "it."));
    }
};

struct Root90 {
    static constexpr ClientVersion since = anima_from;
    ChunkBlob map_anima;
    friend bool operator==(const Root90&, const Root90&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root90);
        return describe::make_list(VOSTREL_CHUNK(map_anima, "MANM", describe::raw,
                                                 "Map anima paths (MANM, 9.0+): the Shadowlands anima stream\n"
                                                 "cables and their node chains. A versioned variable-length\n"
                                                 "layout, kept opaque."));
    }
};

// The main file's era parts, listed once: its bases, its description and its
// bounds check follow from this list.
using root_parts = era_parts<Root81, Root90>;
static_assert(root_parts::bounds_are_gates(gates), "a part of the main file begins at no gate of its family");

template <ClientVersion V>
concept root_layout = is_layout(layouts, V);

template <ClientVersion V>
    requires root_layout<V>
struct WDTRoot : ChunkedFile<WDTRoot<V>>, WDTRootBase, root_parts::bases<V> {
    using Header = SMMapHeader<header_layout<V>>;

    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // The order of the members that no journal entry names; chunks a layout
    // lacks are passed over.
    static constexpr std::array<std::string_view, 7> canonical_order{"MVER", "MPHD", "MAIN", "MAID",
                                                                     "MWMO", "MODF", "MANM"};

    std::uint32_t mver{main_file_version};
    Header header{};
    std::vector<SMAreaInfo> tiles;
    StringBlock global_wmo_name;
    std::vector<common::SMMapObjDef> global_wmo;

    // Equal as written: one built in memory equals its own re-read.
    friend constexpr bool operator==(const WDTRoot& a, const WDTRoot& b) {
        return same_as_written(a, b);
    }

    static constexpr auto description() {
        VOSTREL_SELF(WDTRoot);
        auto own = describe::make_list(
            VOSTREL_CHUNK(mver, "MVER", describe::required, "The WDT format version; 18 for every supported client."),
            VOSTREL_CHUNK(header, "MPHD", describe::required,
                          "The map header (MPHD): flags and, since 8.1, the satellite FileDataIDs."),
            VOSTREL_CHUNK(tiles, "MAIN", describe::required,
                          "The tile table (MAIN): 64 x 64 records in row-major order\n"
                          "(y outer, x inner), flagging which tiles have an ADT."),
            VOSTREL_CHUNK(global_wmo_name, "MWMO", describe::empty_names,
                          "The global-WMO filename (MWMO) of a WMO-only map, as a string\n"
                          "block holding the one zero-terminated path (at most 0x100\n"
                          "bytes). Terrain maps of pre-8.1 clients still carry the chunk\n"
                          "empty; FileDataID-era terrain maps drop it."),
            VOSTREL_CHUNK(global_wmo, "MODF", describe::none,
                          "The global-WMO placement (MODF) of a WMO-only map; at most one\n"
                          "record. Its name_id is unused \xe2\x80\x94 the client always loads the\n"
                          "MWMO content (or, in FileDataID-era files without MWMO, treats\n"
                          "name_id as the WMO FileDataID)."));
        auto all = describe::cat(root_parts::fields<V>(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>({}, "A WDT main file for one client version: the map header, the "
                                                        "64x64\ntile table (row-major, y outer), the per-tile "
                                                        "FileDataIDs (8.1+) and\nthe global WMO of object-only maps. "
                                                        "An instance read from a client\nfile rewrites byte-for-byte "
                                                        "until modified.")
                    .fields(f...);
            },
            all);
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDTRoot& self) {
        return journal_with_preserved_slots(self.journal);
    }

    // What a read through a file system refuses of a main file, and a
    // client of MAIN: every write refuses them, in validate()'s words.
    static std::optional<std::string> mver_fault(const WDTRoot& self) { return version_fault(self.mver); }
    static std::optional<std::string> tiles_fault(const WDTRoot& self) { return tile_table_fault(self.tiles.size()); }
    static constexpr std::array<ReadRefusal<WDTRoot>, 2> read_refusals{{
        {"mver", ErrorCode::FormatVersionMismatch, &mver_fault},
        {"tiles", ErrorCode::InvalidEntityState, &tiles_fault},
    }};

    // A main file of another version is refused by every read, of bytes and
    // through a file system alike; so is an image that would not read back.
    static Result<void> check_kind(const WDTRoot& self) { return check_main_file_version(self.mver); }
    static Result<void> check_written(const WDTRoot&, ByteSpan image) { return reads_back<WDTRoot>(image); }

    // What validate() runs: the read refusals and whatever else a save
    // refuses of the image (under "chunks"), then the MAID table's size and
    // the single global placement (formats/wdt/checks.cpp).
    void check_structure(ValidationReport& report) const;
    void check_contracts(ValidationReport& report) const;
};

}  // namespace detail

using detail::WDTRoot;

using WDTRootVanillaToLegion = WDTRoot<versions::vanilla>;
using WDTRootBfa = WDTRoot<versions::bfa>;
using WDTRootShadowlandsPlus = WDTRoot<versions::shadowlands>;

}  // namespace vostrel::formats::wdt::root

namespace vostrel::formats::validation {

// The version a main file must carry.
template <ClientVersion V>
void check_structure(const wdt::root::WDTRoot<V>& root, ValidationReport& report);

}  // namespace vostrel::formats::validation

#define VOSTREL_WDT_ROOT_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdt::root::WDTRoot<vostrel::formats::wdt::root::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::root::layouts, VOSTREL_WDT_ROOT_LAYOUTS, VOSTREL_WDT_ROOT_EXTERN)
#undef VOSTREL_WDT_ROOT_EXTERN
