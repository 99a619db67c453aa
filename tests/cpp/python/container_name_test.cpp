// The naming rule and the member walk behind the root module's array and
// vector classes, on records made for the purpose.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/describe.hpp"
#include "python/tarsel/container_name.hpp"
#include "python/tarsel/container_set.hpp"

namespace sample::track {
struct Pose {
    float x{}, y{};
};
template <class T>
struct Key {
    T value{};
};
struct lower_case {
    std::int16_t v{};
};
}  // namespace sample::track

namespace sample::other {
struct Pose {
    float x{};
};
}  // namespace sample::other

namespace sample {
// A record reached twice, through itself and through an optional.
struct Node {
    std::vector<Node> children;
    std::optional<std::array<std::uint16_t, 3>> corner;
    std::vector<std::uint8_t> scratch;  // hidden from Python
    std::vector<track::Pose> poses;  // reached only through poses_view
    const std::vector<track::Pose>& poses_view() const { return poses; }
    std::vector<float> weights() const { return {}; }  // a result by value is a new list, no view

    static constexpr auto description() {
        namespace d = vostrel::describe;
        VOSTREL_SELF(Node);
        return d::type<Node>("Node")
            .fields(VOSTREL_FIELD(children), VOSTREL_FIELD(corner), VOSTREL_FIELD(scratch, {}, d::hidden),
                    VOSTREL_FIELD(poses, {}, d::hidden))
            .methods(VOSTREL_PROPERTY(poses_view, "poses"), VOSTREL_METHOD(weights, "weights"));
    }
};
struct Holder {
    std::array<Node, 2> pair;
    std::vector<std::vector<track::Key<float>>> keys;

    static constexpr auto description() {
        VOSTREL_SELF(Holder);
        return vostrel::describe::type<Holder>("Holder").fields(VOSTREL_FIELD(pair), VOSTREL_FIELD(keys));
    }
};
}  // namespace sample

template <>
struct tarsel::container_name<std::vector<sample::track::Pose>> : tarsel::qualified_vector<sample::track::Pose> {};

namespace {

using tarsel::container_name_v;
using u8 = std::uint8_t;
using i8 = std::int8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

TEST(ContainerName, FollowsTheRule) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Numbers take the standard name of their type, each word capitalised.
        {container_name_v<std::array<float, 3>>.view(), "ArrayFloatx3"},
        {container_name_v<std::array<i32, 4>>.view(), "ArrayIntx4"},
        {container_name_v<std::array<i16, 289>>.view(), "ArrayShortIntx289"},
        {container_name_v<std::array<u16, 16>>.view(), "ArrayShortUnsignedIntx16"},
        {container_name_v<std::array<i8, 2>>.view(), "ArraySignedCharx2"},
        {container_name_v<std::array<u8, 32>>.view(), "ArrayUnsignedCharx32"},
        {container_name_v<std::array<u32, 6>>.view(), "ArrayUnsignedIntx6"},
        {container_name_v<std::vector<std::string>>.view(), "VectorString"},
        // A record is named by its identifier as declared, case kept.
        {container_name_v<std::array<sample::track::lower_case, 2>>.view(), "Arraylower_casex2"},
        {container_name_v<std::vector<sample::track::Key<float>>>.view(), "VectorKey"},
        // An array element is named by its class; a vector element by the qualified form.
        {container_name_v<std::vector<std::array<u8, 4>>>.view(), "VectorArrayUnsignedCharx4"},
        {container_name_v<std::vector<std::vector<u16>>>.view(), "VectorVectorShortUnsignedInt"},
        {container_name_v<std::vector<std::vector<sample::track::lower_case>>>.view(),
         "VectorVectorSampleTrackLower_case"},
        {container_name_v<std::vector<std::vector<sample::track::Key<sample::track::Pose>>>>.view(),
         "VectorVectorSampleTrackKeySampleTrackPose"},
        // An explicit name wins over the rule.
        {container_name_v<std::vector<sample::track::Pose>>.view(), "VectorSampleTrackPose"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(name, expected);
}

TEST(ContainerName, CollisionsAreFound) {
    using std::vector;
    // A vector of records is named by the bare identifier, so two instances of
    // one record template collide...
    static_assert(!tarsel::names_distinct(tarsel::type_list<std::array<u8, 2>, vector<sample::track::Key<float>>,
                                                            vector<sample::track::Key<int>>>{}));
    // ...and two records of one name in different namespaces would, unless one
    // is named explicitly (track::Pose takes the qualified form here).
    static_assert(tarsel::names_distinct(
        tarsel::type_list<vector<sample::other::Pose>, vector<sample::track::Pose>, std::array<u8, 2>>{}));
    static_assert(tarsel::names_distinct(tarsel::type_list<>{}));
}

template <class L>
struct names;
template <class... C>
struct names<tarsel::type_list<C...>> {
    static std::vector<std::string_view> get() { return {container_name_v<C>.view()...}; }
};

TEST(ContainerSet, WalksMembersOnceAndSkipsWhatPythonDoesNotSee) {
    using found = tarsel::containers_of<tarsel::type_list<sample::Holder, sample::Node>>;
    // Depth first in member order; each container once although Node is met
    // through the array, through its own children and as a root.
    const std::vector<std::string_view> expected = {
        "ArrayNodex2", "VectorNode", "ArrayShortUnsignedIntx3", "VectorSampleTrackPose", "VectorVectorSampleTrackKeyFloat",
        "VectorKey",
    };
    EXPECT_EQ(names<found>::get(), expected);
}

TEST(ContainerSet, SlicesCoverTheListOnce) {
    using all = tarsel::type_list<std::array<u8, 1>, std::array<u8, 2>, std::array<u8, 3>, std::array<u8, 4>,
                                  std::array<u8, 5>>;
    static_assert(std::is_same_v<tarsel::slice_t<all, 0, 2>,
                                 tarsel::type_list<std::array<u8, 1>, std::array<u8, 3>, std::array<u8, 5>>>);
    static_assert(std::is_same_v<tarsel::slice_t<all, 1, 2>, tarsel::type_list<std::array<u8, 2>, std::array<u8, 4>>>);
    static_assert(std::is_same_v<tarsel::slice_t<all, 3, 8>, tarsel::type_list<std::array<u8, 4>>>);
    static_assert(std::is_same_v<tarsel::slice_t<all, 6, 8>, tarsel::type_list<>>);
}

}  // namespace
