// The six-layer avatar animator on skeletons, checked bone by bone against the scalar model of
// tests/support, and its jobs in the frame's graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "character/skeleton_network_binding.h"
#include "common/base/teardown.h"
#include "character/text_bone_map.h"
#include "core/jobs/job_system.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/avatar_animation_actor.h"
#include "export/src/avatar_animation_data.h"
#include "export/src/network.h"
#include "export/src/network_update_jobs.h"
#include "platform/os/thread.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/support/avatar_animator_reference.h"
#include "tools/assetkit/avatar/avatar_clip_writer.h"

namespace {

using namespace corvane;
namespace av = assetkit::avatar;
namespace ref = avatarref;

// Counts the root, bone 0, which no clip drives; a clip for the whole skeleton therefore has
// kBones - 1 = 7 channels.
constexpr u32 kBones = 8;
constexpr u32 kFrames = 12;
constexpr f32 kRate = 30;

// The managed side's bone map: "rig_<i>" has channel id i.
void MapRigNames() {
  std::string text;
  for (u32 i = 1; i < 300; ++i) text += "rig_" + std::to_string(i) + "," + std::to_string(i) + "\n";
  ASSERT_TRUE(GetTextBoneMap().CreateBoneMapFromText(text.c_str()));
}

// Holds the written tracks, from which the tests compute what they expect, beside the loaded clip
// that the actor plays. The clip sits behind a unique_ptr because layers keep its raw address,
// which must not change when a Clip moves into a vector or out of a function.
struct Clip {
  av::WrittenClip written;
  std::unique_ptr<AvatarAnimationData> data;
};

Clip MakeClip(u32 channels, u32 seed, av::ClipLayout layout = {}) {
  Clip c;
  c.written = av::WriteAvatarClip(av::SmoothChannels(channels, kFrames, seed, false), kFrames, layout);
  c.data = std::make_unique<AvatarAnimationData>();
  // EXPECT, not ASSERT: a fatal gtest assertion needs a function that returns void.
  EXPECT_TRUE(AvatarAnimationData::Create(*c.data, c.written.bytes.data(), static_cast<u32>(c.written.bytes.size()), 1));
  return c;
}

// Position and scale lose their fourth component here, so comparisons through Near do not cover
// it.
ref::Bone BoneOf(const Skeleton& s, u32 b) {
  const BoneTransform& t = s.localTransforms[b];
  const Vector4& sc = s.localScales[b];
  return {{t.position.x, t.position.y, t.position.z}, {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w}, {sc.x, sc.y, sc.z}};
}

// A clip layer's contribution to the bone of channel `channel` at frame f: mirrored across x = 0.
ref::Contribution FromClip(const av::WrittenClip& clip, u32 channel, u32 f, f64 weight) {
  // Mirroring turns position (1, 2, 3) into (-1, 2, 3). The rotation (-x, y, z, -w) is the
  // negative of (x, -y, -z, w), and both stand for the same mirrored rotation. `channel` counts
  // from 0 in the written clip, so callers pass bone - 1: index 0 drives bone 1.
  const av::Quat4& q = clip.rotations[channel][f];
  const av::Vec3& p = clip.positions[channel][f];
  const av::Vec3& s = clip.scales[channel][f];
  return {{-p[0], p[1], p[2]}, {-q[0], q[1], q[2], -q[3]}, {s[0], s[1], s[2]}, weight};
}

::testing::AssertionResult Near(const ref::Bone& got, const ref::Bone& want, f64 tolerance) {
  f64 worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max({worst, std::fabs(got.position[i] - want.position[i]), std::fabs(got.scale[i] - want.scale[i])});
  // q and -q are the same rotation, so `want` is flipped to the side of `got` first; otherwise
  // equal rotations could differ by up to 2 in a component.
  const f64 sign = ref::Dot(got.rotation, want.rotation) < 0 ? -1 : 1;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(got.rotation[i] - sign * want.rotation[i]));
  if (worst <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "off by " << worst;
}

class AnimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainThreadId(os::CurrentThreadId());
    MapRigNames();
  }
  // The library's unload after each test: the scheduler's workers, once started, run until
  // it, so the next test's scheduler is made again and may start its workers afresh.
  void TearDown() override {
    // The hook goes first: AnimatorJobsTest gives the scheduler a pointer to its own graph, which
    // ends with the fixture.
    GetUpdateScheduler().SetFrameBuildHook(nullptr, nullptr);
    base::RunTeardown();
  }
  std::unique_ptr<chartest::TestSkeleton> NewSkeleton(u32 bones = kBones) {
    auto s = std::make_unique<chartest::TestSkeleton>(chartest::ak::TreeRig(bones));
    return s;
  }
  // One frame of this skeleton alone: gather, blend, skeleton update.
  void Frame(Skeleton* s) { GetUpdateScheduler().UpdateSkeletonNow(s, 1.0f / kRate); }
  // The time of a whole clip frame, in seconds. Tests sample only at such times, so the expected
  // value is the written key itself and needs no interpolation.
  static f32 At(u32 frame) { return static_cast<f32>(frame) / kRate; }
};

