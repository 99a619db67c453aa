/*
 * Turns a client version's table of archive names into the ordered list of MPQ archives present on
 * disk. expand_mpq_chain() first looks up the table's fixed entries in table order, then scans the
 * data and locale directories for patch archives and appends them, sorted by name or by update
 * number as the table's scheme says. Names are matched without regard to ASCII letter case. An
 * absent archive is skipped, while a directory listing that breaks off midway fails the whole
 * expansion.
 */
#include "fs/mpq_chain.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "fs/atomic_file.hpp"

namespace vostrel::fs {

namespace stdfs = std::filesystem;

namespace {

using R = MpqChainRoot;

// The order of the lines is the order of the resulting list, so moving a line moves its archive in
// the chain. Locale entries are looked up in the locale directory with {locale} filled in; Data
// entries are used as written.
constexpr std::array<MpqChainEntry, 13> vanilla_entries{{
    {R::Data, "base.MPQ"},     {R::Data, "dbc.MPQ"},     {R::Data, "fonts.MPQ"},   {R::Data, "interface.MPQ"},
    {R::Data, "misc.MPQ"},     {R::Data, "model.MPQ"},   {R::Data, "sound.MPQ"},   {R::Data, "speech.MPQ"},
    {R::Data, "terrain.MPQ"},  {R::Data, "texture.MPQ"}, {R::Data, "wmo.MPQ"},
    {R::Locale, "locale-{locale}.MPQ"}, {R::Locale, "speech-{locale}.MPQ"},
}};

constexpr std::array<MpqChainEntry, 6> tbc_entries{{
    {R::Data, "common.MPQ"},
    {R::Data, "expansion.MPQ"},
    {R::Locale, "locale-{locale}.MPQ"},
    {R::Locale, "speech-{locale}.MPQ"},
    {R::Locale, "expansion-locale-{locale}.MPQ"},
    {R::Locale, "expansion-speech-{locale}.MPQ"},
}};

constexpr std::array<MpqChainEntry, 10> wotlk_entries{{
    {R::Data, "common.MPQ"},
    {R::Data, "common-2.MPQ"},
    {R::Data, "expansion.MPQ"},
    {R::Data, "lichking.MPQ"},
    {R::Locale, "locale-{locale}.MPQ"},
    {R::Locale, "speech-{locale}.MPQ"},
    {R::Locale, "expansion-locale-{locale}.MPQ"},
    {R::Locale, "expansion-speech-{locale}.MPQ"},
    {R::Locale, "lichking-locale-{locale}.MPQ"},
    {R::Locale, "lichking-speech-{locale}.MPQ"},
}};

constexpr std::array<MpqChainEntry, 17> cata_entries{{
    {R::Data, "base-Win.MPQ"},
    {R::Data, "base-Mac.MPQ"},
    {R::Data, "art.MPQ"},
    {R::Data, "sound.MPQ"},
    {R::Data, "world.MPQ"},
    {R::Data, "world2.MPQ"},
    {R::Data, "expansion1.MPQ"},
    {R::Data, "expansion2.MPQ"},
    {R::Data, "expansion3.MPQ"},
    {R::Locale, "locale-{locale}.MPQ"},
    {R::Locale, "speech-{locale}.MPQ"},
    {R::Locale, "expansion1-locale-{locale}.MPQ"},
    {R::Locale, "expansion1-speech-{locale}.MPQ"},
    {R::Locale, "expansion2-locale-{locale}.MPQ"},
    {R::Locale, "expansion2-speech-{locale}.MPQ"},
    {R::Locale, "expansion3-locale-{locale}.MPQ"},
    {R::Locale, "expansion3-speech-{locale}.MPQ"},
}};

constexpr std::array<MpqChainEntry, 25> mop_entries{{
    {R::Data, "base-Win.MPQ"},
    {R::Data, "base-Mac.MPQ"},
    {R::Data, "art.MPQ"},
    {R::Data, "interface.MPQ"},
    {R::Data, "itemtexture.MPQ"},
    {R::Data, "misc.MPQ"},
    {R::Data, "model.MPQ"},
    {R::Data, "sound.MPQ"},
    {R::Data, "texture.MPQ"},
    {R::Data, "world.MPQ"},
    {R::Data, "world2.MPQ"},
    {R::Data, "expansion1.MPQ"},
    {R::Data, "expansion2.MPQ"},
    {R::Data, "expansion3.MPQ"},
    {R::Data, "expansion4.MPQ"},
    {R::Locale, "locale-{locale}.MPQ"},
    {R::Locale, "speech-{locale}.MPQ"},
    {R::Locale, "expansion1-locale-{locale}.MPQ"},
    {R::Locale, "expansion1-speech-{locale}.MPQ"},
    {R::Locale, "expansion2-locale-{locale}.MPQ"},
    {R::Locale, "expansion2-speech-{locale}.MPQ"},
    {R::Locale, "expansion3-locale-{locale}.MPQ"},
    {R::Locale, "expansion3-speech-{locale}.MPQ"},
    {R::Locale, "expansion4-locale-{locale}.MPQ"},
    {R::Locale, "expansion4-speech-{locale}.MPQ"},
}};

// The scheme decides which patch names are searched for: Numbered takes names like "patch-2.MPQ",
// Updates names like "wow-update-13164.MPQ".
const std::array<MpqChainTable, 5> tables{{
    {versions::vanilla, vanilla_entries, MpqPatchScheme::Numbered},
    {versions::tbc, tbc_entries, MpqPatchScheme::Numbered},
    {versions::wotlk, wotlk_entries, MpqPatchScheme::Numbered},
    {versions::cata, cata_entries, MpqPatchScheme::Updates},
    {versions::mop, mop_entries, MpqPatchScheme::Updates},
}};

// Folds ASCII letters alone, independent of the C locale; the bytes of a multibyte UTF-8 character
// pass unchanged.
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A file named just ".MPQ" passes with an empty stem; both callers then reject it by their checks
// on the stem.
bool ends_with_mpq(std::string_view name) noexcept { return name.size() >= 4 && iequals(name.substr(name.size() - 4), ".MPQ"); }

std::string replace_locale(std::string_view pattern, std::string_view code) {
    std::string out;
    constexpr std::string_view token = "{locale}";
    while (true) {
        const auto at = pattern.find(token);
        // Without a further token `at` is npos and substr() yields the whole rest, so the tail is
        // added before returning. "speech-{locale}.MPQ" with "enUS" grows as "speech-", "enUS",
        // ".MPQ".
        out.append(pattern.substr(0, at));
        if (at == std::string_view::npos) return out;
        out.append(code);
        pattern.remove_prefix(at + token.size());
    }
}

// Calls `visit(entry, name)` for each entry of `directory`, one level. A
// directory that cannot be opened yields nothing; a failure after the listing
// began is an error, since the chain would silently lack archives.
template <class Visit>
Result<void> scan_directory(const stdfs::path& directory, Visit&& visit) {
    std::error_code ec;
    stdfs::directory_iterator it(directory, ec);
    if (ec) return {};
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        visit(*it, detail::utf8(it->path().filename()));
    }
    // A failed increment makes the iterator equal to the end, so the loop may finish as if the
    // listing were complete; only `ec` tells the two apart.
    if (ec)
        return fail(ErrorCode::StorageOpenFailed, "cannot list '{}': {}", detail::utf8(directory), ec.message());
    return {};
}

}  // namespace

