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

enum class Expansion : std::int32_t {
    Vanilla = 0,
    Tbc = 1,
    Wotlk = 2,
    Cata = 3,
    Mop = 4,
    Wod = 5,
    Legion = 6,
    Bfa = 7,
    Shadowlands = 8,
    Dragonflight = 9,
    TheWarWithin = 10,
};

inline constexpr std::size_t expansion_count = 11;

namespace versions {
inline constexpr ClientVersion vanilla{1, 12, 1, 5875};
inline constexpr ClientVersion tbc{2, 4, 3, 8606};
inline constexpr ClientVersion wotlk{3, 3, 5, 12340};
inline constexpr ClientVersion cata{4, 3, 4, 15595};
inline constexpr ClientVersion mop{5, 4, 8, 18414};
inline constexpr ClientVersion wod{6, 2, 4, 21742};
inline constexpr ClientVersion legion{7, 3, 5, 26972};
inline constexpr ClientVersion bfa{8, 3, 7, 35662};
inline constexpr ClientVersion shadowlands{9, 2, 7, 45745};
inline constexpr ClientVersion dragonflight{10, 2, 7, 55664};
inline constexpr ClientVersion tww{11, 2, 7, 65299};
}  // namespace versions

// Indexed by Expansion: the one targeted build of each expansion.
inline constexpr std::array<ClientVersion, expansion_count> version_table{
    versions::vanilla, versions::tbc,         versions::wotlk,        versions::cata,
    versions::mop,     versions::wod,         versions::legion,       versions::bfa,
    versions::shadowlands, versions::dragonflight, versions::tww,
};

inline constexpr std::array<std::string_view, expansion_count> expansion_names{
    "Vanilla", "Tbc", "Wotlk", "Cata", "Mop", "Wod", "Legion", "Bfa", "Shadowlands", "Dragonflight", "TheWarWithin",
};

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
            .values(enumerator(StorageKind::Mpq, "Mpq"), enumerator(StorageKind::Casc, "Casc"));
    }
};

template <>
struct external<Locale> {
    static constexpr auto description() {
        using L = Locale;
        return enumeration<Locale>("Locale", "Game client locale; enumerators use the client's own four-letter codes.",
                                   true)
            .values(enumerator(L::enUS, "enUS"), enumerator(L::enGB, "enGB"), enumerator(L::deDE, "deDE"),
                    enumerator(L::frFR, "frFR"), enumerator(L::ruRU, "ruRU"), enumerator(L::esES, "esES"),
                    enumerator(L::esMX, "esMX"), enumerator(L::koKR, "koKR"), enumerator(L::zhCN, "zhCN"),
                    enumerator(L::zhTW, "zhTW"), enumerator(L::ptBR, "ptBR"), enumerator(L::itIT, "itIT"));
    }
};

template <>
struct external<Expansion> {
    static constexpr auto description() {
        using E = Expansion;
        return enumeration<Expansion>("Expansion",
                                      "The expansion a client belongs to, in release order. The enumerable\n"
                                      "counterpart of a full ClientVersion: versioned format classes and\n"
                                      "factories are keyed on it (each enumerator maps to the\n"
                                      "last-minor-of-major release in the versions namespace).",
                                      true)
            .values(enumerator(E::Vanilla, "Vanilla"), enumerator(E::Tbc, "Tbc"), enumerator(E::Wotlk, "Wotlk"),
                    enumerator(E::Cata, "Cata"), enumerator(E::Mop, "Mop"), enumerator(E::Wod, "Wod"),
                    enumerator(E::Legion, "Legion"), enumerator(E::Bfa, "Bfa"),
                    enumerator(E::Shadowlands, "Shadowlands"), enumerator(E::Dragonflight, "Dragonflight"),
                    enumerator(E::TheWarWithin, "TheWarWithin"));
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
