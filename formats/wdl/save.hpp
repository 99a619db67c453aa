#pragma once
// The save of the low-resolution map through a file system, for every layout.
// Compiled once per layout, in the units that instantiate the map's members
// (formats/wdl/CMakeLists.txt).
#include "formats/wdl/wdl_members.hpp"

#include "formats/file_set.hpp"

namespace vostrel::formats::wdl::detail {

template <ClientVersion V>
    requires wdl_layout<V>
auto WDL<V>::write(fs::FileSystem& dest, const fs::FileKey& key) const -> Result<void> {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving a WDL needs a path for the file key"));
    // The write refuses what a read would refuse (another version), so the
    // saved file comes back.
    VOSTREL_TRY(save.primary(ChunkedFile<WDL>::write()));
    return save.finish(PrimaryStore::first);
}

}  // namespace vostrel::formats::wdl::detail

#define VOSTREL_WDL_SAVE(I)                                                                                     \
    template auto vostrel::formats::wdl::detail::WDL<vostrel::formats::wdl::layouts[I]>::write(                 \
        vostrel::fs::FileSystem&, const vostrel::fs::FileKey&) const -> vostrel::Result<void>;