// The steps run on one skeleton without a reset, so each blends over the pose that the step before
// it left. That is why the starting pose is read back in every round.
TEST_F(AnimatorTest, ClipLayersBlendOverTheSkeletonAsTheReferenceDoes) {
  auto sk = NewSkeleton();
  Clip a = MakeClip(kBones - 1, 11), b = MakeClip(kBones - 1, 12);
  AvatarAnimationActor actor;
  actor.Init(sk->skeleton.get());
  ASSERT_TRUE(actor.Registered());
  ASSERT_TRUE(actor.RebindAnimationDataLayer(0, a.data.get()));
  ASSERT_TRUE(actor.RebindAnimationDataLayer(3, b.data.get()));
  struct Step {
    const char* what;
    f32 wa, wb;  // weights set; negative: the layer is not set this frame
    u32 frame;
  };
  // Alpha is the sum of the weights, held at 1: 0.25 + 0.25 gives 0.5, and 0.7 + 0.6 = 1.3 gives
  // 1. A weight of 0 still sets the layer and enters the reference as a contribution; a negative
  // one leaves the layer out of both.
  const Step steps[] = {
      {"the 0.25 pair: one combined pose at alpha 0.5", 0.25f, 0.25f, 2},
      {"weights above 1: alpha 1", 0.7f, 0.6f, 5},
      {"both weights 0: bones untouched", 0.0f, 0.0f, 6},
      {"one layer alone", 1.0f, -1.0f, 9},
      {"nothing set: untouched", -1.0f, -1.0f, 10},
      {"a weight of 3 and one of 0.5", 3.0f, 0.5f, 11},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.wa >= 0) {
      ASSERT_TRUE(actor.SetLayer(0, At(step.frame), step.wa, 0));
    }
    if (step.wb >= 0) {
      ASSERT_TRUE(actor.SetLayer(3, At(step.frame), step.wb, 0));
    }
    std::vector<ref::Bone> before;
    for (u32 bone = 0; bone < kBones; ++bone) before.push_back(BoneOf(*sk->skeleton, bone));
    Frame(sk->skeleton.get());
    // Starts at 1 because the root has no channel; it is checked on its own below, with tolerance
    // 0.
    for (u32 bone = 1; bone < kBones; ++bone) {
      std::vector<ref::Contribution> cs;
      if (step.wa >= 0) cs.push_back(FromClip(a.written, bone - 1, step.frame, step.wa));
      if (step.wb >= 0) cs.push_back(FromClip(b.written, bone - 1, step.frame, step.wb));
      EXPECT_TRUE(Near(BoneOf(*sk->skeleton, bone), ref::BlendOver(before[bone], cs), 2e-5)) << "bone " << bone;
    }
    EXPECT_TRUE(Near(BoneOf(*sk->skeleton, 0), before[0], 0)) << "the root is never blended";
    // A frame uses its layers up, so a layer that should keep playing has to be set again before
    // every frame.
    for (const AvatarAnimatorLayer& layer : actor.layers) EXPECT_FALSE(layer.active);
  }
}

// Bones 1 to 3 receive both clips with weights 1.0 and 0.5, bones 4 to 7 only the second with 0.5.
// The latter must blend at alpha 0.5, which holds only if weights are totalled for each bone and
// not once for the actor.
TEST_F(AnimatorTest, AClipOverPartOfTheBodyLeavesTheOtherBonesToTheOtherLayers) {
  auto sk = NewSkeleton();
  Clip lower = MakeClip(3, 81);  // channels 1 .. 3
  Clip all = MakeClip(kBones - 1, 82);
  AvatarAnimationActor actor;
  actor.Init(sk->skeleton.get());
  ASSERT_TRUE(actor.RebindAnimationDataLayer(0, lower.data.get()));
  ASSERT_TRUE(actor.RebindAnimationDataLayer(1, all.data.get()));
  ASSERT_TRUE(actor.SetLayer(0, At(2), 1.0f, 0));
  ASSERT_TRUE(actor.SetLayer(1, At(2), 0.5f, 0));
  std::vector<ref::Bone> before;
  for (u32 bone = 0; bone < kBones; ++bone) before.push_back(BoneOf(*sk->skeleton, bone));
  Frame(sk->skeleton.get());
  for (u32 bone = 1; bone < kBones; ++bone) {
    std::vector<ref::Contribution> cs;
    if (bone <= 3) cs.push_back(FromClip(lower.written, bone - 1, 2, 1.0));
    cs.push_back(FromClip(all.written, bone - 1, 2, 0.5));
    EXPECT_TRUE(Near(BoneOf(*sk->skeleton, bone), ref::BlendOver(before[bone], cs), 2e-5)) << "bone " << bone;
  }
}

