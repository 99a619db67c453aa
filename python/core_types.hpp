/*
 * Supplies compile-time descriptions of enums and records to the bindings by specializing
 * external<T> with a static constexpr description(). Such a function names its type, gives the
 * help text and adds enumerators, fields or methods through chained calls on one value. Three of
 * StringBlock's methods are described through the free functions at the top, which must therefore
 * be declared first. A specialization must be visible before external<T> is first instantiated for
 * its type. The lists are written by hand, so a new enumerator or member stays out of a
 * description until it is added here.
 */
#pragma once
// Descriptions of the core types that cannot carry them beside their
// declaration (enums, and records whose headers stay free of binding texts).

#include <string>
#include <vector>

#include "core/describe.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"

namespace vostrel_py {
// StringBlock.entries hands out copies: a new list on every call.
inline std::vector<vostrel::formats::StringBlock::Entry> string_block_entries(const vostrel::formats::StringBlock& b) {
    // Changing the returned list leaves the block as it was; text enters the block through
    // string_block_add.
    return b.entries();
}
// Takes the block by non-const reference because it changes it. The Result is handed on untouched,
// so the binding sees either the offset or the failure.
inline vostrel::Result<std::uint32_t> string_block_add(vostrel::formats::StringBlock& b, std::string_view s) {
    return b.add(s);
}
// Builds a std::string of its own, so the text handed out does not depend on the block's storage
// after a later string_block_add.
inline std::string string_block_at(const vostrel::formats::StringBlock& b, std::uint32_t offset) {
    return std::string(b.at(offset));
}
}  // namespace vostrel_py

namespace vostrel::describe {

// The enumerator strings are the names the description gives out and repeat the C++ spelling by
// hand, so renaming a value means changing both. The trailing true is also passed for Locale and
// Expansion, but not for ValidationSeverity.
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

// Twelve locales are listed, each with its name beside it. Nothing here checks the pairs: a string
// set beside the wrong enumerator would compile and name the wrong locale.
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

// The help text promises release order, so the list runs from Vanilla to TheWarWithin and a later
// expansion belongs at its end, not sorted in by name.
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

// The four fields are listed from most to least significant, as a version is written: 3.3.5 build
// 12340 has major 3, minor 3, patch 5 and build 12340. The storage kind is a property and not a
// field because it follows from the version; by its text, major 3 gives Mpq and major 6 gives
// Casc.
template <>
struct external<ClientVersion> {
    static constexpr auto description() {
        // Names the described class for the member macros below, which take bare member names, so
        // it has to come before them.
        VOSTREL_SELF(ClientVersion);
        return type<ClientVersion>("ClientVersion",
                                   "A full client version tuple (major.minor.patch, build). Determines which\n"
                                   "storage backend and archive chain a client uses. The versions namespace\n"
                                   "provides constants for the releases vostrel targets.")
            .with(ordered)
            .fields(VOSTREL_FIELD(major, "Expansion number, e.g. 3 for Wrath of the Lich King."),
                    VOSTREL_FIELD(minor, "Minor version within the expansion."),
                    VOSTREL_FIELD(patch, "Patch version within the minor release."),
                    VOSTREL_FIELD(build, "Exact client build number, e.g. 12340 for 3.3.5a."))
            .methods(VOSTREL_PROPERTY(storage_kind,
                                      "Which storage technology this client generation uses: Mpq for pre-WoD (< 6.0) "
                                      "clients, Casc otherwise."));
    }
};

// Wraps one number in a type of its own, so that in Python an identifier is distinct from a plain
// int. The number itself is reached through value, and ordered is requested here as for
// ClientVersion.
template <>
struct external<FileDataID> {
    static constexpr auto description() {
        VOSTREL_SELF(FileDataID);
        return type<FileDataID>("FileDataID",
                                "A strongly-typed FileDataID — the numeric file identifier used by CASC-era\n"
                                "clients (u32, matching the client's root manifest and DB2 references).")
            .with(ordered)
            .fields(VOSTREL_FIELD(value, "The raw numeric identifier."));
    }
};

// Unlike the other enumerations here, each value carries its own help text, because the choice
// between warning and error decides whether a report is ok().
template <>
struct external<formats::ValidationSeverity> {
    static constexpr auto description() {
        using S = formats::ValidationSeverity;
        return enumeration<S>("ValidationSeverity",
                              "How a validation finding affects the file's fitness for the client.")
            .values(enumerator(S::warning, "warning", "Suspicious, but real client files ship it; the file loads."),
                    enumerator(S::error, "error", "The client would misread or crash on a file written like this."));
    }
};

// The three fields are marked no_default, where those of ClientVersion and FileDataID are not: a
// finding without a severity, path or message would tell its reader nothing.
template <>
struct external<formats::ValidationIssue> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::ValidationIssue);
        return type<vostrel_self>("ValidationIssue",
                                  "One validate() finding: where it is, how bad it is, and what is wrong.")
            .fields(VOSTREL_FIELD(severity,
                                  "Whether the client would misread the file (error) or merely find it unusual "
                                  "(warning).",
                                  no_default),
                    VOSTREL_FIELD(path, "Member path from the validated entity, e.g.\n\"groups[3].body.indices\".",
                                  no_default),
                    VOSTREL_FIELD(message, "What is wrong, with the numbers involved.", no_default));
    }
};

