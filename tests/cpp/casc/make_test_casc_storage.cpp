// Writes a small local CASC storage for tests outside C++ (the Python tests
// call it):
//
//   make_test_casc_storage <client dir> [option]...
//
//   --root legacy|mfst82|mfst1017|mfst1017-wide   root manifest format (default mfst1017)
//   --no-build-info                  leave .build.info out (opens only through a shim)
//   --version A.B.C.D                the build the storage is made for, named by the
//                                    .build.info row and the build configuration
//                                    (needed unless --no-build-info)
//   --product CODE                   product of the .build.info row (default wow)
//   --build-name TEXT                build-name line of the build configuration
//   --no-name-hashes                 root blocks without name hashes (not for legacy)
//   --key NAME=HEX                   a TACT key: 16 hex digits of name, 32 of key
//   --file FDID:PATH:TEXT            a file; PATH may be empty (no name hash)
//   --hex-file FDID:PATH:HEX         the same with the content in hexadecimal
//   --encrypted FDID:PATH:NAME:TEXT  a file encrypted with the key NAME (given by --key)
//   --options FILE                    more options from FILE, one per line: the option,
//                                    one blank, its value; empty lines and '#' lines skipped
//
// Prints one JSON object: the client and Data paths, the build key and the
// FileDataIDs written.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/support/casc_storage_writer.hpp"

using namespace vostrel;
namespace cw = vostrel::fs::casc::testing;

namespace {

// Turns command-line options into a Spec, has write_storage lay the storage out and prints where
// it went as JSON. main feeds the options one by one to apply, which also takes the lines of
// options files through read_spec_file, so the two call each other. Rules that span several
// options are checked only after the last one is read, and nothing is written before they hold.
// This exception marks a mistake in the options: main answers it with the usage text and exit code
// 2, and other exceptions with exit code 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string json_string(std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass the test for
    // control characters and be formatted with a sign.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += fmt::format("\\u{:04x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Callers test for a negative value, which no digit can give.
    return -1;
}

Bytes parse_hex_bytes(std::string_view text) {
    // An even length is checked first, because the loop reads text[i + 1] without a further test.
    // Empty text passes and gives no bytes.
    if (text.size() % 2) throw UsageError(fmt::format("odd number of hex digits in '{}'", text));
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) throw UsageError(fmt::format("not hexadecimal: '{}'", text));
        // The first digit is the high half: "1f" gives 1 << 4 | 15, which is 31.
        out.push_back(static_cast<std::byte>(hi << 4 | lo));
    }
    return out;
}

std::uint64_t parse_key_name(std::string_view text) {
    // Sixteen digits are exactly 8 bytes, so the shifts below fill the 64 bits and push nothing
    // out.
    if (text.size() != 16) throw UsageError(fmt::format("a key name is 16 hex digits, not '{}'", text));
    std::uint64_t name = 0;
    // The first byte ends up most significant, so "1122334455667788" becomes 0x1122334455667788.
    for (const std::byte b : parse_hex_bytes(text)) name = name << 8 | std::to_integer<std::uint64_t>(b);
    return name;
}

std::uint32_t parse_fdid(std::string_view text) {
    // Ten digits at most keep std::stoull from overflowing, and the digits-only test shuts out the
    // signs and blanks it would accept.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        throw UsageError(fmt::format("not a FileDataID: '{}'", text));
    const unsigned long long v = std::stoull(std::string(text));
    // The largest ID let through is 4294967294; 0xFFFFFFFF is refused, though it would still fit
    // the return type.
    if (v > 0xFFFFFFFEull) throw UsageError(fmt::format("FileDataID out of range: '{}'", text));
    return static_cast<std::uint32_t>(v);
}

