#pragma once
// Finding a satellite file of a model or skeleton on a client: the name stem
// that satellite names grow from, and the loader that fetches one .anim file
// by its AFID entry or else by its name beside the stem.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::m2 {

// The path less the first model or skeleton suffix that ends it, matched in
// exactly these spellings; any other path comes back whole.
std::string model_stem(std::string_view path);

// The stem of the satellites of the file `key` names: from the canonical form
// of its path, completed through the file system; none when it has no path.
std::optional<std::string> satellite_stem(const fs::FileSystem& source, const fs::FileKey& key);

// An AFID table asked for the file of one key at a time. The first entry of
// a key decides. A read asks once per key it meets, and a file may hold as
// many entries as it holds sequences, so a long table is sorted once rather
// than walked per key.
class AnimFileTable {
public:
    explicit AnimFileTable(std::span<const AnimFileEntry> entries) noexcept : entries_(entries) {}

    // The FileDataID of the key's first entry; 0 when it has none.
    std::uint32_t file_of(SequenceKey key);

private:
    std::span<const AnimFileEntry> entries_;
    std::vector<AnimFileEntry> sorted_;  // by key, stable: the first entry of a key first
    bool sorted_built_{false};
};

// The file of the .anim data of `key`: its AFID entry's FileDataID when not
// 0, else the name beside `stem`; none when neither applies.
std::optional<fs::FileKey> anim_file_key(AnimFileTable& table, const std::optional<std::string>& stem,
                                         SequenceKey key);

// The name an AnimCache gives that file: "FileDataID <id>" or the quoted
// path; keys naming one file get one name, so the file is read once.
std::string anim_file_label(AnimFileTable& table, const std::optional<std::string>& stem, SequenceKey key);

// Where anim_file_key looks: the FileDataID, or a digest of the path.
HeldFileOrigin anim_file_origin(AnimFileTable& table, const std::optional<std::string>& stem, SequenceKey key);

// The digest of the path of the key's .anim file beside `stem`, as a read
// through a file system would name it.
std::uint64_t anim_path_digest(std::string_view stem, SequenceKey key);

// The bytes of the .anim file of `key` (anim_file_key), else FileNotFound.
// A failure of the file system comes back unchanged.
Result<Bytes> load_anim_file(fs::FileSystem& source, AnimFileTable& table, const std::optional<std::string>& stem,
                             SequenceKey key);

}  // namespace vostrel::formats::m2