TEST_F(AnimatorTest, ALocalBufferLayerDrivesTheMaskedBonesForOneFrameAndKeepsTheClipsScale) {
  auto sk = NewSkeleton();
  Clip clip = MakeClip(kBones - 1, 21);
  AvatarAnimationActor actor;
  actor.Init(sk->skeleton.get());
  ASSERT_TRUE(actor.RebindAnimationDataLayer(0, clip.data.get()));
  ASSERT_TRUE(actor.SetLayer(0, At(4), 1.0f, 0));
  // This first frame leaves the clip's scales of frame 4 behind in the layer data. The poses below
  // carry only position and rotation, so the buffer layer has to take its scale from there.
  Frame(sk->skeleton.get());

  std::vector<BoneTransform> poses(kBones);
  std::vector<u8> mask(kBones, 0);
  for (u32 b = 0; b < kBones; ++b) {
    const f32 h = std::sin(0.2f * b);
    // A unit rotation about y, with h as the sine of the half angle. The root gives the right
    // cosine because the angle stays below a quarter turn: it is at most 0.2 * 7 = 1.4.
    poses[b] = {{1.0f + b, 2.0f, -3.0f * b, 99.0f}, {0, h, 0, std::sqrt(1 - h * h)}};
  }
  mask[2] = mask[5] = 1;
  mask[0] = 1;  // the root is never driven
  // The layer keeps the addresses of both buffers and reads them when the frame runs; the frame
  // also writes to the mask. Both vectors must stay alive and keep their size for as long as the
  // layer is bound.
  ASSERT_TRUE(actor.RebindLocalBufferLayer(sk->skeleton.get(), 1, poses.data(), mask.data()));
  ASSERT_TRUE(actor.SetLayer(1, 0.0f, 0.5f, 0));
  std::vector<ref::Bone> before;
  for (u32 bone = 0; bone < kBones; ++bone) before.push_back(BoneOf(*sk->skeleton, bone));
  Frame(sk->skeleton.get());
  for (u32 bone = 1; bone < kBones; ++bone) {
    std::vector<ref::Contribution> cs;
    // Any other bone gets an empty list, for which the reference has to return the starting pose.
    if (bone == 2 || bone == 5) {
      const BoneTransform& p = poses[bone];
      const av::Vec3& s = clip.written.scales[bone - 1][4];  // the slot's scale from the clip
      cs.push_back({{p.position.x, p.position.y, p.position.z}, {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w}, {s[0], s[1], s[2]}, 0.5});
    }
    EXPECT_TRUE(Near(BoneOf(*sk->skeleton, bone), ref::BlendOver(before[bone], cs), 2e-5)) << "bone " << bone;
  }
  EXPECT_TRUE(Near(BoneOf(*sk->skeleton, 0), before[0], 0));
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), static_cast<long>(kBones)) << "the mask is cleared after the frame";
  // Without a new mask nothing more moves.
  before.clear();
  for (u32 bone = 0; bone < kBones; ++bone) before.push_back(BoneOf(*sk->skeleton, bone));
  // The layer is active again with the same weight, but its mask is now all zero, so it must drive
  // no bone.
  ASSERT_TRUE(actor.SetLayer(1, 0.0f, 0.5f, 0));
  Frame(sk->skeleton.get());
  for (u32 bone = 0; bone < kBones; ++bone) EXPECT_TRUE(Near(BoneOf(*sk->skeleton, bone), before[bone], 0));
}

// The blend takes eight bones at a time where AVX2 runs, else four; in either width every bone
// ends bit for bit as the one-bone blend leaves it: varying contribution counts per bone (masks), sign flips, weights above 1 and 0,
// rotations far apart (the sine form) and near (the linear blend), a clip layer between buffer
// layers, and bone counts whose last group is partial.
TEST_F(AnimatorTest, TheFourBoneBlendIsTheOneBoneBlendBitForBit) {
  // Counts on and beside the group widths: 8 fills one group of eight, 9 is one more, and 23 and
  // 67 leave 7 and 3 over in eights and 3 each in fours.
  for (u32 bones : {5u, 8u, 9u, 23u, 67u}) {
    SCOPED_TRACE(bones);
    auto sk = NewSkeleton(bones);
    Skeleton& s = *sk->skeleton;
    Clip clip = MakeClip(bones - 1, 31 + bones);
    AvatarAnimationActor actor;
    actor.Init(&s);
    // The layers are bound once and keep pointers into these vectors, so each frame below rewrites
    // the elements in place and nothing may resize them.
    std::vector<std::vector<BoneTransform>> poses(kAvatarLayerCount, std::vector<BoneTransform>(bones));
    std::vector<std::vector<u8>> masks(kAvatarLayerCount, std::vector<u8>(bones));
    for (u32 l = 0; l < kAvatarLayerCount; ++l) {
      if (l == 2) {
        ASSERT_TRUE(actor.RebindAnimationDataLayer(l, clip.data.get()));
      } else {
        ASSERT_TRUE(actor.RebindLocalBufferLayer(&s, l, poses[l].data(), masks[l].data()));
      }
    }
    // One row per frame, with sums of 1.5, 4.5, 0, 0.5 and 5.61, so totals fall below 1, above it
    // and at 0. The masks then lower the total of single bones further.
    const f32 weights[][kAvatarLayerCount] = {
        {0.2f, 0.3f, 0.1f, 0.4f, 0.25f, 0.25f}, {1.5f, 0.0f, 0.7f, 2.0f, 0.0f, 0.3f}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}, {3.0f, 0.5f, 1.0f, 0.01f, 0.2f, 0.9f}};
    for (u32 frame = 0; frame < 5; ++frame) {
      SCOPED_TRACE(frame);
      for (u32 l = 0; l < kAvatarLayerCount; ++l) {
        if (l == 2) continue;
        for (u32 b = 0; b < bones; ++b) {
          // Rotations of either sign, some far from the bone's, some near it.
          const f32 angle = 0.37f * static_cast<f32>(b * (l + 1) + frame) * (b % 3 == 0 ? 0.05f : 1.0f);
          // The sign multiplies all four components, so it changes how the rotation is written and
          // not the rotation itself. This is what makes the blend flip signs between layers.
          const f32 sign = (b + l + frame) % 4 == 0 ? -1.0f : 1.0f;
          poses[l][b] = {{0.1f * b - l, 2.0f * frame, -0.5f * l, 0}, {sign * std::sin(angle), 0.2f * sign, 0, sign * std::cos(angle)}};
          // Leaves out one bone in five, shifted by layer and frame. In frame 0, layer 0 skips
          // bones 0, 5 and 10 while layer 1 skips bones 1, 6 and 11, so neighbours in one group
          // have different contribution counts.
          masks[l][b] = (b * 7 + l * 3 + frame) % 5 != 0;
        }
      }
      for (u32 l = 0; l < kAvatarLayerCount; ++l) ASSERT_TRUE(actor.SetLayer(l, At(frame + 2), weights[frame][l], 0));
      // The gather runs once and all three blends below read its result, so a difference between
      // them can only come from the blend.
      actor.AccumulateLayers();
      // A blend writes over the pose it starts from. Without this copy the second blend would
      // start from the result of the first.
      const std::vector<BoneTransform> start(s.localTransforms, s.localTransforms + bones);
      const std::vector<Vector4> startScales(s.localScales, s.localScales + bones);
      actor.BlendOverSkeletonBoneByBone();
      const std::vector<BoneTransform> one(s.localTransforms, s.localTransforms + bones);
      const std::vector<Vector4> oneScales(s.localScales, s.localScales + bones);
      // In groups of eight where AVX2 runs, and of four.
      for (bool four : {false, true}) {
        SCOPED_TRACE(four ? "groups of four" : "widest groups");
        std::copy(start.begin(), start.end(), s.localTransforms);
        std::copy(startScales.begin(), startScales.end(), s.localScales);
        actor.fourBoneGroupsOnly = four;
        actor.BlendOverSkeleton();
        // Compares bytes, which is stricter than Near: it tells -0 from 0, sees a flipped
        // quaternion and includes the fourth components.
        EXPECT_EQ(std::memcmp(one.data(), s.localTransforms, bones * sizeof(BoneTransform)), 0);
        EXPECT_EQ(std::memcmp(oneScales.data(), s.localScales, bones * sizeof(Vector4)), 0);
      }
      // Frame() would reset the layers, but here the stages are called directly, so it is done by
      // hand before the next frame.
      actor.ResetLayers();
    }
  }
}

