#pragma once
// Row storage behind an interface that forwards every call, so that the codecs
// take their per-cell paths rather than the bulk paths they use for a
// DynTable's own rows; tests compare the two.

#include <cstdint>
#include <string_view>

#include "db/column_rows.hpp"
#include "db/records.hpp"

namespace vostrel::db::testing {

class ForwardingRows final : public RecordSink, public RecordSource {
public:
    explicit ForwardingRows(detail::ColumnRows& rows) : rows_(rows) {}
    void clear() override { rows_.clear(); }
    void reserve(std::uint64_t n) override { rows_.reserve(n); }
    std::uint64_t append_row() override { return rows_.append_row(); }
    std::uint64_t size() const override { return rows_.size(); }
    std::uint32_t id_of(std::uint64_t r) const override { return rows_.id_of(r); }
    void set_int(std::uint64_t r, std::uint64_t c, std::uint64_t e, std::int64_t v) override { rows_.set_int(r, c, e, v); }
    void set_float(std::uint64_t r, std::uint64_t c, std::uint64_t e, float v) override { rows_.set_float(r, c, e, v); }
    void set_string(std::uint64_t r, std::uint64_t c, std::uint64_t e, std::string_view v) override {
        rows_.set_string(r, c, e, v);
    }
    void copy_row(std::uint64_t r, std::uint32_t k) override { rows_.copy_row(r, k); }
    std::uint64_t find_row(std::uint32_t k) const override { return rows_.find_row(k); }
    std::int64_t get_int(std::uint64_t r, std::uint64_t c, std::uint64_t e) const override { return rows_.get_int(r, c, e); }
    std::uint32_t get_u32(std::uint64_t r, std::uint64_t c, std::uint64_t e) const override { return rows_.get_u32(r, c, e); }
    std::string_view get_string(std::uint64_t r, std::uint64_t c, std::uint64_t e) const override {
        return rows_.get_string(r, c, e);
    }

private:
    detail::ColumnRows& rows_;
};

}  // namespace vostrel::db::testing
