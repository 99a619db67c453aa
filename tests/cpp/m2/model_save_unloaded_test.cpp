// Saving models whose .anim files a read could not load: the arrays of
// those sequences keep their headers as read, and the files stay as they
// were.
#include <vector>

#include <gtest/gtest.h>

#include "model_save_unloaded.hpp"

namespace vostrel::m2_test {
namespace {

// .anim files whose data the read could not load are not written over: the
// file there stays as it was, and a chunked shell keeps its FileDataID.
// What a read could not load is no part of the model's value.

TEST(ModelSaveUnloaded, ArraysOfAnUnloadedSequenceKeepTheirHeaders) {
    {
        SCOPED_TRACE("3.3.5 through an MPQ chain");
        unloaded_anim_round_trip<versions::wotlk>(Era::mpq, false);
    }
    {
        SCOPED_TRACE("7.3.5 through a CASC storage");
        unloaded_anim_round_trip<versions::legion>(Era::casc, false);
    }
    {
        SCOPED_TRACE("9.x chunked .anim files through a CASC storage");
        unloaded_anim_round_trip<versions::shadowlands>(Era::casc, false);
    }
    {
        SCOPED_TRACE("7.3.5 skeleton-based, the .anim file the skeleton's");
        unloaded_anim_round_trip<versions::legion>(Era::casc, true);
    }
    {
        SCOPED_TRACE("10.x skeleton-based");
        unloaded_anim_round_trip<versions::dragonflight>(Era::casc, true);
    }
}

TEST(ModelSaveUnloaded, UnloadedAnimFilesAreLeftAlone) {
    {
        Project p(Era::mpq);
        auto model = sample_model<versions::wotlk>();
        model.root.bones[0].translation.timestamps[3].clear();
        model.root.bones[0].translation.values[3].clear();
        model.unloaded_anims = {{7, 0}};
        const Bytes sentinel(3, std::byte{0x77});
        ASSERT_TRUE(p.fs().add_file("creature\\bear\\bear0007-00.anim", sentinel));
        ASSERT_TRUE(model.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_EQ(p.file("creature\\bear\\bear0007-00.anim"), sentinel);
        EXPECT_FALSE(p.file("creature\\bear\\bear0004-01.anim").empty());
    }
    {
        Project p(Era::casc);
        auto model = sample_model<versions::legion>();
        model.root.bones[0].translation.timestamps[3].clear();
        model.root.bones[0].translation.values[3].clear();
        model.unloaded_anims = {{7, 0}};
        model.chunks.anim_fdids = {{4, 1, 50}, {7, 0, 51}};
        ASSERT_TRUE(model.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_FALSE(p.files().contains("creature\\bear\\bear0007-00.anim"));
        M2<versions::legion> back;
        ASSERT_TRUE(back.read(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_EQ(back.chunks.anim_fdids,
                  (std::vector<AnimFileEntry>{{4, 1, p.fdid_of("creature\\bear\\bear0004-01.anim")}, {7, 0, 51}}));
    }
}

}  // namespace
}  // namespace vostrel::m2_test