// The gather writes four channels or four bones a store where they run together (consecutive
// bones, one slot, every layer of a run driving them from consecutive poses); the slots, counts
// and totals are bit for bit those of one channel and one bone at a time: full and partial
// masks, clip layers before, between and after buffer layers, bone counts with partial groups.
TEST_F(AnimatorTest, TheFourLaneGatherIsTheOneBoneGatherBitForBit) {
  for (u32 bones : {6u, 9u, 67u}) {
    SCOPED_TRACE(bones);
    // Each actor needs a skeleton of its own, since a second actor on the same one would not be
    // registered. The rigs, clips, poses and masks are the same for both.
    auto skA = NewSkeleton(bones), skB = NewSkeleton(bones);
    Clip clipA = MakeClip(bones - 1, 5 + bones), clipB = MakeClip(bones - 1, 6 + bones);
    AvatarAnimationActor wide, narrow;
    wide.Init(skA->skeleton.get());
    narrow.Init(skB->skeleton.get());
    // The only difference between the two actors: this one gathers channel by channel and bone by
    // bone and serves as the measure for the other.
    narrow.oneBoneGather = true;
    std::vector<std::vector<BoneTransform>> poses(kAvatarLayerCount, std::vector<BoneTransform>(bones));
    std::vector<std::vector<u8>> masks(kAvatarLayerCount, std::vector<u8>(bones));
    for (AvatarAnimationActor* actor : {&wide, &narrow}) {
      Skeleton* s = actor == &wide ? skA->skeleton.get() : skB->skeleton.get();
      for (u32 l = 0; l < kAvatarLayerCount; ++l) {
        // Clips on layers 0 and 3 split the buffer layers into two runs, 1 to 2 and 4 to 5, so a
        // run has to end at a clip and start again after it.
        if (l == 0 || l == 3) {
          ASSERT_TRUE(actor->RebindAnimationDataLayer(l, (l == 0 ? clipA : clipB).data.get()));
        } else {
          ASSERT_TRUE(actor->RebindLocalBufferLayer(s, l, poses[l].data(), masks[l].data()));
        }
      }
    }
    for (u32 frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(frame);
      for (u32 l = 0; l < kAvatarLayerCount; ++l) {
        for (u32 b = 0; b < bones; ++b) {
          const f32 angle = 0.3f * static_cast<f32>(b + l * 7 + frame);
          poses[l][b] = {{0.1f * b + l, -1.0f * frame, 0.5f * l, 7.0f}, {std::sin(angle), 0, 0, std::cos(angle)}};
          // Frame 0 drives every bone; later frames leave gaps.
          masks[l][b] = frame == 0 || (b * 3 + l + frame) % 7 != 0;
        }
      }
      std::vector<std::vector<u8>> saved = masks;
      for (AvatarAnimationActor* actor : {&wide, &narrow}) {
        // Both actors are bound to the same masks, and masks are cleared once used. The saved copy
        // is put back before each gather, or the second actor could find no bone to drive. The
        // sizes have to match, as the layers hold pointers into these vectors.
        masks = saved;
        for (u32 l = 0; l < kAvatarLayerCount; ++l)
          ASSERT_TRUE(actor->SetLayer(l, At(frame + 1), 0.1f + 0.2f * static_cast<f32>(l), 0));
        actor->AccumulateLayers();
      }
      EXPECT_EQ(wide.slotData.size(), narrow.slotData.size());
      // Compares the whole buffer and not just the slots that the counts mark as used, so a wide
      // store that spills into a neighbouring slot is noticed too.
      EXPECT_EQ(std::memcmp(wide.slotData.data(), narrow.slotData.data(), wide.slotData.size() * sizeof(f32)), 0);
      EXPECT_TRUE(std::equal(wide.contributionCount.begin(), wide.contributionCount.end(), narrow.contributionCount.begin()));
      EXPECT_EQ(std::memcmp(wide.totalWeight.data(), narrow.totalWeight.data(), bones * sizeof(f32)), 0);
      wide.ResetLayers();
      narrow.ResetLayers();
    }
  }
}

