#pragma once
// The fixture of the tests of the MD20 bodies of 3.3.5 and 4.3.4: their
// layouts and the .anim files of one model (wotlk_body_test.cpp,
// wotlk_routing_test.cpp; the two together took one unit over 20 s).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "body_fixtures.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/root.hpp"
#include "image_builder.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::m2_test::wotlk {

using namespace formats::m2;
using namespace formats::m2::root::record;
using formats::common::C2Vector;
using formats::common::C3Vector;
using formats::common::C4Quaternion;
using formats::common::fixed16;

template <class L>
class WotlkBodyTest : public ::testing::Test {};
using WotlkLayouts = ::testing::Types<Layout<versions::wotlk>, Layout<versions::cata>>;
TYPED_TEST_SUITE(WotlkBodyTest, WotlkLayouts);

// The writer side and the reader side of the .anim files of one model. Each
// read gets a cache of its own, so that it sees the buffers as they are then.
struct AnimFiles : AnimBuffers {
    int asked{0};
    std::list<AnimCache> caches;

    template <class Sequence>
    SequenceBase base(const std::vector<Sequence>& sequences, ByteSpan model) {
        AnimCache& cache = caches.emplace_back([this](SequenceKey key) -> Result<Bytes> {
            ++asked;
            auto it = buffers.find(key);
            if (it == buffers.end()) return fail(ErrorCode::InvalidEntityState, "no .anim buffer");
            return it->second;
        });
        return cache.sequence_base(sequences, model, anim_tag_afm2);
    }
};

}  // namespace vostrel::m2_test::wotlk
