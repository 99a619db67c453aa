/*
 * Plans a client's archives from the chain table, writes them through StormLib, and works out from
 * the same plan what a read through the chain must return. Contents and expectations are computed
 * separately, so a change to the planned members needs the same change in the expected map. Small
 * file helpers and a self-removing directory support this.
 */
#include "tests/support/mpq_chain_builder.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vostrel::test {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> files_below(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // Errors end the walk instead of throwing: a missing directory gives an empty list, and a
    // failure midway keeps what was found so far.
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().lexically_relative(dir).generic_string());
    // Directory iteration has no fixed order, so sorting is what makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

void spit(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TempDir::TempDir(std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    // The counter separates objects of one process, the process id separates processes running
    // together, and the random number guards against leftovers under a reused id.
    path_ = std::filesystem::temp_directory_path() /
            (std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code the removal reports failure without throwing, which a destructor must not
    // do; a directory that cannot be removed stays behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> write_mpq(const std::filesystem::path& archive, const std::vector<MpqMember>& files) {
    std::error_code ec;
    std::filesystem::create_directories(archive.parent_path(), ec);
    // An archive from an earlier call is removed, so that the new one starts without its members.
    std::filesystem::remove(archive, ec);
    HANDLE mpq = nullptr;
    // The limit leaves eight entries beyond the members and is at least 16: 3 files give 16, 20
    // files give 28.
    const DWORD max_files = static_cast<DWORD>(std::max<std::size_t>(files.size() + 8, 16));
    if (!SFileCreateArchive(archive.string().c_str(), MPQ_CREATE_LISTFILE | MPQ_CREATE_ATTRIBUTES | MPQ_CREATE_ARCHIVE_V1,
                            max_files, &mpq))
        return "SFileCreateArchive failed for " + archive.string() + ": " + std::to_string(GetLastError());
    for (const auto& f : files) {
        HANDLE file = nullptr;
        const auto size = static_cast<DWORD>(f.content.size());
        // The size is fixed here, before any data is written. A name listed twice keeps the later
        // content, because of the replace flag.
        if (!SFileCreateFile(mpq, f.name.c_str(), 0, size, 0, (f.compressed ? MPQ_FILE_COMPRESS : 0u) | MPQ_FILE_REPLACEEXISTING | f.extra_flags,
                             &file)) {
            SFileCloseArchive(mpq);
            return "SFileCreateFile failed for " + f.name;
        }
        // An empty member skips the write but is still finished below, which completes its entry.
        if (size != 0 && !SFileWriteFile(file, f.content.data(), size, MPQ_COMPRESSION_ZLIB)) {
            SFileFinishFile(file);
            SFileCloseArchive(mpq);
            return "SFileWriteFile failed for " + f.name;
        }
        if (!SFileFinishFile(file)) {
            SFileCloseArchive(mpq);
            return "SFileFinishFile failed for " + f.name;
        }
    }
    // Closing also saves the archive's tables, so a failure here counts as a failed write.
    if (!SFileCloseArchive(mpq)) return "SFileCloseArchive failed for " + archive.string();
    return std::nullopt;
}

namespace {

std::string expand_pattern(std::string_view pattern, std::string_view code) {
    std::string out(pattern);
    // The search restarts at the front after each replacement, so `code` must not contain the
    // placeholder itself. With enUS, "patch-{locale}.MPQ" becomes "patch-enUS.MPQ".
    for (auto at = out.find("{locale}"); at != std::string::npos; at = out.find("{locale}"))
        out.replace(at, 8, code);
    return out;
}


}  // namespace

// Deterministic filler: part text, part noise, so compression has work to do.
std::string filler(std::size_t index, std::size_t size) {
    std::string out(size, '\0');
    // A xorshift state of zero would stay zero; the added 1 lets index 0 start from 1.
    std::uint32_t x = static_cast<std::uint32_t>(index) * 2654435761u + 1u;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each 64-byte stretch holds 32 letters, then 32 noise bytes. The letters are shifted by
        // the index, so file 3 starts with 'd'. The state advances on text bytes too.
        out[i] = (i % 64) < 32 ? static_cast<char>('a' + (i + index) % 26) : static_cast<char>(x & 0xFF);
    }
    return out;
}

// The order matters to the chain builder, which takes the last numbered name as the winner of the
// override file. A version without a chain table gives an empty list.
std::vector<std::string> standard_patch_names(ClientVersion version, Locale locale) {
    const std::string code(locale_code(locale));
    const auto* table = fs::mpq_chain_table(version);
    if (!table) return {};
    if (table->patch_scheme == fs::MpqPatchScheme::Numbered)
        return {"patch.MPQ", "patch-2.MPQ", code + "/patch-" + code + ".MPQ", code + "/patch-" + code + "-2.MPQ"};
    return {"wow-update-13164.MPQ", code + "/wow-update-" + code + "-13164.MPQ", "wow-update-13205.MPQ"};
}

ChainLayout build_standard_chain(const std::filesystem::path& client_path, ClientVersion version,
                                 const ChainOptions& options) {
    const auto* table = fs::mpq_chain_table(version);
    if (!table) throw std::runtime_error("no MPQ chain table for this version");
    const std::string code(locale_code(options.locale));

    ChainLayout layout;
    layout.client_path = client_path;
    layout.data_directory = client_path / "Data";
    layout.locale_directory = layout.data_directory / code;
    std::filesystem::create_directories(layout.locale_directory);

    struct Planned {
        std::string rel;  // relative to Data
        bool in_data;     // lies in the Data directory itself
        std::vector<MpqMember> files;
    };
    std::vector<Planned> planned;
    for (const auto& entry : table->entries) {
        const bool in_data = entry.root == fs::MpqChainRoot::Data;
        // Locale entries get the locale folder in front and their placeholders filled in; Data
        // entries are used exactly as the table has them.
        planned.push_back({in_data ? std::string(entry.pattern) : code + "/" + expand_pattern(entry.pattern, code),
                           in_data, {}});
    }
    // Marks where the patches begin: extra files and the search for the last base archive stay
    // below this index.
    const std::size_t base_count = planned.size();
    if (options.with_patches)
        for (const auto& rel : standard_patch_names(version, options.locale))
            planned.push_back({rel, rel.find('/') == std::string::npos, {}});

    for (auto& p : planned) {
        const auto name = std::filesystem::path(p.rel).filename().string();
        // Dropping four characters removes the extension, so patch-2.MPQ holds
        // Vostrel\Archives\patch-2.txt with the text "patch-2.MPQ".
        p.files.push_back({"Vostrel\\Archives\\" + name.substr(0, name.size() - 4) + ".txt", name});
        p.files.push_back({"Shared\\Override.TXT", name});
        if (p.in_data) p.files.push_back({"Shared\\Data-Only.txt", name});
    }
    planned[0].files.push_back({"Shared\\Empty.bin", ""});
    for (std::size_t i = 0; i < options.extra_files; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Bench\\File%05zu.bin", i);
        // Files go round the base archives in turn: with three of them, file 4 lands in the
        // second.
        planned[i % base_count].files.push_back({name, filler(i, options.extra_file_size)});
    }
    for (const auto& [client, host] : options.samples) planned[0].files.push_back({client, slurp(host)});

    // Archives are written in chain order. A failure throws and leaves the ones already written on
    // disk.
    for (const auto& p : planned) {
        if (auto err = write_mpq(layout.data_directory / p.rel, p.files)) throw std::runtime_error(*err);
        layout.archives.push_back(p.rel);
    }

    // Expected contents: which member serves each file.
    const auto name_of = [&](const Planned& p) { return std::filesystem::path(p.rel).filename().string(); };
    for (const auto& p : planned) {
        const auto name = name_of(p);
        layout.expected[fs::normalize_path("vostrel/archives/" + name.substr(0, name.size() - 4) + ".txt")] = name;
    }
    layout.expected["shared\\empty.bin"] = "";
    for (std::size_t i = 0; i < options.extra_files; ++i) {
        char name[48];
        // The lower-case form of the name written above; both formats must change together, as
        // must the filler arguments.
        std::snprintf(name, sizeof name, "bench\\file%05zu.bin", i);
        layout.expected[name] = filler(i, options.extra_file_size);
    }
    for (const auto& [client, host] : options.samples) layout.expected_files[fs::normalize_path(client)] = host;

    const Planned& last_base = planned[base_count - 1];
    // Stays null if no base archive lies in Data, so a chain without patches needs at least one
    // there.
    const Planned* last_data_base = nullptr;
    for (std::size_t i = 0; i < base_count; ++i)
        if (planned[i].in_data) last_data_base = &planned[i];
    if (!options.with_patches) {
        layout.expected["shared\\override.txt"] = name_of(last_base);
        layout.expected["shared\\data-only.txt"] = name_of(*last_data_base);
    } else if (table->patch_scheme == fs::MpqPatchScheme::Numbered) {
        // The last name is the second locale patch, so enUS expects patch-enUS-2.MPQ. Locale
        // patches carry no data-only file, which leaves patch-2.MPQ as its last holder.
        layout.expected["shared\\override.txt"] = name_of(planned.back());
        layout.expected["shared\\data-only.txt"] = "patch-2.MPQ";
    } else {
        // Update archives patch the archives of their own directory; the last
        // member of the chain lies in the locale directory.
        layout.expected["shared\\override.txt"] =
            last_base.in_data ? "wow-update-13205.MPQ" : "wow-update-" + code + "-13164.MPQ";
        // Of the two update archives in Data, this one comes later, and the locale update does not
        // hold the file.
        layout.expected["shared\\data-only.txt"] = "wow-update-13205.MPQ";
    }
    return layout;
}

}  // namespace vostrel::test
