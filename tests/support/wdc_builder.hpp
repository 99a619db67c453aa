#pragma once
// A small builder of WDC files for the tests: describe the header fields,
// storage infos, side blocks and sections, and it lays them out in the
// flavour's order, filling every size, count and offset field. It also names
// the byte range of every block it wrote, so tests can cut a file right
// inside a chosen block.
//
// Compiled once into vostrel_test_support.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "db/wdc_layout.hpp"

namespace wdc_test {

using vostrel::Bytes;
using vostrel::ByteSpan;
using namespace vostrel::db;

struct SectionPlan {
    std::uint64_t tact_key_hash{0};
    std::uint32_t record_count{0};  // dense records
    Bytes records;                  // dense record bytes, or the sparse records
    Bytes strings;                  // dense only
    std::vector<std::uint32_t> ids;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> copies;  // {new id, copied id}
    // Sparse: {offset relative to the section's first record byte, size}; the
    // builder turns the offsets into file offsets.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> offset_map;
    std::vector<std::uint32_t> offset_map_ids;
    Bytes relationship;                                 // raw, head included
    std::optional<std::vector<std::uint32_t>> status;   // WDC4/5 encrypted_status ids of an encrypted section
};

struct FilePlan {
    std::uint32_t magic{wdc3_magic};
    WdcHeader header{};  // record_size, hashes, ids, locale, flags, id_index, ... as the test sets them
    std::uint32_t version{5};
    std::array<std::byte, 128> extra{};
    std::vector<FieldStructure> fields;  // default: one per storage info
    std::vector<FieldStorageInfo> storage;
    Bytes pallet;
    Bytes common;
    std::vector<SectionPlan> sections;
};

struct Block {
    std::string name;
    std::size_t begin{0};
    std::size_t end{0};
};

struct Built {
    Bytes bytes;
    std::vector<Block> blocks;  // in file order, empty blocks left out

    const Block* find(std::string_view name) const {
        for (const auto& b : blocks)
            if (b.name == name) return &b;
        return nullptr;
    }
};

template <class T>
void put(Bytes& out, const T& v) {
    vostrel::append_value(out, v);
}

void put_u16(Bytes& out, std::uint16_t v);
void put_u32(Bytes& out, std::uint32_t v);

Bytes bytes_of(std::initializer_list<int> values);

Bytes text(std::string_view s);

// A relationship block: {count, min, max} head, then the entries.
Bytes relationship_block(std::vector<std::pair<std::uint32_t, std::uint32_t>> entries,
                         std::optional<std::uint32_t> count = {});

FieldStorageInfo storage_info(std::uint16_t offset_bits, std::uint16_t size_bits, StorageType type,
                              std::uint32_t additional = 0, std::array<std::uint32_t, 3> args = {});

std::vector<FieldStructure> fields_of(const FilePlan& plan);

Bytes offset_map_bytes(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& map, std::uint32_t base);

Built build_wdc1(const FilePlan& plan);

Built build_wdc(const FilePlan& plan);

}  // namespace wdc_test
