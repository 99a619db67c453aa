#include "fs/project_directory.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include <dirent.h>

#include "fs/atomic_file.hpp"
#include "fs/file_key.hpp"

namespace vostrel::fs {

namespace stdfs = std::filesystem;
using detail::generic_utf8;
using detail::utf8;

namespace {

stdfs::path from_utf8(std::string_view s) {
    return stdfs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

ErrorInfo leaves_root(std::string_view canonical) {
    return make_error(ErrorCode::InvalidPath, fmt::format("'{}' leads outside the project directory", canonical));
}

// "." segments would be dropped by the host but kept by the index, so the
// file written could never be found under the path it was added as.
bool has_dot_segment(std::string_view canonical) {
    while (true) {
        const auto end = canonical.find('\\');
        if (canonical.substr(0, end) == ".") return true;
        if (end == std::string_view::npos) return false;
        canonical.remove_prefix(end + 1);
    }
}

// The names the library keeps at the top of the directory (its commit
// journals) are never a client file: no key reaches them.
bool is_private(std::string_view canonical) { return canonical.starts_with(detail::private_prefix); }

ErrorInfo private_path(std::string_view canonical) {
    return make_error(ErrorCode::InvalidPath,
                      fmt::format("'{}' is a name the project directory keeps for its own ('{}...'), never a client "
                                  "file's",
                                  canonical, detail::private_prefix));
}

// Whether the real directory `parent` (links followed as far as it exists)
// lies in the real `root`: a linked directory inside the project directory
// must not carry a write outside it.
bool really_inside(const stdfs::path& root, const stdfs::path& parent) {
    std::error_code ec;
    const auto real_root = stdfs::weakly_canonical(root, ec);
    if (ec) return false;
    const auto real_parent = stdfs::weakly_canonical(parent, ec);
    if (ec) return false;
    const auto rel = real_parent.lexically_relative(real_root);
    return !rel.empty() && *rel.begin() != "..";
}

// Of two files whose names differ only in letter case (or separators), the
// one whose on-disk path is greater byte for byte, that is the one whose first
// differing letter is in lower case. The choice depends on the names alone,
// not on the order the walk meets them nor on timestamps (copies keep theirs,
// coarse clocks tie), so every walk picks the same file.
bool preferred_twin(const stdfs::path& candidate, const stdfs::path& held) {
    return candidate.native() > held.native();
}

// What the walk makes of the entry at `path`: a regular file (a link to one
// counts), a directory it descends into (not a link to one), or neither.
enum class Walked { file, directory, other };
Walked walked_as(const stdfs::path& path) {
    std::error_code ec;
    const auto own = stdfs::symlink_status(path, ec);
    if (ec) return Walked::other;
    if (stdfs::is_symlink(own)) return stdfs::is_regular_file(stdfs::status(path, ec)) && !ec ? Walked::file : Walked::other;
    if (stdfs::is_regular_file(own)) return Walked::file;
    return stdfs::is_directory(own) ? Walked::directory : Walked::other;
}

// Whether an on-disk name can spell `part` first (in any letter case, after
// any separators): the cheap test that spares every other name of a large
// folder its canonical form. A name of separators alone spells no part and
// is kept, as the walk reads through it.
bool may_begin_with(std::string_view name, std::string_view part) noexcept {
    name.remove_prefix(std::min(name.find_first_not_of('\\'), name.size()));
    if (name.empty()) return true;
    if (name.size() < part.size() || (name.size() > part.size() && name[part.size()] != '\\')) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + ('a' - 'A')) : name[i];
        if (c != part[i]) return false;
    }
    return true;
}

// Every file below `directory` that the walk files under the key made of
// `parts`. One on-disk name may stand for several parts (an extractor that
// keeps the archive's backslashes writes "creature\\rabbit\\rabbit.m2" as one
// name), and any letter case may spell them; only the directories along the
// key are listed, by readdir: a std::filesystem listing costs a path object a
// name, which a save into a folder of thousands of files would pay for each.
void find_twins(const stdfs::path& directory, std::span<const std::string_view> parts, std::vector<stdfs::path>& out) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), &closedir);
    if (!listing) return;
    std::string name;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view raw(entry->d_name);
        if (raw == "." || raw == ".." || !may_begin_with(raw, parts.front())) continue;
        normalize_path_into(name, raw);
        std::size_t taken = 0;
        std::string_view rest = name;
        bool matches = true;
        while (!rest.empty()) {
            const auto end = rest.find('\\');
            if (taken == parts.size() || rest.substr(0, end) != parts[taken]) {
                matches = false;
                break;
            }
            ++taken;
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
        if (!matches) continue;
        const auto path = directory / std::string(raw);
        const auto walked = walked_as(path);
        if (taken == parts.size()) {
            if (walked == Walked::file) out.push_back(path);
        } else if (walked == Walked::directory) {
            find_twins(path, parts.subspan(taken), out);
        }
    }
}

