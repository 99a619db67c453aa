#pragma once
// Client builds, expansions, storage kinds, FileDataIDs and locales.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/describe.hpp"

namespace vostrel {

enum class StorageKind : std::int32_t { Mpq = 0, Casc = 1 };

// A client build; structural, so it serves as the template argument of every
// per-version format.
struct ClientVersion {
    std::uint16_t major{0};
    std::uint16_t minor{0};
    std::uint16_t patch{0};
    std::uint32_t build{0};

    constexpr StorageKind storage_kind() const noexcept { return major > 5 ? StorageKind::Casc : StorageKind::Mpq; }

    friend constexpr bool operator==(const ClientVersion&, const ClientVersion&) = default;
    friend constexpr auto operator<=>(const ClientVersion&, const ClientVersion&) = default;
};

// Every release vostrel targets, in release order, one row each:
//   X(enumerator, short name, major, minor, patch, build)
// The enumerator names the Expansion and is the class-name suffix of the
// release's era classes ("WDL" + "TheWarWithin"); the short name is the
// versions constant, vostrel.versions.<short> and vostrel.db.tables.<short>;
// the rest is the one targeted build. Everything that lists the releases
// (Expansion and its description, versions, release_table, version_table,
// expansion_names, expansion_count, the Python tables) follows from this list,
// so a new release is one row here.
#define VOSTREL_RELEASES(X)                        \
    X(Vanilla, vanilla, 1, 12, 1, 5875)            \
    X(Tbc, tbc, 2, 4, 3, 8606)                     \
    X(Wotlk, wotlk, 3, 3, 5, 12340)                \
    X(Cata, cata, 4, 3, 4, 15595)                  \
    X(Mop, mop, 5, 4, 8, 18414)                    \
    X(Wod, wod, 6, 2, 4, 21742)                    \
    X(Legion, legion, 7, 3, 5, 26972)              \
    X(Bfa, bfa, 8, 3, 7, 35662)                    \
    X(Shadowlands, shadowlands, 9, 2, 7, 45745)    \
    X(Dragonflight, dragonflight, 10, 2, 7, 55664) \
    X(TheWarWithin, tww, 11, 2, 7, 65299)

// Numbered in release order from 0.
enum class Expansion : std::int32_t {
#define VOSTREL_RELEASE_ENUMERATOR(name, short_name, ...) name,
    VOSTREL_RELEASES(VOSTREL_RELEASE_ENUMERATOR)
#undef VOSTREL_RELEASE_ENUMERATOR
};

namespace versions {
#define VOSTREL_RELEASE_VERSION(name, short_name, ...) inline constexpr ClientVersion short_name{__VA_ARGS__};
VOSTREL_RELEASES(VOSTREL_RELEASE_VERSION)
#undef VOSTREL_RELEASE_VERSION
}  // namespace versions

// One row of the release list.
struct ReleaseRow {
    Expansion expansion{};
    std::string_view name;        // the enumerator, and the suffix of the era class names
    std::string_view short_name;  // the versions constant and the Python module names
    ClientVersion version;
};

// Indexed by Expansion.
inline constexpr std::array release_table{
#define VOSTREL_RELEASE_ROW(name, short_name, ...) \
    ReleaseRow{Expansion::name, #name, #short_name, versions::short_name},
    VOSTREL_RELEASES(VOSTREL_RELEASE_ROW)
#undef VOSTREL_RELEASE_ROW
};

inline constexpr std::size_t expansion_count = release_table.size();

// What every consumer of a release list relies on. Row i is Expansion i;
// expansion_of takes the Expansion from the major; each family gates its
// layouts on ascending builds; Python binds a constant and a module per short
// name. Checked here and by the compile probes on tables they change.
template <std::size_t N>
constexpr bool releases_complete(const std::array<ReleaseRow, N>& rows) noexcept {
    for (const ReleaseRow& r : rows)
        if (r.version == ClientVersion{} || r.version.build == 0 || r.name.empty()) return false;
    return true;
}

template <std::size_t N>
constexpr bool releases_ascending(const std::array<ReleaseRow, N>& rows) noexcept {
    for (std::size_t i = 1; i < N; ++i)
        if (!(rows[i - 1].version < rows[i].version)) return false;
    return true;
}

template <std::size_t N>
constexpr bool releases_numbered(const std::array<ReleaseRow, N>& rows) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].expansion != static_cast<Expansion>(i) || static_cast<std::size_t>(rows[i].version.major) != i + 1)
            return false;
    return true;
}

