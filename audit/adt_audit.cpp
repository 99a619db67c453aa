// The terrain tile audit. The tile writer derives offsets, the chunk index
// and the alpha maps anew instead of keeping the bytes it read, so the bytes
// of the client are never compared: the tile is read with the alpha-map
// depth of its map, written, parsed back into a fresh tile, held to the
// rules a read holds a file to, and written again, and the two writes must
// agree, file by file; when every first
// write gives back its file as read, the second pass would only repeat the
// read, and is left out. From 4.x a tile is its root file with the _tex0 and
// _obj0 files (the _obj1 and _lod files are kept raw and take no part). The
// chunks the read keeps without modelling go through both writes as they
// were read, and are listed as unknown.
//
// Since the writer derives a whole tile from whatever it read, a cut or
// foreign file would write and rewrite as a clean tile of default cells: the
// read refuses, before any write, each file that is no whole file of its
// kind, by the rules it shares with this audit's structure stage
// (formats/adt/tile_files.hpp, ADT::foreign_chunk): its own index (MHDR's
// offsets, MCIN, each cell's place in the grid) agrees with its chunks, and
// no file holds what another file of the tile models.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "audit/audits.hpp"
#include "audit/dispatch.hpp"
#include "audit/tile_map.hpp"
#include "core/bytes.hpp"
#include "formats/adt/adt.hpp"
#include "formats/adt/tile_files.hpp"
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

// What the audit of a release depends on: its tile layout and the layout of
// the main map file it takes the alpha format from.
struct TileLayouts {
    constexpr auto operator()(ClientVersion v) const {
        return std::array{formats::layout_for(adt::tile_gates, adt::tile_releases, v),
                          formats::layout_for(formats::wdt::root::gates, formats::wdt::root::releases, v)};
    }
};
// A tile of a layout with the split part is a root file with split files.
template <ClientVersion V>
constexpr bool tile_split = adt::detail::tile_parts::has<adt::tile_layout<V>, adt::detail::ADTSplit>();

// The files of a split tile, in the order both passes walk them, with the
// labels of their stages.
struct SplitFile {
    FileKind kind;
    std::string_view label;
};
constexpr std::array<SplitFile, 3> split_files{{{FileKind::root, "root"},
                                                {FileKind::tex0, "_tex0"},
                                                {FileKind::obj0, "_obj0"}}};

// The bytes of each file of the tile as the audit read them, in the order
// of split_files (a single-file tile's in the first place); none for a split
// file that does not exist.
template <ClientVersion V>
using TileInputs = typename Tile<V>::FetchedFiles;

// The stage of a read the structure rules refused for the file at `place`
// of `inputs`: "read" for bytes that are no terrain file at all, else the
// structure stage, labelled per file for a split tile.
template <ClientVersion V>
std::string refused_stage(const TileInputs<V>& inputs, std::size_t place, std::string_view path) {
    const auto [kind, label] = split_files[place];
    const FileKind file = tile_split<V> ? kind : FileKind::monolithic;
    if (inputs.files[place] && adt::not_a_tile_file(*inputs.files[place], file, path)) return "read";
    return tile_split<V> ? fmt::format("structure ({})", label) : std::string("structure");
}

// Reads the tile at `path` into `tile`: the stage "read", with an empty tile
// file skipped as every audit skips one, and an encrypted file (a split file
// included) skipped as "encrypted". The read holds each file to a whole file
// of its kind, by the rules of formats/adt/tile_files.hpp and the tile's
// foreign_chunk; a file it refuses by them ends the audit at the stage
// "structure" (labelled per file for a split tile), or at "read" when its
// bytes are no terrain file at all. Nothing when the tile was read whole,
// and then `inputs` holds the bytes of its files, each fetched once.
template <ClientVersion V>
std::optional<RoundtripReport> read_tile(RoundtripReport& report, Tile<V>& tile, fs::FileSystem& fs,
                                         const std::string& path, AlphaFormat alpha, TileInputs<V>& inputs) {
    const fs::FileKey key(path);
    Result<Bytes> bytes = fs.read_file(key);
    if (auto outcome = read_outcome(report, "read", bytes)) return outcome;
    // The read takes the tile's first file from the bytes here and hands
    // back the split files it fetched, by name from the root's path.
    inputs.files[0] = *std::move(bytes);
    if (auto read = tile.read(fs, key, alpha, inputs); !read) {
        if (read.error().code == ErrorCode::EncryptedContent) return skipped("encrypted");
        const std::string stage = inputs.refused ? refused_stage<V>(inputs, *inputs.refused, path) : "read";
        return failed(report, stage, read.error().message);
    }
    return std::nullopt;
}

// Lists the chunks the whole tile read keeps without modelling, file by
// file in the order the audit writes the files: what a file of an earlier
// layout or of another kind holds, the earlier copies of a chunk a file
// holds once, and the cells' sub-chunks of these kinds.
template <ClientVersion V>
void collect_tile_unknown_chunks(RoundtripReport& report, const Tile<V>& tile) {
    if constexpr (!tile_split<V>) {
        collect_unknown_chunks(report, tile.preserved_chunks(FileKind::monolithic));
    } else {
        for (const SplitFile& file : split_files) collect_unknown_chunks(report, tile.preserved_chunks(file.kind));
    }
}

