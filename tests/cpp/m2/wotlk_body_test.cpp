// The MD20 bodies of 3.3.5 and 4.3.4: record layouts, read failures, and clean
// failures on every prefix and on corruptions of a routed image and its .anim
// files (the routing itself is tested in wotlk_routing_test.cpp).
#include "wotlk_body.hpp"

namespace vostrel::m2_test::wotlk {
namespace {

// Checks the block order with the smallest useful body. Even with a default name, the vertex block
// starts at 320, 16 bytes past the 304-byte header, and the image ends right after the third
// 48-byte vertex, at 320 + 144 = 464, with no padding behind it.
TYPED_TEST(WotlkBodyTest, VerticesFollowTheName) {
    typename TypeParam::Body body;
    body.vertices.resize(3);
    body.vertices[1].pos = {1, 2, 3};
    auto image = body.write();
    ASSERT_TRUE(image);
    EXPECT_EQ(slot_at(*image, 60), std::make_pair(3u, 320u));
    EXPECT_EQ(image->size(), 320u + 3 * 48);
    // The second vertex starts at 320 + 48 and its third float is 8 bytes in, so this reads pos.z
    // = 3 and fixes both the record stride and the position's place at the front of the record.
    EXPECT_EQ(load<float>(*image, 320 + 48 + 8), 3.0f);
}

// Fields of every record at their offsets, read from a written image.
TYPED_TEST(WotlkBodyTest, RecordFieldsLandAtTheirOffsets) {
    constexpr bool wotlk = TypeParam::version == versions::wotlk;
    const auto body = populated_body<TypeParam::version>();
    auto written = body.write();
    ASSERT_TRUE(written);
    const Bytes& img = *written;
    // An M2Array slot is a count followed by an offset. Only the offset is kept here, so a check
    // adds a record's stride and a field's offset to it: the flags of sequence 1 are at seq + 64 +
    // 12.
    auto block = [&](std::size_t header_at) { return slot_at(img, header_at).second; };
    struct Check {
        const char* what;
        std::size_t at;
        std::uint32_t expected;
        unsigned width;
    };
    const auto seq = block(28), bone = block(44), color = block(72), xform = block(96), att = block(240),
               ev = block(256), light = block(264), cam = block(272), rib = block(288), part = block(296);
    // These two record sizes depend on the layout. Checks on the second particle emitter must step
    // by ps, since a fixed stride would land inside the wrong record in one of the layouts.
    const std::uint32_t cs = TypeParam::camera_size, ps = TypeParam::particle_size;
    // Floats are expected as their bit patterns, so 0x42C80000 is 100.0, 0xBF800000 is -1.0 and
    // 0x3E800000 is 0.25. A track starts with two 16-bit words, the interpolation and the global
    // sequence, and then the timestamps slot at +4. A bone's translation at +16 therefore has its
    // entry count at +20.
    std::vector<Check> checks = {
        {"num_skin_profiles", 68, 2, 4},
        {"combos count", 304, 3, 4},
        {"sequence duration", seq + 4, 1000, 4},
        {"sequence flags", seq + 64 + 12, 0x40, 4},
        {"sequence padding", seq + 128 + 18, 0xBEEF, 2},
        {"bone key_bone_id", bone, 0xFFFFFFFF, 4},
        {"bone translation interpolation", bone + 16, 1, 2},
        {"bone translation entries", bone + 20, 4, 4},
        {"bone rotation entries", bone + 40, 4, 4},
        {"bone 1 parent", bone + 88 + 8, 0, 2},
        {"bone 1 crc", bone + 88 + 12, 0x1234, 4},
        {"bone 1 scale global", bone + 88 + 58, 1, 2},
        {"bone 1 pivot z", bone + 88 + 84, 0xBF800000, 4},
        {"color alpha entries", color + 24, 4, 4},
        {"transform scaling entries", xform + 44, 4, 4},
        {"attachment unknown", att + 6, 7, 2},
        {"attachment track entries", att + 24, 4, 4},
        {"event identifier", ev, 0x48544424, 4},
        {"event global", ev + 26, 0xFFFF, 2},
        {"event entries", ev + 28, 4, 4},
        {"light type", light, 1, 2},
        {"light visibility entries", light + 140, 4, 4},
        {"light attenuation_end entries", light + 120, 1, 4},
        {"camera type", cam, 0xFFFFFFFF, 4},
        {"camera far_clip", cam + (wotlk ? 8u : 4u), 0x42C80000, 4},
        {"camera roll entries", cam + (wotlk ? 84u : 80u), 4, 4},
        {"ribbon tex_slot entries", rib + 0x88, 4, 4},
        {"ribbon priority_plane", rib + 0xAC, 0xFFFD, 2},
        {"ribbon colour index", rib + 0xAE, 0xFE, 1},
        {"ribbon transform lookup", rib + 0xAF, 5, 1},
        {"particle colour index", part + 0x2A, 11, 2},
        {"particle lifespan_variation", part + 0xAC, 0x3E800000, 4},
        {"particle rate variation", part + 0xC4, 0x3F000000, 4},
        {"particle colour ramp keys", part + 0x104 + 8, 3, 4},
        {"particle head uv keys", part + 0x13C + 8, 2, 4},
        {"particle base_spin_variation", part + 0x17C, 0x3E000000, 4},
        {"particle spline points", part + 0x1C0, 2, 4},
        {"particle 1 rate entries", part + ps + 0xB4, 4, 4},
        {"particle 1 enabled_in global", part + ps + 0x1CA, 0, 2},
        {"particle 1 enabled_in entries", part + ps + 0x1CC, 4, 4},
    };
    // The layouts part at the camera's field of view: a plain float at +4 in one, which pushes
    // far_clip from +4 to +8 and the roll entries from +80 to +84, and a track behind the other
    // fields in the other. The bytes at 0x2C of a particle also change meaning, from two
    // single-byte fields to one 16-bit scale.
    if constexpr (wotlk) {
        checks.push_back({"camera fov", cam + 4, 0x3F666666, 4});
        checks.push_back({"particle 1 type", part + ps + 0x2C, 2, 1});
        checks.push_back({"particle 1 head_or_tail", part + ps + 0x2D, 1, 1});
    } else {
        checks.push_back({"camera fov entries", cam + 100, 4, 4});
        checks.push_back({"particle 1 multi_tex_scale", part + ps + 0x2C, 0x07FC, 2});
        checks.push_back({"particle 1 scroll mid", part + ps + 0x1DC + 4, 3, 2});
        checks.push_back({"particle 1 scroll range", part + ps + 0x1E4 + 6, 0xFFFF, 2});
    }
    // The block behind header slot 280 must not start before the camera ends, and two whole
    // emitters must fit in the image. A record written shorter than its declared size could
    // otherwise pass the field checks while overlapping what follows.
    EXPECT_LE(cam + cs, slot_at(img, 280).second);
    EXPECT_LE(part + 2 * ps, img.size());
    for (const Check& c : checks) {
        std::uint32_t v = 0;
        // Only width bytes are copied into a zeroed word, so narrow fields compare without sign
        // extension: a 16-bit -3 is expected as 0xFFFD, not 0xFFFFFFFD. This relies on a
        // little-endian host, where the copied bytes are the low ones.
        std::memcpy(&v, img.data() + c.at, c.width);
        EXPECT_EQ(v, c.expected) << c.what;
    }
}

// Builds small images by hand, each with one slot or flag set, and compares the whole error text,
// so the member name, element size, offset and buffer size in a message are all part of what is
// tested.
TYPED_TEST(WotlkBodyTest, ReadFailureTexts) {
    struct Case {
        // Names the case in a failure report. An empty message in the same record means that the
        // read must succeed, which lets accepted edge cases, such as a zero count with a wild
        // offset, sit next to the refused ones.
        const char* what;
        std::size_t size;
        std::function<void(ImageBuilder&)> build;
        std::string message;
    };
    const std::uint32_t cs = TypeParam::camera_size, ps = TypeParam::particle_size;
    // Several sizes sit right at a limit. At 807 bytes an emitter at 0x140 has 487 bytes left, so
    // the expected result follows from ps. The cameras that end exactly at the image's end must be
    // accepted, because the bound is inclusive.
    const Case cases[] = {
        {"shorter than the magic", 3, [](ImageBuilder&) {},
         "offset member 'magic': 4-byte value at image offset 0x0 overruns the image"},
        {"zero header", 304, [](ImageBuilder&) {}, ""},
        {"the magic is not checked", 304, [](ImageBuilder& b) { b.put<std::uint32_t>(0, 0x3132444D); }, ""},
        {"combos slot missing", 304, [](ImageBuilder& b) { b.put<std::uint32_t>(16, 0x8); },
         "offset member 'texture_combiner_combos': M2Array slot overruns the image"},
        {"vertices past the end", 600, [](ImageBuilder& b) { b.slot(60, 3, 0x200); },
         "offset member 'vertices': array [3 x 48 at 0x200] overruns the 600-byte buffer"},
        {"count 0 with any offset", 304, [](ImageBuilder& b) { b.slot(60, 0, 0xFFFFFFFF); }, ""},
        {"cameras past the end", 600, [](ImageBuilder& b) { b.slot(272, 2, 0x200); },
         fmt::format("offset member 'cameras': array [2 x {} at 0x200] overruns the 600-byte buffer", cs)},
        {"cameras exactly", 0x200 + 2 * cs, [](ImageBuilder& b) { b.slot(272, 2, 0x200); }, ""},
        {"particles near the end", 807, [](ImageBuilder& b) { b.slot(296, 1, 0x140); },
         ps + 0x140 > 807
             ? fmt::format("offset member 'particle_emitters': array [1 x {} at 0x140] overruns the 807-byte buffer", ps)
             : ""},
        {"outer slot array near 2^32", 392,
         [](ImageBuilder& b) {
             // One 88-byte bone at 304 fills the image to 392. Its translation timestamps claim 2
             // x 8 bytes at 0xFFFFFFF0, whose end is exactly 2^32. In 32-bit arithmetic that end
             // would wrap to 0 and look in range.
             b.slot(44, 1, 304);
             b.slot(304 + 20, 2, 0xFFFFFFF0);
         },
         "offset member 'timestamps': array [2 x 8 at 0xfffffff0] overruns the 392-byte buffer"},
        {"inner count near 2^32", 400,
         [](ImageBuilder& b) {
             // Here the outer array is valid: one 8-byte slot at 392 ends at 400. The inner slot
             // has offset 0, so only its count can fail it, which shows that inner arrays are
             // bounded separately from the outer one.
             b.slot(44, 1, 304);
             b.slot(304 + 28, 1, 392);
             b.slot(392, 0xFFFFFFFF, 0);
         },
         "offset member 'values': array [4294967295 x 12 at 0x0] overruns the 400-byte buffer"},
        {"texture filename past the end", 328,
         [](ImageBuilder& b) {
             // The texture record takes 304 to 320, and a 9-byte filename at 320 would end at 329,
             // one byte past the 328-byte image.
             b.slot(80, 1, 304);
             b.slot(304 + 8, 9, 320);
         },
         "offset member 'filename': string [9 at 0x140] overruns the 328-byte buffer"},
    };
    const std::uint32_t version = md20_versions(TypeParam::version).fresh;
    for (const Case& c : cases) {
        ImageBuilder img(c.size);
        // Every case gets an accepted version first, so that a refusal comes from the slot under
        // test and not from the version check.
        img.put<std::uint32_t>(4, version);
        c.build(img);
        // Brings the image to the exact size of the case after all the puts. The 3-byte case
        // depends on it, since the version word at offset 4 lies wholly past its end.
        img.bytes.resize(c.size);
        typename TypeParam::Body body;
        auto r = body.read(img.bytes);
        if (c.message.empty())
            EXPECT_TRUE(r) << c.what << ": " << r.error().message;
        else
            EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
    }
    // A version outside the layout's era is refused, as a model's read refuses it.
    ImageBuilder img(304);
    img.put<std::uint32_t>(4, 9999);
    typename TypeParam::Body body;
    EXPECT_TRUE(fails_with(body.read(img.bytes), ErrorCode::FormatVersionMismatch,
                           fmt::format("MD20 version 9999 is outside the requested client's era [{}, {}]",
                                       md20_versions(TypeParam::version).low, md20_versions(TypeParam::version).high)));
}

// Nothing follows the last block, so every strict prefix of an image written
// with .anim files cuts something; each must fail as an offset error and leave
// the default body behind, with and without a sequence-base function.
TYPED_TEST(WotlkBodyTest, RoutedPrefixesAndCutAnimFilesFailCleanly) {
    const auto body = populated_body<TypeParam::version>();
    AnimFiles anim;
    auto image = body.to_bytes(anim.sink(body.sequences));
    ASSERT_TRUE(image);
    ASSERT_EQ(anim.buffers.size(), 2u);
    const typename TypeParam::Body fresh;
    for (std::size_t n = 0; n < image->size(); ++n) {
        const ByteSpan prefix(image->data(), n);
        for (bool routed : {false, true}) {
            // Starts from a full body instead of an empty one, so the comparison with fresh below
            // also proves that a failed read clears what the object held before.
            typename TypeParam::Body back = body;
            auto r = routed ? back.read(prefix, anim.base(back.sequences, prefix)) : back.read(prefix);
            if (!routed && r) continue;  // unrouted, an external entry may land anywhere: only cleanliness counts
            ASSERT_FALSE(r) << n;
            ASSERT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << n;
            ASSERT_TRUE(r.error().message.starts_with("offset member '")) << r.error().message;
            ASSERT_EQ(back, fresh) << n;
        }
    }
    // Cut .anim buffers fail the same way.
    for (auto& [key, bytes] : anim.buffers) {
        // bytes refers to the entry inside anim.buffers, so shortening it changes what the next
        // routed read receives. The copy is put back after the loop, so that the other buffer is
        // tested with this one whole.
        const Bytes whole = bytes;
        for (std::size_t n = 0; n < whole.size(); n += 3) {
            bytes.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            typename TypeParam::Body back;
            // back.sequences is still empty when the base function is made and is filled by this
            // same read. The function must therefore consult the vector when it is called, not
            // when it is created. Each pass also needs its own base call, because a reused cache
            // could still hold the previous cut.
            auto r = back.read(*image, anim.base(back.sequences, *image));
            if (n == 0) {
                ASSERT_TRUE(r) << r.error().message;  // an empty .anim reads as absent
                continue;
            }
            ASSERT_FALSE(r) << n;
            ASSERT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
            ASSERT_EQ(back, fresh);
        }
        bytes = whole;
    }
}

// Seeded corruptions of the image and of the .anim buffers. Every outcome is
// a decode that writes and re-reads, or an offset error with a default body.
TYPED_TEST(WotlkBodyTest, SeededCorruptionsFailCleanly) {
    const auto body = populated_body<TypeParam::version>();
    AnimFiles clean;
    auto image = body.to_bytes(clean.sink(body.sequences));
    ASSERT_TRUE(image);
    // The engine's sequence for a given seed is fixed by the C++ standard, so a failing round can
    // be reproduced. Adding, removing or reordering draws changes every later round.
    std::mt19937 rng(335);
    const std::uint32_t interesting[] = {0, 1, 0x40, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 304, 0xFFFFFFF0};
    int failures = 0;
    for (int round = 0; round < 800; ++round) {
        Bytes bytes = *image;
        // Fresh copies keep damage from piling up between rounds. base is never called on clean,
        // so its cache list is empty; a cache copied along would still have a loader bound to the
        // source object.
        AnimFiles anim = clean;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // About three edits in four hit the image and the rest hit one of the .anim buffers.
            // Stepping by 0 or 1 from the first entry needs at least two buffers in the map.
            Bytes& target = rng() % 4 ? bytes : std::next(anim.buffers.begin(), rng() % 2)->second;
            if (rng() % 2) {
                // Picks a 4-byte aligned word among the first 304 bytes, at most offset 300, so in
                // the image these edits land on header counts, offsets and flags. Half of the
                // values are also varied by up to six low bits: 304 ^ 16 gives 288, just inside
                // the header.
                const std::size_t at = (rng() % (std::min<std::size_t>(target.size(), 304) / 4)) * 4;
                const std::uint32_t v = interesting[rng() % std::size(interesting)] ^ (rng() % 2 ? 0 : rng() % 64);
                std::memcpy(target.data() + at, &v, 4);
            } else {
                // Single random bytes may fall anywhere in the target, which also reaches the
                // records and inner arrays that the word edits above miss in the image.
                target[rng() % target.size()] = std::byte(rng());
            }
        }
        typename TypeParam::Body back;
        auto r = back.read(bytes, anim.base(back.sequences, bytes));
        if (!r) {
            ++failures;
            // A version outside the layout's era is refused as a model's read refuses it.
            ASSERT_TRUE(r.error().code == ErrorCode::OffsetOutOfBounds ||
                        r.error().code == ErrorCode::FormatVersionMismatch)
                << r.error().message;
            ASSERT_EQ(back, typename TypeParam::Body{});
            continue;
        }
        AnimBuffers out;
        // A round for which this helper returns true ends here: it skips the round trip and is not
        // counted as a read failure either.
        if (write_refuses_another_kind(back, [&] { return back.to_bytes(out.sink(back.sequences)); })) continue;
        auto rewritten = back.to_bytes(out.sink(back.sequences));
        ASSERT_TRUE(rewritten);
        // Wraps the buffers just written so that they can serve as the reader side, with no caches
        // and a zero request count.
        AnimFiles again_files{out};
        typename TypeParam::Body again;
        ASSERT_TRUE(again.read(*rewritten, again_files.base(again.sequences, *rewritten)));
        // Bytes, not values: a corrupted float may be a NaN.
        AnimBuffers out2;
        auto rewritten2 = again.to_bytes(out2.sink(again.sequences));
        ASSERT_TRUE(rewritten2);
        ASSERT_TRUE(same_bytes(*rewritten, *rewritten2)) << round;
        ASSERT_EQ(out.buffers.size(), out2.buffers.size());
        // Indexing out2 with a missing key would insert an empty buffer, which then differs from
        // any non-empty one. The size comparison comes first because these lookups can grow the
        // map.
        for (const auto& [key, b] : out.buffers) ASSERT_TRUE(same_bytes(b, out2.buffers[key])) << round;
    }
    // Keeps the test meaningful: if 50 or fewer of the 800 rounds were refused, the edits would
    // hardly be reaching the bounds checks.
    EXPECT_GT(failures, 50);
}

}  // namespace
}  // namespace vostrel::m2_test::wotlk
