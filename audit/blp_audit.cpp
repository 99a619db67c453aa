// Textures round-trip byte for byte; a difference is named by the region of
// the file that holds it: header, palette, a mip level, or the bytes between
// and after them.
#include <string>

#include <fmt/format.h>

#include "audit/audits.hpp"
#include "audit/blp_regions.hpp"
#include "audit/dispatch.hpp"
#include "formats/blp/blp.hpp"
#include "fs/file_key.hpp"

namespace vostrel::audit {

std::string blp_region(std::uint64_t position, std::span<const std::uint32_t, 16> offsets,
                       std::span<const std::uint32_t, 16> sizes) {
    using formats::blp::BLP;
    if (position < BLP::header_size) return "header";
    if (position < BLP::header_region_size) return "palette";
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::uint64_t begin = offsets[i], size = sizes[i];
        if (begin != 0 && size != 0 && begin <= position && position < begin + size) return fmt::format("mip {}", i);
    }
    return "gap/tail";
}

RoundtripReport roundtrip_blp(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    const Result<Bytes> read = fs.read_file(fs::FileKey(path));
    if (auto outcome = read_outcome(report, "read", read)) return *std::move(outcome);
    formats::blp::BLP texture;
    if (auto parsed = texture.read(*read); !parsed) return {false, "parse", parsed.error().message, {}};
    const Result<Bytes> written = texture.write();
    if (!written) return {false, "write", written.error().message, {}};
    const auto at = first_difference(*read, *written);
    if (!at) return report;
    // The mip tables as the parse read them from the file.
    const std::string region = blp_region(*at, texture.source_offsets, texture.source_sizes);
    return {false, "compare",
            fmt::format("first divergence at {:#x} inside {} (sizes {} vs {})", *at, region, read->size(),
                        written->size()),
            {}};
}

RoundtripReport roundtrip_blp_guarded(fs::FileSystem& fs, const std::string& path) {
    return guarded([&] { return roundtrip_blp(fs, path); });
}

}  // namespace vostrel::audit