std::vector<std::string_view> parts_of(std::string_view canonical) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto end = canonical.find('\\');
        parts.push_back(canonical.substr(0, end));
        if (end == std::string_view::npos) return parts;
        canonical.remove_prefix(end + 1);
    }
}

// The first directory on the way from `root` to `target` that is a link: the
// walk does not enter it, so a file written below it is never found again
// under the path it was saved as.
std::optional<stdfs::path> linked_directory_on_the_way(const stdfs::path& root, const stdfs::path& target) {
    stdfs::path at = root;
    const auto rel = target.parent_path().lexically_relative(root);
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        at /= part;
        std::error_code ec;
        const auto st = stdfs::symlink_status(at, ec);
        if (ec || st.type() == stdfs::file_type::not_found) return std::nullopt;
        if (stdfs::is_symlink(st)) return at;
    }
    return std::nullopt;
}

}  // namespace

ProjectDirectory::ProjectDirectory(ProjectDirectory&& other) noexcept {
    std::unique_lock lock(other.mutex);
    root = std::move(other.root);
    index = std::move(other.index);
    other.root.clear();
    other.index.clear();
}

ProjectDirectory& ProjectDirectory::operator=(ProjectDirectory&& other) noexcept {
    if (this == &other) return *this;
    std::scoped_lock lock(mutex, other.mutex);
    root = std::move(other.root);
    index = std::move(other.index);
    other.root.clear();
    other.index.clear();
    return *this;
}

Result<ProjectDirectory> ProjectDirectory::open(stdfs::path directory) try {
    std::error_code ec;
    stdfs::create_directories(directory, ec);
    if (ec) return fail(detail::io_error(fmt::format("cannot create project directory '{}'", utf8(directory)), ec));
    auto absolute = stdfs::absolute(directory, ec);
    if (ec) return fail(detail::io_error(fmt::format("cannot resolve project directory '{}'", utf8(directory)), ec));
    // A trailing separator would leave an empty last part that no walked
    // entry shares, and every entry would then relate to the root through "..".
    if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
    ProjectDirectory out;
    out.root = std::move(absolute);
    // A commit stopped part way is completed or undone before the walk, so
    // that the index holds each set as one save wrote it.
    if (detail::gone_writer_left_journal(out.root)) {
        VOSTREL_TRY_ASSIGN(const SetHold hold, out.hold(SetAccess::write, detail::WaitPolicy::let_others_run));
        detail::recover_commits(out.root);
    }
    out.rebuild_index();
    return out;
} catch (const std::exception& e) {
    return fail(ErrorCode::IoError, "cannot open project directory '{}': {}", utf8(directory), e.what());
}

