#pragma once
// Saving whole map descriptions: the main file and every satellite that holds
// something, encoded before the first is stored. Compiled with the map's
// instances (wdt.cpp): a unit of its own would parse the map's headers again
// for this one member.
#include "formats/wdt/wdt.hpp"

#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/file_image.hpp"
#include "formats/file_set.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wdt::detail {

namespace {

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
auto WDT<V>::write(fs::FileSystem& dest, const fs::FileKey& key) const -> Result<void> {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving a WDT needs a path for the main key"));
    // What a read refuses of the main file, under the path validate() of the
    // map gives it; the main file's write refuses the same.
    VOSTREL_TRY(refuse_unreadable(root, "root"));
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

    // The main file names its satellites (by FileDataID, or by its path): it
    // is stored after them, taking its id after theirs; the files go in
    // place together, so a save that fails leaves the map as it was. By
    // FileDataID it names the ids the stored satellites were given, none for
    // those unlisted, and keeps the ids of satellites not stored here.
    if constexpr (satellites_by_fdid) {
        auto first = root.header;
        for (const Satellite s : unlisted_kinds) header_fdid(first, s) = 0;
        if (first != root.header) {
            Root unnamed = root;
            unnamed.header = first;
            VOSTREL_TRY(save.primary(encode(unnamed)));
        }
        return save.finish(PrimaryStore::last,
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

}  // namespace vostrel::formats::wdt::detail