template <std::size_t N>
constexpr bool short_names_distinct(const std::array<ReleaseRow, N>& rows) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].short_name.empty()) return false;
        for (std::size_t j = i + 1; j < N; ++j)
            if (rows[i].short_name == rows[j].short_name) return false;
    }
    return true;
}

template <const auto& Rows>
constexpr bool release_rows_checked() {
    static_assert(releases_complete(Rows),
                  "a release row is incomplete: each names its enumerator and its full build (no default entry)");
    static_assert(releases_ascending(Rows), "the release rows are not in strictly ascending order of build");
    static_assert(releases_numbered(Rows),
                  "release row i is not Expansion i of major i + 1 (expansion_of reads the Expansion off the major)");
    static_assert(short_names_distinct(Rows),
                  "a release row's short name is missing or repeated: vostrel.versions and vostrel.db.tables bind "
                  "one constant and one module per short name");
    return true;
}

static_assert(release_rows_checked<release_table>());

// Indexed by Expansion: the one targeted build of each expansion.
inline constexpr std::array<ClientVersion, expansion_count> version_table = [] {
    std::array<ClientVersion, expansion_count> out{};
    for (std::size_t i = 0; i < expansion_count; ++i) out[i] = release_table[i].version;
    return out;
}();

// Indexed by Expansion: its enumerator's name.
inline constexpr std::array<std::string_view, expansion_count> expansion_names = [] {
    std::array<std::string_view, expansion_count> out{};
    for (std::size_t i = 0; i < expansion_count; ++i) out[i] = release_table[i].name;
    return out;
}();

struct FileDataID {
    std::uint32_t value{0};

    friend constexpr bool operator==(const FileDataID&, const FileDataID&) = default;
    friend constexpr auto operator<=>(const FileDataID&, const FileDataID&) = default;
};

enum class Locale : std::int32_t {
    enUS = 0, enGB = 1, deDE = 2, frFR = 3, ruRU = 4, esES = 5,
    esMX = 6, koKR = 7, zhCN = 8, zhTW = 9, ptBR = 10, itIT = 11,
};

inline constexpr std::size_t locale_count = 12;

struct LocaleRow {
    std::string_view code;
    std::uint32_t casc_flag;
};

// In ascending CASC flag order.
inline constexpr std::array<LocaleRow, locale_count> locale_table{{
    {"enUS", 0x2},    {"koKR", 0x4},    {"frFR", 0x10},   {"deDE", 0x20},
    {"zhCN", 0x40},   {"esES", 0x80},   {"zhTW", 0x100},  {"enGB", 0x200},
    {"esMX", 0x1000}, {"ruRU", 0x2000}, {"ptBR", 0x4000}, {"itIT", 0x8000},
}};

// Locale value -> row of locale_table.
inline constexpr std::array<std::uint8_t, locale_count> locale_rows{0, 7, 3, 2, 9, 5, 8, 1, 4, 6, 10, 11};

constexpr std::optional<Expansion> expansion_of(ClientVersion v) noexcept {
    if (v.major < 1 || v.major > expansion_count) return std::nullopt;
    return static_cast<Expansion>(v.major - 1);
}

constexpr std::optional<Expansion> to_expansion(ClientVersion v) noexcept {
    for (std::size_t i = 0; i < version_table.size(); ++i)
        if (version_table[i] == v) return static_cast<Expansion>(i);
    return std::nullopt;
}

constexpr ClientVersion to_client_version(Expansion e) noexcept { return version_table[static_cast<std::size_t>(e)]; }

constexpr std::string_view locale_code(Locale l) noexcept {
    return locale_table[locale_rows[static_cast<std::size_t>(l)]].code;
}

constexpr std::uint32_t casc_locale_flag(Locale l) noexcept {
    return locale_table[locale_rows[static_cast<std::size_t>(l)]].casc_flag;
}