// Whether a write gave back the bytes of the file as read. Then the
// reparse is the parse the read ran on the same bytes, and the rewrite of
// what it gives the first write again: the second pass proves nothing the
// first did not, and is left out.
bool as_read(const std::optional<Bytes>& input, ByteSpan written) {
    return input && !first_difference(*input, written);
}

// Gives up what `value` holds. The second pass needs neither the tile read
// nor the bytes fetched, only the first writes: released before it, their
// memory serves the reparsed tile while it is still in the cache, instead of
// the audit holding two tiles at once.
template <class T>
void release(T& value) {
    value = T{};
}

// What a read of the tile's files would refuse of a file the first write
// gave (an index at odds with its chunks, another file's chunk): the write
// passes only a tile the library reads back, as a save would store it.
template <class T>
std::optional<std::string> written_file_refused(const T& parsed, ByteSpan written, FileKind kind,
                                                std::string_view name) {
    if (auto why = adt::not_a_whole_tile_file(written, kind, name)) return why;
    return parsed.foreign_chunk(kind, name);
}

template <ClientVersion V>
RoundtripReport roundtrip_adt(fs::FileSystem& fs, const std::string& path) {
    auto map = map_alpha_format<formats::wdt::root::layout<V>>(fs, path);
    if (auto* outcome = std::get_if<RoundtripReport>(&map)) return std::move(*outcome);
    const AlphaFormat alpha = std::get<AlphaFormat>(map);

    RoundtripReport report;
    Tile<V> tile;
    TileInputs<V> inputs;
    if (auto outcome = read_tile<V>(report, tile, fs, path, alpha, inputs)) return *std::move(outcome);
    collect_tile_unknown_chunks<V>(report, tile);

    Tile<V> fresh;
    fresh.alpha_format = alpha;
    if constexpr (!tile_split<V>) {
        const Result<Bytes> first = tile.to_bytes(FileKind::monolithic, alpha);
        if (!first) return failed(report, "write", first.error().message);
        if (as_read(inputs.files[0], *first)) return report;
        release(tile);
        release(inputs);
        if (auto parsed = fresh.parse_file(*first, FileKind::monolithic); !parsed)
            return failed(report, "reparse", parsed.error().message);
        if (auto why = written_file_refused(fresh, *first, FileKind::monolithic, "the written tile file"))
            return failed(report, "reparse", *why);
        const Result<Bytes> second = fresh.to_bytes(FileKind::monolithic, alpha);
        if (!second) return failed(report, "rewrite", second.error().message);
        if (auto text = first_divergence(*first, *second)) return failed(report, "compare", *text);
    } else {
        // The first writes, in order up to the first that fails: the passes
        // below take them in the same order, so that a failing write still
        // ends the audit where it did, after the reparse of each file before.
        std::vector<Result<Bytes>> firsts;
        firsts.reserve(split_files.size());
        bool all_as_read = true;
        for (const SplitFile& file : split_files) {
            firsts.push_back(tile.to_bytes(file.kind, alpha));
            if (!firsts.back()) {
                all_as_read = false;
                break;
            }
            all_as_read = all_as_read && as_read(inputs.files[firsts.size() - 1], *firsts.back());
        }
        if (all_as_read) return report;
        release(tile);
        release(inputs);
        // The three files parse into the one tile, as a split read assembles it.
        fresh.chunks.resize(Tile<V>::cell_count);
        for (std::size_t i = 0; i < split_files.size(); ++i) {
            const auto [kind, label] = split_files[i];
            if (!firsts[i]) return failed(report, fmt::format("write ({})", label), firsts[i].error().message);
            if (auto parsed = fresh.parse_file(*firsts[i], kind); !parsed)
                return failed(report, fmt::format("reparse ({})", label), parsed.error().message);
        }
        for (std::size_t i = 0; i < split_files.size(); ++i) {
            const auto [kind, label] = split_files[i];
            if (auto why = written_file_refused(fresh, *firsts[i], kind, fmt::format("the written {} file", label)))
                return failed(report, fmt::format("reparse ({})", label), *why);
        }
        for (std::size_t i = 0; i < split_files.size(); ++i) {
            const auto [kind, label] = split_files[i];
            const Result<Bytes> second = fresh.to_bytes(kind, alpha);
            if (!second) return failed(report, fmt::format("rewrite ({})", label), second.error().message);
            if (auto text = first_divergence(*firsts[i], *second))
                return failed(report, fmt::format("compare ({})", label), *text);
        }
    }
    return report;
}

}  // namespace

RoundtripReport roundtrip_adt_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<TileLayouts>(
        version, [&]<ClientVersion V>() { return roundtrip_adt<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