// Splits off `count` fields at ':'; the rest (colons included) is the last field.
std::vector<std::string_view> split_fields(std::string_view text, std::size_t count) {
    std::vector<std::string_view> fields;
    // Only count - 1 colons are consumed: "20:a.txt:x:y" with a count of 3 gives "20", "a.txt" and
    // "x:y". The fields are views into the caller's text, which must outlive them.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) throw UsageError(fmt::format("expected {} ':'-separated fields", count));
        fields.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    fields.push_back(text);
    return fields;
}

cw::RootFormat parse_root(std::string_view text) {
    if (text == "legacy") return cw::RootFormat::Legacy;
    if (text == "mfst82") return cw::RootFormat::Mfst82;
    if (text == "mfst1017") return cw::RootFormat::Mfst1017;
    if (text == "mfst1017-wide") return cw::RootFormat::Mfst1017Wide;
    throw UsageError(fmt::format("unknown root format '{}'", text));
}

// Gathers what the options say until main passes it on. The two flags stay outside WriterOptions
// because they act on other settings: one on the content flags of the files, the other on whether
// --version may set the build name.
struct Spec {
    cw::WriterOptions options;
    std::vector<cw::FileSpec> files;
    bool no_name_hashes{false};
    bool build_name_given{false};
};

// Declared ahead because read_spec_file calls apply, and apply calls read_spec_file for --options.
void apply(Spec& opts, std::string_view option, const std::string* value, int depth);

void read_spec_file(Spec& opts, const std::string& path, int depth) {
    // main starts at depth 0 and each --options adds one, so eight files may nest and the ninth is
    // refused. This also ends a file that names itself.
    if (depth > 8) throw UsageError("--options files nest too deeply");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("cannot read options file '{}'", path));
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so a CRLF line still carries its carriage return,
        // which would otherwise become part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // Only the first blank separates; later ones belong to the value, so "--file 20:a.txt:two
        // words" keeps its text whole.
        const auto blank = line.find(' ');
        const std::string option = line.substr(0, blank);
        // A null value means there was no blank at all, which need() in apply can tell from an
        // empty value after a blank.
        if (blank == std::string::npos) {
            apply(opts, option, nullptr, depth);
        } else {
            const std::string value = line.substr(blank + 1);
            apply(opts, option, &value, depth);
        }
    }
}

