// The formats whose audits are still to come: terrain tiles, map
// descriptions and low-resolution maps. Their entry points exist so that the
// audit entry classifies and routes their paths already; each answers with a
// failed report naming its format until its audit replaces it here.
#include <string_view>

#include "audit/audits.hpp"

namespace vostrel::audit {

namespace {

RoundtripReport not_yet_audited(std::string_view format) {
    return RoundtripReport{false, std::string(format), "no audit for this format yet", {}};
}

}  // namespace

RoundtripReport roundtrip_adt_by_version(fs::FileSystem&, const std::string&, ClientVersion) {
    return not_yet_audited("adt");
}

RoundtripReport roundtrip_wdt_by_version(fs::FileSystem&, const std::string&, ClientVersion) {
    return not_yet_audited("wdt");
}

RoundtripReport roundtrip_wdl_by_version(fs::FileSystem&, const std::string&, ClientVersion) {
    return not_yet_audited("wdl");
}

}  // namespace vostrel::audit
