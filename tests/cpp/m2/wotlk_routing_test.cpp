// The MD20 bodies of 3.3.5 and 4.3.4: the routing of per-sequence track
// arrays to .anim buffers and back, the budget of shared .anim entries, and
// the rabbit sample.
#include "wotlk_body.hpp"

namespace vostrel::m2_test::wotlk {
namespace {

// Routed write, routed read, routed write: the same image and buffers.
TYPED_TEST(WotlkBodyTest, RoutedWriteReadWriteIsAFixedPoint) {
    const auto body = populated_body<TypeParam::version>();
    AnimFiles anim;
    auto image = body.to_bytes(anim.sink(body.sequences));
    ASSERT_TRUE(image);
    // Sequences 0 and 3 own .anim files; 1 (alias) and 2 (in the model) do not.
    ASSERT_EQ(anim.buffers.size(), 2u);
    EXPECT_TRUE(anim.buffers.contains(SequenceKey{1, 0}));
    EXPECT_TRUE(anim.buffers.contains(SequenceKey{4, 1}));
    auto unrouted = body.write();
    ASSERT_TRUE(unrouted);
    EXPECT_LT(image->size(), unrouted->size());

    // The first routed array of the model: bone 0's translation timestamps
    // of sequence 0, at offset 0 of its .anim buffer.
    const auto bone = slot_at(*image, 44).second;
    const auto [entries, outer] = slot_at(*image, bone + 20);
    ASSERT_EQ(entries, 4u);
    EXPECT_EQ(slot_at(*image, outer), std::make_pair(2u, 0u));
    EXPECT_EQ(load<std::uint32_t>(anim.buffers[{1, 0}], 4), 33u);

    typename TypeParam::Body back;
    ASSERT_TRUE(back.read(*image, anim.base(back.sequences, *image)));
    EXPECT_EQ(back, body);
    AnimBuffers again;
    auto image2 = back.to_bytes(again.sink(back.sequences));
    ASSERT_TRUE(image2);
    EXPECT_TRUE(same_bytes(*image, *image2));
    ASSERT_EQ(again.buffers.size(), anim.buffers.size());
    for (const auto& [key, bytes] : anim.buffers) EXPECT_TRUE(same_bytes(bytes, again.buffers[key])) << key.anim_id;
}

// An alias's stale slot is never followed, with a function or without one
// (then every other entry is looked up in the image): a read of the image
// alone resolves an alias as a model's read does. An absent .anim reads as
// empty entries.
TYPED_TEST(WotlkBodyTest, AliasAndAbsentAnimEntries) {
    const auto body = populated_body<TypeParam::version>();
    AnimFiles anim;
    auto routed = body.to_bytes(anim.sink(body.sequences));
    ASSERT_TRUE(routed);
    Bytes image = *routed;
    const auto bone = slot_at(image, 44).second;
    const auto outer = slot_at(image, bone + 20).second;  // bone 0 translation timestamps
    const std::uint32_t stale[2] = {0xFFFF, 0xFFFFFF00};
    std::memcpy(image.data() + outer + 8, stale, 8);  // entry 1, the alias

    typename TypeParam::Body back;
    ASSERT_TRUE(back.read(image, anim.base(back.sequences, ByteSpan(image))));
    EXPECT_EQ(back, body);
    EXPECT_TRUE(back.bones[0].translation.timestamps[1].empty());

    typename TypeParam::Body alone;
    ASSERT_TRUE(alone.read(image));
    EXPECT_TRUE(alone.bones[0].translation.timestamps[1].empty());
    EXPECT_EQ(alone.bones[0].translation.values[2], body.bones[0].translation.values[2]);

    // No .anim at all: the external sequences read empty, the rest as written.
    AnimFiles none;
    ASSERT_TRUE(back.read(image, none.base(back.sequences, ByteSpan(image))));
    const auto& t = back.bones[0].translation;
    ASSERT_EQ(t.values.size(), 4u);
    EXPECT_TRUE(t.values[0].empty());
    EXPECT_TRUE(t.values[3].empty());
    EXPECT_EQ(t.values[2], body.bones[0].translation.values[2]);
    EXPECT_GT(none.asked, 0);

    // The worked overrun: three C3Vector keys at 0x40 of a 64-byte .anim.
    AnimFiles small;
    small.buffers[{1, 0}] = Bytes(64);
    const auto values_outer = slot_at(image, bone + 28).second;
    const std::uint32_t three[2] = {3, 0x40};
    std::memcpy(image.data() + values_outer, three, 8);
    std::memcpy(image.data() + outer, std::array<std::uint32_t, 2>{0, 0}.data(), 8);
    EXPECT_TRUE(fails_with(back.read(image, small.base(back.sequences, ByteSpan(image))), ErrorCode::OffsetOutOfBounds,
                           "offset member 'values': array [3 x 12 at 0x40] overruns the 64-byte buffer"));
}

// Tracks a global sequence drives keep every entry in the image and never ask.
TYPED_TEST(WotlkBodyTest, GlobalSequenceTracksStayInTheImage) {
    typename TypeParam::Body body;
    body.global_loops = {{500}};
    body.sequences = four_sequences();
    body.bones.resize(1);
    body.bones[0].translation = wotlk_track<C3Vector>({{{1, 2, 3}}, {{4, 5, 6}}, {}, {{7, 8, 9}}}, 0);
    int sink_asked = 0;
    AnimBuffers buffers;
    OffsetWriteContext context = buffers.sink(body.sequences);
    OffsetWriteContext counting;
    counting.sink = [&](std::uint64_t i) {
        ++sink_asked;
        return context.sink(i);
    };
    auto image = body.to_bytes(counting);
    ASSERT_TRUE(image);
    EXPECT_EQ(sink_asked, 0);
    EXPECT_TRUE(buffers.buffers.empty());
    AnimFiles anim;
    typename TypeParam::Body back;
    ASSERT_TRUE(back.read(*image, anim.base(back.sequences, *image)));
    EXPECT_EQ(anim.asked, 0);
    EXPECT_EQ(back, body);  // the alias entry too: the image holds it
}

// Many tracks may name the same .anim bytes; what they decode to stays within
// a small multiple of the model and the .anim data together.
TEST(WotlkBudget, SharedAnimEntriesAreBounded) {
    struct Case {
        std::uint32_t bones;
        bool fits;
    };
    for (const Case c : {Case{2, true}, Case{200, false}}) {
        const std::uint32_t bones_at = 304 + 64, outer_at = bones_at + 88 * c.bones;
        ImageBuilder img(outer_at + 8);
        img.put<std::uint32_t>(4, md20_versions(versions::wotlk).fresh);
        img.slot(28, 1, 304);
        img.put<std::uint16_t>(304, 7);  // sequence 0: id 7, no flags: it owns an .anim file
        img.slot(44, c.bones, bones_at);
        for (std::uint32_t i = 0; i < c.bones; ++i) {
            const std::uint32_t bone = bones_at + 88 * i;
            img.put<std::uint16_t>(bone + 18, 0xFFFF);
            img.slot(bone + 20, 1, outer_at);  // every bone's timestamps share one outer array
        }
        img.slot(outer_at, 1000, 0);  // entry 0: the whole .anim
        AnimFiles anim;
        anim.buffers[{7, 0}] = Bytes(4000);
        root::M2Root<versions::wotlk> body;
        auto r = body.read(img.bytes, anim.base(body.sequences, ByteSpan(img.bytes)));
        if (c.fits) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(body.bones.at(1).translation.timestamps.at(0).size(), 1000u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
            EXPECT_NE(r.error().message.find("exceed what the input can hold"), std::string::npos)
                << r.error().message;
            EXPECT_TRUE(body.bones.empty());
        }
    }
}

TEST(WotlkLayouts, ShareBytesWithoutCamerasAndParticles) {
    auto w = populated_body<versions::wotlk>();
    auto c = populated_body<versions::cata>();
    w.cameras.clear();
    c.cameras.clear();
    w.particle_emitters.clear();
    c.particle_emitters.clear();
    // No version lies in both eras, and every write refuses one outside its
    // own: the images are compared past the version word.
    auto wi = w.write();
    auto ci = c.write();
    ASSERT_TRUE(wi && ci);
    patch_u32(*ci, 4, w.format_version);
    EXPECT_TRUE(same_bytes(*wi, *ci));
}

// Alias first; any model bit keeps the data out of an .anim file.
TEST(WotlkSequence, FlagQuestions) {
    struct Case {
        std::uint32_t flags;
        bool alias, owns;
        SequenceRoute route;
    };
    const Case cases[] = {
        {0x0, false, true, SequenceRoute::external},   {0x1 | 0x80 | 0x800, false, true, SequenceRoute::external},
        {0x10, false, false, SequenceRoute::body},     {0x20, false, false, SequenceRoute::body},
        {0x100, false, false, SequenceRoute::body},    {0x40, true, false, SequenceRoute::none},
        {0x40 | 0x20, true, false, SequenceRoute::none},
    };
    for (const Case& c : cases) {
        M2Sequence<versions::wotlk> s;
        s.flags = c.flags;
        EXPECT_EQ(s.is_alias(), c.alias) << c.flags;
        EXPECT_EQ(s.owns_anim_file(), c.owns) << c.flags;
        const std::vector<M2Sequence<versions::wotlk>> one{s};
        const Bytes model(16);
        const Bytes external(8);
        AnimCache cache([&](SequenceKey) -> Result<Bytes> { return external; });
        const SequenceBase base = cache.sequence_base(one, model, anim_tag_afm2);
        const ByteSpan got = base(0);
        const ByteSpan loaded = cache.get(SequenceKey{s.id, s.variation_index}, anim_tag_afm2);
        ASSERT_EQ(loaded.size(), external.size());
        const ByteSpan want = c.route == SequenceRoute::none ? ByteSpan{}
                              : c.route == SequenceRoute::body ? ByteSpan(model)
                                                               : loaded;
        EXPECT_EQ(got.data(), want.data()) << c.flags;
        EXPECT_EQ(base(1).data(), model.data());  // past the sequences: the model
        AnimBuffers buffers;
        EXPECT_EQ(buffers.sink(one).sink(0) != nullptr, c.owns) << c.flags;
        EXPECT_EQ(buffers.sink(one).sink(1), nullptr);
    }
}

using vostrel::testing::load_sample;

TEST(WotlkSample, RabbitBodyReadsAndRereadsEqual) {
    const Bytes file = load_sample("3.3.5/Rabbit.m2");
    if (file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks 3.3.5/Rabbit.m2";
    root::M2Root<versions::wotlk> body;
    AnimCache no_anim_files;
    const SequenceBase base = no_anim_files.sequence_base(body.sequences, ByteSpan(file), anim_tag_afm2);
    auto r = body.read(file, base);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(body.name, "Rabbit");
    EXPECT_EQ(body.format_version, 264u);
    EXPECT_EQ(body.sequences.size(), 7u);
    EXPECT_EQ(body.bones.size(), 40u);
    EXPECT_EQ(body.vertices.size(), 154u);
    EXPECT_EQ(body.textures.size(), 1u);
    EXPECT_EQ(body.num_skin_profiles, 1u);
    std::size_t keyed = 0;
    for (const auto& b : body.bones)
        for (const auto& v : b.rotation.values) keyed += v.size();
    EXPECT_GT(keyed, 0u);

    AnimBuffers buffers;
    auto image = body.to_bytes(buffers.sink(body.sequences));
    ASSERT_TRUE(image);
    EXPECT_TRUE(buffers.buffers.empty());  // every sequence of this model keeps its data in it
    root::M2Root<versions::wotlk> back;
    ASSERT_TRUE(back.read(*image, no_anim_files.sequence_base(back.sequences, ByteSpan(*image), anim_tag_afm2)));
    EXPECT_EQ(back, body);
    root::M2Root<versions::wotlk> plain;
    ASSERT_TRUE(plain.read(*image));
    EXPECT_EQ(plain, body);
}

}  // namespace
}  // namespace vostrel::m2_test::wotlk
