// What a save into a project directory pays to be one commit: the project
// directory's lock and the commit's journal, as shares of the store of a
// model and its skin (two files staged, then committed) measured in the same
// run. A read's shared lock is shown beside it.
//
//   bench_commit [saves]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/project_directory.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;

namespace {

// Times five rounds of n calls and returns the lowest average per call, in microseconds. n must be
// at least 1, as it is the divisor. The step is a template parameter, so no std::function call
// adds to these short times.
template <class Step>
double best_microseconds(int n, Step&& step) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) step();
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / n);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; the maximum turns that into one save per round.
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    test::TempDir dir("vostrel-commit-bench");
    auto project = fs::ProjectDirectory::open(dir.path());
    if (!project) return std::fprintf(stderr, "%s\n", project.error().message.c_str()), 1;
    const std::string model(12000, 'm'), skin(4000, 's');
    // Each call stages and commits the same two paths, so once they exist a save replaces files
    // and does not create them. This time is the 100 % for the shares printed below.
    const double store = best_microseconds(n, [&] {
        fs::StagedWrites staged;
        (void)project->stage_file(staged, "creature/bench/bench00.skin", as_bytes(std::string_view(skin)));
        (void)project->stage_file(staged, "creature/bench/bench.m2", as_bytes(std::string_view(model)));
        (void)project->commit(staged);
    });
    const auto policy = fs::detail::WaitPolicy::keep_others_out;
    // The result of hold is dropped at the end of the statement, so one step covers both taking
    // the lock and giving it up.
    const double write_lock = best_microseconds(n, [&] { (void)project->hold(fs::SetAccess::write, policy); });
    const double read_lock = best_microseconds(n, [&] { (void)project->hold(fs::SetAccess::read, policy); });
    const auto root = project->root_path();
    // Runs a journal alone, without the save around it: two staged records and one plan make the
    // three records named in the output. The a and b paths are only names in those records; this
    // code creates no such files.
    const double journal = best_microseconds(n, [&] {
        auto made = fs::detail::CommitJournal::create(root);
        if (!made) return;
        (void)made->staged(root / "a.tmp", root / "a");
        (void)made->staged(root / "b.tmp", root / "b");
        const fs::detail::PlannedRename plan[]{{root / "a", root / "a.tmp", root / "a.old"},
                                               {root / "b", root / "b.tmp", root / "b.old"}};
        (void)made->plan(plan);
        // The scan belongs to the measured step, so the journal's share includes it.
        fs::detail::recover_commits(root, made->file());
    });
    std::printf("store of a model and its skin (two files staged, committed): %8.1f us\n", store);
    std::printf("  the project directory's lock, exclusive:                  %8.1f us  %5.1f %%\n", write_lock,
                100 * write_lock / store);
    std::printf("  the commit's journal (made, three records, the scan, gone): %6.1f us  %5.1f %%\n", journal,
                100 * journal / store);
    // This share only sets the read lock beside a save for scale; the save itself takes no part in
    // it.
    std::printf("a read's shared lock:                                       %8.1f us  %5.1f %%\n", read_lock,
                100 * read_lock / store);
}
