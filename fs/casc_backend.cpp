#include "fs/casc_backend.hpp"

#if !defined(VOSTREL_CASC_STORAGE)

#include "fs/atomic_file.hpp"

namespace vostrel::fs {

Result<CascStorage> CascStorage::open(CascOptions options) {
    // Without the CASC reader no candidate build configuration can be tried.
    return fail(ErrorCode::StorageOpenFailed,
                "CascOpenStorage failed for '{}' (product '{}'; no .build.info and {} build config candidate(s) tried)",
                detail::utf8(options.client_path), options.product, 0);
}

}  // namespace vostrel::fs

#endif
