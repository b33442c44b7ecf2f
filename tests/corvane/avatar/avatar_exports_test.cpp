// The baked-clip animator's exports on the built library, as the managed side calls them: their
// failure values, calls from another thread, non-finite values, and a clip that plays onto a
// skeleton through UpdateSkeletonNow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/avatar/avatar_clip_writer.h"
#include "tools/assetkit/character/skeleton_writer.h"

namespace {

namespace ak = assetkit::character;
namespace av = assetkit::avatar;
// Handle and status exports return this on failure. The release exports return i32, and their -1
// cast to u32 has the same bits, so one table can check both kinds.
constexpr u32 kBad = 0xFFFFFFFFu;

// The first call loads the library and the pointer is not deleted, so it stays loaded until the
// process ends. Tests that run in one process share its state: handles a test leaves live are
// still there for the next one.
testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

using CreateSkeletonFn = u32 (*)(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*,
                                 i32*, void*);

// Tests reach the library by export name through Fn, and the caller supplies the signature.
// Nothing compares that type with the real export, so a changed export needs every matching cast
// here changed by hand.
class AvatarExports : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no export is looked up in a
  // library that did not load.
  void SetUp() override {
    ASSERT_TRUE(lib.loaded()) << lib.error();
    Fn<void (*)(void*)>("UnityPluginLoad")(nullptr);
  }
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Bone names become ids through the library's own name table, not the test's, because the
  // skeleton is matched by ids that the library handed out.
  u32 Skeleton(u32 bones) {
    memory.push_back(std::make_unique<ak::SkeletonMemory>(ak::MakeSkeletonMemory(
        ak::TreeRig(bones), 2, [this](const std::string& n) { return Fn<i32 (*)(const char*)>("GetBoneNameStringId")(n.c_str()); })));
    ak::SkeletonMemory& m = *memory.back();
    // Most of these parameters are plain void pointers, so swapping two of them still compiles.
    // Keep the order in step with CreateSkeletonFn.
    return Fn<CreateSkeletonFn>("CreateSkeletonWithoutNetwork")(
        m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType, m.localTransforms.data(),
        m.localScales.data(), m.engineTransforms.data(), m.modelTransforms.data(), m.standardBoneIndices.data(),
        m.parentIndices.data(), m.topOrder.data(), m.bindPose.data());
  }
  u32 CreateData(const std::vector<u8>& bytes) {
    return Fn<u32 (*)(const void*, u32)>("CreateAvatarAnimationData")(bytes.data(), static_cast<u32>(bytes.size()));
  }
  // Bone 0 gets no line: for 6 bones the text runs from "rig_1,1" to "rig_5,5". The helper returns
  // void because ASSERT_EQ needs that, and a failure leaves the helper, not the test.
  void MapNames(u32 bones) {
    std::string text;
    for (u32 i = 1; i < bones; ++i) text += "rig_" + std::to_string(i) + "," + std::to_string(i) + "\n";
    ASSERT_EQ(Fn<u32 (*)(const char*)>("CreateBoneMapInNative")(text.c_str()), 0u);
  }
  testsupport::LibraryUnderTest& lib = Library();
  // The library writes its results into these arrays through raw pointers, so they have to outlive
  // every update. Holding each block by unique_ptr keeps its address fixed when a second skeleton
  // makes the vector grow.
  std::vector<std::unique_ptr<ak::SkeletonMemory>> memory;
};

