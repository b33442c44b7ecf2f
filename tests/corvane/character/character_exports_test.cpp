// The character exports on the built library, as the managed side calls them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/character/bone_name_writer.h"
#include "tools/assetkit/character/skeleton_writer.h"

namespace {

namespace ak = assetkit::character;
constexpr u32 kBad = 0xFFFFFFFFu;

testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

using CreateFn = u32 (*)(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*, i32*,
                         void*);

class CharacterExports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  i32 Intern(const std::string& n) { return Fn<i32 (*)(const char*)>("GetBoneNameStringId")(n.c_str()); }
  // Creates a skeleton over fresh caller memory, kept by the fixture.
  u32 Create(const std::vector<ak::BoneDesc>& bones, u32 avatarType = 2) {
    memory.push_back(std::make_unique<ak::SkeletonMemory>(
        ak::MakeSkeletonMemory(bones, avatarType, [this](const std::string& n) { return Intern(n); })));
    return CreateOver(*memory.back());
  }
  u32 CreateOver(ak::SkeletonMemory& m, u32 boneCount) {
    return Fn<CreateFn>("CreateSkeletonWithoutNetwork")(
        boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType, m.localTransforms.data(),
        m.localScales.data(), m.engineTransforms.data(), m.modelTransforms.data(), m.standardBoneIndices.data(),
        m.parentIndices.data(), m.topOrder.data(), m.bindPose.data());
  }
  u32 CreateOver(ak::SkeletonMemory& m) { return CreateOver(m, m.boneCount); }

  testsupport::LibraryUnderTest& lib = Library();
  std::vector<std::unique_ptr<ak::SkeletonMemory>> memory;
};

TEST_F(CharacterExports, BoneNamesReloadClearAndMapText) {
  auto reload = Fn<u32 (*)(const void*)>("ReloadBoneNameDataBase");
  auto reloadSized = Fn<u32 (*)(const void*, u32)>("ReloadBoneNameDataBaseSized");
  auto clear = Fn<i32 (*)()>("ClearBoneNameDataBase");
  auto mapText = Fn<u32 (*)(const char*)>("CreateBoneMapInNative");
  std::vector<u8> blob = ak::BoneNameBlob({"zero", "one", "Bip01"});
  EXPECT_EQ(reloadSized(blob.data(), static_cast<u32>(blob.size())), 0u);
  EXPECT_EQ(Intern("one"), 1);
  EXPECT_EQ(Intern("Bip01"), 2);
  EXPECT_EQ(Intern("Bip01_Spine"), 3);  // the bone map appended the missing standard names
  EXPECT_EQ(reloadSized(blob.data(), static_cast<u32>(blob.size()) - 1), kBad);
  EXPECT_EQ(reloadSized(blob.data(), 0), kBad);
  EXPECT_EQ(reloadSized(nullptr, 8), kBad);
  EXPECT_EQ(reload(nullptr), kBad);
  EXPECT_EQ(Intern("one"), 1);  // refused blobs changed nothing
  EXPECT_EQ(reload(blob.data()), 0u);
  EXPECT_EQ(clear(), 0);
  EXPECT_EQ(Intern("Bip01"), 0);
  EXPECT_EQ(Intern("mouth_MID_R"), 68);
  EXPECT_EQ(Intern(""), 113);
  EXPECT_EQ(Fn<i32 (*)(const char*)>("GetBoneNameStringId")(nullptr), -1);
  EXPECT_EQ(mapText("a,1\nb,2"), 0u);
  EXPECT_EQ(mapText("c,x"), kBad);
  EXPECT_EQ(mapText(nullptr), kBad);
}