TEST_F(AnimatorTest, IntegrateModeOneBuildsTheLocalPoseAndModeTwoTouchesNothing) {
  auto sk = NewSkeleton();
  Clip clip = MakeClip(kBones - 1, 31);
  AvatarAnimationActor actor;
  actor.Init(sk->skeleton.get());
  ASSERT_TRUE(actor.RebindAnimationDataLayer(2, clip.data.get()));

  // Mode 2 comes first, while the skeleton still has its initial pose. The layer is set with full
  // weight, so the still bones are due to the mode and not to a missing contribution.
  actor.SetIntegrateMode(2);
  ASSERT_TRUE(actor.SetLayer(2, At(3), 1.0f, 0));
  std::vector<ref::Bone> before;
  for (u32 bone = 0; bone < kBones; ++bone) before.push_back(BoneOf(*sk->skeleton, bone));
  Frame(sk->skeleton.get());
  for (u32 bone = 0; bone < kBones; ++bone) EXPECT_TRUE(Near(BoneOf(*sk->skeleton, bone), before[bone], 0));
  EXPECT_FALSE(actor.layers[2].active) << "layers are reset in every mode";

  actor.SetIntegrateMode(1);
  ASSERT_TRUE(actor.SetLayer(2, At(7), 0.5f, 0));
  Frame(sk->skeleton.get());
  // The flag stays readable after the frame, although the layers themselves have been reset by
  // then.
  EXPECT_TRUE(actor.replaceContext.anyLayerActive);
  for (u32 bone = 1; bone < kBones; ++bone) {
    // Combine takes only the contributions: in this mode the bone's former pose has no part in the
    // result, unlike in BlendOver.
    const ref::Bone want = ref::Combine({FromClip(clip.written, bone - 1, 7, 0.5)});
    const BoneTransform& pose = actor.localPose[bone];
    // Position and rotation come from the actor's local pose, but the scale comes from the
    // skeleton: mode 1 still writes localScales directly.
    ref::Bone got{{pose.position.x, pose.position.y, pose.position.z},
                  {pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w},
                  {sk->skeleton->localScales[bone].x, sk->skeleton->localScales[bone].y, sk->skeleton->localScales[bone].z}};
    EXPECT_TRUE(Near(got, want, 2e-6)) << "bone " << bone;
    EXPECT_EQ(actor.overrides[bone], 0) << "overrides last one frame";
    // The local transforms are the network's to write in this mode.
    EXPECT_EQ(sk->skeleton->localTransforms[bone].position.x, before[bone].position[0]);
  }
}

// The second actor accepts its clip and layer like any other, and the first has no layer set. Any
// movement would thus come from the second, which shows that a frame runs only the registered
// actor.
TEST_F(AnimatorTest, ASecondActorOfTheSameSkeletonNeverMovesItAndItsReleaseKeepsTheFirst) {
  auto sk = NewSkeleton();
  Clip clip = MakeClip(kBones - 1, 41);
  auto first = std::make_unique<AvatarAnimationActor>();
  auto second = std::make_unique<AvatarAnimationActor>();
  first->Init(sk->skeleton.get());
  second->Init(sk->skeleton.get());
  EXPECT_TRUE(first->Registered());
  EXPECT_FALSE(second->Registered());
  ASSERT_TRUE(second->RebindAnimationDataLayer(0, clip.data.get()));
  ASSERT_TRUE(second->SetLayer(0, At(1), 1.0f, 0));
  std::vector<ref::Bone> before;
  for (u32 bone = 0; bone < kBones; ++bone) before.push_back(BoneOf(*sk->skeleton, bone));
  Frame(sk->skeleton.get());
  for (u32 bone = 0; bone < kBones; ++bone) EXPECT_TRUE(Near(BoneOf(*sk->skeleton, bone), before[bone], 0));
  // Both actors name the same skeleton, so a release that went by the skeleton alone would remove
  // the first actor's entry.
  second.reset();
  EXPECT_EQ(FindSkeletonAnimator(sk->skeleton.get()), first.get());
}

TEST_F(AnimatorTest, ReleasingTheClipOrTheSkeletonFirstLeavesTheActorSafe) {
  auto sk = NewSkeleton();
  Clip clip = MakeClip(kBones - 1, 51);
  auto actor = std::make_unique<AvatarAnimationActor>();
  actor->Init(sk->skeleton.get());
  ASSERT_TRUE(actor->RebindAnimationDataLayer(0, clip.data.get()));
  ASSERT_TRUE(actor->RebindAnimationDataLayer(1, clip.data.get()));
  // Users are counted per bound layer, not per actor: one actor with the clip on layers 0 and 1
  // makes two entries.
  EXPECT_EQ(AnimationDataUsers(clip.data.get()).size(), 2u);
  // Releasing a clip clears each layer that points to it, so the actor is not left with a dangling
  // address.
  clip.data.reset();
  EXPECT_EQ(actor->layers[0].data, nullptr);
  EXPECT_EQ(actor->layers[1].data, nullptr);
  EXPECT_EQ(AnimationDataUserEntries(), 0u) << "the clip's user list goes with it";
  // A layer without a clip can still be set; the frame then has to pass over it and leave the
  // bones alone.
  ASSERT_TRUE(actor->SetLayer(0, 0.1f, 1.0f, 0));
  std::vector<ref::Bone> before;
  for (u32 bone = 0; bone < kBones; ++bone) before.push_back(BoneOf(*sk->skeleton, bone));
  Frame(sk->skeleton.get());
  for (u32 bone = 0; bone < kBones; ++bone) EXPECT_TRUE(Near(BoneOf(*sk->skeleton, bone), before[bone], 0));
  // The skeleton goes first: the actor stays, bound to nothing.
  sk.reset();
  EXPECT_EQ(actor->skeleton, nullptr);
  // The skeleton's release has already removed the registration. The calls below run on an actor
  // without a skeleton and must get by with that, as must its destruction.
  EXPECT_EQ(SkeletonAnimatorCount(), 0u);
  actor->AccumulateLayers();
  actor->SetReplaceNode("any");
  actor.reset();
}

