// Whether a body's write can refuse, told without writing it: the outlook a
// whole-model validate() trusts in place of an encode, pinned by the encode.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/anim_buffers.hpp"
#include "tests/cpp/m2/body_fixtures.hpp"

namespace vostrel::m2_test {
namespace {

template <class Body>
std::vector<std::uint64_t> alias_sequences(const Body& body) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < body.sequences.size(); ++i)
        if (body.sequences[i].is_alias()) out.push_back(i);
    return out;
}

// The write a whole model's save makes of its body, with no .anim file unloaded.
template <class Body>
Result<Bytes> save_encode(const Body& body, std::uint64_t image_limit = OffsetWriteContext{}.image_limit) {
    AnimBuffers anims;
    const std::vector<SequenceKey> unloaded;
    const HeldAnims held;
    OffsetWriteContext context = anims.sink(body.sequences, unloaded, held);
    context.image_limit = image_limit;
    return body.to_bytes(context);
}

// An outlook that promises a write must be kept to it: at every limit it
// accepts, the encode succeeds. The limit one below the image is refused by
// both, so the outlook's bound is never short of what the write grows.
template <class Body>
void expect_promise_kept(const Body& body) {
    const auto aliases = alias_sequences(body);
    const auto full = save_encode(body);
    ASSERT_TRUE(full) << full.error().message;
    const std::uint64_t size = full->size();
    EXPECT_TRUE(body.writes_without_refusal(aliases));
    EXPECT_FALSE(body.writes_without_refusal(aliases, size - 1));
    EXPECT_FALSE(save_encode(body, size - 1));
    for (std::uint64_t limit = size; limit < size + 4096; limit += 61) {
        if (body.writes_without_refusal(aliases, limit)) {
            EXPECT_TRUE(save_encode(body, limit)) << limit;
        }
    }
}

template <class T>
class WriteOutlook : public ::testing::Test {};
using AllLayouts = ::testing::Types<Layout<versions::vanilla>, Layout<versions::tbc>, Layout<versions::wotlk>,
                                    Layout<versions::cata>, Layout<versions::wod>, Layout<versions::legion>>;
TYPED_TEST_SUITE(WriteOutlook, AllLayouts);

TYPED_TEST(WriteOutlook, PromisesOnlyWritesThatSucceed) { expect_promise_kept(populated_body<TypeParam::version>()); }

using Wotlk = root::M2Root<versions::wotlk>;

// Keys at an alias make the write refuse; an alias without keys does not.
TEST(WriteOutlook, KeysAtAnAliasAreNoPromise) {
    Wotlk body = wotlk_body<versions::wotlk>();
    body.sequences[1].flags = 0x40;
    body.sequences[1].alias_next = 0;
    expect_promise_kept(body);  // sequence 1's arrays are empty

    for (const bool routed : {true, false}) {
        Wotlk keyed = body;
        auto& t = keyed.bones[0].translation;
        t.timestamps[1] = {0};
        t.values[1] = {{1, 1, 1}};
        // A track a global sequence drives keeps one array for them all: no alias owns it.
        if (!routed) t.global_sequence = 0;
        const auto aliases = alias_sequences(keyed);
        if (routed) {
            EXPECT_FALSE(keyed.writes_without_refusal(aliases));
            const auto refused = save_encode(keyed);
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().message.find("is an alias (flag 0x40)"), std::string::npos)
                << refused.error().message;
            // The body's own write, which no save's context tells of aliases,
            // refuses them alike, in the words validate() reports.
            const auto alone = keyed.write();
            ASSERT_FALSE(alone);
            EXPECT_EQ(alone.error().code, ErrorCode::InvalidEntityState);
            EXPECT_EQ(alone.error().message, refused.error().message);
            const auto issues = keyed.validate().issues();
            EXPECT_TRUE(std::ranges::any_of(issues, [&](const auto& i) {
                return i.severity == formats::ValidationSeverity::error &&
                       refused.error().message == i.path + ": " + i.message &&
                       i.message.starts_with("offset member 'timestamps': sequence 1 is an alias");
            })) << refused.error().message;
        } else {
            expect_promise_kept(keyed);
            EXPECT_TRUE(keyed.write());
        }
    }
}

// A track that keeps headers of arrays in an unloaded .anim file is judged
// by writing it, wherever the track sits: in a bone, an event (a
// timestamp-only track) or a particle emitter.
TEST(WriteOutlook, KeptHeadersAreNoPromise) {
    const HeldTrackArray kept{.member = 0, .sequence = 0x10000, .tag = 1, .count = 1, .offset = 0};
    const std::vector<std::function<void(Wotlk&)>> keep = {
        [&](Wotlk& b) { b.bones[1].rotation.held_arrays.push_back(kept); },
        [&](Wotlk& b) { b.events[0].enabled.held_arrays.push_back(kept); },
        [&](Wotlk& b) { b.particle_emitters[1].emission_rate.held_arrays.push_back(kept); },
    };
    for (std::size_t i = 0; i < keep.size(); ++i) {
        Wotlk body = wotlk_body<versions::wotlk>();
        keep[i](body);
        EXPECT_FALSE(body.writes_without_refusal(alias_sequences(body))) << i;
    }
}

// An array standing for keys in an unloaded file whose header no track of
// the body keeps (an array of another model) is no promise either: the save
// refuses it, naming the file its tag was read from, rather than writing it
// with no keys.
TEST(WriteOutlook, AnArrayWithoutItsHeaderIsNoPromise) {
    const auto name = std::make_shared<const std::string>("'creature\\wolf\\wolf0007-00.anim'");
    const std::uint64_t tag = reserve_held_block({.fdid = 0, .path_digest = 1, .name = name});
    EXPECT_EQ(held_tag_origin(tag + 5).value_or(HeldFileOrigin{}).name, name);
    Wotlk body = wotlk_body<versions::wotlk>();
    using Array = std::remove_cvref_t<decltype(body.colors[0].alpha.timestamps[1])>;
    body.colors[0].alpha.timestamps[1] = Array(typename Array::allocator_type(tag));
    EXPECT_FALSE(body.writes_without_refusal(alias_sequences(body)));
    const auto refused = save_encode(body);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("an array whose keys lie in " + *name + ", which could not be loaded"),
              std::string::npos)
        << refused.error().message;
}

}  // namespace
}  // namespace vostrel::m2_test