void ProjectDirectory::rebuild_index() {
    index.clear();
    std::error_code ec;
    stdfs::recursive_directory_iterator it(root, ec);
    if (ec) return;
    for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        if (it.depth() == 0 && entry.path().filename().native().starts_with(detail::private_prefix)) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code type_ec;
        bool regular = false;
        if (!entry.is_symlink(type_ec) && !type_ec)
            regular = entry.is_regular_file(type_ec);
        else
            regular = stdfs::is_regular_file(stdfs::status(entry.path(), type_ec));
        if (type_ec || !regular) continue;
        // The key is the entry's place inside the directory, taken lexically:
        // a symbolic link is filed under its own name, not its target's.
        const auto rel = entry.path().lexically_relative(root);
        if (rel.empty()) continue;
        auto key = normalize_path(generic_utf8(rel));
        if (!stays_inside(key)) continue;
        const auto [at, inserted] = index.try_emplace(std::move(key), entry.path());
        if (!inserted && preferred_twin(entry.path(), at->second)) at->second = entry.path();
    }
    if (ec) return;
}

std::optional<stdfs::path> ProjectDirectory::find(std::string_view path) const {
    const auto key = normalize_path(path);
    std::shared_lock lock(mutex);
    const auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

bool ProjectDirectory::contains(std::string_view path) const { return find(path).has_value(); }

std::size_t ProjectDirectory::file_count() const {
    std::shared_lock lock(mutex);
    return index.size();
}

void ProjectDirectory::refresh() {
    std::unique_lock lock(mutex);
    try {
        rebuild_index();
    } catch (const std::exception&) {
        // The walk reports nothing; what it found so far stays.
    }
}

Result<Bytes> ProjectDirectory::read_file(std::string_view path) const try {
    VOSTREL_TRY(refuse_nul_path(path));
    const auto key = normalize_path(path);
    if (!key.empty() && !stays_inside(key)) return std::unexpected(leaves_root(key));
    if (has_dot_segment(key)) return fail(ErrorCode::InvalidPath, "'{}' holds a '.' segment", key);
    if (is_private(key)) return std::unexpected(private_path(key));
    const auto disk = find(key);
    if (!disk) return fail(ErrorCode::FileNotFound, "'{}' is not in the project directory", key);

    // A directory put in a file's place since the walk opens as a stream
    // whose size is no size at all.
    if (std::error_code ec; stdfs::is_directory(*disk, ec))
        return fail(ErrorCode::IoError, "cannot read '{}': it is a directory", utf8(*disk));
    errno = 0;
    std::ifstream in(*disk, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        const std::error_code reason = detail::last_system_error();
        // A file deleted by other means since the walk is missing, as it
        // would be after the next walk; only one that is there but cannot be
        // opened is an I/O failure.
        std::error_code ec;
        if (stdfs::symlink_status(*disk, ec).type() == stdfs::file_type::not_found)
            return fail(ErrorCode::FileNotFound, "'{}' is no longer in the project directory (removed since it was walked)",
                        key);
        return fail(detail::io_error(fmt::format("cannot open '{}'", utf8(*disk)), reason));
    }
    const auto end = in.tellg();
    if (end < 0) return fail(ErrorCode::IoError, "I/O error reading '{}'", utf8(*disk));
    Bytes out;
    if (end == 0) return out;
    out.resize(static_cast<std::size_t>(end));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!in || static_cast<std::size_t>(in.gcount()) != out.size())
        return fail(ErrorCode::IoError, "I/O error reading '{}'", utf8(*disk));
    return out;
} catch (const std::exception& e) {
    return fail(ErrorCode::IoError, "I/O error reading '{}': {}", normalize_path(path), e.what());
}

StagedWrites::StagedWrites(StagedWrites&& other) noexcept
    : files_(std::move(other.files_)), journal_(std::move(other.journal_)) {
    other.files_.clear();
}

StagedWrites& StagedWrites::operator=(StagedWrites&& other) noexcept {
    if (this != &other) {
        discard();
        files_ = std::move(other.files_);
        journal_ = std::move(other.journal_);
        other.files_.clear();
    }
    return *this;
}