TEST_F(CharacterExports, BadHandlesGiveTheFailureValues) {
  const u32 handles[] = {kBad, 0x0000FFFFu, 0x00070000u};
  char name[300];
  i32 order[4];
  f32 floats[2000];
  for (u32 h : handles) {
    SCOPED_TRACE(h);
    EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkeletonObjectName")(h, "x"), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, u32)>("SetSkeletonUpdateMode")(h, 8), -1);
    EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonUpdateMode")(h), kBad);
    EXPECT_EQ(Fn<i32 (*)(u32, u8)>("SetEnableForceSkeletonBindPose")(h, 1), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, u8)>("SetEnableSkeletonBindPoseCheck")(h, 1), -1);
    EXPECT_FALSE(Fn<bool (*)(u32)>("IsSkeletonInBindPose")(h));
    EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonInstanceId")(h), 0u);
    EXPECT_EQ(Fn<i32 (*)(u32)>("OnRootTransformUpdated")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonBaseBoneCount")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonTopOrderBoneCount")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, i32*, i32)>("GetSkeletonBoneTopOrder")(h, order, 4), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, u8*)>("GetBoneNamesInTopOrder")(h, reinterpret_cast<u8*>(name)), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("GetBoneIdByName")(h, "x"), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, i32, char*)>("GetBoneNameById")(h, 0, name), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonColliderSphereNum")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, f32*)>("GetSkeletonColliderSpheres")(h, floats), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, i32)>("GetSkeletonColliderActorBoneId")(h, 0), -1);
    for (const char* f : {"SetBoneOverrideFlagLocalNative", "SetBoneOverrideFlagFbxWorldNative",
                          "SetBoneLockedOverrideLocalFlagNative"})
      EXPECT_EQ(Fn<i32 (*)(u32, i32, u8)>(f)(h, 0, 1), -1) << f;
    EXPECT_EQ(Fn<i32 (*)(u32, const f32*, const u32*, u32)>("SetFrameBoneOffsetBuffer")(h, floats, nullptr, 0), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("ClearAllFrameBoneOffsetBuffer")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32, f32*, i32)>("GetSkeletonCompBuffer")(h, floats, 2000, floats, 8), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetSkeletonFbxBounds")(h, floats, 8), -1);
  }
}

TEST_F(CharacterExports, CreationRefusesBoneCountsWithoutASlot) {
  ak::SkeletonMemory m = ak::MakeSkeletonMemory(ak::TreeRig(3), 2, [this](const std::string& n) { return Intern(n); });
  for (u32 count : {0u, 0x7FFFFFC0u, 0x80000000u, 0xFFFFFFFFu}) EXPECT_EQ(CreateOver(m, count), kBad) << count;
  EXPECT_EQ(m.topOrder[0], -7);  // nothing written
  // Null arrays are refused too.
  EXPECT_EQ(Fn<CreateFn>("CreateSkeletonWithoutNetwork")(3, nullptr, m.bindTransforms.data(), m.parents.data(), 2,
                                                         m.localTransforms.data(), m.localScales.data(),
                                                         m.engineTransforms.data(), m.modelTransforms.data(), nullptr,
                                                         m.parentIndices.data(), m.topOrder.data(), m.bindPose.data()),
            kBad);
  // The first skeleton still takes slot 0.
  const u32 h = CreateOver(m);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), -1);
}