TEST_F(AnimatorTest, BadLayerIndicesAndValuesChangeNothing) {
  auto sk = NewSkeleton();
  Clip clip = MakeClip(kBones - 1, 61);
  AvatarAnimationActor actor;
  actor.Init(sk->skeleton.get());
  std::vector<BoneTransform> poses(kBones);
  std::vector<u8> mask(kBones);
  // Six layers make 0 to 5 the valid range, so 6 is the first index refused.
  EXPECT_FALSE(actor.RebindAnimationDataLayer(6, clip.data.get()));
  EXPECT_FALSE(actor.RebindAnimationDataLayer(0, nullptr));
  EXPECT_FALSE(actor.UnbindAnimationDataLayer(7, clip.data.get()));
  EXPECT_FALSE(actor.RebindLocalBufferLayer(sk->skeleton.get(), 6, poses.data(), mask.data()));
  EXPECT_FALSE(actor.RebindLocalBufferLayer(sk->skeleton.get(), 0, nullptr, mask.data()));
  EXPECT_FALSE(actor.RebindLocalBufferLayer(sk->skeleton.get(), 0, poses.data(), nullptr));
  EXPECT_FALSE(actor.SetLayer(6, 0, 1, 0));
  // A NaN time or an infinite weight is refused before it reaches the layer; the loop below sees
  // no layer made active.
  EXPECT_FALSE(actor.SetLayer(0, std::nanf(""), 1, 0));
  EXPECT_FALSE(actor.SetLayer(0, 0, INFINITY, 0));
  for (const AvatarAnimatorLayer& layer : actor.layers) {
    EXPECT_FALSE(layer.active);
    EXPECT_EQ(layer.data, nullptr);
  }
  // A path longer than the stored copy is cut there.
  const std::string longPath(300, 'p');
  actor.SetReplaceNode(longPath.c_str());
  // The last byte of the stored copy belongs to the terminating null, hence one character less
  // than the buffer.
  EXPECT_EQ(std::string(actor.replaceContext.nodePath), longPath.substr(0, kAvatarNodePathBytes - 1));
  // Unbinding another clip leaves the layer.
  Clip other = MakeClip(kBones - 1, 62);
  ASSERT_TRUE(actor.RebindAnimationDataLayer(0, clip.data.get()));
  // The answer is true although nothing is unbound: the result speaks for the arguments, not for a
  // change. A caller that needs to know has to look at the layer.
  EXPECT_TRUE(actor.UnbindAnimationDataLayer(0, other.data.get()));
  EXPECT_EQ(actor.layers[0].data, clip.data.get());
  EXPECT_TRUE(actor.UnbindAnimationDataLayer(0, clip.data.get()));
  EXPECT_EQ(actor.layers[0].data, nullptr);
  EXPECT_TRUE(AnimationDataUsers(clip.data.get()).empty());
}

TEST_F(AnimatorTest, ChannelsWithoutABoneLandOnTheRootAndLargeSkeletonsWork) {
  auto sk = NewSkeleton(300);
  // Channels 1 .. 299 have bones; ids 400 .. 409 have none.
  std::vector<av::ChannelKeys> keys = av::SmoothChannels(309, kFrames, 71, false);
  // c runs from 299 to 308, so these ids are 699 to 708, far above the highest id in the bone map,
  // 299.
  for (u32 c = 299; c < 309; ++c) keys[c].id = static_cast<u16>(400 + c);
  av::ClipLayout layout;
  const av::WrittenClip written = av::WriteAvatarClip(keys, kFrames, layout);
  AvatarAnimationData data;
  ASSERT_TRUE(AvatarAnimationData::Create(data, written.bytes.data(), static_cast<u32>(written.bytes.size()), 1));
  AvatarAnimationActor actor;
  actor.Init(sk->skeleton.get());
  ASSERT_TRUE(actor.RebindAnimationDataLayer(5, &data));
  // 0 is both the root's index and the mark of a channel without a bone. Since the root is not
  // driven by clips, such channels do no harm there.
  for (u32 c = 299; c < 309; ++c) EXPECT_EQ(actor.layers[5].channelBones[c], 0u);
  actor.SetIntegrateMode(1);
  ASSERT_TRUE(actor.SetLayer(5, At(2), 1.0f, 0));
  Frame(sk->skeleton.get());
  // The overrides are sized by the skeleton's capacity, which is not necessarily its bone count.
  EXPECT_EQ(actor.overrides.size(), sk->skeleton->capacity);
  for (u32 bone = 1; bone < 300; ++bone) {
    const ref::Bone want = ref::Combine({FromClip(written, bone - 1, 2, 1.0)});
    const BoneTransform& pose = actor.localPose[bone];
    EXPECT_NEAR(pose.position.x, want.position[0], 1e-4) << bone;
  }
}

// ---------------------------------------------------------------------------------------------
// Jobs

enum Kind { kOther, kNetwork, kGather, kBlend };

// Jobs are told apart by the address of their function. Skeleton updates have no kind of their
// own; the build record names them instead.
Kind KindOf(const Job* job) {
  if (job->function == &NetworkUpdateJob) return kNetwork;
  if (job->function == &AnimatorGatherJob) return kGather;
  if (job->function == &AnimatorBlendJob) return kBlend;
  return kOther;
}