StagedWrites::~StagedWrites() { discard(); }

void StagedWrites::discard() noexcept {
    for (const File& f : files_) {
        std::error_code ignored;
        stdfs::remove(f.temp, ignored);
    }
    files_.clear();
    journal_.drop();
}

Result<void> ProjectDirectory::write_file(std::string_view path, std::span<const std::byte> content) {
    StagedWrites staged;
    VOSTREL_TRY(stage_file(staged, path, content));
    return commit(staged);
}

Result<void> ProjectDirectory::stage_file(StagedWrites& staged, std::string_view path,
                                          std::span<const std::byte> content, std::string label) try {
    VOSTREL_TRY(refuse_nul_path(path));
    auto key = normalize_path(path);
    if (key.empty()) return fail(ErrorCode::InvalidPath, "cannot write an empty path");
    if (!stays_inside(key)) return std::unexpected(leaves_root(key));
    if (has_dot_segment(key)) return fail(ErrorCode::InvalidPath, "'{}' holds a '.' segment", key);
    if (is_private(key)) return std::unexpected(private_path(key));
    // The write goes to the file the next walk will pick for the key, among
    // those on disk now, whatever has been copied in since the last walk: the
    // file the walk prefers of the twins, or the lower-case name for a new
    // file, so that what is saved is what a reopen reads.
    const auto canonical_target = root / from_utf8(to_forward_slashes(key));
    std::vector<stdfs::path> twins;
    find_twins(root, parts_of(key), twins);
    auto target = canonical_target;
    if (!twins.empty()) {
        target = twins.front();
        for (const auto& twin : twins)
            if (preferred_twin(twin, target)) target = twin;
    }
    if (!really_inside(root, target.parent_path())) return std::unexpected(leaves_root(key));
    if (twins.empty()) {
        if (const auto link = linked_directory_on_the_way(root, target))
            return fail(ErrorCode::InvalidPath,
                        "'{}' lies below the linked directory '{}', which the walk of the project directory does not "
                        "enter: the file saved there would not be found again under this path",
                        key, utf8(*link));
    }

    std::error_code ec;
    stdfs::create_directories(target.parent_path(), ec);
    if (ec) return fail(detail::io_error(fmt::format("cannot create directories for '{}'", utf8(target)), ec));

    if (!staged.journal_.is_open()) {
        VOSTREL_TRY_ASSIGN(staged.journal_, detail::CommitJournal::create(root));
    }
    stdfs::path temp;
    const auto status = detail::write_temporary(
        target,
        [&](std::ostream& out) {
            if (!content.empty())
                out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        },
        temp, ec);
    switch (status) {
        case detail::AtomicWriteStatus::ok: break;
        case detail::AtomicWriteStatus::write_failed:
            return fail(detail::io_error(fmt::format("I/O error writing '{}'", utf8(target)), ec));
        default: return fail(detail::io_error(fmt::format("cannot write '{}'", utf8(target)), ec));
    }
    if (auto noted = staged.journal_.staged(temp, target); !noted) {
        std::error_code ignored;
        stdfs::remove(temp, ignored);
        return fail(std::move(noted).error());
    }
    // A file staged again (a primary file re-listing what was stored beside
    // it) replaces its earlier image.
    auto& files = staged.files_;
    const auto same = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.key == key; });
    if (same != files.end()) {
        std::error_code ignored;
        stdfs::remove(same->temp, ignored);
        same->target = std::move(target);
        same->temp = std::move(temp);
        same->label = std::move(label);
    } else {
        files.push_back({std::move(key), std::move(target), std::move(temp), std::move(label)});
    }
    return {};
} catch (const std::exception& e) {
    return fail(ErrorCode::IoError, "cannot write '{}': {}", normalize_path(path), e.what());
}