// Applies one option to the Spec. Single-valued options overwrite what came before, while files
// pile up in order. The value may be null, so a branch that wants one has to go through need().
void apply(Spec& opts, std::string_view option, const std::string* value, int depth) {
    const auto need = [&]() -> const std::string& {
        if (!value) throw UsageError(fmt::format("{} needs a value", option));
        return *value;
    };
    if (option == "--no-build-info") {
        opts.options.build_info = false;
    } else if (option == "--no-name-hashes") {
        opts.no_name_hashes = true;
    } else if (option == "--root") {
        opts.options.root_format = parse_root(need());
    } else if (option == "--version") {
        opts.options.version = need();
        const auto last = opts.options.version.rfind('.');
        if (last == std::string::npos) throw UsageError("--version takes A.B.C.D");
        if (!opts.build_name_given)
            opts.options.build_name = fmt::format("WOW-{}patch{}_Test", opts.options.version.substr(last + 1),
                                                  opts.options.version.substr(0, last));
    } else if (option == "--product") {
        opts.options.product = need();
    } else if (option == "--build-name") {
        opts.options.build_name = need();
        opts.build_name_given = true;
    } else if (option == "--key") {
        const std::string_view text = need();
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) throw UsageError("--key takes NAME=HEX");
        const Bytes key = parse_hex_bytes(text.substr(eq + 1));
        // The size is counted in bytes here, so 32 digits give 16; the copy below relies on
        // exactly that length.
        if (key.size() != 16) throw UsageError("a TACT key is 32 hex digits");
        fs::casc::TactKey tact{};
        for (std::size_t i = 0; i < 16; ++i) tact[i] = std::to_integer<std::uint8_t>(key[i]);
        // Keys are stored by their numeric name, so the case of its hex digits makes no difference
        // and a repeated name replaces the earlier key.
        opts.options.keys[parse_key_name(text.substr(0, eq))] = tact;
    } else if (option == "--file" || option == "--hex-file") {
        const auto f = split_fields(need(), 3);
        opts.files.push_back({.fdid = parse_fdid(f[0]),
                              .path = std::string(f[1]),
                              .content = option == "--file" ? cw::to_bytes(f[2]) : parse_hex_bytes(f[2])});
    } else if (option == "--encrypted") {
        const auto f = split_fields(need(), 4);
        // The key need not be known yet: main looks it up after all options are read, so --key may
        // follow --encrypted.
        const std::uint64_t key_name = parse_key_name(f[2]);
        opts.files.push_back(
            {.fdid = parse_fdid(f[0]), .path = std::string(f[1]), .content = cw::to_bytes(f[3]), .key_name = key_name});
    } else if (option == "--options") {
        read_spec_file(opts, need(), depth + 1);
    } else {
        throw UsageError(fmt::format("unknown option '{}'", option));
    }
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 2) throw UsageError("no client directory");
    Spec opts;
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        // These are the options for which apply never calls need(). One missing from this list
        // would swallow the next argument as its value.
        const bool flag = option == "--no-build-info" || option == "--no-name-hashes";
        if (!flag && i + 1 >= argc) throw UsageError(fmt::format("{} needs a value", option));
        // The check above keeps ++i inside argv. The argument is taken as the value even when it
        // starts with dashes.
        const std::string value = flag ? std::string() : std::string(argv[++i]);
        apply(opts, option, flag ? nullptr : &value, 0);
    }
    // Runs after all options are in, so --no-name-hashes reaches files named before it as well as
    // after it.
    for (cw::FileSpec& f : opts.files) {
        if (f.key_name && !opts.options.keys.contains(*f.key_name))
            throw UsageError(fmt::format("file {} names the key {:016X}, which no --key gives", f.fdid, *f.key_name));
        if (opts.no_name_hashes) f.content_flags |= fs::casc::content_flag_no_name_hash;
    }
    if (opts.no_name_hashes && opts.options.root_format == cw::RootFormat::Legacy)
        throw UsageError("the legacy root format always carries name hashes");
    if (opts.options.build_info && opts.options.version.empty())
        throw UsageError("--version names the build the storage is made for; its .build.info says it");

    // The JSON is put together only once the storage is written, so a failed write leaves standard
    // output empty.
    const cw::WrittenStorage written = cw::write_storage(argv[1], opts.files, opts.options);
    std::string out = "{\n";
    out += fmt::format("  \"client_path\": {},\n", json_string(written.root.string()));
    out += fmt::format("  \"data_directory\": {},\n", json_string(written.data_dir.string()));
    out += fmt::format("  \"build_key\": {},\n", json_string(written.build_key));
    out += fmt::format("  \"build_info\": {},\n", opts.options.build_info ? "true" : "false");
    out += "  \"fdids\": [";
    bool first = true;
    for (const auto& [fdid, place] : written.files) {
        out += fmt::format("{}{}", first ? "" : ", ", fdid);
        first = false;
    }
    out += "]\n}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
} catch (const UsageError& e) {
    // This handler has to stand before the one for std::exception, a base of UsageError that would
    // otherwise catch it and return 1.
    std::fprintf(stderr,
                 "make_test_casc_storage: %s\n"
                 "usage: make_test_casc_storage <client dir> [--root legacy|mfst82|mfst1017|mfst1017-wide]"
                 " --version A.B.C.D [--no-build-info] [--product CODE] [--build-name TEXT] [--no-name-hashes]"
                 " [--key NAME=HEX]..."
                 " [--file FDID:PATH:TEXT]... [--hex-file FDID:PATH:HEX]... [--encrypted FDID:PATH:NAME:TEXT]..."
                 " [--opts FILE]\n",
                 e.what());
    return 2;
} catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_casc_storage: %s\n", e.what());
    return 1;
}