// A copy of one frame's job graph in plain values, readable after the jobs are done. A job's id is
// its index in `kinds` and `prerequisites`. The network vectors have one entry per network job and
// `writesSlot` one per gather job, each in id order, so they must not be indexed by job id.
struct Graph {
  std::vector<Kind> kinds;
  std::vector<std::vector<i32>> prerequisites;
  std::vector<f32> networkDt;
  std::vector<u32> networkEntries;
  std::vector<u32> skeletonJobs;
  std::vector<bool> writesSlot;  // per animator job: whether it hands its context over
  i32 Count(Kind k) const { return static_cast<i32>(std::count(kinds.begin(), kinds.end(), k)); }
  // Returns -1 when there is no such job, and Waits would use that as an index. Tests therefore
  // assert the count first.
  i32 First(Kind k) const {
    auto it = std::find(kinds.begin(), kinds.end(), k);
    return it == kinds.end() ? -1 : static_cast<i32>(it - kinds.begin());
  }
  // Looks at direct prerequisites only; a job that waits through another one does not count.
  bool Waits(i32 job, i32 on) const {
    const auto& p = prerequisites[job];
    return std::find(p.begin(), p.end(), on) != p.end();
  }
};

void Capture(void* context, JobGroup& group, FrameBuildRecord& record) {
  auto* g = static_cast<Graph*>(context);
  *g = {};
  for (i32 id = 0;; ++id) {
    // Ids run from 0 without gaps, and the first one that yields no job ends the walk.
    Job* job = JobSystem::GetJob(group, id);
    if (!job) break;
    g->kinds.push_back(KindOf(job));
    g->prerequisites.emplace_back(job->prerequisites.begin(), job->prerequisites.end());
    if (KindOf(job) == kNetwork) {
      // The argument is an untyped pointer whose type follows from the job's function, so this
      // cast is valid only behind the check of the kind.
      auto* args = static_cast<NetworkJobArgs*>(job->argument);
      g->networkDt.push_back(args->deltaTime);
      g->networkEntries.push_back(args->skeletonEntries.size());
    }
    if (KindOf(job) == kGather) g->writesSlot.push_back(static_cast<AnimatorJobArgs*>(job->argument)->replaceContextSlot != nullptr);
  }
  for (auto& e : record.skeletonJobs) g->skeletonJobs.push_back(e.value);
}

// Sends frames through the scheduler's queue, where AnimatorTest updates a skeleton directly, and
// captures the job graph of each one. The graph is overwritten by every frame and is meant to be
// read after RunFrame has returned.
class AnimatorJobsTest : public AnimatorTest {
 protected:
  void SetUp() override {
    AnimatorTest::SetUp();
    GetUpdateScheduler().RestartThread();
    GetUpdateScheduler().SetFrameBuildHook(&Capture, &graph);
  }
  // Queues each skeleton with its own time step, starts the frame and waits for all of it, so the
  // caller may look at skeletons, networks and the graph without further waiting.
  void RunFrame(std::initializer_list<std::pair<Skeleton*, f32>> skeletons) {
    UpdateScheduler& s = GetUpdateScheduler();
    for (auto [sk, dt] : skeletons) s.EnqueueSkeleton(sk, dt);
    s.KickFrameUpdate();
    s.WaitAll();
  }
  Graph graph;
};

TEST_F(AnimatorJobsTest, GatherNetworkBlendSkeletonInThatOrder) {
  auto sk = NewSkeleton();
  KinetNetwork network;
  // Set by hand, since a network that is not ready gets no job, as the next test checks.
  network.ready = 1;
  BindSkeletonToNetworkRig(sk->skeleton.get(), &network, {});
  AvatarAnimationActor actor;
  actor.Init(sk->skeleton.get());
  RunFrame({{sk->skeleton.get(), 0.0f}});
  ASSERT_EQ(graph.Count(kNetwork), 1);
  ASSERT_EQ(graph.Count(kGather), 1);
  ASSERT_EQ(graph.Count(kBlend), 1);
  ASSERT_EQ(graph.skeletonJobs.size(), 1u);
  const i32 w = graph.First(kNetwork), g = graph.First(kGather), b = graph.First(kBlend);
  const i32 s = static_cast<i32>(graph.skeletonJobs[0]);
  // The order is gather, network, blend, skeleton update. Blend must also wait for gather
  // directly, and the update for the network, although both already follow from the chain; Waits
  // sees only such direct edges.
  EXPECT_TRUE(graph.Waits(w, g));
  EXPECT_TRUE(graph.Waits(b, w));
  EXPECT_TRUE(graph.Waits(b, g));
  EXPECT_TRUE(graph.Waits(s, b));
  EXPECT_TRUE(graph.Waits(s, w));
  EXPECT_EQ(graph.networkDt[0], 0.001f) << "a step of 0 reaches the network as 0.001";
  EXPECT_EQ(graph.networkEntries[0], 1u);
  EXPECT_EQ(network.updateCount, 1u);
}