std::optional<stdfs::path> find_any_case(const stdfs::path& directory, std::string_view name) {
    std::error_code ec;
    // The exact spelling wins over all others and spares listing the directory.
    auto exact = directory / std::string(name);
    if (stdfs::exists(stdfs::status(exact, ec))) return exact;
    // A client copied from a system that ignores letter case keeps whatever
    // case its installer or extractor wrote; of several spellings the first
    // in byte order is taken, so every open takes the same one.
    std::optional<stdfs::path> found;
    stdfs::directory_iterator it(directory, ec);
    if (ec) return std::nullopt;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto path = it->path();
        if (!iequals(detail::utf8(path.filename()), name)) continue;
        // Of "base.mpq" and "Base.mpq" the second is kept whichever is listed first, as 'B' (0x42)
        // sorts before 'b' (0x62).
        if (!found || path.native() < found->native()) found = std::move(path);
    }
    return found;
}

std::optional<stdfs::path> find_locale_directory(const stdfs::path& data_directory, Locale locale) {
    auto found = find_any_case(data_directory, locale_code(locale));
    std::error_code ec;
    // status() follows links, so a link to a directory counts; a plain file of the locale's name
    // is treated as no locale directory.
    if (found && !stdfs::is_directory(stdfs::status(*found, ec))) return std::nullopt;
    return found;
}

