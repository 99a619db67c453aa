/*
 * Groups keyframe tracks into the records that animate a model's materials, each a template on the
 * client version. Where a member is a TrackOf, the version is passed on to it, so the same record
 * can hold a different track form per client. The records hold values and do no evaluation:
 * defaulted equality compares them track by track, and description() lists the members with their
 * texts for the describe layer.
 */
#pragma once
// The animated material records: colours, transparency weights, texture
// flipbooks and UV transforms.

#include "formats/m2/record_base.hpp"

namespace vostrel::formats::m2::root::record {
namespace detail {

template <ClientVersion V>
struct M2Color {
    // Colour and alpha are separate tracks, so each brings its own keyframes and neither can be
    // assumed to have a key where the other has one.
    TrackOf<C3Vector, V> color{};
    TrackOf<fixed16, V> alpha{};
    friend bool operator==(const M2Color&, const M2Color&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Color);
        return describe::type<vostrel_self>(
                   {}, "A vertex color + alpha animation pair, referenced from skin batches by color index.")
            .fields(VOSTREL_FIELD(color, "RGB vertex color."), VOSTREL_FIELD(alpha, "0 transparent .. 0x7FFF opaque."));
    }
};

template <ClientVersion V>
struct M2TextureWeight {
    // Full opacity is 0x7FFF (32767), so a raw 0x4000 is about one half. Multiplied with a colour
    // alpha that is also 0x4000, the result is about one quarter.
    TrackOf<fixed16, V> weight{};
    friend bool operator==(const M2TextureWeight&, const M2TextureWeight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TextureWeight);
        return describe::type<vostrel_self>({}, "A global texture weight (transparency) track.")
            .fields(VOSTREL_FIELD(weight, "0 transparent .. 0x7FFF opaque; multiplies the color block's alpha."));
    }
};

template <ClientVersion V>
struct M2TextureFlipbook {
    // The track type is fixed here and does not follow V, unlike in the neighbouring records. V
    // still makes each version's flipbook a distinct type.
    M2TrackVanilla<std::uint16_t> frames{};
    friend bool operator==(const M2TextureFlipbook&, const M2TextureFlipbook&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TextureFlipbook);
        return describe::type<vostrel_self>({}, "A pre-WotLK texture flipbook slot; never observed engaged in files.")
            .fields(VOSTREL_FIELD(frames, "Frame index keyframes."));
    }
};

template <ClientVersion V>
struct M2TextureTransform {
    TrackOf<C3Vector, V> translation{};
    // The pivot is the texture centre, not the UV origin: a half turn takes (0, 0) to (1, 1) and
    // leaves (0.5, 0.5) in place.
    TrackOf<C4Quaternion, V> rotation{};
    TrackOf<C3Vector, V> scaling{};
    friend bool operator==(const M2TextureTransform&, const M2TextureTransform&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TextureTransform);
        return describe::type<vostrel_self>({},
                                            "A UV animation: translation/rotation/scaling keyframes for the "
                                            "texture matrix (rotation pivots at texture center 0.5, 0.5).")
            .fields(VOSTREL_FIELD(translation, "UV translation keyframes."),
                    VOSTREL_FIELD(rotation, "UV rotation keyframes, pivoting at the texture center."),
                    VOSTREL_FIELD(scaling, "UV scaling keyframes."));
    }
};

}  // namespace detail
}  // namespace vostrel::formats::m2::root::record
