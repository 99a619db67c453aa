// Builds the standard test MPQ chain of a client build for tests outside C++:
//
//   make_test_mpq_chain <client dir> <major.minor.patch[.build]> [--locale enUS]
//                       [--no-patches] [--extra N] [--sample CLIENT_PATH=HOST_FILE]...
//
// Prints one JSON object: the client and Data paths, the archives written, and
// for every file of the chain the text it must read back as ("expected") or
// the host file holding its bytes ("expected_files").

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;

namespace {

std::string json_string(std::string_view s) {
    std::string out = "\"";
    // The loop variable is unsigned because a plain char may be signed: 0xE9 would then be
    // negative and be formatted with a minus sign inside the escape.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += fmt::format("\\u{:04x}", c);  // bytes stand for the code points 0 to 255
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Bad arguments end with 2, a failure while building with 1, so a calling script can tell them
// apart.
int usage() {
    std::fputs("usage: make_test_mpq_chain <client dir> <major.minor.patch[.build]> [--locale CODE] [--no-patches]"
               " [--extra N] [--sample CLIENT_PATH=HOST_FILE]...\n",
               stderr);
    return 2;
}

}  // namespace

// The function-level try turns an exception from the builder or a conversion into one line on
// stderr and exit code 1.
int main(int argc, char** argv) try {
    if (argc < 3) return usage();
    const std::filesystem::path client = argv[1];
    unsigned major = 0, minor = 0, patch = 0, build = 0;
    // sscanf returns the number of fields it converted: "3.3.5" gives 3 and leaves build at 0,
    // "3.3" gives 2 and is refused.
    if (std::sscanf(argv[2], "%u.%u.%u.%u", &major, &minor, &patch, &build) < 3) return usage();
    ClientVersion version{static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor),
                          static_cast<std::uint16_t>(patch), build};
    // Build 0 means none was given. The build of the matching chain table then takes its place;
    // without a matching table it stays 0.
    if (build == 0)
        if (const auto* t = fs::mpq_chain_table(version)) version.build = t->version.build;

    test::ChainOptions options;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--no-patches") {
            options.with_patches = false;
        } else if (arg == "--locale" && i + 1 < argc) {
            const auto locale = parse_locale(argv[++i]);
            if (!locale) return usage();
            options.locale = *locale;
        } else if (arg == "--extra" && i + 1 < argc) {
            options.extra_files = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--sample" && i + 1 < argc) {
            const std::string mapping = argv[++i];
            // The split is at the first '=', so the host path may contain that sign but the client
            // path may not.
            const auto eq = mapping.find('=');
            if (eq == std::string::npos) return usage();
            options.samples.emplace_back(mapping.substr(0, eq), mapping.substr(eq + 1));
        } else {
            return usage();
        }
    }

    const auto layout = test::build_standard_chain(client, version, options);
    std::string out = "{\n";
    out += fmt::format("  \"client_path\": {},\n", json_string(layout.client_path.string()));
    out += fmt::format("  \"data_directory\": {},\n", json_string(layout.data_directory.string()));
    out += fmt::format("  \"version\": [{}, {}, {}, {}],\n", version.major, version.minor, version.patch, version.build);
    out += fmt::format("  \"locale\": {},\n", json_string(locale_code(options.locale)));
    out += "  \"archives\": [";
    for (std::size_t i = 0; i < layout.archives.size(); ++i)
        out += (i ? ", " : "") + json_string(layout.archives[i]);
    out += "],\n  \"expected\": {";
    // Marks the first entry, which gets no comma before it; JSON allows no trailing comma, so the
    // separator is written ahead of each later entry.
    bool first = true;
    for (const auto& [path, content] : layout.expected) {
        out += fmt::format("{}\n    {}: {}", first ? "" : ",", json_string(path), json_string(content));
        first = false;
    }
    out += "\n  },\n  \"expected_files\": {";
    first = true;
    for (const auto& [path, host] : layout.expected_files) {
        out += fmt::format("{}\n    {}: {}", first ? "" : ",", json_string(path), json_string(host.string()));
        first = false;
    }
    out += "\n  }\n}\n";
    // The object is printed only once it is complete, so a failure above leaves stdout empty
    // rather than holding half an object.
    std::fputs(out.c_str(), stdout);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_mpq_chain: %s\n", e.what());
    return 1;
}
