#pragma once
// What the mutation tests share: a portable random sequence, the seed files
// they damage, and the hand-built multi-section seeds with an encrypted section.

#include <cstdint>
#include <string>
#include <vector>

#include "test_rows.hpp"
#include "tests/support/wdc_builder.hpp"

namespace wdc_test {

// xorshift64*: the same sequence on every platform and standard library.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
};

struct Seed {
    std::string name;
    Bytes image;
    std::vector<Column> columns;
};

// Several sections with an id list, strings addressed across sections and an
// encrypted section skipped between them, in WDC3 and WDC5.
inline void add_sectioned_seeds(std::vector<Seed>& out) {
    const std::vector<Column> sectioned{id_col(true), int_col("v", 32), string_col("s")};
    for (std::uint32_t magic : {wdc3_magic, wdc5_magic}) {
        FilePlan plan;
        plan.magic = magic;
        plan.header.record_size = 5;
        plan.header.flags = wdc_flag_id_list;
        plan.storage = {storage_info(0, 8, StorageType::Bitpacked), storage_info(8, 32, StorageType::None)};
        for (int n = 0; n < 3; ++n) {
            SectionPlan sec;
            sec.record_count = 2;
            for (int r = 0; r < 2; ++r) {
                sec.records.push_back(std::byte(n * 10 + r));
                put_u32(sec.records, static_cast<std::uint32_t>(20 - 5 * r + n));
            }
            sec.strings = text(std::string("\0one\0two\0", 9));
            sec.ids = {static_cast<std::uint32_t>(n * 2 + 1), static_cast<std::uint32_t>(n * 2 + 2)};
            if (n == 1) {
                sec.tact_key_hash = 0x1234;
                sec.records.assign(sec.records.size(), std::byte{});
                sec.status = std::vector<std::uint32_t>{3, 4};
            }
            plan.sections.push_back(sec);
        }
        out.push_back({std::string(reinterpret_cast<const char*>(&magic), 4) + " sections", build_wdc(plan).bytes,
                       sectioned});
    }
}

}  // namespace wdc_test