std::optional<Locale> parse_locale(std::string_view text) noexcept;

// The Expansion name of the targeted build equal to `v`; "Vanilla" otherwise.
std::string era_name(ClientVersion v);

// The class-name stem for the run of targeted builds sharing one layout with `first`.
std::string era_span_name(ClientVersion first, std::span<const ClientVersion> gates,
                          std::span<const ClientVersion> targets);

}  // namespace vostrel

// The descriptions Python binds these types by.
namespace vostrel::describe {

template <>
struct external<StorageKind> {
    static constexpr auto description() {
        return enumeration<StorageKind>("StorageKind",
                                        "Which storage technology a client generation uses: Mpq for pre-WoD clients\n"
                                        "(StormLib), Casc for WoD+ (CascLib).",
                                        true)
            .values(VOSTREL_ENUMERATOR(StorageKind, Mpq), VOSTREL_ENUMERATOR(StorageKind, Casc));
    }
};

template <>
struct external<Locale> {
    static constexpr auto description() {
        using L = Locale;
        return enumeration<Locale>("Locale", "Game client locale; enumerators use the client's own four-letter codes.",
                                   true)
            .values(VOSTREL_ENUMERATOR(L, enUS), VOSTREL_ENUMERATOR(L, enGB), VOSTREL_ENUMERATOR(L, deDE),
                    VOSTREL_ENUMERATOR(L, frFR), VOSTREL_ENUMERATOR(L, ruRU), VOSTREL_ENUMERATOR(L, esES),
                    VOSTREL_ENUMERATOR(L, esMX), VOSTREL_ENUMERATOR(L, koKR), VOSTREL_ENUMERATOR(L, zhCN),
                    VOSTREL_ENUMERATOR(L, zhTW), VOSTREL_ENUMERATOR(L, ptBR), VOSTREL_ENUMERATOR(L, itIT));
    }
};

template <>
struct external<Expansion> {
    static constexpr auto description() {
        enum_desc<Expansion, expansion_count> out{
            "Expansion",
            "The expansion a client belongs to, in release order. The enumerable\n"
            "counterpart of a full ClientVersion: versioned format classes and\n"
            "factories are keyed on it (each enumerator maps to the\n"
            "last-minor-of-major release in the versions namespace).",
            true};
        for (std::size_t i = 0; i < expansion_count; ++i)
            out.enumerators[i] = enumerator(release_table[i].expansion, release_table[i].name);
        return out;
    }
};

template <>
struct external<ClientVersion> {
    static constexpr auto description() {
        VOSTREL_SELF(ClientVersion);
        return type<ClientVersion>("ClientVersion",
                                   "A full client version tuple (major.minor.patch, build). Determines which\n"
                                   "storage backend and archive chain a client uses. The versions namespace\n"
                                   "provides constants for the releases vostrel targets. An immutable value\n"
                                   "(it hashes by value): another version is a new ClientVersion.")
            .with(ordered | value_key)
            .fields(VOSTREL_FIELD(major, "Expansion number, e.g. 3 for Wrath of the Lich King.", read_only),
                    VOSTREL_FIELD(minor, "Minor version within the expansion.", read_only),
                    VOSTREL_FIELD(patch, "Patch version within the minor release.", read_only),
                    VOSTREL_FIELD(build, "Exact client build number, e.g. 12340 for 3.3.5a.", read_only))
            .methods(VOSTREL_PROPERTY(storage_kind,
                                      "Which storage technology this client generation uses: Mpq for pre-WoD (< 6.0) "
                                      "clients, Casc otherwise."));
    }
};

template <>
struct external<FileDataID> {
    static constexpr auto description() {
        VOSTREL_SELF(FileDataID);
        return type<FileDataID>("FileDataID",
                                "A strongly-typed FileDataID — the numeric file identifier used by CASC-era\n"
                                "clients (u32, matching the client's root manifest and DB2 references).\n"
                                "An immutable value (it hashes by value): another id is a new FileDataID.")
            .with(ordered | value_key)
            .fields(VOSTREL_FIELD(value, "The raw numeric identifier.", read_only));
    }
};

}  // namespace vostrel::describe
