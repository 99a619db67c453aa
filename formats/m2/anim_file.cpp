/*
 * Turns the key of one animation sequence into the file holding its data. The AFID table is asked
 * first, and its FileDataID wins over a name built from the model's stem. The label, the origin
 * and the loader all go through anim_file_key, so they agree on which file a key means.
 */
#include "formats/m2/anim_file.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "formats/file_set.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::m2 {

std::string model_stem(std::string_view path) {
    static constexpr std::array<std::string_view, 8> suffixes{".m2",  ".M2",  ".mdx",  ".MDX",
                                                              ".mdl", ".MDL", ".skel", ".SKEL"};
    // The first match returns, so one suffix at most is removed: "a.skel.m2" gives "a.skel".
    for (const std::string_view suffix : suffixes)
        if (path.ends_with(suffix)) return std::string(path.substr(0, path.size() - suffix.size()));
    return std::string(path);
}

std::optional<std::string> satellite_stem(const fs::FileSystem& source, const fs::FileKey& key) {
    const std::optional<FileSetPath> where = file_set_path(source, key);
    if (!where) return std::nullopt;
    return model_stem(where->canonical);
}

std::uint32_t AnimFileTable::file_of(SequenceKey key) {
    auto same = [key](const AnimFileEntry& e) { return e.anim_id == key.anim_id && e.sub_anim_id == key.sub_anim_id; };
    constexpr std::size_t short_table = 32;
    // Up to 32 entries are scanned in place, without the sorted copy.
    if (entries_.size() <= short_table) {
        const auto it = std::ranges::find_if(entries_, same);
        return it == entries_.end() ? 0 : it->file_id;
    }
    auto order = [](const AnimFileEntry& e) { return SequenceKey{e.anim_id, e.sub_anim_id}; };
    if (!sorted_built_) {
        sorted_.assign(entries_.begin(), entries_.end());
        // Stability keeps entries of equal key in table order, so the search below lands on the
        // entry a scan would find first.
        std::ranges::stable_sort(sorted_, std::less<>{}, order);
        sorted_built_ = true;
    }
    // lower_bound may stop at the end or at a larger key, hence the test with same.
    const auto it = std::ranges::lower_bound(sorted_, key, std::less<>{}, order);
    return it != sorted_.end() && same(*it) ? it->file_id : 0;
}

std::optional<fs::FileKey> anim_file_key(AnimFileTable& table, const std::optional<std::string>& stem,
                                         SequenceKey key) {
    // An entry whose file id is 0 counts as no entry and falls through to the name.
    if (const std::uint32_t id = table.file_of(key); id != 0) return fs::FileKey(FileDataID{id});
    if (stem) return fs::FileKey(anim_file_name(*stem, key));
    return std::nullopt;
}

std::string anim_file_label(AnimFileTable& table, const std::optional<std::string>& stem, SequenceKey key) {
    const auto file = anim_file_key(table, stem, key);
    // A key without a file still gets a name, built on an empty stem and left unquoted.
    if (!file) return anim_file_name({}, key);
    if (file->fdid) return fmt::format("FileDataID {}", file->fdid->value);
    return fmt::format("'{}'", *file->path);
}

HeldFileOrigin anim_file_origin(AnimFileTable& table, const std::optional<std::string>& stem, SequenceKey key) {
    const auto file = anim_file_key(table, stem, key);
    // With no file, the origin stays default-built.
    if (!file) return {};
    auto name = std::make_shared<const std::string>(anim_file_label(table, stem, key));
    if (file->fdid) return {file->fdid->value, 0, std::move(name)};
    return {0, path_digest(*file->path), std::move(name)};
}

std::uint64_t anim_path_digest(std::string_view stem, SequenceKey key) {
    return path_digest(*fs::FileKey(anim_file_name(stem, key)).path);
}

Result<Bytes> load_anim_file(fs::FileSystem& source, AnimFileTable& table, const std::optional<std::string>& stem,
                             SequenceKey key) {
    if (auto file = anim_file_key(table, stem, key)) return source.read_file(*file);
    return fail(ErrorCode::FileNotFound, "no AFID entry and no path");
}

}  // namespace vostrel::formats::m2