std::span<const MpqChainTable> mpq_chain_tables() noexcept { return tables; }

// Every table is tried for an equal build before any is tried by major, minor and patch, so an
// exact build is never lost to an earlier line. The second pass serves clients whose build differs
// but whose version numbers agree. Null means no table fits, which the caller must handle.
const MpqChainTable* mpq_chain_table(const ClientVersion& version) noexcept {
    for (const auto& t : tables)
        if (t.version.build == version.build) return &t;
    for (const auto& t : tables)
        if (t.version.major == version.major && t.version.minor == version.minor && t.version.patch == version.patch)
            return &t;
    return nullptr;
}

// Orders patch stems without their extension. A name that is the start of another comes first
// ("patch" before "patch-2"), and digits come before letters ("patch-3" before "patch-A").
bool mpq_name_less(std::string_view a, std::string_view b) noexcept {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast fixes the order on platforms where char is unsigned too: bytes from 0x80 up
        // count as negative and sort before ASCII.
        const auto x = static_cast<signed char>(lower(a[i]));
        const auto y = static_cast<signed char>(lower(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Appends the path with its second member true for a directory, which may stand in an archive's
// place. A missing path or another kind of file adds nothing.
void add_archive_if_present(std::vector<MpqArchiveSpec>& out, stdfs::path path) {
    std::error_code ec;
    const auto st = stdfs::status(path, ec);
    if (ec) return;
    if (stdfs::is_regular_file(st))
        out.push_back({std::move(path), false, false});
    else if (stdfs::is_directory(st))
        out.push_back({std::move(path), true, false});
}

// Appends to `out`, so the results of several directories can be gathered and sorted together.
// Each archive is paired with its stem, the key for mpq_name_less().
Result<void> find_patch_archives(const stdfs::path& directory, std::string_view prefix,
                                 std::vector<std::pair<std::string, MpqArchiveSpec>>& out) {
    return scan_directory(directory, [&](const stdfs::directory_entry& entry, const std::string& name) {
        if (!ends_with_mpq(name)) return;
        // The extension must go before sorting: '-' (0x2D) is below '.' (0x2E), so with it
        // "patch-2.MPQ" would come before "patch.MPQ".
        const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
        const bool plain = iequals(stem, prefix);
        // Exactly one character may follow the dash, a letter as well as a digit. With prefix
        // "patch", "patch-2" has 5 + 2 characters and is taken; "patch-10" and "patch-enUS" are
        // longer and are not.
        const bool numbered = stem.size() == prefix.size() + 2 && iequals(stem.substr(0, prefix.size()), prefix) &&
                              stem[prefix.size()] == '-';
        if (!plain && !numbered) return;
        std::error_code ec;
        const auto st = stdfs::status(entry.path(), ec);
        if (ec) return;
        if (stdfs::is_directory(st))
            out.emplace_back(std::string(stem), MpqArchiveSpec{entry.path(), true, false});
        else if (stdfs::is_regular_file(st))
            out.emplace_back(std::string(stem), MpqArchiveSpec{entry.path(), false, false});
    });
}

Result<void> find_update_archives(const stdfs::path& directory, std::vector<std::pair<std::int32_t, MpqArchiveSpec>>& out) {
    return scan_directory(directory, [&](const stdfs::directory_entry& entry, const std::string& name) {
        if (!ends_with_mpq(name)) return;
        const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
        // The prefix has 11 characters, so 12 demands at least one after it.
        if (stem.size() < 12 || !iequals(stem.substr(0, 11), "wow-update-")) return;
        // The prefix itself holds a dash, so rfind() always finds one. Both "wow-update-13164" and
        // "wow-update-base-13164" give "13164"; a stem ending in a dash gives nothing and is
        // skipped.
        const auto digits = stem.substr(stem.rfind('-') + 1);
        if (digits.empty()) return;
        // 64 bits leave room for the step before the range check: at most 2147483647 * 10 + 9.
        std::int64_t number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return;
            number = number * 10 + (c - '0');
            // A number past the 32-bit range names no update the client knows;
            // it is skipped rather than wrapped into a wrong place in the order.
            if (number > std::numeric_limits<std::int32_t>::max()) return;
        }
        std::error_code ec;
        // Unlike patch archives, updates must be regular files; a directory of such a name is
        // passed over.
        if (!stdfs::is_regular_file(stdfs::status(entry.path(), ec)) || ec) return;
        out.emplace_back(static_cast<std::int32_t>(number), MpqArchiveSpec{entry.path(), false, true});
    });
}

// Success does not mean that anything was found: with no archive present the list is empty. The
// function-level try turns exceptions, from path conversions or allocation for instance, into the
// same error code as a failed listing.
Result<std::vector<MpqArchiveSpec>> expand_mpq_chain(const MpqChainTable& table, const stdfs::path& data_directory,
                                                     Locale locale) try {
    const auto code = locale_code(locale);
    // Without a locale directory its archives are absent; the scans below
    // then find nothing there either.
    const auto locale_directory = find_locale_directory(data_directory, locale).value_or(data_directory / std::string(code));
    std::vector<MpqArchiveSpec> list;
    for (const auto& entry : table.entries) {
        const bool in_data = entry.root == MpqChainRoot::Data;
        const auto& directory = in_data ? data_directory : locale_directory;
        const auto name = in_data ? std::string(entry.pattern) : replace_locale(entry.pattern, code);
        if (auto found = find_any_case(directory, name)) add_archive_if_present(list, std::move(*found));
    }

    if (table.patch_scheme == MpqPatchScheme::Numbered) {
        std::vector<std::pair<std::string, MpqArchiveSpec>> patches;
        VOSTREL_TRY(find_patch_archives(data_directory, "patch", patches));
        VOSTREL_TRY(find_patch_archives(locale_directory, fmt::format("patch-{}", code), patches));
        // Both directories are sorted as one list, so their patches can interleave: "patch",
        // "patch-2", "patch-enUS", "patch-enUS-2", and then a "patch-z" from the data directory.
        std::stable_sort(patches.begin(), patches.end(),
                         [](const auto& a, const auto& b) { return mpq_name_less(a.first, b.first); });
        for (auto& p : patches) list.push_back(std::move(p.second));
    } else {
        std::vector<std::pair<std::int32_t, MpqArchiveSpec>> updates;
        VOSTREL_TRY(find_update_archives(data_directory, updates));
        VOSTREL_TRY(find_update_archives(locale_directory, updates));
        // Numbers are compared as integers, so 9 comes before 10. The sort must stay stable: where
        // both directories hold the same number, the data directory's archive, scanned first,
        // stays ahead of the locale's.
        std::stable_sort(updates.begin(), updates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& u : updates) list.push_back(std::move(u.second));
    }
    return list;
} catch (const std::exception& e) {
    return fail(ErrorCode::StorageOpenFailed, "cannot list the MPQ chain under '{}': {}", detail::utf8(data_directory),
                e.what());
}

}  // namespace vostrel::fs