TEST_F(CharacterExports, SkeletonQueriesAndSetters) {
  const u32 h = Create(ak::TreeRig(5));
  ASSERT_NE(h, kBad);
  ak::SkeletonMemory& m = *memory.back();
  EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonBaseBoneCount")(h), 5);
  EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonTopOrderBoneCount")(h), 5);
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonUpdateMode")(h), 0xFFFFFFFFu);
  EXPECT_EQ(Fn<i32 (*)(u32, u32)>("SetSkeletonUpdateMode")(h, 8), 0);
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonUpdateMode")(h), 8u);
  EXPECT_NE(Fn<u32 (*)(u32)>("GetSkeletonInstanceId")(h), 0u);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkeletonObjectName")(h, nullptr), -1);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkeletonObjectName")(h, "body"), 0);
  // Top order with room to spare, and one short.
  auto topOrder = Fn<i32 (*)(u32, i32*, i32)>("GetSkeletonBoneTopOrder");
  std::vector<i32> order(8, 99);
  EXPECT_EQ(topOrder(h, order.data(), 8), 5);
  EXPECT_EQ(std::vector<i32>(order.begin(), order.begin() + 5),
            std::vector<i32>(m.topOrder.begin(), m.topOrder.begin() + 5));
  EXPECT_EQ(order[5], -1);
  EXPECT_EQ(order[7], -1);
  std::vector<i32> shortOrder(4, 99);
  EXPECT_EQ(topOrder(h, shortOrder.data(), 4), -1);
  EXPECT_EQ(shortOrder[0], 99);
  // Names.
  char name[300];
  EXPECT_EQ(Fn<i32 (*)(u32, i32, char*)>("GetBoneNameById")(h, 2, name), 5);
  EXPECT_STREQ(name, "rig_2");
  EXPECT_EQ(Fn<i32 (*)(u32, i32, char*)>("GetBoneNameById")(h, -1, name), -1);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("GetBoneIdByName")(h, "rig_3"), 3);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("GetBoneIdByName")(h, "unseen-name"), -1);
  // Flags: the full bone count is the limit.
  auto setLocal = Fn<i32 (*)(u32, i32, u8)>("SetBoneOverrideFlagLocalNative");
  EXPECT_EQ(setLocal(h, 5 + 63, 1), 0);
  EXPECT_EQ(setLocal(h, 5 + 64, 1), -1);
  EXPECT_EQ(setLocal(h, -1, 1), -1);
  EXPECT_EQ(setLocal(h, 5 + 63, 0), 0);
  // Frame offsets: ten records, then refused until cleared.
  auto push = Fn<i32 (*)(u32, const f32*, const u32*, u32)>("SetFrameBoneOffsetBuffer");
  const f32 v[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  const u32 b[1] = {1};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(push(h, v, b, 1), 0);
  EXPECT_EQ(push(h, v, b, 1), -1);
  EXPECT_EQ(push(h, nullptr, nullptr, 1), -1);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ClearAllFrameBoneOffsetBuffer")(h), 0);
  EXPECT_EQ(push(h, v, b, 1), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonColliderSphereNum")(h), 0);
  EXPECT_EQ(Fn<i32 (*)(u32, i32)>("GetSkeletonColliderActorBoneId")(h, 0), -1);
  EXPECT_EQ(Fn<i32 (*)(u32)>("OnRootTransformUpdated")(h), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), 0);
}

TEST_F(CharacterExports, UpdateThenCompositeBufferAndBounds) {
  std::vector<ak::BoneDesc> bones = ak::TreeRig(3);
  const u32 h = Create(bones);
  ak::SkeletonMemory& m = *memory.back();
  ASSERT_EQ(Fn<u32 (*)(u32, f32)>("UpdateSkeletonNow")(h, 0.016f), 0u);
  const u32 full = 3 + 64;
  std::vector<f32> matrices(full * 16 + 4, -3.0f), bounds(9, -3.0f);
  auto comp = Fn<i32 (*)(u32, f32*, i32, f32*, i32)>("GetSkeletonCompBuffer");
  EXPECT_EQ(comp(h, matrices.data(), static_cast<i32>(full * 16) - 1, bounds.data(), 8), -1);
  EXPECT_EQ(comp(h, matrices.data(), static_cast<i32>(full * 16), bounds.data(), 7), -1);
  EXPECT_EQ(matrices[0], -3.0f);
  EXPECT_EQ(comp(h, matrices.data(), static_cast<i32>(full * 16), bounds.data(), 8), 0);
  EXPECT_EQ(matrices[full * 16], -3.0f);
  EXPECT_EQ(bounds[8], -3.0f);
  // Bone 1: translation is the model position, in entries 12..14, then 1.
  const f32* model1 = m.Transform(m.modelTransforms, 1);
  const f32* b1 = matrices.data() + 16;
  EXPECT_FLOAT_EQ(b1[12], model1[0]);
  EXPECT_FLOAT_EQ(b1[13], model1[1]);
  EXPECT_FLOAT_EQ(b1[14], model1[2]);
  EXPECT_EQ(b1[15], 1.0f);
  EXPECT_EQ(b1[3], 0.0f);
  std::vector<f32> fbx(8, 0.0f);
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetSkeletonFbxBounds")(h, fbx.data(), 8), 0);
  EXPECT_EQ(fbx, std::vector<f32>(bounds.begin(), bounds.begin() + 8));
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetSkeletonFbxBounds")(h, fbx.data(), 7), -1);
  // Engine transforms were written for the bones of the order.
  EXPECT_FLOAT_EQ(m.Transform(m.engineTransforms, 1)[0], 0.01f * model1[0]);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), 0);
}

}  // namespace
