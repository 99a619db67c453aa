// The format whose audit is still to come: terrain tiles. Its entry point
// exists so that the audit entry classifies and routes tile paths already;
// it answers with a failed report naming the format until the audit
// replaces it here.
#include <string>

#include "audit/audits.hpp"

namespace vostrel::audit {

RoundtripReport roundtrip_adt_by_version(fs::FileSystem&, const std::string&, ClientVersion) {
    return RoundtripReport{false, "adt", "no audit for this format yet", {}};
}

}  // namespace vostrel::audit
