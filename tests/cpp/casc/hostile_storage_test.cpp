// Storages whose tables claim far more content than their frames hold: a
// read fails with an error value and allocates in step with the true
// content, never by the claim.

#include <gtest/gtest.h>

#include "fs/casc/blte.hpp"
#include "fs/casc_storage.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/cpp/casc/casc_test_support.hpp"

namespace vostrel::fs {
namespace {

using namespace casc::testing;
using vostrel::testing::AllocationMeter;

constexpr std::size_t true_size = 256 * 1024;
constexpr std::size_t peak_limit = 16u << 20;

// The largest claim the frame table may make for a frame of `encoded` bytes (mode byte included).
std::uint32_t largest_claim(std::size_t encoded) {
    return static_cast<std::uint32_t>(casc::max_content_for(encoded));
}

TEST(CascHostile, FalseContentClaimsFailWithinBoundedMemory) {
    const Bytes content = pattern(true_size, 7);
    const Frame zlib = zlib_frame(content);
    const Frame plain = plain_frame(content);
    const auto table_claim = largest_claim(zlib.encoded.size());

    struct Case {
        const char* name;
        Bytes blte;
        std::uint64_t claim;
        ErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"table-less zlib stream", blte_single(zlib), table_claim, ErrorCode::BackendError,
         "CascReadFile failed for FileDataID 20"},
        {"zlib frame of a table", blte_table({Frame{zlib.encoded, table_claim}}), table_claim,
         ErrorCode::BackendError, "CascReadFile failed for FileDataID 20"},
        {"zlib frame after an honest one", blte_table({plain, Frame{zlib.encoded, table_claim}}),
         std::uint64_t{table_claim} + true_size, ErrorCode::BackendError,
         fmt::format("CascReadFile returned {} of {} bytes for FileDataID 20", true_size,
                     std::uint64_t{table_claim} + true_size)},
        {"nested stream", blte_table({nested_frame({Frame{zlib.encoded, table_claim - 64}})}), table_claim - 64,
         ErrorCode::BackendError, "CascReadFile failed for FileDataID 20"},
        {"table-less plain stream", blte_single(plain), true_size * 2, ErrorCode::BackendError,
         "CascGetFileSize64 failed for FileDataID 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FileSpec hostile{20, "", content};
        hostile.blte = c.blte;
        hostile.claimed_size = c.claim;
        write_storage(dir.path(), {hostile});
        auto storage = CascStorage::open(CascOptions{dir.path(), "wow", Locale::enUS, std::nullopt});
        ASSERT_TRUE(storage) << storage.error().message;

        AllocationMeter meter;
        auto r = storage->read_file(FileKey(FileDataID{20}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), make_error(c.code, c.message, casc::ERROR_FILE_CORRUPT));
        EXPECT_LT(meter.peak(), peak_limit);
    }
}

TEST(CascHostile, HonestFilesLargerThanOneReadStepStillRead) {
    // Larger than the first read step, so the buffer grows while frames arrive
    // and a frame straddles a step.
    const Bytes content = pattern(3 * 1024 * 1024 + 777, 9);
    for (FrameMode mode : {FrameMode::Zlib, FrameMode::Frames, FrameMode::Nested, FrameMode::Plain}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TempDir dir;
        WriterOptions options;
        options.frame_size = 300 * 1024;
        write_storage(dir.path(), {{30, "", content, std::nullopt, 0x2, 0, mode}}, options);
        auto storage = CascStorage::open(CascOptions{dir.path(), "wow", Locale::enUS, std::nullopt});
        ASSERT_TRUE(storage) << storage.error().message;
        AllocationMeter meter;
        auto r = storage->read_file(FileKey(FileDataID{30}));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(*r == content);
        EXPECT_LT(meter.peak(), 5 * content.size());
    }
}

}  // namespace
}  // namespace vostrel::fs
