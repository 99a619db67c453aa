/*
 * Builds the failed report a dispatch returns when no audit was chosen.
 */
#include "audit/dispatch.hpp"

namespace vostrel::audit {

RoundtripReport unrecognized_version(ClientVersion version) {
    // A known patch with another build number also ends here, so the text gives all four fields.
    return RoundtripReport{false, "dispatch",
                           fmt::format("unrecognized client version {}.{}.{} (build {}) \xe2\x80\x94 not one of the "
                                       "targeted releases",
                                       version.major, version.minor, version.patch, version.build),
                           {}};
}

}  // namespace vostrel::audit