TEST_F(AnimatorJobsTest, NoNetworkNotReadyOrNoUpdateModeOne) {
  auto plain = NewSkeleton(), notReady = NewSkeleton(), gated = NewSkeleton();
  KinetNetwork idle;
  BindSkeletonToNetworkRig(notReady->skeleton.get(), &idle, {});
  AvatarAnimationActor a, b, c;
  a.Init(plain->skeleton.get());
  b.Init(notReady->skeleton.get());
  c.Init(gated->skeleton.get());
  // Clears only the animator's bit and keeps the other update modes, so the skeleton is still
  // queued and merely loses its gather and blend jobs.
  gated->skeleton->updateMode &= ~kUpdateModeAnimator;
  RunFrame({{plain->skeleton.get(), 0.016f}, {notReady->skeleton.get(), 0.016f}, {gated->skeleton.get(), 0.016f}});
  EXPECT_EQ(graph.Count(kNetwork), 0);
  EXPECT_EQ(graph.Count(kGather), 2) << "the gated skeleton gets no animator jobs";
  EXPECT_EQ(graph.Count(kBlend), 2);
  EXPECT_EQ(idle.updateCount, 0u);
}

TEST_F(AnimatorJobsTest, TwoSkeletonsOnOneNetworkShareOneJobAndTheFirstHandsItsPoseOver) {
  auto first = NewSkeleton(), second = NewSkeleton();
  KinetNetwork network;
  network.ready = 1;
  BindSkeletonToNetworkRig(first->skeleton.get(), &network, {});
  BindSkeletonToNetworkRig(second->skeleton.get(), &network, {});
  AvatarAnimationActor a, b;
  a.Init(first->skeleton.get());
  b.Init(second->skeleton.get());
  // Each of the five frames must again build a single network job with two entries, so the
  // network's updates add up to 5 and not 10.
  for (int run = 0; run < 5; ++run) {
    RunFrame({{first->skeleton.get(), 0.016f}, {second->skeleton.get(), 0.016f}});
    ASSERT_EQ(graph.Count(kNetwork), 1);
    EXPECT_EQ(graph.networkEntries[0], 2u);
    ASSERT_EQ(graph.writesSlot.size(), 2u);
    // Both skeletons have a gather job, but the shared network takes one context, so exactly one
    // of the two may have a slot to write to.
    EXPECT_EQ(std::count(graph.writesSlot.begin(), graph.writesSlot.end(), true), 1) << "one context, the same every run";
  }
  EXPECT_EQ(network.updateCount, 5u);
}

}  // namespace

namespace {

// Many animated skeletons through the workers while, between frames, the main thread releases
// and makes clips, rebinds layers and releases actors (run under ThreadSanitizer).
TEST_F(AnimatorJobsTest, FramesRunWhileClipsLayersAndActorsChangeBetweenThem) {
  GetUpdateScheduler().SetFrameBuildHook(nullptr, nullptr);
  constexpr u32 kSkeletons = 12;
  // Locals are destroyed in reverse order, here the network, then clips, actors and skeletons, and
  // all of them after the last WaitAll, when no job uses them any more.
  std::vector<std::unique_ptr<chartest::TestSkeleton>> skeletons;
  std::vector<std::unique_ptr<AvatarAnimationActor>> actors;
  std::vector<Clip> clips;
  for (u32 i = 0; i < 4; ++i) clips.push_back(MakeClip(kBones - 1, 100 + i));
  KinetNetwork network;
  network.ready = 1;
  for (u32 i = 0; i < kSkeletons; ++i) {
    skeletons.push_back(NewSkeleton());
    // Skeletons 0, 3, 6 and 9 share the network. With the alternating modes below, 0 and 6 run in
    // mode 0 and 3 and 9 in mode 1, so the network meets both.
    if (i % 3 == 0) BindSkeletonToNetworkRig(skeletons.back()->skeleton.get(), &network, {});
    actors.push_back(std::make_unique<AvatarAnimationActor>());
    actors.back()->Init(skeletons.back()->skeleton.get());
    actors.back()->SetIntegrateMode(i % 2);
  }
  UpdateScheduler& s = GetUpdateScheduler();
  for (u32 frame = 0; frame < 60; ++frame) {
    for (u32 i = 0; i < kSkeletons; ++i) {
      // Holds for skeleton 4 once frame 30 has released its actor; from then on the skeleton is
      // not queued either.
      if (!actors[i]) continue;
      AvatarAnimationActor& a = *actors[i];
      // Staggers the rebinding over frames and actors: in frame 5 actor 2 gets clip 3 on layer 1,
      // since 5 + 2 = 7. This happens after the previous WaitAll and before the next kick, so no
      // job is reading the layer.
      if ((frame + i) % 7 == 0) {
        ASSERT_TRUE(a.RebindAnimationDataLayer((frame + i) % 6, clips[(frame + i) % 4].data.get()));
      }
      // Sets layers without a clip as well. The modulo keeps the time within the clip's twelve
      // frames: frame 59 plays clip frame 11.
      for (u32 l = 0; l < 6; ++l) a.SetLayer(l, At(frame % kFrames), 0.3f, 0);
      s.EnqueueSkeleton(skeletons[i]->skeleton.get(), 1.0f / kRate);
    }
    s.KickFrameUpdate();
    // Changes wait for the frame's jobs.
    if (frame % 10 == 5) {
      // The frame has been kicked and its jobs may still read the clips. Releasing one also
      // changes the layers of the actors that use it, so both have to wait for the workers.
      UpdateScheduler::SyncWithWorkers();
      // Runs in frames 5, 15 and so on to 55, replacing clips 1 and 3 in turn. Layers bound to the
      // old clip lose it and stay empty until the staggered rebinding above reaches them.
      clips[frame % 4].data.reset();
      clips[frame % 4] = MakeClip(kBones - 1, 200 + frame);
    }
    if (frame == 30) {
      UpdateScheduler::SyncWithWorkers();
      // Only the actor goes; its skeleton lives on without an animator.
      actors[4].reset();
    }
    s.WaitAll();
  }
  EXPECT_GT(network.updateCount, 50u);
}

}  // namespace
