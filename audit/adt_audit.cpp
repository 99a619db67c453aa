// The terrain tile audit. The tile writer derives offsets, the chunk index
// and the alpha maps anew instead of keeping the bytes it read, so the bytes
// of the client are never compared: the tile is read with the alpha-map
// depth of its map, written, parsed back into a fresh tile and written
// again, and the two writes must agree, file by file. From 4.x a tile is its
// root file with the _tex0 and _obj0 files (the _obj1 and _lod files are
// kept raw and take no part).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "audit/audits.hpp"
#include "audit/dispatch.hpp"
#include "audit/tile_map.hpp"
#include "formats/adt/adt.hpp"
#include "formats/adt/eras.hpp"
#include "formats/wdt/eras.hpp"
#include "fs/file_key.hpp"

namespace vostrel::audit {

namespace {

namespace adt = formats::adt;
using adt::AlphaFormat;
using adt::FileKind;

template <ClientVersion V>
using Tile = adt::ADT<adt::tile_layout<V>>;
// From 4.x a tile is a root file with split files.
template <ClientVersion V>
constexpr bool tile_split = adt::tile_layout<V> >= adt::tile_gates[2];

// The files of a split tile, in the order both passes walk them, with the
// labels of their stages.
struct SplitFile {
    FileKind kind;
    std::string_view label;
};
constexpr std::array<SplitFile, 3> split_files{{{FileKind::root, "root"},
                                                {FileKind::tex0, "_tex0"},
                                                {FileKind::obj0, "_obj0"}}};

// Reads the tile at `path` into `tile`: the stage "read", with an empty tile
// file skipped as every audit skips one, and an encrypted file (a split file
// included) skipped as "encrypted". Nothing when the tile was read.
template <ClientVersion V>
std::optional<RoundtripReport> read_tile(RoundtripReport& report, Tile<V>& tile, fs::FileSystem& fs,
                                         const std::string& path, AlphaFormat alpha) {
    const fs::FileKey key(path);
    {
        const Result<Bytes> bytes = fs.read_file(key);
        if (auto outcome = read_outcome(report, "read", bytes)) return outcome;
        // A single-file tile is parsed from the bytes already here.
        if constexpr (!tile_split<V>) {
            if (auto read = tile.read(ByteSpan(*bytes), alpha); !read)
                return failed(report, "read", read.error().message);
            return std::nullopt;
        }
    }
    // A split tile's read finds its split files by name from the root's path.
    if (auto read = tile.read(fs, key, alpha); !read) {
        if (read.error().code == ErrorCode::EncryptedContent) return skipped("encrypted");
        return failed(report, "read", read.error().message);
    }
    return std::nullopt;
}

template <ClientVersion V>
RoundtripReport roundtrip_adt(fs::FileSystem& fs, const std::string& path) {
    auto map = map_alpha_format<formats::wdt::root::layout<V>>(fs, path);
    if (auto* outcome = std::get_if<RoundtripReport>(&map)) return std::move(*outcome);
    const AlphaFormat alpha = std::get<AlphaFormat>(map);

    RoundtripReport report;
    Tile<V> tile;
    if (auto outcome = read_tile<V>(report, tile, fs, path, alpha)) return *std::move(outcome);

    Tile<V> fresh;
    fresh.alpha_format = alpha;
    if constexpr (!tile_split<V>) {
        const Result<Bytes> first = tile.to_bytes(FileKind::monolithic, alpha);
        if (!first) return failed(report, "write", first.error().message);
        if (auto parsed = fresh.parse_file(*first, FileKind::monolithic); !parsed)
            return failed(report, "reparse", parsed.error().message);
        const Result<Bytes> second = fresh.to_bytes(FileKind::monolithic, alpha);
        if (!second) return failed(report, "rewrite", second.error().message);
        if (auto text = first_divergence(*first, *second)) return failed(report, "compare", *text);
    } else {
        // The three files parse into the one tile, as a split read assembles it.
        fresh.chunks.resize(Tile<V>::cell_count);
        std::array<Bytes, split_files.size()> firsts;
        for (std::size_t i = 0; i < split_files.size(); ++i) {
            const auto [kind, label] = split_files[i];
            Result<Bytes> first = tile.to_bytes(kind, alpha);
            if (!first) return failed(report, fmt::format("write ({})", label), first.error().message);
            firsts[i] = *std::move(first);
            if (auto parsed = fresh.parse_file(firsts[i], kind); !parsed)
                return failed(report, fmt::format("reparse ({})", label), parsed.error().message);
        }
        for (std::size_t i = 0; i < split_files.size(); ++i) {
            const auto [kind, label] = split_files[i];
            const Result<Bytes> second = fresh.to_bytes(kind, alpha);
            if (!second) return failed(report, fmt::format("rewrite ({})", label), second.error().message);
            if (auto text = first_divergence(firsts[i], *second))
                return failed(report, fmt::format("compare ({})", label), *text);
        }
    }
    return report;
}

}  // namespace

RoundtripReport roundtrip_adt_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version(
        version, [&]<ClientVersion V>() { return roundtrip_adt<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
