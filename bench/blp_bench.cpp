// BLP texture throughput over 1024x1024 textures in every encoding.
//
//   bench_blp_bench                    decode of each encoding (megapixels/s) and
//                                      DXT encoding with the full mip chain against
//                                      stb_dxt alone on the same blocks
//   bench_blp_bench --write-dir DIR    writes the benchmark textures as DIR/<name>.blp
//   bench_blp_bench --decode FILE N    read + decode of level 0, N times; prints
//                                      megapixels/s (used by blp_bench.py)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_dxt.h>

#include "formats/blp/blp.hpp"
#include "formats/blp/texture_codec.hpp"

using namespace vostrel;
using namespace vostrel::formats::blp;

namespace {

// The shifts in test_image are tied to this size: 1023 >> 2 and 2046 >> 3 are both 255, so each
// gradient spans exactly one byte. A larger side would flatten the gradients at 255.
constexpr std::uint32_t side = 1024;

// The name is the printed label and also the file stem that write_dir uses, so it must be unique
// and valid in a file name.
struct Variant {
    const char* name;
    EncodeSettings settings;
};

// run_suite decodes every entry and picks the Dxt ones for its second table; write_dir writes them
// all. A new entry therefore shows up in each of these.
const Variant variants[] = {
    {"palettized0", {ColorEncoding::Palettized, PixelFormat::Unspecified, 0, true}},
    {"palettized1", {ColorEncoding::Palettized, PixelFormat::Unspecified, 1, true}},
    {"palettized4", {ColorEncoding::Palettized, PixelFormat::Unspecified, 4, true}},
    {"palettized8", {ColorEncoding::Palettized, PixelFormat::Unspecified, 8, true}},
    {"dxt1", {ColorEncoding::Dxt, PixelFormat::Dxt1, 0, true}},
    {"dxt3", {ColorEncoding::Dxt, PixelFormat::Dxt3, 4, true}},
    {"dxt5", {ColorEncoding::Dxt, PixelFormat::Dxt5, 8, true}},
    {"bc5", {ColorEncoding::Dxt, PixelFormat::Bc5, 8, true}},
    {"bgra", {ColorEncoding::Bgra, PixelFormat::Unspecified, 8, true}},
};

// Smooth gradients with noise and an alpha ramp, like a painted skin texture.
Image test_image(bool opaque) {
    Image img{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
    // The fixed seed gives the same pixels on every run, so timings and written files can be
    // compared between runs.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the noise runs from -8 to 7. The low bits of such
            // a generator repeat after short periods and would show as a pattern.
            const int noise = static_cast<int>(seed >> 28) - 8;
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * side + x) * 4;
            // The clamp stops the byte from wrapping at the edges: at x = 0 a noise of -8 would
            // become 248, and at x = 1023 a sum of 255 + 7 would become 6.
            p[0] = static_cast<std::uint8_t>(std::clamp<int>((x >> 2) + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp<int>((y >> 2) + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp<int>(((x + y) >> 3) + noise, 0, 255));
            // Dividing by side - 1 lets the ramp reach both ends: 0 at x = 0, 127 at x = 511 and
            // 255 at x = 1023.
            p[3] = opaque ? 255 : static_cast<std::uint8_t>((x * 255) / (side - 1));
        }
    return img;
}

// Best time of several runs of at least 0.2 s each, in seconds per call.
double seconds_per_call(const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        int calls = 0;
        const auto start = clock::now();
        double elapsed = 0;
        // The body runs before the test, so calls is at least 1 and the division below is defined
        // even if one call takes longer than 0.2 s. A 30 ms call runs 7 times, and 0.21 / 7 gives
        // 0.03 s.
        do {
            fn();
            ++calls;
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < 0.2);
        // The minimum is kept because other load on the machine can only make a run slower.
        best = std::min(best, elapsed / calls);
    }
    return best;
}

BLP encoded(const Variant& v) {
    BLP blp;
    // DXT1 gets a fully opaque texture, which matches the alpha argument of 0 that stb_chain
    // passes for it. run_suite uses the same rule when it builds its source image.
    const bool opaque = v.settings.encoding == ColorEncoding::Dxt && v.settings.format == PixelFormat::Dxt1;
    if (auto r = blp.encode(test_image(opaque), v.settings); !r) {
        std::fprintf(stderr, "%s: %s\n", v.name, r.error().message.c_str());
        std::exit(1);
    }
    return blp;
}

// stb_dxt alone on the blocks of every level of the chain: the floor of DXT encoding.
void stb_chain(PixelFormat format, const std::vector<Image>& levels, std::vector<unsigned char>& out) {
    const std::size_t block = block_bytes(format);
    // The caller must size out to one block for each 4x4 cell of every level; nothing is checked
    // here. dst moves on in the inner loop and is not reset between levels, so the blocks lie end
    // to end.
    unsigned char* dst = out.data();
    for (const Image& level : levels) {
        const std::uint32_t w = level.width, h = level.height;
        // Rounding up gives levels smaller than 4x4 a block of their own: a 2x2 level has (2 + 3)
        // / 4 = 1 block each way.
        for (std::uint32_t by = 0; by < (h + 3) / 4; ++by)
            for (std::uint32_t bx = 0; bx < (w + 3) / 4; ++bx, dst += block) {
                unsigned char px[64];
                for (int k = 0; k < 16; ++k) {
                    // Texels past the edge repeat the last column or row. In a 1x1 level all 16
                    // texels read pixel 0; without the minimum they would read past the image.
                    const std::uint32_t x = std::min(bx * 4 + k % 4, w - 1), y = std::min(by * 4 + k / 4, h - 1);
                    std::memcpy(px + 4 * k, level.pixels.data() + (std::size_t{y} * w + x) * 4, 4);
                }
                switch (format) {
                    case PixelFormat::Dxt1: stb_compress_dxt_block(dst, px, 0, STB_DXT_HIGHQUAL); break;
                    // A DXT3 block keeps its alpha in the first 8 bytes and its colour in the last
                    // 8. Only the colour half is compressed here, so the baseline holds no alpha
                    // work for this format.
                    case PixelFormat::Dxt3: stb_compress_dxt_block(dst + 8, px, 0, STB_DXT_HIGHQUAL); break;
                    case PixelFormat::Dxt5: stb_compress_dxt_block(dst, px, 1, STB_DXT_HIGHQUAL); break;
                    // Bc5 is the only variant that lands here. stb takes it as 16 interleaved
                    // two-channel texels, so the first two channels are packed from 64 bytes into
                    // 32.
                    default: {
                        unsigned char pairs[32];
                        for (int k = 0; k < 16; ++k) {
                            pairs[2 * k] = px[4 * k];
                            pairs[2 * k + 1] = px[4 * k + 1];
                        }
                        stb_compress_bc5_block(dst, pairs);
                    }
                }
            }
    }
}

int run_suite() {
    // Only level 0 is counted, in the mip chain table too, so its rates are per source pixel. The
    // ratio is unaffected, since both sides use the same figure.
    const double megapixels = double(side) * side / 1e6;
    std::printf("decode of level 0, %ux%u\n", side, side);
    std::printf("  %-12s %10s\n", "encoding", "MP/s");
    for (const auto& v : variants) {
        const BLP blp = encoded(v);
        const double t = seconds_per_call([&] {
            auto img = blp.decode(0);
            if (!img) std::exit(1);
        });
        std::printf("  %-12s %10.1f\n", v.name, megapixels / t);
    }

    std::printf("\nDXT encoding with the full mip chain (ratio: ours / stb_dxt alone on the same blocks; goal <= 1.2)\n");
    std::printf("  %-12s %10s %10s %8s\n", "format", "MP/s", "stb MP/s", "ratio");
    for (const auto& v : variants) {
        if (v.settings.encoding != ColorEncoding::Dxt) continue;
        const bool opaque = v.settings.format == PixelFormat::Dxt1;
        const Image src = test_image(opaque);
        std::vector<Image> levels{src};
        std::size_t blocks = 0;
        while (true) {
            // This reference dies when push_back reallocates the vector, so next must be complete
            // before it is added, and last must not be used afterwards.
            const Image& last = levels.back();
            blocks += std::size_t{(last.width + 3) / 4} * ((last.height + 3) / 4);
            // The 1x1 level is counted before the loop ends. For 1024x1024 that makes 11 levels
            // and 87383 blocks, because the 4x4, 2x2 and 1x1 levels take one block each.
            if (last.width == 1 && last.height == 1) break;
            Image next{std::max(1u, last.width / 2), std::max(1u, last.height / 2), box_downsample(last.pixels, last.width, last.height)};
            levels.push_back(std::move(next));
        }
        std::vector<unsigned char> out(blocks * block_bytes(v.settings.format));
        // The levels are built beforehand, so this time holds no downsampling, whereas encode
        // below starts from the full-size image alone.
        const double stb = seconds_per_call([&] { stb_chain(v.settings.format, levels, out); });
        BLP blp;
        const double ours = seconds_per_call([&] {
            if (!blp.encode(src, v.settings)) std::exit(1);
        });
        std::printf("  %-12s %10.1f %10.1f %8.2f\n", v.name, megapixels / ours, megapixels / stb, ours / stb);
    }
    return 0;
}

int write_dir(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const auto& v : variants) {
        auto bytes = encoded(v).write();
        if (!bytes) return 1;
        // The temporary stream closes at the end of the statement, so each file is flushed before
        // the next begins. Binary mode keeps newline bytes from being translated.
        std::ofstream(dir / (std::string(v.name) + ".blp"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    return 0;
}

int decode_file(const char* path, int repeats) {
    std::ifstream in(path, std::ios::binary);
    // The file is loaded once, before the timer starts, so the rounds measure parsing and decoding
    // from memory. The extra parentheses keep the line from being parsed as a function
    // declaration.
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ByteSpan data(reinterpret_cast<const std::byte*>(chars.data()), chars.size());
    double best = 1e30, megapixels = 0;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        BLP blp;
        // Result needs an initial value; both branches below replace this one.
        Result<Image> img = fail(ErrorCode::IoError, "{} is not a readable BLP", path);
        if (auto r = blp.read(data); r)
            img = blp.decode(0);
        else
            img = fail(r.error());
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!img) {
            std::fprintf(stderr, "%s\n", img.error().message.c_str());
            return 1;
        }
        megapixels = double(img->width) * img->height / 1e6;
        best = std::min(best, t);
    }
    // Standard output carries only this number, for the script that reads it; errors go to stderr.
    std::printf("%.3f\n", megapixels / best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-dir") == 0) return write_dir(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return decode_file(argv[2], std::atoi(argv[3]));
    return run_suite();
}
