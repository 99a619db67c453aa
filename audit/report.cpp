#include "audit/report.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::audit {

RoundtripReport skipped(std::string_view reason) {
    RoundtripReport report;
    report.stage = fmt::format("skipped:{}", reason);
    return report;
}

RoundtripReport failed(RoundtripReport& report, std::string stage, std::string error) {
    report.ok = false;
    report.stage = std::move(stage);
    report.error = std::move(error);
    return std::move(report);
}

std::optional<RoundtripReport> read_outcome(RoundtripReport& report, std::string stage, const Result<Bytes>& read) {
    if (read) {
        if (!read->empty()) return std::nullopt;
        return skipped("empty-file");
    }
    if (read.error().code == ErrorCode::EncryptedContent) return skipped("encrypted");
    return failed(report, std::move(stage), read.error().message);
}

std::optional<std::uint64_t> first_difference(ByteSpan a, ByteSpan b) noexcept {
    // Equal sizes, the common case, settle with one block comparison; the
    // byte scan runs only on a known difference or on different sizes.
    if (a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0)) return std::nullopt;
    const std::size_t shorter = std::min(a.size(), b.size());
    const auto [at, _] = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(shorter), b.begin());
    return static_cast<std::uint64_t>(at - a.begin());
}

std::optional<std::string> first_byte_divergence(ByteSpan first, ByteSpan rewrite) {
    const auto at = first_difference(first, rewrite);
    if (!at) return std::nullopt;
    return fmt::format("first divergence at {:#x} (sizes {} vs {})", *at, first.size(), rewrite.size());
}

namespace {

// The chunk of `bytes` whose header or payload holds `position`. Offsets are
// 64-bit, so a hostile size neither wraps the walk back nor repeats it: a
// size past the end takes every later position, and the walk ends there.
std::string chunk_holding(ByteSpan bytes, std::uint64_t position) {
    std::uint64_t offset = 0;
    while (bytes.size() >= 8 && offset <= bytes.size() - 8) {
        const std::uint64_t end = offset + 8 + load_le<std::uint32_t>(bytes, offset + 4);
        if (position < end) return formats::chunk_label(load_le<std::uint32_t>(bytes, offset), false);
        offset = end;
    }
    return "<no chunk>";
}

void collect(RoundtripReport& report, const formats::ChunkExtras& extras, bool forward) {
    // Grown geometrically: an audit collects once per file of an entity (every
    // group of a world object), and a reservation of just what one file adds
    // would copy the whole list again for each.
    std::vector<std::string>& list = report.unknown_chunks;
    const std::size_t needed = list.size() + extras.preserved.size();
    if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
    for (const formats::PreservedChunk& chunk : extras.preserved)
        list.push_back(formats::chunk_label(chunk.magic, forward));
}

}  // namespace

std::optional<std::string> first_divergence(ByteSpan bytes_read, ByteSpan rewrite) {
    const auto at = first_difference(bytes_read, rewrite);
    if (!at) return std::nullopt;
    return fmt::format("first divergence at {:#x} inside chunk {} (sizes {} vs {})", *at,
                       chunk_holding(bytes_read, *at), bytes_read.size(), rewrite.size());
}

std::optional<std::string> compare_anims(const AnimationSet& first, const AnimationSet& rewrite) {
    for (const auto& [key, bytes] : first) {
        const auto other = rewrite.find(key);
        if (other == rewrite.end()) return fmt::format("anim {} missing from the rewrite", key);
        if (auto text = first_byte_divergence(bytes, other->second)) return fmt::format("anim {}: {}", key, *text);
    }
    for (const auto& [key, bytes] : rewrite)
        if (!first.contains(key)) return fmt::format("anim {} appeared only in the rewrite", key);
    return std::nullopt;
}

void collect_unknown_chunks(RoundtripReport& report, const formats::ChunkExtras& extras) {
    collect(report, extras, false);
}

void collect_m2_unknown_chunks(RoundtripReport& report, const formats::ChunkExtras& extras) {
    collect(report, extras, true);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, 0 when
// there is none (overlong forms, surrogates and code points past U+10FFFF
// are not well formed).
std::size_t utf8_sequence(std::string_view s) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else
        return 0;
    if (s.size() < n) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string well_formed_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = utf8_sequence(text);
        if (n == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace vostrel::audit