template <>
struct external<formats::ValidationReport> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::ValidationReport);
        using IssuesFn = std::vector<formats::ValidationIssue>& (formats::ValidationReport::*)();
        // IssuesFn picks the non-const issues(), which returns a reference to the report's own
        // vector; a plain member address could not choose between overloads. The other properties
        // are results of the report, not stored fields of the description. With two warnings and
        // one error, size is 3, error_count is 1 and ok is false.
        return type<vostrel_self>("ValidationReport",
                                  "Everything one validate() pass found, in member order. Validation is\n"
                                  "linter-style — it never stops at the first finding, so a broken entity\n"
                                  "reports every violated contract at once. A report is ok() when it holds\n"
                                  "no errors; warnings mark states real client files ship.")
            .ctors()
            .methods(VOSTREL_PROPERTY(truncated, "Whether findings were dropped because the report hit its size cap."),
                     VOSTREL_PROPERTY(ok, "Whether the entity is fit to write: no error-severity findings (warnings "
                                          "do not fail a report)."),
                     VOSTREL_PROPERTY(error_count, "The number of error-severity findings."),
                     VOSTREL_PROPERTY(warning_count, "The number of warning-severity findings."),
                     property<static_cast<IssuesFn>(&vostrel_self::issues)>(
                         "issues", "Every finding, in the order the walk recorded them."),
                     VOSTREL_PROPERTY(size, "The total finding count (errors and warnings)."));
    }
};

// The offset counts bytes in the blob and is not the entry's position in the list. If the first
// string is "abc" at offset 0, its terminator takes byte 3, so the next string can start at 4 at
// the earliest. The description leaves out has_eq, as that of StringBlock does.
template <>
struct external<formats::StringBlock::Entry> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::StringBlock::Entry);
        return type<vostrel_self>("Entry", "One decoded string and the blob byte offset other chunks reference it by.")
            .fields(VOSTREL_FIELD(offset, "Byte offset of the string in the on-disk blob.", no_default),
                    VOSTREL_FIELD(value, "The string, without its terminator.", no_default))
            .without(has_eq);
    }
};

// at, add and entries go through the free functions above, while empty and size name members of
// the block. Offsets are what ties the methods together: add returns the one that at later takes.
// With "abc" starting at offset 0, at(0) gives "abc" and at(1) gives the suffix "bc".
template <>
struct external<formats::StringBlock> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::StringBlock);
        return type<vostrel_self>("StringBlock",
                                  "A chunk of zero-terminated strings (texture and model filenames, group\n"
                                  "names), decoded into (offset, value) entries. Other chunks reference\n"
                                  "entries by their byte offset in the on-disk blob; adding appends, and\n"
                                  "existing offsets never move.")
            .ctors()
            .methods(method<&vostrel_py::string_block_at>(
                         "at",
                         "The string at a byte offset another chunk stored; empty if the offset lands on padding or "
                         "out of range.",
                         "the referenced string (a mid-entry offset yields the suffix)",
                         arg{"offset", "byte offset into the on-disk blob"}),
                     method<&vostrel_py::string_block_add>(
                         "add", "Append a string; existing offsets never move.",
                         "the offset the new string starts at - the value to store in referencing chunks",
                         arg{"string", "the string to append (no embedded zero bytes)"}),
                     method<&vostrel_py::string_block_entries>("entries", "The decoded entries, in blob order.",
                                                               "the (offset, value) entries"),
                     VOSTREL_PROPERTY(empty, "Whether the on-disk blob holds any bytes."),
                     VOSTREL_PROPERTY(size, "The on-disk blob size in bytes, trailing padding included."))
            .without(has_eq);
    }
};

// Shows both the raw integer and the scaled number. A raw value of 32767 (0x7FFF) stands for 1.0,
// -32767 for -1.0, and 16384 for about 0.50002, since the divisor is 32767 and not 32768.
template <>
struct external<formats::common::fixed16> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::common::fixed16);
        return type<vostrel_self>("fixed16", "A signed 16-bit fixed-point value with an implicit 0x7FFF scale.")
            .fields(VOSTREL_FIELD(value, "The raw fixed-point integer; value / 0x7FFF is the float."))
            .methods(VOSTREL_PROPERTY(as_float, "The value as a float in [-1, 1]."));
    }
};

}  // namespace vostrel::describe
