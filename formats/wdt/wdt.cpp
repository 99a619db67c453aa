// Reading whole map descriptions, and the six map-description instances,
// compiled once here with their save (map_save.hpp); their checks are in
// checks.cpp.
#include "formats/wdt/wdt.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "formats/file_set.hpp"
#include "formats/wdt/map_save.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wdt {

std::string satellite_path(std::string_view main_path, std::string_view suffix) {
    std::string_view stem = main_path;
    if (stem.size() >= 4 && stem.substr(stem.size() - 4) == ".wdt") stem.remove_suffix(4);
    return fmt::format("{}_{}.wdt", stem, suffix);
}

namespace detail {

std::string satellite_label(Satellite s) { return fmt::format("_{} satellite", suffix_of(s)); }

template <ClientVersion V>
    requires map_version<V>
auto WDT<V>::read(fs::FileSystem& source, const fs::FileKey& key) -> Result<void> {
    // One save's set, whole: no commit comes between the files read.
    VOSTREL_TRY_ASSIGN(const fs::SetHold set, source.hold_set_for_read());
    VOSTREL_TRY_ASSIGN(const Bytes main_bytes, source.read_file(key));
    return read_with_main_file(source, key, main_bytes);
}

template <ClientVersion V>
    requires map_version<V>
auto WDT<V>::read_with_main_file(fs::FileSystem& source, const fs::FileKey& key, ByteSpan main_bytes)
    -> Result<void> {
    // One save's set, whole: no commit comes between the files read.
    VOSTREL_TRY_ASSIGN(const fs::SetHold set, source.hold_set_for_read());
    *this = WDT{};
    // The main file's read refuses another version, as a read of its bytes does.
    VOSTREL_TRY(root.read(main_bytes));

    // Where the satellite has no file there is nothing to read: the probe
    // tells a satellite the map lacks, which is no failure, from one that is
    // there and cannot be read, which is.
    auto load = [&](auto& part, Satellite s, const fs::FileKey& where) -> Result<void> {
        if (!source.exists(where)) return {};
        auto bytes = source.read_file(where);
        if (!bytes) return fail(with_context(std::move(bytes).error(), satellite_label(s)));
        if (auto parsed = part.read(*bytes); !parsed)
            return fail(with_context(std::move(parsed).error(), satellite_label(s)));
        return {};
    };

    if constexpr (!satellite_parts<V>::template has<V, SatellitesWod<V>>()) {
        return {};
    } else if constexpr (satellites_by_fdid) {
        return each_satellite(*this, [&](auto& part, Satellite s) -> Result<void> {
            const std::uint32_t id = header_fdid(root.header, s);
            if (id == 0) return {};
            return load(part, s, fs::FileKey(FileDataID{id}));
        });
    } else {
        const std::optional<FileSetPath> main_path = file_set_path(source, key);
        if (!main_path)
            return fail(ErrorCode::PathNotResolvable,
                        "satellite files need the main path (pre-8.1 clients have no satellite FileDataIDs and the "
                        "main key has no resolvable path)");
        return each_satellite(*this, [&](auto& part, Satellite s) -> Result<void> {
            return load(part, s, fs::FileKey(satellite_path(main_path->canonical, suffix_of(s))));
        });
    }
}

}  // namespace detail

}  // namespace vostrel::formats::wdt

#define VOSTREL_WDT_INSTANTIATE(I) template class vostrel::formats::wdt::detail::WDT<vostrel::formats::wdt::map_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::map_layouts, VOSTREL_WDT_MAP_LAYOUTS, VOSTREL_WDT_INSTANTIATE)
#undef VOSTREL_WDT_INSTANTIATE

// Each description names every member of its instance.
#define VOSTREL_WDT_DESCRIBED(I) \
    static_assert(vostrel::describe::checked<vostrel::formats::wdt::WDT<vostrel::formats::wdt::map_layouts[I]>>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdt::map_layouts, VOSTREL_WDT_MAP_LAYOUTS, VOSTREL_WDT_DESCRIBED)
#undef VOSTREL_WDT_DESCRIBED