namespace {

// A file replaced by a commit, and how to give it back: the old content kept
// under another name, or none where the file is new.
struct Replaced {
    stdfs::path target;
    std::optional<stdfs::path> old;
};

// Keeps the content standing at `target` under a name beside it, so that a
// commit failing later can put it back: a second link where the system gives
// one (the target never goes missing), else the file itself moved aside.
Result<std::optional<stdfs::path>> keep_aside(const stdfs::path& target, stdfs::path old) {
    std::error_code ec;
    const auto st = stdfs::symlink_status(target, ec);
    if (ec || !(stdfs::is_regular_file(st) || stdfs::is_symlink(st))) return std::optional<stdfs::path>{};
    if (stdfs::is_regular_file(st)) {
        stdfs::create_hard_link(target, old, ec);
        if (!ec) return std::optional<stdfs::path>{std::move(old)};
    }
    stdfs::rename(target, old, ec);
    if (ec) return fail(detail::io_error(fmt::format("cannot write '{}'", utf8(target)), ec));
    return std::optional<stdfs::path>{std::move(old)};
}

void give_back(const std::vector<Replaced>& replaced) noexcept {
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        std::error_code ignored;
        if (it->old)
            stdfs::rename(*it->old, it->target, ignored);
        else
            stdfs::remove(it->target, ignored);
    }
}

}  // namespace

Result<void> ProjectDirectory::commit(StagedWrites& staged, const std::function<Result<void>()>& then) try {
    detail::stop_point("staged");
    auto hold = this->hold(SetAccess::write, detail::WaitPolicy::keep_others_out);
    if (!hold) {
        staged.discard();
        return fail(std::move(hold).error());
    }
    detail::recover_commits(root, staged.journal_.file());
    // The plan goes to the journal before the first rename: from then on a
    // stop at any step is completed or undone by whoever comes next.
    std::vector<detail::PlannedRename> plan;
    plan.reserve(staged.files_.size());
    for (const auto& file : staged.files_) plan.push_back({file.target, file.temp, detail::sibling_name(file.target, "old")});
    if (staged.journal_.is_open()) {
        if (auto planned = staged.journal_.plan(plan); !planned) {
            staged.discard();
            return fail(std::move(planned).error());
        }
    }
    detail::stop_point("planned");
    std::vector<Replaced> replaced;
    replaced.reserve(staged.files_.size());
    auto undo = [&](ErrorInfo error, const std::string& label) -> Result<void> {
        if (!label.empty()) error = with_context(std::move(error), label);
        give_back(replaced);
        staged.discard();
        return std::unexpected(std::move(error));
    };
    for (std::size_t i = 0; i < staged.files_.size(); ++i) {
        const auto& file = staged.files_[i];
        auto old = keep_aside(file.target, plan[i].old);
        if (!old) return undo(std::move(old).error(), file.label);
        detail::stop_point("kept");
        std::error_code ec;
        stdfs::rename(file.temp, file.target, ec);
        if (ec) {
            // A file moved aside goes back before the others.
            if (*old) replaced.push_back({file.target, std::move(*old)});
            return undo(detail::io_error(fmt::format("cannot write '{}'", utf8(file.target)), ec), file.label);
        }
        replaced.push_back({file.target, std::move(*old)});
        detail::stop_point("renamed");
    }
    if (then) {
        if (auto done = then(); !done) return undo(std::move(done).error(), {});
    }
    for (const auto& r : replaced) {
        std::error_code ignored;
        if (r.old) stdfs::remove(*r.old, ignored);
    }
    detail::stop_point("cleaned");
    staged.journal_.drop();
    std::unique_lock lock(mutex);
    for (auto& file : staged.files_) index.insert_or_assign(std::move(file.key), std::move(file.target));
    staged.files_.clear();
    return {};
} catch (const std::exception& e) {
    staged.discard();
    return fail(ErrorCode::IoError, "cannot write: {}", e.what());
}

}  // namespace vostrel::fs
