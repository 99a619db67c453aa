#include "audit/tile_map.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"
#include "fs/file_key.hpp"

namespace vostrel::audit {

std::string map_wdt_path(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    if (slash == std::string_view::npos || slash == 0) return {};
    const std::string_view directory = path.substr(0, slash);
    const std::size_t parent = directory.rfind('\\');
    const std::string_view map = parent == std::string_view::npos ? directory : directory.substr(parent + 1);
    if (map.empty()) return {};
    return fmt::format("{}\\{}.wdt", directory, map);
}

namespace {

// The map flags that store alpha maps at 8 bits: big alpha, height texturing.
constexpr std::uint32_t highres_alpha_flags = 0x4 | 0x80;

// A description that is simply not there: the tile belongs to no map the
// client can show, so its depth cannot be known.
bool no_description(ErrorCode code) {
    return code == ErrorCode::FileNotFound || code == ErrorCode::PathNotResolvable ||
           code == ErrorCode::EncryptedContent;
}

}  // namespace

template <ClientVersion RootLayout>
std::variant<formats::adt::AlphaFormat, RoundtripReport> map_alpha_format(fs::FileSystem& fs, std::string_view path) {
    const std::string wdt_path = map_wdt_path(path);
    if (wdt_path.empty())
        return RoundtripReport{false, "wdt locate", "the tile path has no map directory to derive the WDT from", {}};
    // The bytes and the root go once the flag is known.
    formats::wdt::root::WDTRoot<RootLayout> root;
    {
        const Result<Bytes> read = fs.read_file(fs::FileKey(wdt_path));
        if (!read) {
            if (no_description(read.error().code)) return skipped("no-map-wdt");
            return RoundtripReport{false, "wdt read", read.error().message, {}};
        }
        if (read->empty()) return skipped("no-map-wdt");
        if (auto parsed = formats::parse_chunks(root, *read); !parsed)
            return RoundtripReport{false, "wdt parse", fmt::format("{}: {}", wdt_path, parsed.error().message), {}};
    }
    return (root.header.flags & highres_alpha_flags) != 0 ? formats::adt::AlphaFormat::highres_8bit
                                                           : formats::adt::AlphaFormat::lowres_4bit;
}

#define VOSTREL_MAP_ALPHA_FORMAT(I)                                                                       \
    template std::variant<formats::adt::AlphaFormat, RoundtripReport>                                    \
    map_alpha_format<formats::wdt::root::layouts[I]>(fs::FileSystem&, std::string_view);
VOSTREL_FOR_EACH_LAYOUT(formats::wdt::root::layouts, VOSTREL_WDT_ROOT_LAYOUTS, VOSTREL_MAP_ALPHA_FORMAT)
#undef VOSTREL_MAP_ALPHA_FORMAT

}  // namespace vostrel::audit
