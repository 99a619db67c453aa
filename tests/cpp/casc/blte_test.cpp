// BLTE decoding: every frame mode, the frame table's checks, and a fuzz pass
// of deterministic mutations that must end in a damage error or a decode of
// exactly the declared size, never a crash.

#include <gtest/gtest.h>

#include <random>

#include "fs/casc/blte.hpp"
#include "tests/support/casc_storage_writer.hpp"

namespace vostrel::fs::casc {
namespace {

using namespace testing;

Bytes text(std::string_view s) { return to_bytes(s); }

// Knows a single key, test_key_name, and answers nullopt for other names, which is how the tests
// below provoke an unknown key. Passing false for verify lets damage get past the checksums to the
// checks behind them.
DecodeContext with_test_key(bool verify = true) {
    DecodeContext ctx;
    ctx.find_key = [](std::uint64_t name) -> std::optional<TactKey> {
        if (name == test_key_name) return test_key;
        return std::nullopt;
    };
    ctx.verify_checksums = verify;
    return ctx;
}

// Compares against literal bytes and hashes, because a round trip alone would miss a mistake
// shared by the stream builders and the decoder.
TEST(CascBlte, FormatReferenceExamples) {
    const Bytes hello = blte_single(plain_frame(text("hello")));
    EXPECT_EQ(to_hex(hello), "424c5445000000004e68656c6c6f");
    EXPECT_EQ(hex(blte_ekey(hello)), "223af2408e96c494a58160e35e2eb5a3");

    const Bytes hello_world = blte_table({plain_frame(text("hello")), plain_frame(text(" world"))});
    // The first 60 bytes are the header and frame table: 12 bytes plus two entries of 24. The
    // frames behind them are covered by the key and the decode below.
    EXPECT_EQ(to_hex(ByteSpan(hello_world).first(60)),
              "424c54450000003c0f000002"
              "0000000600000005eb328e8fcafedc24e87e0af356978a53"
              "0000000700000006931e59b45abf928914b2ab150ecc64eb");
    EXPECT_EQ(hex(blte_ekey(hello_world)), "9ea5a33a81cb0d330948f65fa7397a3c");
    auto decoded = decode_blte(hello_world, 11, with_test_key());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, text("hello world"));
}

TEST(CascBlte, DecodesEveryFrameMode) {
    Bytes content(10000);
    // The pattern repeats every 251 bytes, and the split at 3000 is not a multiple of that, so
    // swapped or shifted frames would not compare equal.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::byte>(i * 7 % 251);
    const ByteSpan c = content;
    const Frame first = plain_frame(c.first(3000)), second = zlib_frame(c.subspan(3000));
    struct Case {
        const char* name;
        Bytes blte;
    };
    // The last argument of encrypted_frame follows the frame's place in the table, 0 and then 1.
    // Inside the encrypted nested case the two inner frames share one outer frame, hence a single
    // 0.
    const Case cases[] = {
        {"single N", blte_single(plain_frame(c))},
        {"single Z", blte_single(zlib_frame(c))},
        {"table N+Z", blte_table({first, second})},
        {"encrypted", blte_table({encrypted_frame(first, test_key_name, test_key, 0x11223344, 0),
                                  encrypted_frame(second, test_key_name, test_key, 0x11223344, 1)})},
        {"nested", blte_table({nested_frame({first, second})})},
        {"encrypted nested", blte_table({encrypted_frame(nested_frame({first, second}), test_key_name, test_key, 5, 0)})},
    };
    for (const Case& k : cases) {
        auto decoded = decode_blte(k.blte, content.size(), with_test_key());
        ASSERT_TRUE(decoded) << k.name << ": error " << decoded.error();
        EXPECT_EQ(*decoded, content) << k.name;
    }
}

TEST(CascBlte, DamageGivesTheMatchingError) {
    const Bytes content = text("The quick brown fox jumps over the lazy dog, twice over the lazy dog.");
    const ByteSpan c = content;
    const auto table = blte_table({plain_frame(c.first(10)), zlib_frame(c.subspan(10))});
    // Each call edits a fresh copy of the table stream, so a case holds just its own damaged byte.
    const auto patched = [&](std::size_t at, std::uint8_t v) {
        Bytes b = table;
        b[at] = std::byte{v};
        return b;
    };
    // Offset of the first frame's mode byte, 60. That frame takes 1 + 10 bytes, so the second
    // starts at frames_at + 11 and its zlib data at frames_at + 12, the byte that the garbage case
    // overwrites.
    const std::size_t frames_at = 12 + 24 * 2;
    struct Case {
        const char* name;
        Bytes blte;
        std::optional<std::uint64_t> size;
        std::uint32_t error;
        bool verify{true};
    };
    Frame unknown_mode = plain_frame(c);
    unknown_mode.encoded[0] = std::byte{'4'};
    Frame short_zlib = zlib_frame(c);
    // The announced size is off by one, and the matching case declares the same altered size to
    // the decoder. Table and caller therefore agree, and only the inflated length can give the
    // mismatch away.
    short_zlib.content_size += 1;
    Frame long_zlib = zlib_frame(c);
    long_zlib.content_size -= 1;
    Frame arc4 = encrypted_frame(plain_frame(c), test_key_name, test_key, 1, 0);
    // Index 15 is the cipher type: it follows the mode byte, the key name length, the 8-byte name,
    // the IV length and the 4-byte IV.
    arc4.encoded[1 + 1 + 8 + 1 + 4] = std::byte{'A'};
    // Several kinds of damage share ERROR_FILE_CORRUPT, so each case must fail for one reason
    // only. The zlib garbage case turns checksums off, as a checksum mismatch would give the same
    // code without the data being inflated.
    const Case cases[] = {
        {"bad magic", patched(0, 'X'), content.size(), ERROR_BAD_FORMAT},
        {"table flags", patched(8, 0x10), content.size(), ERROR_BAD_FORMAT},
        {"header size disagrees with count", patched(7, 0x30), content.size(), ERROR_BAD_FORMAT},
        {"frame beyond the stream", Bytes(table.begin(), table.end() - 1), content.size(), ERROR_BAD_FORMAT},
        {"sizes disagree with encoding", table, content.size() + 1, ERROR_FILE_CORRUPT},
        {"checksum", patched(frames_at + 3, 'x'), content.size(), ERROR_FILE_CORRUPT},
        {"plain frame size", blte_single(plain_frame(c)), content.size() - 1, ERROR_FILE_CORRUPT},
        {"zlib shorter than announced", blte_table({short_zlib}), content.size() + 1, ERROR_FILE_CORRUPT},
        {"zlib longer than announced", blte_table({long_zlib}), content.size() - 1, ERROR_FILE_CORRUPT},
        {"zlib garbage", patched(frames_at + 12, 0xFF), content.size(), ERROR_FILE_CORRUPT, false},
        {"unknown mode", blte_table({unknown_mode}), content.size(), ERROR_NOT_SUPPORTED},
        {"unknown key", blte_table({encrypted_frame(plain_frame(c), 42, test_key, 1, 0)}), content.size(),
         ERROR_FILE_ENCRYPTED},
        {"arc4", blte_table({arc4}), content.size(), ERROR_NOT_SUPPORTED},
        {"table-less without size", blte_single(zlib_frame(c)), std::nullopt, ERROR_FILE_CORRUPT},
        {"size beyond any compression", blte_single(zlib_frame(c)), std::uint64_t{1} << 31, ERROR_FILE_CORRUPT},
        {"empty", Bytes{}, 0, ERROR_BAD_FORMAT},
    };
    for (const Case& k : cases) {
        auto decoded = decode_blte(k.blte, k.size, with_test_key(k.verify));
        ASSERT_FALSE(decoded) << k.name;
        EXPECT_EQ(decoded.error(), k.error) << k.name;
    }
}

TEST(CascBlte, UnknownKeyDecodesAsZerosWhenAsked) {
    const Bytes content = text("secret");
    const Bytes blte = blte_table({encrypted_frame(plain_frame(content), 42, test_key, 9, 0)});
    DecodeContext ctx = with_test_key();
    // Without this flag the same kind of stream fails with ERROR_FILE_ENCRYPTED, as the damage
    // test shows. With it, the frame still fills its declared size, here six zero bytes.
    ctx.zero_unknown_keys = true;
    auto decoded = decode_blte(blte, content.size(), ctx);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Bytes(content.size()));
}