TEST_F(AvatarExports, FailureValuesForDeadHandlesBadLayersAndBadValues) {
  const av::WrittenClip clip = av::WriteAvatarClip(av::SmoothChannels(4, 10, 1, false), 10, av::ClipLayout{});
  const u32 data = CreateData(clip.bytes);
  ASSERT_NE(data, kBad);
  // The length is frames divided by rate, 10 / 30, and not the 9 intervals between the frames.
  EXPECT_FLOAT_EQ(Fn<f32 (*)(u32)>("GetAvatarAnimationDataLength")(data), 10.0f / 30.0f);
  const u32 skeleton = Skeleton(5);
  ASSERT_NE(skeleton, kBad);
  const u32 actor = Fn<u32 (*)(u32)>("CreateAvatarAnimationActor")(skeleton);
  ASSERT_NE(actor, kBad);

  auto rebind = Fn<u32 (*)(u32, u32, u32)>("RebindAnimationDataLayer");
  auto unbind = Fn<u32 (*)(u32, u32, u32)>("UnbindAnimationDataLayer");
  auto local = Fn<u32 (*)(u32, u32, u32, const void*, u8*)>("RebindLocalBufferLayer");
  auto setLayer = Fn<u32 (*)(u32, u32, f32, f32, u32)>("SetAvatarAnimatorLayer");
  auto mode = Fn<u32 (*)(u32, u32)>("SetAvatarAnimatorIntegrateMode");
  auto node = Fn<u32 (*)(u32, const char*)>("SetAvatarAnimatorReplaceNode");
  // Eight floats and one mask byte for each of the 5 bones, so the rows that pass these buffers
  // fail for the argument under test and not for short memory.
  std::vector<f32> poses(8 * 5);
  std::vector<u8> mask(5);
  // The upper 16 bits of a handle are its slot, so this one points at slot 32767, far past the few
  // that these tests fill.
  const u32 dead = 0x7FFF0001u;
  struct Row {
    const char* what;
    u32 got;
  };
  // Every call runs while the array is being filled, top to bottom, before the first check. The
  // length export fails with -1.0f, so that row is translated to kBad to fit the table.
  const Row rows[] = {
      {"length of a dead clip", Fn<f32 (*)(u32)>("GetAvatarAnimationDataLength")(dead) == -1.0f ? kBad : 0},
      {"actor on a dead skeleton", Fn<u32 (*)(u32)>("CreateAvatarAnimationActor")(dead)},
      {"rebind, dead actor", rebind(dead, 0, data)},
      {"rebind, dead clip", rebind(actor, 0, dead)},
      {"rebind, layer 6", rebind(actor, 6, data)},
      {"unbind, dead actor", unbind(dead, 0, data)},
      {"unbind, layer 6", unbind(actor, 6, data)},
      {"local buffer, dead actor", local(dead, skeleton, 0, poses.data(), mask.data())},
      {"local buffer, dead skeleton", local(actor, dead, 0, poses.data(), mask.data())},
      {"local buffer, null buffer", local(actor, skeleton, 0, nullptr, mask.data())},
      {"local buffer, null mask", local(actor, skeleton, 0, poses.data(), nullptr)},
      {"local buffer, layer 6", local(actor, skeleton, 6, poses.data(), mask.data())},
      {"layer, dead actor", setLayer(dead, 0, 0, 1, 0)},
      {"layer 6", setLayer(actor, 6, 0, 1, 0)},
      {"layer, NaN time", setLayer(actor, 0, std::nanf(""), 1, 0)},
      {"layer, infinite weight", setLayer(actor, 0, 0, INFINITY, 0)},
      {"integrate mode, dead actor", mode(dead, 1)},
      {"replace node, dead actor", node(dead, "a")},
      {"replace node, null path", node(actor, nullptr)},
      {"release of a dead clip", static_cast<u32>(Fn<i32 (*)(u32)>("ReleaseAvatarAnimationData")(dead))},
      {"release of a dead actor", static_cast<u32>(Fn<i32 (*)(u32)>("ReleaseAvatarAnimationActor")(dead))},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, kBad) << r.what;
  // The same actor and clip still work after all the refusals, so the rows above failed for their
  // bad argument and left both usable.
  EXPECT_EQ(rebind(actor, 0, data), 0u);
  EXPECT_EQ(unbind(actor, 0, dead), 0u) << "a dead clip matches no layer";
  EXPECT_EQ(setLayer(actor, 0, -2.0f, -0.5f, 7), 0u) << "finite values, negative ones too, are stored";
  EXPECT_EQ(mode(actor, 9), 0u);
  EXPECT_EQ(node(actor, "no network: only the path is kept"), 0u);
  // Success is 0 here as well, and a released handle then behaves like a dead one: its length
  // reads -1.
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseAvatarAnimationActor")(actor), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseAvatarAnimationData")(data), 0);
  EXPECT_EQ(Fn<f32 (*)(u32)>("GetAvatarAnimationDataLength")(data), -1.0f);
}

TEST_F(AvatarExports, BrokenClipsAreRefusedAndTakeNoSlot) {
  const av::WrittenClip clip = av::WriteAvatarClip(av::SmoothChannels(4, 10, 1, false), 10, av::ClipLayout{});
  std::vector<u8> cut(clip.bytes.begin(), clip.bytes.end() - 12);
  std::vector<u8> rateZero = clip.bytes;
  // Clears just the four bytes at offset 32, which hold the rate. Size and content stay intact, so
  // the refusal has to come from that value.
  std::memset(&rateZero[32], 0, 4);
  EXPECT_EQ(CreateData(cut), kBad);
  EXPECT_EQ(CreateData(rateZero), kBad);
  EXPECT_EQ(Fn<u32 (*)(const void*, u32)>("CreateAvatarAnimationData")(nullptr, 100), kBad);
  // Nothing was kept: the next clip takes the first slot.
  const u32 data = CreateData(clip.bytes);
  // This needs slot 0 to be free on entry, which holds after the test above because it releases
  // its clip.
  EXPECT_EQ(data >> 16, 0u);
}

