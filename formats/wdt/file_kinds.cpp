/*
 * Decides whether a file read as one kind of map file really is that kind, from one table of
 * versions and chunk codes per kind. The version is tested first, then each chunk the read kept
 * unmodelled is looked up in the file's own row and after that in the others. MapFileKind values
 * index the table directly, so the enum and the rows must change together.
 */
#include "formats/wdt/file_kinds.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::wdt {

namespace {

// Keep this an aggregate: the arrays behind the two lists then live as long as the table, while
// lists copied from a constructor's parameters would dangle.
struct KindRules {
    std::string_view name;
    // The versions files of the kind have; empty where the main file's read
    // checks its own.
    std::initializer_list<std::uint32_t> versions;
    // Every chunk a file of the kind holds in any layout.
    std::initializer_list<std::string_view> chunks;
};

// In the order of MapFileKind, then the low-resolution map, which stands
// beside the map's files under the same stem.
const std::array<KindRules, 6> kinds{{
    {"main .wdt", {}, {"MPHD", "MAIN", "MAID", "MWMO", "MODF", "MANM"}},
    {"_occ.wdt occlusion", {18}, {"MAOI", "MAOH"}},
    {"_lgt.wdt lights", {18, 20}, {"MPLT", "MPL2", "MPL3", "MSLT", "MTEX", "MLTA"}},
    {"_fogs.wdt fogs", {1, 2}, {"VFOG", "VFEX"}},
    {"_mpv.wdt particulate-volume", {1, 2, 3, 4}, {"PVMI", "PVPD", "PVBD"}},
    {".wdl low-resolution map", {}, {"MAOF", "MARE", "MAHO", "MAOC", "MAOE", "MLDB", "MLDD", "MLDF", "MLDL",
                                     "MLDX", "MLMB", "MLMD", "MLMX", "MSLD", "MSLI", "MSSC", "MSSF", "MSSN",
                                     "MSSO", "MWID"}},
}};

bool holds_chunk(const KindRules& rules, std::uint32_t magic) {
    return std::any_of(rules.chunks.begin(), rules.chunks.end(),
                       [&](std::string_view name) { return chunk_code(name, false) == magic; });
}

}  // namespace

// An empty version list accepts any value. For fogs, 2 gives no fault, while 3 gives "MVER is 3, a
// version no _fogs.wdt fogs file has (1, 2)".
std::optional<std::string> map_file_version_fault(MapFileKind kind, std::uint32_t mver) {
    const KindRules& own = kinds[static_cast<std::size_t>(kind)];
    if (own.versions.size() == 0 || std::find(own.versions.begin(), own.versions.end(), mver) != own.versions.end())
        return std::nullopt;
    return fmt::format("MVER is {}, a version no {} file has ({})", mver, own.name, fmt::join(own.versions, ", "));
}

// The version alone cannot tell swapped satellites apart: an occlusion file of version 18 read as
// lights passes that test, and only its preserved MAOI or MAOH chunk gives it away.
Result<void> check_map_file_kind(MapFileKind kind, std::uint32_t mver, const ChunkExtras& kept) {
    const KindRules& own = kinds[static_cast<std::size_t>(kind)];
    if (auto fault = map_file_version_fault(kind, mver))
        return fail(ErrorCode::FormatVersionMismatch, "{}", *fault);
    for (const PreservedChunk& chunk : kept.preserved) {
        // A chunk of the file's own kind can be preserved when the layout read does not model it,
        // such as VFEX in a layout before 11.0; that is no fault.
        if (holds_chunk(own, chunk.magic)) continue;
        // The low-resolution map's row has no MapFileKind, so it is only ever matched here as the
        // other file.
        for (const KindRules& other : kinds)
            if (&other != &own && holds_chunk(other, chunk.magic))
                return fail(ErrorCode::FormatVersionMismatch, "holds {}, a chunk of the {} file, not of a {} file",
                            chunk_label(chunk.magic, false), other.name, own.name);
    }
    // Chunks that no row lists get this far and stay preserved without an error.
    return {};
}

}  // namespace vostrel::formats::wdt