// Mutates a few bytes of valid streams over and over. Each decode must give
// either one of the errors a damaged stream is reported with, or exactly the
// size declared (by the caller, or by the frame table when the caller gives
// none); a stream the mutations left as it was decodes to its content.
TEST(CascBlte, FuzzedStreamsDecodeOrFailAsCascErrors) {
    Bytes content(3000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::byte>(i % 13);
    const ByteSpan c = content;
    struct Seed {
        const char* name;
        Bytes blte;
        bool has_table;
    };
    // has_table tells whether the stream itself declares its content size. The table-less seed can
    // be expected to decode only when the caller supplies the size.
    const std::vector<Seed> seeds = {
        {"single N", blte_single(plain_frame(c)), false},
        {"table N+Z", blte_table({plain_frame(c.first(100)), zlib_frame(c.subspan(100))}), true},
        {"encrypted Z", blte_table({encrypted_frame(zlib_frame(c), test_key_name, test_key, 3, 0)}), true},
        {"nested N+Z", blte_table({nested_frame({plain_frame(c.first(1000)), zlib_frame(c.subspan(1000))})}), true},
    };
    // An error outside these four fails the test, even though the decode was refused.
    const auto is_damage_error = [](std::uint32_t e) {
        return e == ERROR_BAD_FORMAT || e == ERROR_FILE_CORRUPT || e == ERROR_NOT_SUPPORTED ||
               e == ERROR_FILE_ENCRYPTED;
    };

    // The untouched seeds must decode first, with and without checksums; otherwise failures in the
    // loop below would say nothing about the mutations.
    for (const Seed& seed : seeds)
        for (const bool verify : {false, true}) {
            auto decoded = decode_blte(seed.blte, content.size(), with_test_key(verify));
            ASSERT_TRUE(decoded) << seed.name << ": error " << decoded.error();
            EXPECT_EQ(*decoded, content) << seed.name;
            if (seed.has_table) {
                auto sized_by_table = decode_blte(seed.blte, std::nullopt, with_test_key(verify));
                ASSERT_TRUE(sized_by_table) << seed.name << ": error " << sized_by_table.error();
                EXPECT_EQ(*sized_by_table, content) << seed.name;
            }
        }

    // A fixed seed and direct use of the generator, whose sequence the C++ standard defines, make
    // a failing round repeatable. Adding or removing an rng() call changes the mutations that
    // follow it.
    std::mt19937 rng(1234);
    int decoded_count = 0, failed_count = 0;
    for (int round = 0; round < 4000; ++round) {
        const Seed& seed = seeds[round % seeds.size()];
        Bytes b = seed.blte;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Two rounds in three edit within the first 80 bytes, where the header, the table and
            // the start of the frames lie; the third may hit any byte.
            const std::size_t at = rng() % std::min<std::size_t>(b.size(), round % 3 ? 80 : b.size());
            b[at] = static_cast<std::byte>(rng());
        }
        // Cuts the stream to between 0 and size - 1 bytes. This has to follow the edits, since an
        // empty stream would make their modulo divide by zero.
        if (round % 7 == 0) b.resize(rng() % b.size());
        const bool verify = round % 2;
        const auto known_size = round % 5 ? std::optional<std::uint64_t>(content.size()) : std::nullopt;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", seed " << seed.name
                                          << (known_size ? ", size given" : ", size from the table")
                                          << (verify ? ", checksums verified" : ""));

        auto decoded = decode_blte(b, known_size, with_test_key(verify));
        if (decoded) {
            ++decoded_count;
            if (known_size) {
                EXPECT_EQ(decoded->size(), *known_size);
            } else {
                // With no size from the caller, the header is parsed separately to learn which
                // size the decoded stream declared.
                auto layout = parse_blte(b, std::nullopt);
                ASSERT_TRUE(layout) << "decoded a stream whose header does not parse";
                EXPECT_EQ(decoded->size(), layout->content_size);
            }
        } else {
            ++failed_count;
            EXPECT_PRED1(is_damage_error, decoded.error());
        }
        // A random byte can equal the one it replaces, so a round may leave the stream intact;
        // then it must still decode to its content.
        if (b == seed.blte && (known_size || seed.has_table)) {
            ASSERT_TRUE(decoded) << "an unmodified stream fails with " << decoded.error();
            EXPECT_EQ(*decoded, content);
        }

        // Decodes the frames one at a time as well, so that a bad frame does not keep later ones
        // from being tried. Each output buffer has exactly the size the layout gives for its
        // frame. A success is not compared with anything, since altered bytes may decode to other
        // content.
        if (auto layout = parse_blte(b, std::nullopt)) {
            for (std::size_t i = 0; i < layout->frames.size(); ++i) {
                std::vector<std::uint8_t> out(layout->frames[i].content_size);
                auto frame = decode_frame(b, *layout, i, out, with_test_key(verify));
                if (!frame) {
                    EXPECT_PRED1(is_damage_error, frame.error()) << "frame " << i;
                }
            }
        } else {
            EXPECT_PRED1(is_damage_error, layout.error());
        }
    }
    // The mutations must exercise both outcomes, or the loop checks nothing.
    EXPECT_GT(decoded_count, 100);
    // Both counters cover the whole-stream decodes, one per round, and leave out the single-frame
    // calls.
    EXPECT_GT(failed_count, 100);
}

}  // namespace
}  // namespace vostrel::fs::casc