TEST_F(AvatarExports, CallsFromAnotherThreadAreRefused) {
  const av::WrittenClip clip = av::WriteAvatarClip(av::SmoothChannels(4, 10, 1, false), 10, av::ClipLayout{});
  const u32 data = CreateData(clip.bytes);
  const u32 skeleton = Skeleton(5);
  const u32 actor = Fn<u32 (*)(u32)>("CreateAvatarAnimationActor")(skeleton);
  ASSERT_NE(actor, kBad);
  // Only the other thread touches the vector until join returns, so it needs no lock, and the
  // comparisons wait until after the join.
  std::vector<u32> results;
  std::thread other([&] {
    results.push_back(Fn<u32 (*)(u32)>("CreateAvatarAnimationActor")(skeleton));
    results.push_back(Fn<u32 (*)(u32, u32, u32)>("RebindAnimationDataLayer")(actor, 0, data));
    results.push_back(Fn<u32 (*)(u32, u32, f32, f32, u32)>("SetAvatarAnimatorLayer")(actor, 0, 0, 1, 0));
    results.push_back(Fn<u32 (*)(u32, u32)>("SetAvatarAnimatorIntegrateMode")(actor, 1));
    results.push_back(Fn<u32 (*)(u32, const char*)>("SetAvatarAnimatorReplaceNode")(actor, "x"));
    results.push_back(static_cast<u32>(Fn<i32 (*)(u32)>("ReleaseAvatarAnimationActor")(actor)));
    results.push_back(static_cast<u32>(Fn<i32 (*)(u32)>("ReleaseAvatarAnimationData")(data)));
  });
  other.join();
  for (u32 r : results) EXPECT_EQ(r, kBad);
  // A refusal must also have no effect. Had either release gone through on the other thread, one
  // of these two calls on live handles would fail.
  EXPECT_GT(Fn<f32 (*)(u32)>("GetAvatarAnimationDataLength")(data), 0.0f) << "the clip is still there";
  EXPECT_EQ(Fn<u32 (*)(u32, u32, u32)>("RebindAnimationDataLayer")(actor, 0, data), 0u) << "and the actor";
}

TEST_F(AvatarExports, AClipLayerMovesTheSkeletonForTheFrameItWasSet) {
  MapNames(6);
  std::vector<av::ChannelKeys> keys = av::SmoothChannels(5, 10, 5, false);
  const av::WrittenClip clip = av::WriteAvatarClip(keys, 10, av::ClipLayout{});
  const u32 data = CreateData(clip.bytes);
  const u32 skeleton = Skeleton(6);
  const u32 actor = Fn<u32 (*)(u32)>("CreateAvatarAnimationActor")(skeleton);
  ASSERT_EQ(Fn<u32 (*)(u32, u32, u32)>("RebindAnimationDataLayer")(actor, 1, data), 0u);
  // Time 3/30 falls exactly on key 3 of a 30-per-second clip, so the pose can be compared with a
  // stored key without interpolation. Weight 1 lets the clip replace the pose in full.
  ASSERT_EQ(Fn<u32 (*)(u32, u32, f32, f32, u32)>("SetAvatarAnimatorLayer")(actor, 1, 3.0f / 30, 1.0f, 0), 0u);
  auto now = Fn<u32 (*)(u32, f32)>("UpdateSkeletonNow");
  ASSERT_EQ(now(skeleton, 1.0f / 30), 0u);
  const f32* locals = memory.back()->localTransforms.data();
  for (u32 bone = 1; bone < 6; ++bone) {
    // Channel 0 drives bone 1, because the root has no channel.
    const av::Vec3& p = clip.positions[bone - 1][3];
    // The clip's x is mirrored on its way into the local transforms while y is kept. Each bone
    // takes 8 floats with the position first, so bone 2 is read at 16 and 17.
    EXPECT_NEAR(locals[8 * bone + 0], -p[0], 1e-4) << bone;
    EXPECT_NEAR(locals[8 * bone + 1], p[1], 1e-4) << bone;
  }
  // Not set again: the next frame leaves the bones where they are.
  const std::vector<f32> before(locals, locals + 8 * 6);
  ASSERT_EQ(now(skeleton, 1.0f / 30), 0u);
  // A bytewise comparison also catches a pose that was written again with slightly different
  // rounding.
  EXPECT_EQ(std::memcmp(before.data(), locals, before.size() * sizeof(f32)), 0);
}

}  // namespace
