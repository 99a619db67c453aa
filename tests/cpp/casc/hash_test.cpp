// Known-answer vectors of the hashes and the cipher a storage depends on.

#include <gtest/gtest.h>

#include <string>

#include "fs/casc/hash.hpp"
#include "fs/casc/salsa20.hpp"
#include "fs/casc/storage_tables.hpp"

namespace vostrel::fs::casc {
namespace {

// Compares the hash functions and the stream cipher with literal results for fixed inputs. Each
// test calls the functions directly on data it builds itself, so no state or order links the
// tests. The helper here turns a digest into lower-case hex, which lets an expected MD5 value
// stand as plain text.
std::string md5_hex(std::string_view s) {
    const Md5Digest d = md5(as_bytes(s));
    return to_hex(std::as_bytes(std::span(d)));
}

TEST(CascHash, Md5KnownAnswers) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("hello"), "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
    // Fed in pieces that straddle the 64-byte blocks.
    const std::string text(1000, 'x');
    // 1000 bytes in steps of 37 make 27 full pieces and a last one of 1 byte, which substr clamps;
    // the second piece (bytes 37 to 73) already crosses a block edge.
    Md5 h;
    for (std::size_t at = 0; at < text.size(); at += 37) h.update(as_bytes(std::string_view(text).substr(at, 37)));
    EXPECT_EQ(h.finish(), md5(as_bytes(text)));
}

TEST(CascHash, JenkinsKnownAnswers) {
    struct Case {
        std::string_view text;
        std::uint32_t seed_p, seed_s, primary, secondary;
    };
    // The seed pairs (0, 1) and (1, 0) give different results, so swapped seeds would show.
    const Case cases[] = {
        {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
        {"Four score and seven years ago", 0, 1, 0xe3607cae, 0xbd371de4},
        {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
    };
    for (const Case& c : cases) {
        const auto h = hashlittle2(as_bytes(c.text), c.seed_p, c.seed_s);
        EXPECT_EQ(h.primary, c.primary) << c.text;
        EXPECT_EQ(h.secondary, c.secondary) << c.text;
    }
    const std::array<std::byte, 16> zeros{};
    EXPECT_EQ(hashlittle(zeros, 0), 0xbaf9078cu);
    const std::array<std::uint8_t, 16> idx_header{0x07, 0x00, 0x0a, 0x00, 0x04, 0x05, 0x09, 0x1e,
                                                  0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
    EXPECT_EQ(hashlittle(std::as_bytes(std::span(idx_header)), 0), 0x349fcb0fu);

    // 18 bytes are one 12-byte block and a tail of 6. The second call takes both results of the
    // first as its seeds, in the same order.
    std::array<std::uint8_t, 18> counting;
    for (std::uint8_t i = 0; i < 18; ++i) counting[i] = i;
    auto chain = hashlittle2(std::as_bytes(std::span(counting)), 0, 0);
    EXPECT_EQ(chain.primary, 0xd732003du);
    EXPECT_EQ(chain.secondary, 0x59cdae44u);
    chain = hashlittle2(std::as_bytes(std::span(counting)), chain.primary, chain.secondary);
    EXPECT_EQ(chain.primary, 0xeac6b228u);
    EXPECT_EQ(chain.secondary, 0x7b342c19u);
}

TEST(CascHash, NameHashIgnoresCaseAndSlashDirection) {
    struct Case {
        std::string_view path;
        std::uint64_t hash;
    };
    // The first two rows spell one path in two ways and must share a hash. The empty path has
    // 0xDEADBEEF in both halves, the two values hashlittle2 gives for empty input with zero seeds.
    const Case cases[] = {
        {"Interface\\Icons\\INV_Misc_QuestionMark.blp", 0x9EB59E3C76124837},
        {"interface/icons/inv_misc_questionmark.BLP", 0x9EB59E3C76124837},
        {"DBFilesClient\\Map.db2", 0x76A46B277AE9D377},
        {"World\\Maps\\Azeroth\\Azeroth.wdt", 0x19A3C4CBC40E9FA2},
        {"a", 0x01014BA110786E8C},
        {"", 0xDEADBEEFDEADBEEF},
    };
    for (const Case& c : cases) EXPECT_EQ(name_hash(c.path), c.hash) << c.path;
}

TEST(CascHash, IndexBucketOfKey) {
    // The expected buckets match the XOR of the nine bytes with its two nibbles folded together: b
    // gives 0x28, and 2 ^ 8 is 10.
    const std::array<std::uint8_t, 9> a{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01};
    const std::array<std::uint8_t, 9> b{0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17, 0x28};
    const std::array<std::uint8_t, 9> zero{};
    EXPECT_EQ(index_bucket(a), 1);
    EXPECT_EQ(index_bucket(b), 10);
    EXPECT_EQ(index_bucket(zero), 0);
}

TEST(CascHash, Salsa20Keystream) {
    TactKey key;
    for (std::uint8_t i = 0; i < 16; ++i) key[i] = i;
    struct Case {
        std::uint64_t nonce;
        std::string_view prefix;
    };
    const Case cases[] = {
        {0xddccbbaa, "978a1daead19d5b9bb03df3a8c10702acfb075f7be0d7daaff12868781652f2b"},
        {0xddccbbab, "27a01cb45c28777641f8cdc949b3ab7f"},
    };
    for (const Case& c : cases) {
        // XOR over zeros leaves the bare keystream; 200 bytes take three full 64-byte blocks and 8
        // bytes of a fourth.
        std::vector<std::uint8_t> data(200, 0);  // several blocks: the counter must advance
        salsa20_xor(key, c.nonce, data);
        EXPECT_EQ(to_hex(std::as_bytes(std::span(data))).substr(0, c.prefix.size()), c.prefix);
        std::vector<std::uint8_t> again(200, 0);
        // Both calls start the keystream from its beginning, so bytes 0 to 63 are XORed twice and
        // turn back to zero; hence the comparison starts at 64.
        salsa20_xor(key, c.nonce, std::span(again).first(64));
        salsa20_xor(key, c.nonce, again);  // the first block cancels, the rest is keystream
        EXPECT_TRUE(std::equal(again.begin() + 64, again.end(), data.begin() + 64));
    }
}

}  // namespace
}  // namespace vostrel::fs::casc
