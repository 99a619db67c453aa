#include "formats/m2/anim_file.hpp"

#include <array>

#include "fs/file_system.hpp"

namespace vostrel::formats::m2 {

std::string model_stem(std::string_view path) {
    static constexpr std::array<std::string_view, 8> suffixes{".m2", ".M2", ".mdx", ".MDX",
                                                              ".mdl", ".MDL", ".skel", ".SKEL"};
    for (const std::string_view suffix : suffixes)
        if (path.ends_with(suffix)) return std::string(path.substr(0, path.size() - suffix.size()));
    return std::string(path);
}

std::optional<std::string> satellite_stem(const fs::FileSystem& source, const fs::FileKey& key) {
    const fs::FileKey resolved = source.resolve(key);
    if (!resolved.path) return std::nullopt;
    // A key may carry its path as the caller spelled it; names derived from
    // it must be those of the canonical path, which is what the storages and
    // the project directory index.
    return model_stem(normalize_path(*resolved.path));
}

Result<Bytes> load_anim_file(fs::FileSystem& source, std::span<const AnimFileEntry> table,
                             const std::optional<std::string>& stem, SequenceKey key) {
    for (const AnimFileEntry& entry : table) {
        if (entry.anim_id != key.anim_id || entry.sub_anim_id != key.sub_anim_id) continue;
        if (entry.file_id != 0) return source.read_file(fs::FileKey(FileDataID{entry.file_id}));
        break;
    }
    if (stem) return source.read_file(fs::FileKey(anim_file_name(*stem, key)));
    return fail(ErrorCode::FileNotFound, "no AFID entry and no path");
}

}  // namespace vostrel::formats::m2
