// Reading and saving whole map descriptions, and the six map-description
// instances, compiled once here.
#include "formats/wdt/wdt.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "formats/file_image.hpp"
#include "formats/file_set.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wdt {

std::string satellite_path(std::string_view main_path, std::string_view suffix) {
    std::string_view stem = main_path;
    if (stem.size() >= 4 && stem.substr(stem.size() - 4) == ".wdt") stem.remove_suffix(4);
    return fmt::format("{}_{}.wdt", stem, suffix);
}

namespace detail {

namespace {

std::string satellite_label(Satellite s) { return fmt::format("_{} satellite", suffix_of(s)); }

// The FileDataID the header of the 8.1+ layouts gives a satellite.
template <class Header>
std::uint32_t& header_fdid(Header& header, Satellite s) {
    switch (s) {
        case Satellite::occlusion: return header.occ_fdid;
        case Satellite::lights: return header.lgt_fdid;
        case Satellite::fogs: return header.fogs_fdid;
        case Satellite::particulates: break;
    }
    return header.mpv_fdid;
}

// Whether a satellite holds anything a file of its own must keep: an image
// that differs from that of an empty satellite (a chunk read, a preserved
// chunk, trailing bytes, a list entry, or only a version of its own). An
// empty satellite is no file: a map without occlusion, lights, fogs or
// volumes gets no empty files of those names.
template <class Part>
bool holds_a_file(const Part&, const Bytes& image) {
    static const Bytes empty_image = [] {
        auto written = Part{}.write();
        return written ? *std::move(written) : Bytes{};
    }();
    return image != empty_image;
}

// Whether the file `key` names in `fs` would read back as a satellite that
// holds something: one a save of an empty satellite must not leave for the
// next read to find. A file that does not read at all counts as holding.
template <class Part>
bool holds_a_stale_file(fs::FileSystem& fs, const fs::FileKey& key) {
    if (!fs.exists(key)) return false;
    auto bytes = fs.read_file(key);
    Part found;
    if (!bytes || !found.read(*bytes)) return true;
    return holds_a_file(found, *bytes);
}

}  // namespace

template <ClientVersion V>
    requires map_version<V>
auto WDT<V>::read(fs::FileSystem& source, const fs::FileKey& key) -> Result<void> {
    VOSTREL_TRY_ASSIGN(const Bytes main_bytes, source.read_file(key));
    *this = WDT{};
    VOSTREL_TRY(root.read(main_bytes));
    if (root.mver != root::main_file_version)
        return fail(ErrorCode::FormatVersionMismatch, "WDT MVER is {}, expected {}", root.mver,
                    root::main_file_version);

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

template <ClientVersion V>
    requires map_version<V>
auto WDT<V>::write(fs::FileSystem& dest, const fs::FileKey& key) const -> Result<void> {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving a WDT needs a path for the main key"));
    // A read refuses a main file of another version, so a save does too.
    if (root.mver != root::main_file_version)
        return fail(ErrorCode::FormatVersionMismatch, "saving a WDT whose MVER is {}: a read expects {}", root.mver,
                    root::main_file_version);
    VOSTREL_TRY(save.primary(encode(root)));

    std::vector<Satellite> stored_kinds;
    std::vector<Satellite> unlisted_kinds;
    VOSTREL_TRY(each_satellite(*this, [&](const auto& part, Satellite s) -> Result<void> {
        using Part = std::remove_cvref_t<decltype(part)>;
        VOSTREL_TRY_ASSIGN(PendingFile file,
                           pending_file(satellite_path(save.canonical(), suffix_of(s)), satellite_label(s), encode(part)));
        // An empty satellite is no file of its own, but a file the next read
        // would find in its place must not bring back what the map no longer
        // holds: by id, the saved main file names none; by name, the empty
        // image is stored over it.
        if (!holds_a_file(part, file.bytes)) {
            if constexpr (satellites_by_fdid) {
                auto header = root.header;
                const std::uint32_t id = header_fdid(header, s);
                if (id != 0 && holds_a_stale_file<Part>(dest, fs::FileKey(FileDataID{id}))) unlisted_kinds.push_back(s);
                return {};
            } else {
                if (!holds_a_stale_file<Part>(dest, fs::FileKey(file.path))) return {};
            }
        }
        if constexpr (satellites_by_fdid)
            if (!save.numbers_files())
                return fail(ErrorCode::NotSupported,
                            "{}: a map of this client finds its satellites by FileDataID, and this file system gives "
                            "stored files none; the saved satellite would not be found",
                            file.label);
        save.add(std::move(file));
        stored_kinds.push_back(s);
        return {};
    }));

    // Where satellites are found by FileDataID, the main file is stored
    // before them, so that it receives its own FileDataID first, naming none
    // of those this save stores or unlists, so that a save failing part way
    // leaves no main file naming a satellite it did not store; it is stored
    // again naming the ids they were given, so that a read of the saved map
    // loads the saved satellites. The header keeps the ids of satellites not
    // stored here. By name, the main file names its satellites by its path:
    // it is stored after them.
    if constexpr (satellites_by_fdid) {
        auto first = root.header;
        for (const Satellite s : stored_kinds) header_fdid(first, s) = 0;
        for (const Satellite s : unlisted_kinds) header_fdid(first, s) = 0;
        if (first != root.header) {
            Root unnamed = root;
            unnamed.header = first;
            VOSTREL_TRY(save.primary(encode(unnamed)));
        }
        return save.finish(PrimaryStore::first,
                           [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
                               auto header = first;
                               for (std::size_t i = 0; i < stored.size(); ++i)
                                   header_fdid(header, stored_kinds[i]) = stored[i];
                               if (header == first) return std::nullopt;
                               Root relisted = root;
                               relisted.header = header;
                               return relisted.write();
                           });
    } else {
        return save.finish(PrimaryStore::last);
    }
}

template <ClientVersion V>
    requires map_version<V>
void WDT<V>::check_structure(ValidationReport& report) const {
    describe::for_each_field<WDT>([&](const auto& f, auto) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (!F::is_absent && !std::is_same_v<typename F::value_type, Root>) {
            const std::uint64_t start = report.size();
            F::get(*this).check_structure(report);
            report.prefix_paths(start, f.name);
        }
    });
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
