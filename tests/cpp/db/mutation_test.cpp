// Damaged WDBC and WDB2 images: every mutation either reads or fails with an
// error value, and whatever reads writes back and re-reads equal. Meant to
// run under the sanitizers, so it stays small and deterministic.
#include <gtest/gtest.h>

#include <random>

#include "db/dyn_table.hpp"
#include "db_fixtures.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace vostrel::db::testing;

namespace {

// Builds six rows with keys 1, 4, 7, 10, 13 and 16; valid_wdb2 relies on the first and last for
// its id range. Each title goes to the element numbered like its row, so different locale slots
// are filled.
Bytes valid_wdbc() {
    DynTable t = mixed_table();
    for (int r = 0; r < 6; ++r) {
        t.append_row();
        (void)t.set_int(r, 0, r * 3 + 1);
        (void)t.set_string(r, 1, r % 2 ? "odd" : "even");
        (void)t.set_string(r, 2, "title" + std::to_string(r), static_cast<std::uint64_t>(r));
        (void)t.set_locstring_flags(r, 2, 0xFF01FEu);
        (void)t.set_int(r, 4, -r);
    }
    return *t.write();
}

Bytes valid_wdb2() {
    const Bytes wdbc = valid_wdbc();
    // Bytes 4 and 16 of the 20-byte WDBC header hold the record count and the string block size.
    // The records follow the header and the strings follow the records, which is how the two
    // slices below are cut.
    std::uint32_t count, strings;
    std::memcpy(&count, wdbc.data() + 4, 4);
    std::memcpy(&strings, wdbc.data() + 16, 4);
    Wdb2Header h;
    h.record_count = count;
    h.field_count = 28;
    h.record_size = mixed_stride;
    h.build = 15595;
    h.min_id = 1;
    h.max_id = 16;
    const Bytes records(wdbc.begin() + 20, wdbc.begin() + 20 + count * mixed_stride);
    const std::string_view block(reinterpret_cast<const char*>(wdbc.data()) + 20 + count * mixed_stride, strings);
    // Ids 1 to 16 make 16 index entries of 6 bytes each, hence the 16 * 6 filler bytes. Changing
    // the keys in valid_wdbc means changing min_id, max_id and this size together.
    return wdb2_image(h, Bytes(16 * 6, std::byte{1}), records, block, ByteBuilder{}.u32(100).u32(1).bytes);
}

// Half of the draws come from the edge list, because uniform 32-bit values would almost never hit
// small counts or the limits of signed and unsigned integers.
std::uint32_t pick_value(std::mt19937& rng) {
    static constexpr std::uint32_t edges[] = {0, 1, 2, 3, 4, 5, 7, 20, 47, 48, 104, 105, 106, 0x7FFFFFFF,
                                              0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x10000, 1000000};
    if (rng() % 2) return edges[rng() % std::size(edges)];
    return static_cast<std::uint32_t>(rng());
}

// Applies one to three edits in turn, each to the result of the one before, and leaves the
// original untouched.
Bytes mutate(const Bytes& original, std::size_t header_size, std::mt19937& rng) {
    Bytes b = original;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < edits; ++i) {
        switch (rng() % 5) {
        case 0:  // a header field
        {
            const std::size_t field = 4 + 4 * (rng() % ((header_size - 4) / 4));
            const std::uint32_t v = pick_value(rng);
            std::memcpy(b.data() + field, &v, 4);
            break;
        }
        case 1:  // a byte anywhere
            if (!b.empty()) b[rng() % b.size()] = static_cast<std::byte>(rng());
            break;
        case 2:  // a string offset or other word in the records
            // The size check keeps the modulus above zero and the four bytes inside the image:
            // with 30 bytes and a 20-byte header, at runs from 20 to 25 and the write ends by byte
            // 29. Offsets need not be aligned to a cell.
            if (b.size() > header_size + 4) {
                const std::size_t at = header_size + rng() % (b.size() - header_size - 4);
                const std::uint32_t v = pick_value(rng);
                std::memcpy(b.data() + at, &v, 4);
            }
            break;
        case 3:  // cut
            // The new size runs from 0 to the current size, so an empty image and an unchanged one
            // are both possible.
            b.resize(rng() % (b.size() + 1));
            break;
        case 4:  // grow
            b.resize(b.size() + 1 + rng() % 64, static_cast<std::byte>(rng()));
            break;
        }
    }
    return b;
}

void run_mutations(const Bytes& valid, std::size_t header_size, ClientVersion version, unsigned seed) {
    // One generator feeds all iterations, so a reported iteration can only be reproduced by
    // running the loop from the start with the same seed.
    std::mt19937 rng(seed);
    int read_ok = 0;
    for (int i = 0; i < 4000; ++i) {
        const Bytes image = mutate(valid, header_size, rng);
        DynTable t = mixed_table(version);
        if (!t.read(image)) continue;
        ++read_ok;
        const auto out = t.write();
        ASSERT_TRUE(out) << "iteration " << i << ": " << out.error().message;
        DynTable back = mixed_table(version);
        ASSERT_TRUE(back.read(*out)) << "iteration " << i;
        // Cells are compared rather than bytes, since the written image need not repeat the
        // damaged input.
        ASSERT_TRUE(detail::same_cells(back.rows, t.rows)) << "iteration " << i;
        (void)t.validate();
    }
    // The mutations must leave enough readable images to exercise the writer.
    EXPECT_GT(read_ok, 200);
}

}  // namespace

TEST(TableMutation, DamagedWdbcImagesFailCleanly) {
    const Bytes valid = valid_wdbc();
    DynTable t = mixed_table();
    ASSERT_TRUE(t.read(valid));
    run_mutations(valid, 20, versions::wotlk, 1234);
}

TEST(TableMutation, DamagedWdb2ImagesFailCleanly) {
    const Bytes valid = valid_wdb2();
    DynTable t = mixed_table(versions::cata);
    ASSERT_TRUE(t.read(valid));
    // This image was put together by the fixture and not by write, so equal bytes show that the
    // writer gives back what the reader took in.
    EXPECT_EQ(*t.write(), valid);
    run_mutations(valid, 48, versions::cata, 4321);
}
