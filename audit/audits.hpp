#pragma once
// The audit of each format, as the audit entry calls it: `path` is the
// canonical client path of the file, `version` selects the release whose
// layouts the audit reads and writes with. Each returns its outcome and
// raises nothing.

#include <string>

#include "audit/report.hpp"
#include "core/version.hpp"
#include "fs/file_system.hpp"

namespace vostrel::audit {

// A model (.m2) with its skins, .anim data and skeleton: every offset-image
// part is written, read back and written again, and the two writes compared.
RoundtripReport roundtrip_m2_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version);

// A world-object root (.wmo) and its group files, each rewritten byte for byte.
RoundtripReport roundtrip_wmo_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version);

// A texture (.blp), rewritten byte for byte; textures have no client version.
RoundtripReport roundtrip_blp(fs::FileSystem& fs, const std::string& path);
RoundtripReport roundtrip_blp_guarded(fs::FileSystem& fs, const std::string& path);

// A root terrain tile (.adt), a main map description (.wdt) and a
// low-resolution map (.wdl).
RoundtripReport roundtrip_adt_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version);
RoundtripReport roundtrip_wdt_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version);
RoundtripReport roundtrip_wdl_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version);

}  // namespace vostrel::audit
