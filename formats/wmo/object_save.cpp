// Saving whole world objects: the root under its key's path and each group
// file under the name formed from it, encoded before the first is stored.
#include "formats/wmo/wmo.hpp"

#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "formats/file_set.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wmo::detail {


// Trailing return types keep the formatter from folding the constraint
// into the declarations.
template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::save(fs::FileSystem& dest, const fs::FileKey& key) const -> Result<void> {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving a WMO needs a path for the root key"));
    VOSTREL_TRY(check_writable());

    VOSTREL_TRY(save.primary(root.write()));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        VOSTREL_TRY_ASSIGN(PendingFile group,
                           pending_file(group_path(save.canonical(), i), fmt::format("group {}", i), groups[i].write()));
        save.add(std::move(group));
    }

    // The root is stored before its groups, so that it receives its own
    // FileDataID first, and again with the entries of the groups it holds
    // that hold 0 naming the ids their files were given, so that a read of
    // the saved root loads the saved groups. An id held is the object's (read
    // with it, or set by a script) and is written as held; so are the
    // entries past the groups, which name the level-of-detail group files
    // the object does not hold. check_writable refused a list whose ids do
    // not lie where the client looks for each group's files.
    return save.finish(PrimaryStore::first, [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        if constexpr (holds_part<Root, wmo::root::detail::RootLegion>) {
            if (save.numbers_files()) {
                std::vector<std::uint32_t> listed = root.group_fdids;
                relist(listed, stored);
                if (listed != root.group_fdids) {
                    Root relisted = root;
                    relisted.group_fdids = std::move(listed);
                    return relisted.write();
                }
            }
        }
        return std::nullopt;
    });
}

}  // namespace vostrel::formats::wmo::detail

#define VOSTREL_WMO_SAVE(I)                                                                           \
    template auto vostrel::formats::wmo::detail::WMO<vostrel::formats::wmo::object_layouts[I]>::save( \
        vostrel::fs::FileSystem&, const vostrel::fs::FileKey&) const -> vostrel::Result<void>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::object_layouts, VOSTREL_WMO_OBJECT_LAYOUTS, VOSTREL_WMO_SAVE)
#undef VOSTREL_WMO_SAVE
