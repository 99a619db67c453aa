/*
 * Turns nested table descriptions into one byte image: a header, the eras, the table, layout and
 * column records, and last a pool of zero-ended strings. build() walks the descriptions once,
 * filling three record arrays side by side and handing out running indexes, and joins them once
 * the header's counts are known. The Blob it returns keeps the start of each block, from which its
 * accessors work out the offsets that put() and get() take. Numbers are copied in the host's byte
 * order.
 */
#pragma once
// Builds small WDBS blobs for the catalog tests, and knows where each record
// lands so a test can damage one field.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/version.hpp"
#include "db/schema_catalog.hpp"

namespace wdbs_test {

// Member order matters, as the samples fill it by position: {"pos", 1, 32, 0, 0, 3} sets array_len
// to 3.
struct ColumnSpec {
    std::string name;
    std::uint8_t type{0};
    std::uint8_t bits{32};
    std::uint8_t flags{0};
    std::uint8_t locale_count{0};
    std::uint16_t array_len{1};
};

struct LayoutSpec {
    // Bit i stands for the i-th era given to build(), so 0b101 serves the first and the third.
    std::uint16_t era_mask{1};
    std::vector<ColumnSpec> columns;
};

struct TableSpec {
    std::string name;
    std::string file_name;
    std::vector<LayoutSpec> layouts;
};

struct Blob {
    std::vector<std::byte> bytes;
    std::size_t eras{0}, tables{0}, layouts{0}, columns{0}, pool{0};

    // The type of `value` decides how many bytes are overwritten, so it must have the field's
    // exact width, and the whole value must lie inside `bytes`. Copying bytes also allows
    // unaligned offsets.
    template <class T>
    void put(std::size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    template <class T>
    T get(std::size_t offset) const {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    // These strides must follow what build() appends: four 32-bit values make 16 bytes for a
    // table, 4 + 2 + 2 make 8 for a layout, and 4 + 4 * 1 + 2 + 2 make 12 for a column.
    std::size_t table(std::size_t i) const { return tables + 16 * i; }
    std::size_t layout(std::size_t i) const { return layouts + 8 * i; }
    std::size_t column(std::size_t i) const { return columns + 12 * i; }
};

inline Blob build(const std::vector<vostrel::ClientVersion>& eras, const std::vector<TableSpec>& tables) {
    // The leading zero byte keeps offset 0 from being given to any interned string.
    std::string pool(1, '\0');
    std::map<std::string, std::uint32_t> offsets;
    // Equal strings share one offset. In the sample, "Alpha" gets 1 both as name and as file name,
    // and "id" follows at 1 + 5 + 1 = 7.
    auto intern = [&](const std::string& s) {
        auto [it, fresh] = offsets.emplace(s, static_cast<std::uint32_t>(pool.size()));
        if (fresh) {
            pool += s;
            pool += '\0';
        }
        return it->second;
    };
    std::vector<std::byte> table_bytes, layout_bytes, column_bytes;
    auto append = [](std::vector<std::byte>& out, auto value) {
        const auto* p = reinterpret_cast<const std::byte*>(&value);
        out.insert(out.end(), p, p + sizeof value);
    };
    std::uint32_t layout_count = 0, column_count = 0;
    for (const auto& t : tables) {
        append(table_bytes, intern(t.name));
        append(table_bytes, intern(t.file_name));
        // Written before the count grows, so it is the index of the table's first layout: 0 for
        // Alpha, then 2 for Beta.
        append(table_bytes, layout_count);
        append(table_bytes, static_cast<std::uint32_t>(t.layouts.size()));
        layout_count += static_cast<std::uint32_t>(t.layouts.size());
        for (const auto& l : t.layouts) {
            // Column indexes run on across tables: Alpha's layouts start at 0 and 2, Beta's at 5.
            append(layout_bytes, column_count);
            append(layout_bytes, static_cast<std::uint16_t>(l.columns.size()));
            append(layout_bytes, l.era_mask);
            column_count += static_cast<std::uint32_t>(l.columns.size());
            for (const auto& c : l.columns) {
                append(column_bytes, intern(c.name));
                append(column_bytes, c.type);
                append(column_bytes, c.bits);
                append(column_bytes, c.flags);
                append(column_bytes, c.locale_count);
                append(column_bytes, c.array_len);
                // Padding that fills the column record up to 12 bytes.
                append(column_bytes, std::uint16_t{0});
            }
        }
    }
    Blob blob;
    auto& out = blob.bytes;
    append(out, vostrel::db::schema_blob_magic);
    append(out, vostrel::db::schema_blob_version);
    append(out, static_cast<std::uint32_t>(tables.size()));
    append(out, layout_count);
    append(out, column_count);
    append(out, static_cast<std::uint32_t>(pool.size()));
    append(out, static_cast<std::uint8_t>(eras.size()));
    // Zero bytes that pad the one-byte era count to four.
    out.resize(out.size() + 3);
    blob.eras = out.size();
    for (const auto& v : eras) {
        append(out, v.major);
        append(out, v.minor);
        append(out, v.patch);
        append(out, std::uint16_t{0});
        append(out, v.build);
    }
    blob.tables = out.size();
    out.insert(out.end(), table_bytes.begin(), table_bytes.end());
    blob.layouts = out.size();
    out.insert(out.end(), layout_bytes.begin(), layout_bytes.end());
    blob.columns = out.size();
    out.insert(out.end(), column_bytes.begin(), column_bytes.end());
    blob.pool = out.size();
    const auto* p = reinterpret_cast<const std::byte*>(pool.data());
    out.insert(out.end(), p, p + pool.size());
    return blob;
}

// Three eras, two tables: "Alpha" with two layouts (eras 0+2 share one),
// "Beta" with one layout that exercises every column type.
inline Blob sample_blob() {
    using vostrel::ClientVersion;
    const std::vector<ClientVersion> eras{{1, 12, 1, 5875}, {3, 3, 5, 12340}, {7, 3, 5, 26972}};
    // Alpha's two masks cover all three eras without overlap, while Beta's leaves out the first,
    // so a lookup of Beta there has no layout to find.
    const std::vector<TableSpec> tables{
        {"Alpha", "Alpha",
         {{0b101, {{"id", 0, 32, 0b0011}, {"value", 1}}},
          {0b010, {{"id", 0, 32, 0b0011}, {"title", 3, 32, 0, 16}, {"pos", 1, 32, 0, 0, 3}}}}},
        {"Beta", "Beta-file",
         {{0b110,
           {{"id", 0, 32, 0b1010}, {"name", 2}, {"flags", 0, 8}, {"big", 0, 64, 1},
            {"parent_id", 0, 16, 0b1100}}}}},
    };
    return build(eras, tables);
}

}  // namespace wdbs_test
